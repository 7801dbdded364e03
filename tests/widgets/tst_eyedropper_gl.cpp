// The screen eyedropper on the test run's X server: a window of known colours is on
// the screen, the sampler freezes the screen, and real clicks and keys on its overlay
// pick a pixel or cancel. The loupe and the picture bookkeeping are checked on
// overlays built from known pictures.

#include "TestMain.h"

#include "PointerEvents.h"

#include "platform/ScreenGrab.h"
#include "widgets/EyedropperSampler.h"
#include "widgets/SamplerOverlay.h"

#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QSignalSpy>

namespace {

const QColor kRed(220, 30, 40);
const QColor kGreen(20, 200, 60);
const QColor kBlue(30, 60, 210);
const QColor kYellow(240, 220, 20);
const QColor kMarker(250, 0, 250);

// A 200 x 200 window: four quadrants and one marker pixel at (100, 100); `repainted`
// turns it all grey.
class ColourWindow : public QWidget
{
public:
    ColourWindow()
    {
        setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::BypassWindowManagerHint);
        setGeometry(300, 200, 200, 200);
    }
    bool grey = false;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        if (grey) {
            painter.fillRect(rect(), Qt::gray);
            return;
        }
        painter.fillRect(0, 0, 100, 100, kRed);
        painter.fillRect(100, 0, 100, 100, kGreen);
        painter.fillRect(0, 100, 100, 100, kBlue);
        painter.fillRect(100, 100, 100, 100, kYellow);
        painter.fillRect(100, 100, 1, 1, kMarker);
    }
};

QColor screenPixel(QPoint global)
{
    return QGuiApplication::primaryScreen()->grabWindow(0, global.x(), global.y(), 1, 1).toImage().pixelColor(0, 0);
}

// An image whose every pixel differs: red = 5 x, green = 7 y.
QImage numberedImage(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, qRgb(5 * x, 7 * y, 100));
    return image;
}

QImage filled(QSize size, const QColor &color)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    return image;
}

void verifyReleased()
{
    QVERIFY(!QGuiApplication::overrideCursor());
    QVERIFY(!QWidget::mouseGrabber());
    QVERIFY(!QWidget::keyboardGrabber());
}

} // namespace

class TestEyedropperGl : public QObject
{
    Q_OBJECT

    ColourWindow *window = nullptr;

    // The sampler started with the pointer on `global`, its overlay up.
    SamplerOverlay *startOver(EyedropperSampler &sampler, QPoint global)
    {
        QCursor::setPos(global);
        sampler.start();
        if (!QTest::qWaitFor([&] { return sampler.overlay() != nullptr; }, 2000))
            return nullptr;
        SamplerOverlay *overlay = sampler.overlay();
        if (!QTest::qWaitForWindowExposed(overlay))
            return nullptr;
        return overlay;
    }

private slots:
    void initTestCase()
    {
        window = new ColourWindow;
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        // The picture is on the X server before any test grabs it.
        QTRY_COMPARE(screenPixel(window->mapToGlobal(QPoint(100, 100))), kMarker);
        QTRY_COMPARE(screenPixel(window->mapToGlobal(QPoint(150, 150))), kYellow);
    }

    void cleanupTestCase()
    {
        delete window;
    }

    void leftClickPicksTheScreenPixel_data()
    {
        QTest::addColumn<QPoint>("point"); // in the colour window
        QTest::addColumn<QColor>("expected");
        QTest::newRow("red quadrant") << QPoint(30, 40) << kRed;
        QTest::newRow("green quadrant") << QPoint(170, 20) << kGreen;
        QTest::newRow("blue quadrant") << QPoint(10, 190) << kBlue;
        QTest::newRow("the one marker pixel") << QPoint(100, 100) << kMarker;
        QTest::newRow("right beside the marker") << QPoint(101, 100) << kYellow;
    }

