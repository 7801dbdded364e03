/*
 * Runs one colour pick, from a delayed start to a single answering signal. capture() takes the
 * pictures, covers them with a SamplerOverlay, sets the override cursor and grabs mouse and
 * keyboard; both overlay signals lead to finish(), which calls release() before it emits.
 * overlayWidget doubles as the state: while it is set a pick is running, which blocks a second
 * capture() and lets finish() accept an answer.
 */
#include "widgets/EyedropperSampler.h"

#include "platform/ScreenGrab.h"
#include "widgets/SamplerOverlay.h"

#include <QGuiApplication>
#include <QHash>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QSvgRenderer>
#include <QTimer>
#include <QWidget>

#include <cmath>

namespace {

constexpr int kCaptureDelayMs = 80;  // lets the popover that started us leave the screen
constexpr int kCursorSide = 32;
const QPoint kCursorHotSpot(6, 26);  // the tip of the eyedropper in the icon

// Cursors per device pixel ratio x 100. Emptied when the application object goes, so
// no pixmap outlives the GUI.
QHash<int, QCursor> &cursorCache()
{
    static QHash<int, QCursor> cache;
    // A static initialiser runs once, so the clean-up is registered on first use and not again on
    // later calls.
    static const bool cleanupRegistered = [] {
        qAddPostRoutine([] { cursorCache().clear(); });
        return true;
    }();
    Q_UNUSED(cleanupRegistered);
    return cache;
}

// Falls back from the screen under the pointer to the primary screen, and to 1.0 when there is
// neither.
double pointerScreenRatio()
{
    if (const QScreen *screen = QGuiApplication::screenAt(QCursor::pos()))
        return screen->devicePixelRatio();
    if (const QScreen *primary = QGuiApplication::primaryScreen())
        return primary->devicePixelRatio();
    return 1.0;
}

} // namespace

EyedropperSampler::EyedropperSampler(QWidget *target, QObject *parent)
    : QObject(parent)
    , target(target)
{
}

EyedropperSampler::~EyedropperSampler()
{
    release();
}

void EyedropperSampler::start()
{
    // With this object as the timer's context, deleting the sampler during the delay also drops
    // the pending capture.
    QTimer::singleShot(kCaptureDelayMs, this, &EyedropperSampler::capture);
}

QCursor EyedropperSampler::eyedropperCursor(double dpr)
{
    // Rounded to hundredths for an exact integer key: a ratio of 1.25 is stored under 125.
    const int key = qRound(dpr * 100);
    QHash<int, QCursor> &cache = cursorCache();
    const auto found = cache.constFind(key);
    if (found != cache.constEnd())
        return *found;

    QPixmap pixmap(kCursorSide, kCursorSide);
    pixmap.fill(Qt::transparent);
    {
        // The inner block ends the painter before the pixmap is changed further and copied into
        // the cursor.
        QPainter painter(&pixmap);
        QSvgRenderer icon(QStringLiteral(":/icons/phosphor/eyedropper-fill.svg"));
        icon.render(&painter, QRectF(0, 0, kCursorSide, kCursorSide));
        // Keep the icon's shape, paint it white.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(pixmap.rect(), Qt::white);
    }
    pixmap.setDevicePixelRatio(dpr);
    const QCursor cursor(pixmap, kCursorHotSpot.x(), kCursorHotSpot.y());
    cache.insert(key, cursor);
    return cursor;
}

void EyedropperSampler::capture()
{
    // A second call while the overlay is up would push another override cursor, which release()
    // restores only once.
    if (overlayWidget)
        return;

    QList<SamplerOverlay::Shot> shots;
    QWidget *overlayParent = nullptr;
    QRect overlayGeometry;
    if (!screensCanBeGrabbed()) {
        // Only our own widget can be read: cover just that widget, inside its window.
        if (target) {
            shots.append(grabWidgetShot(target));
            overlayParent = target->window();
            overlayGeometry = QRect(target->mapTo(overlayParent, QPoint(0, 0)), target->size());
        }
    } else {
        overlayGeometry = virtualDesktopGeometry();
        shots = screenShotsFrom(overlayGeometry, grabAllScreens());
    }
    // No target or a null first picture: the answer goes out before any cursor or grab exists that
    // would need undoing.
    if (shots.isEmpty() || shots.front().image.isNull()) {
        emit cancelled();
        return;
    }

    auto *overlay = new SamplerOverlay(shots, overlayParent);
    // Without a parent the overlay is a window of its own over the virtual desktop; with one it
    // stays a child, placed in that window's coordinates.
    if (!overlayParent) {
        overlay->setWindowFlags(Qt::Tool | Qt::BypassWindowManagerHint | Qt::FramelessWindowHint
                                | Qt::WindowStaysOnTopHint);
    }
    overlay->setMouseTracking(true);
    overlay->setFocusPolicy(Qt::StrongFocus);
    connect(overlay, &SamplerOverlay::sampledColor, this, [this](const QColor &color) { finish(true, color); });
    connect(overlay, &SamplerOverlay::cancelRequested, this, [this] { finish(false, QColor()); });
    overlayWidget = overlay;
    overlay->setGeometry(overlayGeometry);
    overlay->show();
    overlay->raise();
    if (overlay->isWindow())
        overlay->activateWindow();
    overlay->setFocus(Qt::OtherFocusReason);

    QGuiApplication::setOverrideCursor(eyedropperCursor(pointerScreenRatio()));
    cursorOverridden = true;

    // Only a visible widget can grab the mouse, so the grabs have to follow show().
    overlay->grabMouse();
    overlay->grabKeyboard();
    overlay->sampleGrid(overlay->mapFromGlobal(QCursor::pos()));
}

void EyedropperSampler::release()
{
    if (cursorOverridden) {
        QGuiApplication::restoreOverrideCursor();
        cursorOverridden = false;
    }
    if (SamplerOverlay *overlay = overlayWidget.data()) {
        overlayWidget = nullptr;
        overlay->disconnect(this);
        overlay->releaseMouse();
        overlay->releaseKeyboard();
        overlay->hide();
        // Deferred, because finish() gets here from inside one of the overlay's own signals.
        overlay->deleteLater();
    }
}

void EyedropperSampler::finish(bool picked, const QColor &color)
{
    // Only the first answer counts: the overlay is gone once released.
    if (!overlayWidget)
        return;
    // Cursor and grabs are undone before the signal goes out, and no member is touched after it,
    // since the owner may delete the sampler in response.
    release();
    if (picked)
        emit sampled(color);
    else
        emit cancelled();
}
