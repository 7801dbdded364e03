// What the canvas keeps in place over the board: the hint label, the view restored after
// a window-mode resize, the pills and badge in their corners; and the viewport events
// that must not disturb a running navigation drag or leave a stale pan cursor behind.

#include "TestMain.h"

#include "canvas/ImageCanvas.h"
#include "widgets/LoadingPill.h"

#include <QGraphicsScene>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <QTabletEvent>
#include <QVBoxLayout>

#include <cmath>
#include <memory>

namespace {

constexpr int Alt = Qt::AltModifier;

std::unique_ptr<ImageCanvas> shownCanvas(QSize size = QSize(800, 600))
{
    auto canvas = std::make_unique<ImageCanvas>();
    canvas->resize(size);
    canvas->show();
    if (!QTest::qWaitForWindowExposed(canvas.get()))
        return nullptr;
    canvas->setViewState(0, 0, 1.0);
    return canvas;
}

void mouse(ImageCanvas &canvas, QEvent::Type type, QPoint pos, int button, int buttons, int modifiers)
{
    QWidget *vp = canvas.viewport();
    QMouseEvent event(type, QPointF(pos), QPointF(vp->mapToGlobal(pos)), Qt::MouseButton(button),
                      Qt::MouseButtons(buttons), Qt::KeyboardModifiers(modifiers));
    QApplication::sendEvent(vp, &event);
}

// The hint sits centred horizontally, 20 px below the canvas's top edge.
bool hintCentred(const ImageCanvas &canvas)
{
    const QLabel *hint = canvas.hintLabel;
    return hint->x() == (canvas.width() - hint->width()) / 2 && hint->y() == 20;
}

// The scene point at the viewport's centre.
QPointF sceneCentre(const ImageCanvas &canvas)
{
    return canvas.mapToScene(canvas.viewport()->rect().center());
}

} // namespace

class TestOverlayPlacement : public QObject
{
    Q_OBJECT
private slots:
    void init() { QSettings().clear(); }