    void leftClickPicksTheScreenPixel()
    {
        QFETCH(QPoint, point);
        QFETCH(QColor, expected);
        const QPoint global = window->mapToGlobal(point);

        EyedropperSampler sampler(nullptr);
        QSignalSpy sampled(&sampler, &EyedropperSampler::sampled);
        QSignalSpy cancelled(&sampler, &EyedropperSampler::cancelled);
        QPointer<SamplerOverlay> overlay = startOver(sampler, global);
        QVERIFY(overlay);

        // Sampling: the whole desktop covered, the eyedropper cursor, both grabs held,
        // and the loupe already showing the pixel under the pointer.
        QCOMPARE(overlay->geometry(), QGuiApplication::primaryScreen()->virtualGeometry());
        QVERIFY(overlay->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        QVERIFY(QGuiApplication::overrideCursor());
        QCOMPARE(QGuiApplication::overrideCursor()->hotSpot(), QPoint(6, 26));
        QCOMPARE(QWidget::mouseGrabber(), overlay.data());
        QCOMPARE(QWidget::keyboardGrabber(), overlay.data());
        QCOMPARE(overlay->loupe()->color(), expected);
        QVERIFY(overlay->loupe()->isVisible());

        QTest::mouseClick(overlay, Qt::LeftButton, {}, overlay->mapFromGlobal(global));
        QCOMPARE(sampled.count(), 1);
        QCOMPARE(sampled.at(0).at(0).value<QColor>(), expected);
        QCOMPARE(cancelled.count(), 0);
        verifyReleased();
        QVERIFY(!sampler.overlay());
        QTRY_VERIFY(overlay.isNull());
    }

    // What the user points at cannot change under the pointer: the window turns grey
    // after the capture, and the click still gets the colour it showed.
    void theScreenIsFrozenAtCapture()
    {
        const QPoint global = window->mapToGlobal(QPoint(30, 40));
        EyedropperSampler sampler(nullptr);
        QSignalSpy sampled(&sampler, &EyedropperSampler::sampled);
        SamplerOverlay *overlay = startOver(sampler, global);
        QVERIFY(overlay);
        window->grey = true;
        window->repaint();
        QCoreApplication::processEvents();
        QTest::mouseMove(overlay, overlay->mapFromGlobal(global) + QPoint(1, 0));
        QTest::mouseClick(overlay, Qt::LeftButton, {}, overlay->mapFromGlobal(global));
        window->grey = false;
        window->update();
        QCOMPARE(sampled.count(), 1);
        QCOMPARE(sampled.at(0).at(0).value<QColor>(), kRed);
        QTRY_COMPARE(screenPixel(global), kRed);
    }

    void otherButtonsAndEscapeCancel_data()
    {
        QTest::addColumn<int>("way"); // 0 right click, 1 middle click, 2 Escape
        QTest::newRow("right click") << 0;
        QTest::newRow("middle click") << 1;
        QTest::newRow("Escape") << 2;
    }

    void otherButtonsAndEscapeCancel()
    {
        QFETCH(int, way);
        const QPoint global = window->mapToGlobal(QPoint(150, 150));
        EyedropperSampler sampler(nullptr);
        QSignalSpy sampled(&sampler, &EyedropperSampler::sampled);
        QSignalSpy cancelled(&sampler, &EyedropperSampler::cancelled);
        QPointer<SamplerOverlay> overlay = startOver(sampler, global);
        QVERIFY(overlay);

        // Other keys do nothing.
        QTest::keyClick(overlay, Qt::Key_A);
        QTest::keyClick(overlay, Qt::Key_Return);
        QCOMPARE(cancelled.count() + sampled.count(), 0);

        const QPoint local = overlay->mapFromGlobal(global);
        if (way == 0)
            QTest::mouseClick(overlay, Qt::RightButton, {}, local);
        else if (way == 1)
            QTest::mouseClick(overlay, Qt::MiddleButton, {}, local);
        else
            QTest::keyClick(overlay, Qt::Key_Escape);
        QCOMPARE(cancelled.count(), 1);
        QCOMPARE(sampled.count(), 0);
        verifyReleased();
        QTRY_VERIFY(overlay.isNull());
        // Another widget gets the mouse again.
        QCOMPARE(QGuiApplication::topLevelAt(global), window->windowHandle());
    }

    void deletingTheSamplerWhileSamplingCleansUp()
    {
        auto *sampler = new EyedropperSampler(nullptr);
        QSignalSpy sampled(sampler, &EyedropperSampler::sampled);
        QSignalSpy cancelled(sampler, &EyedropperSampler::cancelled);
        QPointer<SamplerOverlay> overlay = startOver(*sampler, window->mapToGlobal(QPoint(10, 10)));
        QVERIFY(overlay);
        delete sampler;
        verifyReleased();
        QVERIFY(overlay->isHidden());
        QTRY_VERIFY(overlay.isNull());
    }

    // The loupe at the corners of a 300 x 200 overlay showing one numbered picture:
    // the grid repeats the picture's edge pixels, and the loupe keeps beside the pointer,
    // on the other side near the right and bottom edges.
    void loupeFollowsThePointer_data()
    {
        QTest::addColumn<QPoint>("pointer");
        QTest::addColumn<QPoint>("loupePos");
        QTest::addColumn<QPoint>("gridTopLeftSource");  // picture pixel shown at grid (0, 0)
        QTest::addColumn<QPoint>("gridCentreSource");   // at grid (5, 5)
        QTest::addColumn<QPoint>("gridBottomRightSource"); // at grid (10, 10)
        QTest::newRow("top-left corner") << QPoint(0, 0) << QPoint(24, 24) << QPoint(0, 0) << QPoint(0, 0)
                                         << QPoint(5, 5);
        QTest::newRow("inside") << QPoint(20, 12) << QPoint(44, 36) << QPoint(15, 7) << QPoint(20, 12)
                                << QPoint(25, 17);
        QTest::newRow("near the right edge") << QPoint(250, 10) << QPoint(92, 34) << QPoint(39, 5)
                                             << QPoint(39, 10) << QPoint(39, 15);
        QTest::newRow("near the bottom edge") << QPoint(10, 150) << QPoint(34, -30) << QPoint(5, 29)
                                              << QPoint(10, 29) << QPoint(15, 29);
        QTest::newRow("bottom-right corner") << QPoint(299, 199) << QPoint(141, 19) << QPoint(39, 29)
                                             << QPoint(39, 29) << QPoint(39, 29);
    }

    void loupeFollowsThePointer()
    {
        QFETCH(QPoint, pointer);
        QFETCH(QPoint, loupePos);
        QFETCH(QPoint, gridTopLeftSource);
        QFETCH(QPoint, gridCentreSource);
        QFETCH(QPoint, gridBottomRightSource);

        const QImage picture = numberedImage(QSize(40, 30));
        SamplerOverlay overlay({ScreenShot{QRect(0, 0, 40, 30), picture, 1.0}});
        overlay.setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::BypassWindowManagerHint);
        overlay.setGeometry(0, 0, 300, 200);
        overlay.setMouseTracking(true);
        overlay.show();
        QVERIFY(QTest::qWaitForWindowExposed(&overlay));

        corvana::test::sendMouse(&overlay, QEvent::MouseMove, pointer, Qt::NoButton, Qt::NoButton);
        LoupeWidget *loupe = overlay.loupe();
        QVERIFY(loupe->isVisible());
        QCOMPARE(loupe->pos(), loupePos);
        QCOMPARE(loupe->size(), QSize(134, 156));
        QCOMPARE(loupe->grid().size(), QSize(11, 11));
        QCOMPARE(loupe->grid().pixel(0, 0), picture.pixel(gridTopLeftSource));
        QCOMPARE(loupe->grid().pixel(5, 5), picture.pixel(gridCentreSource));
        QCOMPARE(loupe->grid().pixel(10, 10), picture.pixel(gridBottomRightSource));
        QCOMPARE(loupe->color(), picture.pixelColor(gridCentreSource));

        // Drawn: each sampled pixel as a 12 px cell, the swatch in the strip below.
        const QImage drawn = loupe->grab().toImage();
        QCOMPARE(drawn.pixel(1 + 12 * 0 + 6, 1 + 12 * 0 + 6), picture.pixel(gridTopLeftSource));
        QCOMPARE(drawn.pixel(1 + 12 * 5 + 6, 1 + 12 * 5 + 6), picture.pixel(gridCentreSource));
        QCOMPARE(drawn.pixel(1 + 12 * 10 + 6, 1 + 12 * 10 + 6), picture.pixel(gridBottomRightSource));
        QCOMPARE(drawn.pixel(1 + 5 + 6, 133 + 5 + 6), picture.pixel(gridCentreSource));
        QCOMPARE(drawn.pixelColor(0, 0), QColor(60, 60, 60));
    }

