// The bar under selected animations and the filmstrips, used with the mouse: where the
// bar sits and that it stays in view, what its step and play/pause buttons do and show,
// how filmstrips open, stack and close, what a thumbnail click shows, how a long strip
// scrolls and follows playback, and that anything but animations in the selection puts
// bar and strips away. Animations run on an injected clock, driven step by step.

#include "TestMain.h"

#include "BoardFixtures.h"
#include "BoardItemKinds.h"
#include "PointerEvents.h"
#include "app/TintedIcon.h"
#include "canvas/ImageCanvas.h"
#include "items/AnimatedImageItem.h"
#include "items/AnimationClock.h"
#include "widgets/FilmstripBar.h"
#include "widgets/GifControls.h"

#include <QGraphicsScene>
#include <QSettings>
#include <QToolButton>
#include <QWheelEvent>

#include <memory>

namespace {

// Frame i of every test animation is filled with colour i.
QColor frameColour(int i)
{
    return QColor::fromHsv((i * 47) % 360, 220, 90 + (i * 13) % 160);
}

// What a button shows: its icon at the bar's icon size.
QImage shownIcon(const QToolButton *button)
{
    return button->icon().pixmap(QSize(18, 18)).toImage();
}

QImage barIcon(const char *name)
{
    return tintedIcon(QStringLiteral(":/icons/phosphor/%1.svg").arg(QLatin1String(name)), Qt::white)
        .pixmap(QSize(18, 18))
        .toImage();
}

// A button drawn blue (the filmstrip button while strips are open), read from a picture
// of the bar a little inside the button's left edge, where the icon does not reach.
bool drawnBlue(QWidget *bar, QToolButton *button)
{
    const QImage picture = bar->grab().toImage();
    const QColor c = picture.pixelColor(button->geometry().topLeft() + QPoint(3, 15));
    return c.blue() > c.red() + 60;
}

// The colour the item shows now, and frame i's colour as a pixel holds it.
QRgb shownColour(AnimatedImageItem *item)
{
    return item->displayImage().pixel(2, 2);
}
QRgb framePixel(int i)
{
    return frameColour(i).rgba();
}

void wheel(QWidget *target, QPoint angleDelta)
{
    const QPointF pos(target->width() / 2.0, 30);
    QWheelEvent event(pos, target->mapToGlobal(pos), QPoint(), angleDelta, Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &event);
}

// A shown canvas at zoom 1 whose viewport has exactly the given size, centred on the
// board's origin, and a clock the test moves by hand.
struct Board
{
    qint64 now = 1000;
    std::unique_ptr<ImageCanvas> canvas;

    explicit Board(QSize viewportSize = QSize(900, 600))
    {
        AnimationClock::instance()->setTimeSource([this] { return now; });
        canvas = std::make_unique<ImageCanvas>();
        canvas->resize(viewportSize);
        canvas->show();
        canvas->resize(viewportSize + canvas->size() - canvas->viewport()->size());
        canvas->setViewState(0, 0, 1.0);
    }
    ~Board()
    {
        canvas.reset();
        AnimationClock::instance()->setTimeSource({});
    }

    // An animation of `frames` frames of `size`, each played for `delay` ms, with its top
    // left corner at `pos`; playing, as an animation arrives on the board.
    AnimatedImageItem *addAnimation(int frames, QPointF pos, QSize size = QSize(100, 80), int delay = 50)
    {
        QList<QImage> images;
        QList<int> delays;
        for (int i = 0; i < frames; ++i) {
            images.append(corvana::test::solidImage(size, frameColour(i)));
            delays.append(delay);
        }
        auto *item = new AnimatedImageItem(encodeFrameBlob(images, delays));
        item->setPos(pos);
        canvas->addItem(item);
        return item;
    }
    void select(const QList<QGraphicsItem *> &items)
    {
        canvas->scene->clearSelection();
        for (QGraphicsItem *item : items)
            item->setSelected(true);
    }
    // The clock moves on by `ms` and the animations due follow.
    void advance(qint64 ms)
    {
        now += ms;
        AnimationClock::instance()->onTimeout();
    }
    GifControls *bar() const { return canvas->gifControls; }
    // The open strips, in the order the canvas stacks them.
    QList<FilmstripBar *> openStrips() const
    {
        QList<FilmstripBar *> open;
        for (FilmstripBar *strip : canvas->filmstripBars) {
            if (strip->item() && strip->isVisible())
                open.append(strip);
        }
        return open;
    }
    // Where the item is on screen, in viewport pixels (its bottom row is the item's
    // bottom edge mapped to the viewport).
    QRect onScreen(QGraphicsItem *item) const
    {
        return canvas->mapFromScene(item->sceneBoundingRect()).boundingRect();
    }
};

} // namespace

