// The canvas with its real GPU viewport on the test run's Xvfb: the transparent
// background of the overlay window mode, the debug HUD's renderer lines before and after
// the first frame, and the board drawn anew when the main window's size changes.

#include "TestMain.h"

#include "BoardFixtures.h"
#include "GlDriverPin.h"
#include "ScreenPixels.h"
#include "ShownMainWindow.h"
#include "XInput.h"

#include "app/MainWindow.h"

#include "canvas/ImageCanvas.h"
#include "items/MovableImageItem.h"
#include "render/RhiViewport.h"

#include <QGraphicsScene>
#include <QLabel>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScreen>
#include <QSignalSpy>

#include <functional>
#include <memory>

namespace {

const QColor kStale(200, 30, 30); // what a previous paint left in the buffer

// The viewport's own paint (no children: the GPU viewport and the overlay above it have
// their own) over a buffer still holding an opaque earlier picture.
QImage paintViewportOverStalePixels(ImageCanvas &canvas)
{
    QWidget *viewport = canvas.viewport();
    QImage image(viewport->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(kStale);
    viewport->render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
    return image;
}

// Pixels of `image` whose colour is not `wanted`, at most a few of them named.
QString pixelsOtherThan(const QImage &image, QRgb wanted)
{
    int count = 0;
    QString first;
    for (int y = 0; y < image.height(); ++y) {
        const auto *row = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (row[x] == wanted)
                continue;
            if (count++ == 0)
                first = QStringLiteral("(%1, %2) is #%3").arg(x).arg(y).arg(row[x], 8, 16, QLatin1Char('0'));
        }
    }
    return count == 0 ? QString() : QStringLiteral("%1 pixels differ, first %2").arg(count).arg(first);
}

int transparentPixels(const QImage &image)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        const auto *row = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            count += qAlpha(row[x]) < 255 ? 1 : 0;
    }
    return count;
}

} // namespace

class TestOverlayPlacementGl : public QObject
{
    Q_OBJECT
private slots:
    void cleanupTestCase()
    {
        // The driver's own allocations must stay attributable to it for the leak check.
        corvana::test::pinLoadedGlDrivers();
    }

    // The overlay mode's window shows through the board: every paint of the viewport
    // clears it to full transparency, whatever an earlier picture left there.
    void transparentBackgroundClearsEveryPaint()
    {
        ImageCanvas canvas;
        canvas.setAttribute(Qt::WA_TranslucentBackground);
        canvas.resize(400, 300);
        canvas.show();
        QVERIFY(QTest::qWaitForWindowExposed(&canvas));
        QVERIFY2(canvas.rhiViewport, "no GPU viewport on xcb");

        // Opaque board: nothing transparent.
        QCOMPARE(transparentPixels(paintViewportOverStalePixels(canvas)), 0);

        canvas.setTransparentBackground(true);
        QCOMPARE(pixelsOtherThan(paintViewportOverStalePixels(canvas), qRgba(0, 0, 0, 0)), QString());
        // And again on the next paint, not only on the first after the switch.
        canvas.scene->addRect(QRectF(-50, -50, 100, 100));
        QCOMPARE(pixelsOtherThan(paintViewportOverStalePixels(canvas), qRgba(0, 0, 0, 0)), QString());

        canvas.setTransparentBackground(false);
        QCOMPARE(transparentPixels(paintViewportOverStalePixels(canvas)), 0);
    }

