// Arrow-key nudges of a large selection in the shown main window. A step of many items
// must cost little enough that a held arrow never builds a backlog: the step rebuilds
// the selection overlays once, the scene hands its listeners no per-item areas for it
// (only a whole-board change), and the frame is asked for rather than drawn inside the
// key, so steps that arrive before the next frame share it. Undo and redo of the step
// move as cheaply. Held on the X keyboard with the server's auto-repeat on, Right moves
// the selection exactly one step per press the board saw, and undo takes every step back.

#include "TestMain.h"
#include "ShownMainWindow.h"

#include "BoardFixtures.h"
#include "XAutoRepeat.h"
#include "XInput.h"
#include "app/MainWindow.h"
#include "canvas/ImageCanvas.h"
#include "canvas/OverlayRebuilds.h"
#include "canvas/SelectionFrame.h"
#include "canvas/TextOverlayWidget.h"
#include "items/AnnotationItem.h"
#include "items/GroupItem.h"
#include "items/MovableImageItem.h"
#include "items/MovableTextItem.h"
#include "render/RhiViewport.h"
#include "widgets/CreateToolBar.h"
#include "widgets/TextFormatBar.h"

#include <QGraphicsScene>
#include <QKeyEvent>
#include <QStringList>
#include <QUndoStack>

#include <algorithm>
#include <cmath>
#include <memory>
#include <tuple>
#include <vector>

using corvana::test::HeldXKey;

namespace {

constexpr int kItems = 400;

// What differs between the frame the board holds and one measured now over the same
// selection (empty when nothing does). Points agree to a millionth of a unit.
QString frameDifference(const SelectionFrame &held, const SelectionFrame &measured)
{
    QStringList out;
    const auto point = [&out](const char *name, QPointF a, QPointF b) {
        if (std::abs(a.x() - b.x()) > 1e-6 || std::abs(a.y() - b.y()) > 1e-6)
            out << QStringLiteral("%1 (%2, %3) against (%4, %5)").arg(QLatin1String(name)).arg(a.x()).arg(a.y()).arg(b.x()).arg(b.y());
    };
    const auto flag = [&out](const char *name, bool a, bool b) {
        if (a != b)
            out << QStringLiteral("%1 %2 against %3").arg(QLatin1String(name)).arg(a).arg(b);
    };
    flag("valid", held.valid, measured.valid);
    point("top-left", held.rect.topLeft(), measured.rect.topLeft());
    point("bottom-right", held.rect.bottomRight(), measured.rect.bottomRight());
    if (std::abs(held.angle - measured.angle) > 1e-9)
        out << QStringLiteral("angle %1 against %2").arg(held.angle).arg(measured.angle);
    flag("arrow", held.isArrow, measured.isArrow);
    if (held.isArrow) {
        point("arrow start", held.arrowStart, measured.arrowStart);
        point("arrow end", held.arrowEnd, measured.arrowEnd);
    }
    flag("corner radius handle", held.hasCornerRadiusHandle, measured.hasCornerRadiusHandle);
    if (held.hasCornerRadiusHandle)
        point("corner radius handle", held.cornerRadiusHandle, measured.cornerRadiusHandle);
    flag("roundness handle", held.hasRoundnessHandle, measured.hasRoundnessHandle);
    if (held.hasRoundnessHandle)
        point("roundness handle", held.roundnessHandle, measured.roundnessHandle);
    flag("wrap handle", held.hasWrapHandle, measured.hasWrapHandle);
    if (held.hasWrapHandle)
        point("wrap handle", held.wrapHandle, measured.wrapHandle);
    flag("link badge", held.hasLinkBadge, measured.hasLinkBadge);
    if (held.hasLinkBadge)
        point("link badge", held.linkBadgeAnchor, measured.linkBadgeAnchor);
    return out.join(QStringLiteral("; "));
}

// Counts the paints of a widget.
class PaintCounter : public QObject
{
public:
    explicit PaintCounter(QWidget *widget)
        : QObject(widget)
    {
        widget->installEventFilter(this);
    }
    int paints = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return QObject::eventFilter(watched, event);
    }
};