class TestAnimationControls : public QObject
{
    Q_OBJECT

private slots:
    void init() { QSettings().clear(); }

    // The bar shows for a selection of animations, centred 8 px under them, and stays
    // inside the viewport near its edges, even over the animations; it follows a pan.
    void barSitsUnderTheAnimationsInView_data()
    {
        QTest::addColumn<QPointF>("pos");
        QTest::addColumn<QString>("expect");
        QTest::newRow("middle") << QPointF(-50, -40) << "under";
        QTest::newRow("near the bottom") << QPointF(-50, 215) << "bottom edge";
        QTest::newRow("below the view") << QPointF(-50, 400) << "bottom edge";
        QTest::newRow("near the right") << QPointF(380, -40) << "right edge";
        QTest::newRow("near the left") << QPointF(-450, -40) << "left edge";
    }
    void barSitsUnderTheAnimationsInView()
    {
        QFETCH(QPointF, pos);
        QFETCH(QString, expect);
        Board board;
        AnimatedImageItem *item = board.addAnimation(3, pos);
        QVERIFY(!board.bar()->isVisible());
        board.select({item});
        QVERIFY(board.bar()->isVisible());

        const QRect bar = board.bar()->geometry();
        const QRect shown = board.onScreen(item);
        const QSize vp = board.canvas->viewport()->size();
        QVERIFY(bar.left() >= 0 && bar.top() >= 0);
        QVERIFY(bar.x() + bar.width() <= vp.width() && bar.y() + bar.height() <= vp.height());
        if (expect == "under") {
            QCOMPARE(bar.top(), shown.bottom() + 8);
            QVERIFY(qAbs(bar.center().x() - shown.center().x()) <= 1);
        } else if (expect == "bottom edge") {
            QCOMPARE(bar.y() + bar.height(), vp.height());
            QVERIFY(qAbs(bar.center().x() - shown.center().x()) <= 1);
        } else if (expect == "right edge") {
            QCOMPARE(bar.x() + bar.width(), vp.width());
        } else {
            QCOMPARE(bar.x(), 0);
        }

        if (expect == "under") {
            board.canvas->panBy(QPoint(30, -20));
            QCOMPARE(board.bar()->geometry(), bar.translated(30, -20));
        }
    }

    // Step back from the first frame wraps to the last and pauses every selected
    // animation; step forward wraps from the last to the first. The board shows the frame.
    void stepButtonsPauseAndWrap()
    {
        Board board;
        AnimatedImageItem *a = board.addAnimation(3, QPointF(-200, -40));
        AnimatedImageItem *b = board.addAnimation(3, QPointF(100, -40));
        board.select({a, b});
        QVERIFY(a->isPlaying() && b->isPlaying());
        QCOMPARE(a->currentFrame, 0);

        struct Step
        {
            QToolButton *button;
            int frame;
        };
        const QList<Step> steps = {{board.bar()->stepBackButton(), 2},
                                   {board.bar()->stepForwardButton(), 0},
                                   {board.bar()->stepForwardButton(), 1},
                                   {board.bar()->stepBackButton(), 0}};
        for (const Step &step : steps) {
            QTest::mouseClick(step.button, Qt::LeftButton);
            for (AnimatedImageItem *item : {a, b}) {
                QVERIFY(!item->isPlaying());
                QCOMPARE(item->currentFrame, step.frame);
                QCOMPARE(shownColour(item), framePixel(step.frame));
            }
            QCOMPARE(shownIcon(board.bar()->playPauseButton()), barIcon("play"));
        }
        // Paused means paused: the clock moving on changes nothing.
        board.advance(500);
        QCOMPARE(a->currentFrame, 0);
    }