    // Whenever the window's size changes the board is drawn anew for the view as it is
    // then: fullscreen on and off by its keys (real X keys F11 and Ctrl+F) and a resize
    // that moves the window's left edge. The image shows where the view puts it now, and
    // the place where it was shows the board again - before anything else is done.
    void boardRedrawnWhenTheWindowResizes()
    {
        using namespace corvana::test;
        QVERIFY2(xdotool({QStringLiteral("version")}), "xdotool is needed for the X keyboard");
        std::unique_ptr<MainWindow> window;
        ImageCanvas *canvas = nullptr;
        QWidget *view = nullptr;
        QVERIFY(openShownMainWindow(window, canvas, view));
        const auto closeWindow = qScopeGuard([&] { closeShownMainWindow(window); });
        const QColor colour(40, 210, 90);
        canvas->addItem(new MovableImageItem(solidImage(QSize(160, 120), colour)));
        resetBoardView(canvas, QPointF(80, 60));
        QTRY_VERIFY(window->isActiveWindow() && canvas->hasFocus());
        const QColor board = canvas->canvasColor;
        // The image's centre, in global pixels, where the view puts it now.
        const auto imageCentre = [&] { return view->mapToGlobal(canvas->mapFromScene(QPointF(80, 60))); };
        const auto atGlobal = [&](QPoint global) { return screenPixel(view, view->mapFromGlobal(global)); };
        WAIT_FOR_SCREEN_WITHIN(view, view->mapFromGlobal(imageCentre()), colour, 6);

        const QRect normal = window->geometry();
        const auto resized = [&](const QString &what, const std::function<void()> &change,
                                 const std::function<bool()> &done) {
            const QPoint before = imageCentre();
            change();
            const auto geometryText = [&] {
                const QRect g = window->geometry();
                return QStringLiteral("%1: window at %2,%3 %4x%5, board %6 wide, active %7")
                    .arg(what)
                    .arg(g.x())
                    .arg(g.y())
                    .arg(g.width())
                    .arg(g.height())
                    .arg(canvas->width())
                    .arg(window->isActiveWindow());
            };
            QTRY_VERIFY2_WITH_TIMEOUT(done(), qPrintable(geometryText()), 10000);
            const QPoint now = imageCentre();
            QVERIFY2((now - before).manhattanLength() > 200, qPrintable(what + QStringLiteral(": the image stayed")));
            QTRY_VERIFY2_WITH_TIMEOUT(nearColour(atGlobal(now), colour, 6),
                                      qPrintable(what + QStringLiteral(", image: ") + describeColours(atGlobal(now), colour)),
                                      5000);
            QTRY_VERIFY2_WITH_TIMEOUT(nearColour(atGlobal(before), board, 6),
                                      qPrintable(what + QStringLiteral(", old place: ")
                                                 + describeColours(atGlobal(before), board)),
                                      5000);
        };
        const QRect screen = window->screen()->geometry();
        resized(QStringLiteral("F11 on"), [] { xdotool({QStringLiteral("key"), QStringLiteral("F11")}); },
                [&] { return window->geometry() == screen && canvas->width() > normal.width() - 50; });
        if (QTest::currentTestFailed())
            return;
        resized(QStringLiteral("Ctrl+F off"), [] { xdotool({QStringLiteral("key"), QStringLiteral("ctrl+f")}); },
                [&] { return window->geometry() == normal && canvas->width() < screen.width(); });
        if (QTest::currentTestFailed())
            return;
        // A user dragging the left edge: the window's left side moves, its right stays.
        const QRect narrower = normal.adjusted(300, 0, 0, 0);
        resized(QStringLiteral("left edge"), [&] { window->setGeometry(narrower); },
                [&] { return window->geometry() == narrower && canvas->width() < normal.width() - 250; });
    }

    void hudShowsTheRendererOnceAFrameWasDrawn()
    {
        ImageCanvas canvas;
        QVERIFY2(canvas.rhiViewport, "no GPU viewport on xcb");
        qint64 now = 0;
        canvas.fpsClock = [&now] { return now; };
        canvas.fpsWindowStartMs = 0;
        canvas.addItem(new MovableImageItem(corvana::test::solidImage(QSize(64, 48))));

        // Not drawn yet: there is no renderer to name.
        canvas.setDebugHudVisible(true);
        const QString before = canvas.debugHudLabel->text();
        QVERIFY2(before.startsWith(QStringLiteral("0.0 FPS | 1 items | Zoom: 1.000x\n"
                                                  "RHI: N/A | GPU: Unknown\n"
                                                  "Atlas: 0 batched / 0 pages | 0 MB\n"
                                                  "Undo: 0 avail / 0 used / 100 cap | mem 0.0 / 1024.0 MiB\n")),
                 qPrintable(before));

        QSignalSpy frames(canvas.rhiViewport, &RhiViewport::frameSubmitted);
        canvas.resize(400, 300);
        canvas.show();
        QVERIFY(QTest::qWaitForWindowExposed(&canvas));
        QTRY_VERIFY_WITH_TIMEOUT(frames.count() > 0 && canvas.rhiViewport->rhi(), 5000);
        const int builds = canvas.debugHudBuilds;

        // Half a second later the next frame gives a rate and rebuilds the text.
        now = 600;
        canvas.rhiViewport->update();
        QTRY_VERIFY_WITH_TIMEOUT(canvas.debugHudBuilds > builds, 5000);
        QVERIFY(canvas.fpsValue > 0.0);
        const QString after = canvas.debugHudLabel->text();
        static const QRegularExpression drawn(QStringLiteral(
            "^\\d+\\.\\d FPS \\| 1 items \\| Zoom: 1\\.000x\n"
            "RHI: OpenGL \\| GPU: (?!Unknown\n).+\n"
            "Atlas: \\d+ batched / (\\d+) pages \\| (\\d+) MB\n"
            "Undo: 0 avail / 0 used / 100 cap \\| mem 0\\.0 / 1024\\.0 MiB\n"));
        const QRegularExpressionMatch match = drawn.match(after);
        QVERIFY2(match.hasMatch(), qPrintable(after));
        const AtlasStats atlas = canvas.rhiViewport->atlasStats();
        QCOMPARE(match.captured(1).toInt(), atlas.pageCount);
        QCOMPARE(match.captured(2).toLongLong(), atlas.pageBytes / 1048576);
    }
};

CORVANA_TEST_MAIN(TestOverlayPlacementGl)
#include "tst_overlayplacement_gl.moc"