    // Pictures of two screens of different scale, and the case of a platform answering
    // a one-screen grab with the whole desktop.
    void picturesCoverTheirScreens_data()
    {
        QTest::addColumn<bool>("wholeDesktop");
        QTest::addColumn<QPoint>("point");    // overlay coordinates
        QTest::addColumn<QColor>("expected");
        // Screen 1: (0, 0, 100, 100) at ratio 1, red with a marker at (30, 40).
        // Screen 2: (100, 0, 100, 100) at ratio 2, blue with a marker at device (60, 80).
        QTest::newRow("first screen, its marker") << false << QPoint(30, 40) << kMarker;
        QTest::newRow("first screen elsewhere") << false << QPoint(31, 40) << kRed;
        QTest::newRow("second screen at its own ratio") << false << QPoint(130, 40) << kMarker;
        QTest::newRow("second screen elsewhere") << false << QPoint(131, 40) << kBlue;
        QTest::newRow("outside every screen: first picture, clamped") << false << QPoint(250, 40) << kRed;
        // The whole 200 x 100 desktop in one 400 x 200 picture: yellow, marker at (300, 60).
        QTest::newRow("whole desktop, second screen") << true << QPoint(150, 30) << kMarker;
        QTest::newRow("whole desktop, first screen") << true << QPoint(30, 40) << kYellow;
    }