// Counts the presses of one key where the board receives them (each press once).
class PressCounter : public QObject
{
public:
    PressCounter(QWidget *board, int key)
        : QObject(board)
        , key(key)
    {
        board->installEventFilter(this);
    }
    int presses = 0;
    bool markerSeen = false; // the release of Pause, pressed after a hold

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == key)
            ++presses;
        if (event->type() == QEvent::KeyRelease && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Pause)
            markerSeen = true;
        return QObject::eventFilter(watched, event);
    }

private:
    int key;
};

} // namespace

class TestNudgeHoldGl : public QObject
{
    Q_OBJECT

    std::unique_ptr<MainWindow> window;
    ImageCanvas *canvas = nullptr;
    QWidget *view = nullptr;
    std::vector<MovableImageItem *> images;

    std::vector<QPointF> positions() const
    {
        std::vector<QPointF> all;
        for (MovableImageItem *image : images)
            all.push_back(image->pos());
        return all;
    }

    // A board of kItems small images in a grid, all selected, nothing pending.
    void freshBoard()
    {
        canvas->clearCanvas();
        canvas->undoStack->clear();
        images.clear();
        for (int i = 0; i < kItems; ++i)
            images.push_back(corvana::test::addPatternImage(*canvas, QSize(16, 16), i, QPointF((i % 20) * 24, (i / 20) * 24)));
        canvas->selectAll();
        corvana::test::resetBoardView(canvas, QPointF(240, 240));
        QTest::qWait(50);
        QTRY_VERIFY(canvas->hasFocus());
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(corvana::test::xdotool({QStringLiteral("version")}), "xdotool is needed for the X keyboard");
        QVERIFY(corvana::test::openShownMainWindow(window, canvas, view));
        QTRY_VERIFY(window->isActiveWindow());
    }
    void cleanupTestCase() { corvana::test::closeShownMainWindow(window); }