    // The play/pause button pauses all when any plays, else plays all; it shows the pause
    // icon while any tracked animation plays, re-read on every frame change.
    void playPauseIconFollowsAnyPlaying()
    {
        Board board;
        QVERIFY(barIcon("play") != barIcon("pause"));
        AnimatedImageItem *a = board.addAnimation(3, QPointF(-200, -40));
        AnimatedImageItem *b = board.addAnimation(3, QPointF(100, -40));
        QToolButton *button = nullptr;
        a->pause();
        board.select({a, b});
        button = board.bar()->playPauseButton();
        QCOMPARE(shownIcon(button), barIcon("pause")); // b plays

        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(!a->isPlaying() && !b->isPlaying());
        QCOMPARE(shownIcon(button), barIcon("play"));

        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(a->isPlaying() && b->isPlaying());
        QCOMPARE(shownIcon(button), barIcon("pause"));

        // Paused by a click, then started elsewhere: the first frame change shows it.
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(shownIcon(button), barIcon("play"));
        b->play();
        board.advance(60);
        QCOMPARE(b->currentFrame, 1);
        QCOMPARE(shownIcon(button), barIcon("pause"));
    }

    // Two animations side by side, the right one added first: the filmstrip button opens
    // one strip per animation, left to right, the first under the bar and the second 8 px
    // under the first, both animations paused; the button is drawn blue until a second
    // click closes them. Escape closes them too, keeping the selection.
    void filmstripsStackLeftToRightAndClose()
    {
        Board board;
        AnimatedImageItem *right = board.addAnimation(4, QPointF(150, -200));
        AnimatedImageItem *left = board.addAnimation(3, QPointF(-250, -200));
        board.select({right, left});
        GifControls *bar = board.bar();
        QVERIFY(!drawnBlue(bar, bar->filmstripButton()));

        QTest::mouseClick(bar->filmstripButton(), Qt::LeftButton);
        const QList<FilmstripBar *> strips = board.openStrips();
        QCOMPARE(strips.size(), 2);
        QCOMPARE(strips[0]->item(), left);
        QCOMPARE(strips[1]->item(), right);
        QCOMPARE(strips[0]->geometry().top() - bar->geometry().bottom(), 8);
        QCOMPARE(strips[1]->geometry().top() - strips[0]->geometry().bottom(), 8);
        QVERIFY(!left->isPlaying() && !right->isPlaying());
        QCOMPARE(shownIcon(bar->playPauseButton()), barIcon("play"));
        QVERIFY(drawnBlue(bar, bar->filmstripButton()));
        // Thumbnails of all frames: 3 and 4 cells of 76 px with the padding.
        QCOMPARE(strips[0]->width(), 240);
        QCOMPARE(strips[1]->width(), 316);

        // The strips follow the bar when the view moves.
        board.canvas->panBy(QPoint(-40, 25));
        QCOMPARE(strips[0]->geometry().top() - bar->geometry().bottom(), 8);
        QCOMPARE(strips[1]->geometry().top() - strips[0]->geometry().bottom(), 8);

        QTest::mouseClick(bar->filmstripButton(), Qt::LeftButton);
        QVERIFY(board.openStrips().isEmpty());
        QVERIFY(!drawnBlue(bar, bar->filmstripButton()));

        QTest::mouseClick(bar->filmstripButton(), Qt::LeftButton);
        QCOMPARE(board.openStrips().size(), 2);
        QTest::keyClick(board.canvas.get(), Qt::Key_Escape);
        QVERIFY(board.openStrips().isEmpty());
        QVERIFY(bar->isVisible());
        QVERIFY(left->isSelected() && right->isSelected());
    }

    // A 3-frame strip is 240 x 70 without a scroll bar; a click on the third thumbnail
    // pauses the animation on frame 2, a click in the gap after the first does nothing.
    void thumbnailClickShowsThatFrame()
    {
        Board board;
        AnimatedImageItem *item = board.addAnimation(3, QPointF(-50, -200));
        board.select({item});
        QTest::mouseClick(board.bar()->filmstripButton(), Qt::LeftButton);
        QCOMPARE(board.openStrips().size(), 1);
        FilmstripBar *strip = board.openStrips().front();
        QCOMPARE(strip->size(), QSize(240, 70));
        QCOMPARE(strip->maximumScroll(), 0);
        item->play();
        board.advance(60);
        QCOMPARE(item->currentFrame, 1);

        QTest::mouseClick(strip, Qt::LeftButton, Qt::NoModifier, QPoint(8 + 2 * 76 + 10, 30));
        QVERIFY(!item->isPlaying());
        QCOMPARE(item->currentFrame, 2);
        QCOMPARE(shownColour(item), framePixel(2));
        QCOMPARE(shownIcon(board.bar()->playPauseButton()), barIcon("play"));

        // The gap after the first thumbnail belongs to no frame.
        QTest::mouseClick(strip, Qt::LeftButton, Qt::NoModifier, QPoint(82, 30));
        QCOMPARE(item->currentFrame, 2);
        QTest::mouseClick(strip, Qt::LeftButton, Qt::NoModifier, QPoint(8 + 10, 30));
        QCOMPARE(item->currentFrame, 0);
        QCOMPARE(shownColour(item), framePixel(0));
        QVERIFY(!item->isPlaying());
    }