    void hintReplacesTimesOutAndStaysCentred()
    {
        auto canvas = shownCanvas();
        QVERIFY(canvas);

        // A timeout of 0 keeps the hint until it is hidden.
        canvas->showHint(QStringLiteral("Click an image to crop"), 0);
        QLabel *hint = canvas->hintLabel;
        QVERIFY(hint->isVisible());
        QCOMPARE(hint->text(), QStringLiteral("Click an image to crop"));
        QVERIFY(!canvas->hintTimer.isActive());
        QVERIFY(hintCentred(*canvas));

        // A second hint replaces the text, re-centres for its new width and starts the
        // timer; a third with no timeout stops it again.
        const int firstWidth = hint->width();
        canvas->showHint(QStringLiteral("A considerably longer hint that needs a wider label"), 4000);
        QCOMPARE(hint->text(), QStringLiteral("A considerably longer hint that needs a wider label"));
        QVERIFY(hint->width() > firstWidth);
        QVERIFY(hintCentred(*canvas));
        QVERIFY(canvas->hintTimer.isActive());
        QCOMPARE(canvas->hintTimer.interval(), 4000);
        canvas->showHint(QStringLiteral("Short"), 0);
        QVERIFY(!canvas->hintTimer.isActive());
        QVERIFY(hintCentred(*canvas));

        // Resizes keep it centred, growing and shrinking.
        canvas->resize(1100, 500);
        QVERIFY(hintCentred(*canvas));
        canvas->resize(430, 700);
        QVERIFY(hintCentred(*canvas));
        QVERIFY(hint->isVisible());

        canvas->hideHint();
        QVERIFY(!hint->isVisible());

        // With a timeout the hint goes by itself.
        canvas->showHint(QStringLiteral("Gone soon"), 30);
        QVERIFY(hint->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(!hint->isVisible(), 2000);
    }

    // A window-mode change hands the canvas the view to show after its resize; the resize
    // restores it once, and the corner overlays are placed for the new size.
    void resizeRestoresThePendingView()
    {
        auto canvas = shownCanvas();
        QVERIFY(canvas);
        canvas->loadingPill->start(10);
        QVERIFY(canvas->loadingPill->isVisible());

        QTransform zoomed;
        zoomed.scale(2.5, 2.5);
        canvas->setPendingViewRestore(QPointF(1234, -567), zoomed);
        QVERIFY(canvas->pendingViewRestore);
        // The window changes size: the view comes back (without the restore the resize
        // keeps the 1:1 view on the old centre).
        canvas->resize(1000, 700);
        QVERIFY(!canvas->pendingViewRestore);
        QCOMPARE(canvas->transform().m11(), 2.5);
        const QPointF centre = sceneCentre(*canvas);
        QVERIFY2(std::abs(centre.x() - 1234) <= 1 && std::abs(centre.y() + 567) <= 1,
                 qPrintable(QStringLiteral("%1, %2").arg(centre.x()).arg(centre.y())));
        QCOMPARE(canvas->loadingPill->pos(),
                 QPoint(1000 - canvas->loadingPill->width() - 16, 700 - canvas->loadingPill->height() - 16));

        // Restored once: the user's later view survives the next resize.
        canvas->setViewState(0, 0, 0.5);
        canvas->resize(900, 650);
        QCOMPARE(canvas->transform().m11(), 0.5);
        QCOMPARE(canvas->loadingPill->pos(),
                 QPoint(900 - canvas->loadingPill->width() - 16, 650 - canvas->loadingPill->height() - 16));
    }

    // A pen press while a mouse navigation drag runs starts nothing of its own and is left
    // to the base view; the mouse keeps driving its drag.
    void tabletPressDuringAMouseDragGoesToTheBase()
    {
        auto canvas = shownCanvas();
        QVERIFY(canvas);
        const QPointingDevice pen(QStringLiteral("pen"), 7, QInputDevice::DeviceType::Stylus,
                                  QPointingDevice::PointerType::Pen, QInputDevice::Capability::Position, 1, 2);
        auto tablet = [&](QEvent::Type type, QPointF pos, int button, int buttons, int mods) {
            QWidget *vp = canvas->viewport();
            QTabletEvent event(type, &pen, pos, vp->mapToGlobal(pos), 0.5, 0, 0, 0, 0, 0,
                               Qt::KeyboardModifiers(mods), Qt::MouseButton(button), Qt::MouseButtons(buttons));
            QApplication::sendEvent(vp, &event);
            return event.isAccepted();
        };
        const int R = Qt::RightButton;

        // Alt + right button is the default zoom drag.
        mouse(*canvas, QEvent::MouseButtonPress, QPoint(300, 300), R, R, Alt);
        QVERIFY(canvas->navGesture.active());
        QVERIFY(!canvas->tabletNavActive);
        const QPoint start = canvas->navGesture.startPos;

        QVERIFY(!tablet(QEvent::TabletPress, QPointF(500, 200), R, R, Alt));
        QVERIFY(!canvas->tabletNavActive);
        QCOMPARE(canvas->navGesture.startPos, start);
        QVERIFY(!tablet(QEvent::TabletMove, QPointF(600, 200), Qt::NoButton, R, Alt));
        QCOMPARE(canvas->transform().m11(), 1.0);

        mouse(*canvas, QEvent::MouseMove, QPoint(450, 300), Qt::NoButton, R, Alt);
        QVERIFY(canvas->transform().m11() > 1.0);
        mouse(*canvas, QEvent::MouseButtonRelease, QPoint(450, 300), R, Qt::NoButton, Alt);
        QVERIFY(!canvas->navGesture.active());
    }

    // Space held for a pan, then the focus goes elsewhere in the window: the release
    // never arrives, so the open hand must not stay.
    void focusLossWithSpaceHeldRestoresTheCursor()
    {
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *field = new QLineEdit(&window);
        auto *canvas = new ImageCanvas(&window);
        layout->addWidget(field);
        layout->addWidget(canvas);
        window.resize(800, 600);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        canvas->setFocus();
        QTRY_VERIFY(canvas->hasFocus());

        QTest::keyPress(canvas, Qt::Key_Space);
        QVERIFY(canvas->spaceHeld);
        QCOMPARE(canvas->cursor().shape(), Qt::OpenHandCursor);

        field->setFocus();
        QTRY_VERIFY(field->hasFocus());
        QVERIFY(!canvas->spaceHeld);
        QCOMPARE(canvas->cursor().shape(), Qt::ArrowCursor);
        // Back on the canvas, a left drag is no pan.
        canvas->setFocus();
        QTRY_VERIFY(canvas->hasFocus());
        mouse(*canvas, QEvent::MouseButtonPress, QPoint(100, 100), Qt::LeftButton, Qt::LeftButton, 0);
        QVERIFY(!canvas->panning);
        mouse(*canvas, QEvent::MouseButtonRelease, QPoint(100, 100), Qt::LeftButton, Qt::NoButton, 0);
        QTest::keyRelease(canvas, Qt::Key_Space);
    }
};

CORVANA_TEST_MAIN(TestOverlayPlacement)
#include "tst_overlayplacement.moc"