    // One step of every arrow: the selection is listed once (the overlays and the bars
    // read that list), the overlays are rebuilt once and no frame is drawn inside the key;
    // for the step and for its undo and redo the scene's change carries no area per item.
    void oneStepIsOneWalk_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QPointF>("step");
        QTest::newRow("Right") << int(Qt::Key_Right) << 0 << QPointF(64, 0);
        QTest::newRow("Left") << int(Qt::Key_Left) << 0 << QPointF(-64, 0);
        QTest::newRow("Up") << int(Qt::Key_Up) << 0 << QPointF(0, -64);
        QTest::newRow("Shift+Down") << int(Qt::Key_Down) << int(Qt::ShiftModifier) << QPointF(0, 640);
    }
    void oneStepIsOneWalk()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QPointF, step);
        freshBoard();
        const std::vector<QPointF> start = positions();

        // The areas the scene hands its listeners for what each action moved. The
        // connections end with this function, whichever way it ends.
        QObject listener;
        qsizetype areas = -1;
        connect(canvas->scene, &QGraphicsScene::changed, &listener,
                [&areas](const QList<QRectF> &rects) { areas = std::max(areas, rects.size()); });
        int frames = 0;
        connect(canvas->rhiViewport, &RhiViewport::frameRendered, &listener, [&frames] { ++frames; });
        // The translucent text layer over the board (it draws the selection frame here)
        // is painted with each GPU frame, not once more after it: each of its paints
        // sends the whole window through the composition again.
        PaintCounter overlayPaints(canvas->textOverlay);

        enum Action { Press, Undo, Redo };
        for (Action action : {Press, Undo, Redo}) {
            // Whatever an earlier action left for later is done first.
            QTest::qWait(100);
            areas = -1;
            frames = 0;
            overlayPaints.paints = 0;
            const quint64 rebuilds = selectionOverlayRebuildCount();
            const quint64 walks = selectionWalkCount();
            if (action == Press)
                QTest::keyClick(canvas, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
            else if (action == Undo)
                canvas->performUndo();
            else
                canvas->performRedo();
            const char *name = action == Press ? "the key" : action == Undo ? "undo" : "redo";
            if (action == Press) {
                QVERIFY2(selectionOverlayRebuildCount() - rebuilds == 1,
                         qPrintable(QStringLiteral("the key rebuilt the overlays %1 times")
                                        .arg(selectionOverlayRebuildCount() - rebuilds)));
                QVERIFY2(selectionWalkCount() - walks == 1,
                         qPrintable(QStringLiteral("the key listed the selection %1 times")
                                        .arg(selectionWalkCount() - walks)));
                QVERIFY2(frames == 0, "a frame was drawn inside the key");
            }
            // The frame follows, and the scene's change carries the whole board, not
            // the old and new place of every item.
            QTRY_VERIFY(frames > 0);
            QTRY_VERIFY(areas >= 0);
            QTest::qWait(100);
            QVERIFY(overlayPaints.paints > 0);
            QVERIFY2(overlayPaints.paints <= frames,
                     qPrintable(QStringLiteral("%1: %2 paints of the text layer for %3 GPU frames")
                                    .arg(QLatin1String(name)).arg(overlayPaints.paints).arg(frames)));
            QVERIFY2(areas < 4, qPrintable(QStringLiteral("%1: %2 areas for %3 items").arg(QLatin1String(name)).arg(areas).arg(kItems)));
            const std::vector<QPointF> now = positions();
            for (size_t i = 0; i < images.size(); ++i)
                QCOMPARE(now[i], action == Undo ? start[i] : start[i] + step);
            QCOMPARE(canvas->undoStack->count(), 1);
        }
    }

    // A run of steps moves the selection frame with the items instead of measuring the
    // selection again: after every step, and after an undo in the middle, the frame the
    // board shows is the one a measure would give, for every kind of frame (turned
    // items, an arrow's ends, a shape's and a note's handles, groups, titles). Items that
    // do not all move alike in the scene (a member of a turned group) are measured anew.
    void frameFollowsEachStep_data()
    {
        QTest::addColumn<QString>("board");
        QTest::addColumn<bool>("measuredEachStep");
        QTest::newRow("turned and scaled images") << QStringLiteral("images") << false;
        QTest::newRow("arrow") << QStringLiteral("arrow") << false;
        QTest::newRow("flipped turned arrow") << QStringLiteral("flipped arrow") << false;
        QTest::newRow("turned rectangle") << QStringLiteral("rectangle") << false;
        QTest::newRow("note with a link") << QStringLiteral("note") << false;
        QTest::newRow("turned group and its members") << QStringLiteral("group") << false;
        QTest::newRow("titled turned image") << QStringLiteral("titled") << false;
        QTest::newRow("member of a turned group") << QStringLiteral("member") << true;
    }
    void frameFollowsEachStep()
    {
        QFETCH(QString, board);
        QFETCH(bool, measuredEachStep);
        canvas->clearCanvas();
        canvas->undoStack->clear();
        images.clear();
        std::vector<QGraphicsItem *> chosen;
        const auto image = [this](int seed, QPointF at, double rotation, double scale = 1.0) {
            MovableImageItem *item = corvana::test::addPatternImage(*canvas, QSize(60, 40), seed, at);
            item->setTransformOriginPoint(30, 20);
            item->setRotation(rotation);
            item->setScale(scale);
            return item;
        };
        const auto shape = [this](int type, double rotation) {
            auto *item = new AnnotationItem(type);
            if (type == AnnotationItem::Arrow) {
                item->setLine(QPointF(0, 0), QPointF(140, 60));
                item->setArrowEnd(AnnotationItem::ArrowFilled);
                item->setArrowRoundness(0.5);
            } else {
                item->setRect(QRectF(0, 0, 140, 90));
                item->setCornerRadius(12);
            }
            item->setPos(120, 80);
            item->setRotation(rotation);
            canvas->addItem(item);
            return item;
        };
        const auto turnedGroup = [this, &image]() {
            auto *group = new GroupItem(canvas);
            canvas->addGroupItem(group);
            MovableImageItem *a = image(1, QPointF(0, 0), 10);
            MovableImageItem *b = image(2, QPointF(150, 70), 0);
            group->addItem(a);
            group->addItem(b);
            group->relayoutNow();
            group->setRotation(25);
            group->setScale(1.5);
            return std::make_tuple(group, a, b);
        };
        if (board == QLatin1String("images")) {
            chosen = {image(1, QPointF(0, 0), 30), image(2, QPointF(120, 40), 30), image(3, QPointF(60, 160), 75, 1.5)};
        } else if (board == QLatin1String("arrow")) {
            chosen = {shape(AnnotationItem::Arrow, 0)};
        } else if (board == QLatin1String("flipped arrow")) {
            AnnotationItem *arrow = shape(AnnotationItem::Arrow, 20);
            arrow->setFlippedH(true);
            chosen = {arrow};
        } else if (board == QLatin1String("rectangle")) {
            chosen = {shape(AnnotationItem::Rectangle, 15)};
        } else if (board == QLatin1String("note")) {
            MovableTextItem *note = canvas->addTextItemAt(QStringLiteral("see https://example.com/board"), QPointF(40, 40));
            QVERIFY(!note->links().isEmpty());
            chosen = {note};
        } else if (board == QLatin1String("group")) {
            const auto [group, a, b] = turnedGroup();
            chosen = {group, a, b};
        } else if (board == QLatin1String("titled")) {
            MovableImageItem *host = image(4, QPointF(50, 120), 40);
            MovableTextItem *title = canvas->addTextItemAt(QStringLiteral("A title"), QPointF(50, 60));
            title->attachTo(host);
            QVERIFY(title->host);
            chosen = {host, title};
        } else {
            const auto [group, a, b] = turnedGroup();
            Q_UNUSED(group);
            Q_UNUSED(b);
            chosen = {a};
        }
        // Something not selected, which must stay where it is.
        MovableImageItem *bystander = image(9, QPointF(600, 400), 0);
        canvas->selectItems(chosen);
        corvana::test::resetBoardView(canvas, QPointF(200, 150));
        QTest::qWait(50);
        QTRY_VERIFY(canvas->hasFocus());
        const QPointF bystanderAt = bystander->pos();
        // The bars a selection shows stay through the steps: the text format bar over a
        // selected note, the create tool bar over a selected shape.
        const bool textBar = !canvas->textFormatBar->isHidden();
        const bool createBar = !canvas->createToolBar->isHidden();
        QCOMPARE(textBar, board == QLatin1String("note") || board == QLatin1String("titled"));
        QCOMPARE(createBar, board.endsWith(QLatin1String("arrow")) || board == QLatin1String("rectangle"));

        struct Press
        {
            int key;
            Qt::KeyboardModifiers modifiers;
            QPointF step; // in the moved items' parent coordinates
        };
        const std::vector<Press> presses{{Qt::Key_Right, {}, {64, 0}},       {Qt::Key_Right, {}, {64, 0}},
                                         {Qt::Key_Down, Qt::ShiftModifier, {0, 640}}, {Qt::Key_Left, {}, {-64, 0}},
                                         {-1, {}, {}}, // undo, then go on
                                         {Qt::Key_Up, {}, {0, -64}},         {Qt::Key_Right, {}, {64, 0}}};
        bool fresh = true; // the next key starts a run (the selection is listed and measured)
        for (size_t i = 0; i < presses.size(); ++i) {
            const Press &press = presses[i];
            if (press.key < 0) {
                canvas->performUndo();
                fresh = true;
            } else {
                const quint64 walks = selectionWalkCount();
                const quint64 measures = selectionFrameMeasureCount();
                const std::vector<QPointF> before = [&chosen] {
                    std::vector<QPointF> at;
                    for (QGraphicsItem *item : chosen)
                        at.push_back(item->pos());
                    return at;
                }();
                QTest::keyClick(canvas, Qt::Key(press.key), press.modifiers);
                const QString where = QStringLiteral("press %1").arg(i);
                QVERIFY2(selectionWalkCount() - walks == (fresh ? 1u : 0u),
                         qPrintable(where + QStringLiteral(": the selection was listed %1 times").arg(selectionWalkCount() - walks)));
                QVERIFY2(selectionFrameMeasureCount() - measures == (fresh || measuredEachStep ? 1u : 0u),
                         qPrintable(where + QStringLiteral(": the frame was measured %1 times")
                                                .arg(selectionFrameMeasureCount() - measures)));
                // The items that move themselves moved by the step (members of a selected
                // group and titles of a selected host move with what carries them).
                QGraphicsItem *first = chosen.front();
                QCOMPARE(first->pos(), before.front() + press.step);
                fresh = false;
            }
            SelectionFrame measured;
            measured.rebuild(canvas->scene->selectedItems());
            const QString difference = frameDifference(canvas->selectionFrame, measured);
            QVERIFY2(difference.isEmpty(), qPrintable(QStringLiteral("after press %1: %2").arg(i).arg(difference)));
            QVERIFY(canvas->selectionFrame.valid);
            QCOMPARE(bystander->pos(), bystanderAt);
            QCOMPARE(!canvas->textFormatBar->isHidden(), textBar);
            QCOMPARE(!canvas->createToolBar->isHidden(), createBar);
        }
    }

    // A run of steps keeps the selection it listed only while the selection stays: a
    // click on one image, a Delete, a new group or an undo between two steps makes the
    // next step move what is selected then, each item once. Keys and clicks come from
    // the X server.
    void aChangedSelectionIsSteppedAnew_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("one image clicked") << QStringLiteral("click");
        QTest::newRow("all deleted, new ones selected") << QStringLiteral("delete");
        QTest::newRow("grouped") << QStringLiteral("group");
        QTest::newRow("undone") << QStringLiteral("undo");
    }
    void aChangedSelectionIsSteppedAnew()
    {
        QFETCH(QString, change);
        freshBoard();
        QVERIFY(corvana::test::xPointerTo(view, view->rect().center()));
        QTRY_VERIFY(window->isActiveWindow());
        canvas->setFocus();
        QTRY_VERIFY(canvas->hasFocus());
        const auto xKey = [](const char *key) { return corvana::test::xdotool({QStringLiteral("key"), QLatin1String(key)}); };
        const std::vector<QPointF> start = positions();
        QVERIFY(xKey("Right"));
        QTRY_COMPARE(canvas->undoStack->count(), 1);
        QCOMPARE(images.front()->pos(), start.front() + QPointF(64, 0));

        // What the next Right must move, from where (parent coordinates).
        std::vector<QGraphicsItem *> moving;
        if (change == QLatin1String("click")) {
            MovableImageItem *one = images[47];
            const QPoint at = canvas->mapFromScene(one->sceneBoundingRect().center());
            QVERIFY(corvana::test::xPointerTo(view, at));
            QVERIFY(corvana::test::xdotool({QStringLiteral("click"), QStringLiteral("1")}));
            QTRY_COMPARE(canvas->scene->selectedItems().size(), 1);
            QCOMPARE(canvas->scene->selectedItems().front(), one);
            moving = {one};
        } else if (change == QLatin1String("delete")) {
            QVERIFY(xKey("Delete"));
            QTRY_VERIFY(canvas->scene->selectedItems().isEmpty());
            images.clear();
            // The deleted images live on in the undo entry; the step must not reach them.
            for (int i = 0; i < 3; ++i)
                images.push_back(corvana::test::addPatternImage(*canvas, QSize(16, 16), 500 + i, QPointF(i * 40, 0)));
            QVERIFY(xKey("ctrl+a"));
            QTRY_COMPARE(canvas->scene->selectedItems().size(), 3);
            moving.assign(images.begin(), images.end());
        } else if (change == QLatin1String("group")) {
            // The images go into a new group and stay selected: each moves inside it.
            QVERIFY(xKey("ctrl+g"));
            QTRY_VERIFY(GroupItem::fromItem(images.front()->parentItem()));
            QCOMPARE(canvas->scene->selectedItems().size(), kItems);
            moving.assign(images.begin(), images.end());
        } else {
            QVERIFY(xKey("ctrl+z"));
            QTRY_COMPARE(canvas->undoStack->index(), 0);
            moving.assign(images.begin(), images.end());
        }
        canvas->setFocus();
        QTRY_VERIFY(canvas->hasFocus());
        QTest::qWait(50);

        const auto scenePlaces = [this] {
            std::vector<QPointF> at;
            for (MovableImageItem *image : images)
                at.push_back(image->scenePos());
            return at;
        };
        const std::vector<QPointF> imagesBefore = scenePlaces();
        std::vector<QPointF> movingBefore;
        for (QGraphicsItem *item : moving)
            movingBefore.push_back(item->pos());
        const int entries = canvas->undoStack->index();
        QVERIFY(xKey("Right"));
        QTRY_COMPARE(canvas->undoStack->index(), entries + 1);
        for (size_t i = 0; i < moving.size(); ++i)
            QCOMPARE(moving[i]->pos(), movingBefore[i] + QPointF(64, 0));
        // Every image moved once on the board if it is selected or inside what is, and
        // not at all otherwise.
        const std::vector<QPointF> imagesAfter = scenePlaces();
        for (size_t i = 0; i < images.size(); ++i) {
            const bool carried = std::any_of(moving.begin(), moving.end(), [&](QGraphicsItem *m) {
                return m == images[i] || (images[i]->parentItem() && m == images[i]->parentItem());
            });
            QCOMPARE(imagesAfter[i] - imagesBefore[i], carried ? QPointF(64, 0) : QPointF(0, 0));
        }
    }

    // Right held on the X keyboard with the server repeating it fast: as many steps and
    // undo entries as presses reached the board, and undo takes all of them back. Held
    // twice, the second time after the key was let go.
    void heldRightStepsOncePerPress()
    {
        corvana::test::XAutoRepeatRate rate(150, 30);
        QVERIFY(rate.isSet());
        freshBoard();
        QVERIFY(corvana::test::xPointerTo(view, view->rect().center()));
        QTRY_VERIFY(window->isActiveWindow());
        const std::vector<QPointF> start = positions();
        PressCounter counter(canvas, Qt::Key_Right);
        corvana::test::KeyReleaseCounter repeats(canvas, Qt::Key_Right);
        for (int hold = 0; hold < 2; ++hold) {
            counter.markerSeen = false;
            {
                HeldXKey held(QStringLiteral("Right"));
                QVERIFY(held.isDown());
                QTest::qWait(400);
                QTRY_VERIFY_WITH_TIMEOUT(repeats.count >= 3 * (hold + 1), 10000);
                QVERIFY(held.release());
            }
            // Once a key pressed after the hold has arrived, so has all of the hold.
            QVERIFY(corvana::test::xdotool({QStringLiteral("key"), QStringLiteral("Pause")}));
            QTRY_VERIFY_WITH_TIMEOUT(counter.markerSeen, 30000);
            QTest::qWait(50);
            const int presses = counter.presses;
            QVERIFY(presses >= 3);
            const std::vector<QPointF> now = positions();
            for (size_t i = 0; i < images.size(); ++i)
                QCOMPARE(now[i], start[i] + QPointF(64.0 * presses, 0));
            QCOMPARE(canvas->undoStack->count(), presses);
        }
        while (canvas->undoStack->canUndo())
            canvas->performUndo();
        const std::vector<QPointF> back = positions();
        for (size_t i = 0; i < images.size(); ++i)
            QCOMPARE(back[i], start[i]);
    }
};

CORVANA_TEST_MAIN(TestNudgeHoldGl)
#include "tst_nudgehold_gl.moc"