    void picturesCoverTheirScreens()
    {
        QFETCH(bool, wholeDesktop);
        QFETCH(QPoint, point);
        QFETCH(QColor, expected);

        const QRect desktop(-50, 0, 200, 100); // V's top-left is not the origin
        QImage first = filled(QSize(100, 100), kRed);
        first.setPixelColor(30, 40, kMarker);
        QImage second = filled(QSize(200, 200), kBlue);
        second.setPixelColor(60, 80, kMarker);
        QImage whole = filled(QSize(400, 200), kYellow);
        whole.setPixelColor(300, 60, kMarker);

        std::vector<ScreenImage> grabs = {
            {QRect(-50, 0, 100, 100), 1.0, wholeDesktop ? whole : first},
            {QRect(50, 0, 100, 100), 2.0, second},
            {QRect(150, 0, 100, 100), 1.0, QImage()}, // a screen whose grab failed
        };
        const QList<ScreenShot> shots = screenShotsFrom(desktop, grabs);
        if (wholeDesktop) {
            QCOMPARE(shots.size(), 1);
            QCOMPARE(shots[0].rect, QRect(0, 0, 200, 100));
            QCOMPARE(shots[0].dpr, 2.0);
        } else {
            QCOMPARE(shots.size(), 2);
            QCOMPARE(shots[0].rect, QRect(0, 0, 100, 100));
            QCOMPARE(shots[1].rect, QRect(100, 0, 100, 100));
            QCOMPARE(shots[1].dpr, 2.0);
        }
        SamplerOverlay overlay(shots);
        overlay.resize(desktop.size());
        QCOMPARE(overlay.colorAt(point), expected);
        overlay.sampleGrid(point);
        QCOMPARE(overlay.loupe()->color(), expected);
    }

    void eyedropperCursorIsWhiteWithItsTipAsHotSpot()
    {
        const QCursor cursor = EyedropperSampler::eyedropperCursor(1.0);
        QCOMPARE(cursor.hotSpot(), QPoint(6, 26));
        const QImage image = cursor.pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(image.size(), QSize(32, 32));
        int white = 0;
        int other = 0;
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x) {
                const QColor c = image.pixelColor(x, y);
                if (c.alpha() == 0)
                    continue;
                (c.red() == 255 && c.green() == 255 && c.blue() == 255 ? white : other) += 1;
            }
        QVERIFY2(white > 50, qPrintable(QString::number(white)));
        QCOMPARE(other, 0);
        // Made once per ratio.
        QCOMPARE(EyedropperSampler::eyedropperCursor(1.0).pixmap().cacheKey(), cursor.pixmap().cacheKey());
        QCOMPARE(EyedropperSampler::eyedropperCursor(2.0).pixmap().devicePixelRatio(), 2.0);
    }
};

CORVANA_TEST_MAIN(TestEyedropperGl)
#include "tst_eyedropper_gl.moc"