    // 40 frames under a viewport 1000 px wide: a strip of 968 x 82 with a scroll bar and
    // 2084 px to scroll; the wheel scrolls 120 px a notch either way; playing keeps the
    // current frame in view, except while the user holds the scroll bar's thumb.
    void longStripScrollsAndFollowsPlayback()
    {
        Board board(QSize(1000, 700));
        AnimatedImageItem *item = board.addAnimation(40, QPointF(-30, -300), QSize(48, 27), 40);
        board.select({item});
        QTest::mouseClick(board.bar()->filmstripButton(), Qt::LeftButton);
        FilmstripBar *strip = board.openStrips().value(0);
        QVERIFY(strip);
        QCOMPARE(strip->size(), QSize(968, 82));
        QCOMPARE(strip->maximumScroll(), 2084);
        QCOMPARE(strip->scrollOffset(), 0);

        wheel(strip, QPoint(0, -120));
        QCOMPARE(strip->scrollOffset(), 120);
        wheel(strip, QPoint(0, -240));
        QCOMPARE(strip->scrollOffset(), 360);
        wheel(strip, QPoint(0, 120));
        QCOMPARE(strip->scrollOffset(), 240);
        wheel(strip, QPoint(-120, 0)); // a sideways wheel when there is no vertical turn
        QCOMPARE(strip->scrollOffset(), 360);
        wheel(strip, QPoint(0, 12000));
        QCOMPARE(strip->scrollOffset(), 0);

        // Playing to the last frame brings it to the strip's right end.
        item->play();
        board.advance(39 * 40 + 1);
        QCOMPARE(item->currentFrame, 39);
        QCOMPARE(strip->scrollOffset(), 2084);

        // Holding the thumb: a press on the track left of it jumps to the start, and the
        // frames playing on move nothing until the thumb is let go.
        using corvana::test::sendMouse;
        sendMouse(strip, QEvent::MouseButtonPress, QPoint(10, 71), Qt::LeftButton, Qt::LeftButton);
        QCOMPARE(strip->scrollOffset(), 0);
        board.advance(40 * 20);
        QCOMPARE(item->currentFrame, 19);
        QCOMPARE(strip->scrollOffset(), 0);
        sendMouse(strip, QEvent::MouseButtonRelease, QPoint(10, 71), Qt::LeftButton, Qt::NoButton);
        board.advance(40);
        QCOMPARE(item->currentFrame, 20);
        QVERIFY(strip->scrollOffset() > 0);
        QVERIFY(strip->scrollOffset() <= 20 * 76 && 20 * 76 + 72 <= strip->scrollOffset() + strip->width() - 16);
    }

    // A still image joining the selection puts the bar and the open strips away; clearing
    // the board with them open leaves nothing shown and nothing pointing at the old items.
    void anythingButAnimationsHidesBarAndStrips()
    {
        Board board;
        AnimatedImageItem *a = board.addAnimation(3, QPointF(-250, -200));
        AnimatedImageItem *b = board.addAnimation(3, QPointF(100, -200));
        auto *still = new KindItem(KindItem::Still, QSize(80, 60));
        still->setPos(-40, 150);
        board.canvas->addItem(still);
        board.select({a, b});
        QTest::mouseClick(board.bar()->filmstripButton(), Qt::LeftButton);
        QCOMPARE(board.openStrips().size(), 2);

        still->setSelected(true);
        QVERIFY(!board.bar()->isVisible());
        QVERIFY(board.openStrips().isEmpty());

        board.select({a, b});
        QVERIFY(board.bar()->isVisible());
        QTest::mouseClick(board.bar()->filmstripButton(), Qt::LeftButton);
        QCOMPARE(board.openStrips().size(), 2);
        board.canvas->clearCanvas();
        QVERIFY(!board.bar()->isVisible());
        QVERIFY(board.openStrips().isEmpty());
        QVERIFY(board.bar()->trackedItems().isEmpty());
        board.advance(1000);
    }
};

CORVANA_TEST_MAIN(TestAnimationControls)
#include "tst_animationcontrols.moc"
