// Keys that change the board, pressed while a drag on the board still holds the mouse
// button: in the shown main window under a window manager (openbox), with the X server's
// own pointer and keyboard (xdotool). Whatever the key did, and whatever the drag had done
// before it, undo goes back through every state the user saw to the board as it was before
// the press: what the screen shows and what a save writes. The rest of the press after the
// key moves nothing, and redo brings back the board the key left.
//
// The test runs with openbox on the display of its own that the test runner gives it.
#include "TestMain.h"

#include "BoardFixtures.h"
#include "BoardXInput.h"
#include "ProjectTestLoader.h"
#include "ScreenPixels.h"
#include "ShownMainWindow.h"
#include "WindowManager.h"
#include "XInput.h"
#include "app/MainWindow.h"
#include "canvas/ImageCanvas.h"
#include "canvas/ToolMode.h"
#include "items/MovableImageItem.h"
#include "project/CrvFormat.h"

#include <QGraphicsScene>
#include <QGuiApplication>
#include <QJsonArray>
#include <QLineF>
#include <QPolygonF>
#include <QTemporaryDir>
#include <QUndoStack>

#include <cmath>
#include <functional>
#include <optional>
#include <memory>

using namespace corvana::test;

namespace {

constexpr int kWaitMs = kBoardInputWaitMs;

const QColor kRed(220, 40, 40);
const QSizeF kImageSize(200, 150);

// The drags of the table. Each starts on the red image, 200 x 150 at the scene's origin,
// shown unzoomed in the middle of the board, and selected (unselected for the band).
enum Drag {
    MoveImage,    // the image itself, 90 px to the right
    RotateFrame,  // the rotation zone outside the frame's bottom-right corner, a quarter turn's third
    ScaleFrame,   // the frame's bottom-right corner, inwards
    Band,         // a rubber band from empty board over the image's top-left part
};

// What the board shows of the image: whether it is on the board and shown, and where its
// corners are (scene units).
struct ImageState
{
    bool onBoard = false;
    bool shown = false;
    QPolygonF corners;

    bool operator==(const ImageState &other) const
    {
        if (onBoard != other.onBoard || shown != other.shown || corners.size() != other.corners.size())
            return false;
        for (qsizetype i = 0; i < corners.size(); ++i) {
            if (QLineF(corners[i], other.corners[i]).length() > 0.01)
                return false;
        }
        return true;
    }
    QString text() const
    {
        QStringList points;
        for (const QPointF &p : corners)
            points << QStringLiteral("(%1, %2)").arg(p.x(), 0, 'f', 1).arg(p.y(), 0, 'f', 1);
        return QStringLiteral("%1%2 %3")
            .arg(onBoard ? QString() : QStringLiteral("off the board "))
            .arg(shown ? QString() : QStringLiteral("hidden"))
            .arg(points.join(QLatin1Char(' ')));
    }
};

QString trailText(const QList<ImageState> &trail)
{
    QStringList lines;
    for (const ImageState &s : trail)
        lines << s.text();
    return lines.join(QStringLiteral(" | "));
}

// Points of the image's own rectangle, well inside it (clear of the frame's handles).
const QPointF kInsidePoints[] = {{30, 30}, {170, 30}, {30, 120}, {170, 120}, {100, 75}};

} // namespace

class TestKeysDuringDragGl : public QObject
{
    Q_OBJECT

    std::unique_ptr<MainWindow> window;
    ImageCanvas *canvas = nullptr;
    QWidget *view = nullptr;
    QTemporaryDir folder;
    MovableImageItem *image = nullptr;

    ImageState state() const
    {
        ImageState s;
        s.onBoard = image->scene() == canvas->scene;
        s.shown = s.onBoard && image->isVisible();
        for (const QPointF &corner : {QPointF(0, 0), QPointF(kImageSize.width(), 0),
                                      QPointF(kImageSize.width(), kImageSize.height()), QPointF(0, kImageSize.height())})
            s.corners << image->mapToScene(corner);
        return s;
    }
    // The scene point of the image's own point `local` in the state.
    static QPointF placed(const ImageState &s, QPointF local)
    {
        // The corners span the image: top-left, top-right and bottom-left give its axes.
        const QPointF u = (s.corners[1] - s.corners[0]) / kImageSize.width();
        const QPointF v = (s.corners[3] - s.corners[0]) / kImageSize.height();
        return s.corners[0] + u * local.x() + v * local.y();
    }
    // A point well inside the image in `in` that the image in `other` does not cover,
    // nor comes within 15 units of: what tells the two apart on the screen.
    static std::optional<QPointF> onlyIn(const ImageState &in, const ImageState &other)
    {
        const QPointF centre = placed(other, QPointF(kImageSize.width() / 2, kImageSize.height() / 2));
        QPolygonF widened;
        for (const QPointF &c : other.corners) {
            const QLineF out(centre, c);
            widened << out.pointAt((out.length() + 15.0) / out.length());
        }
        for (const QPointF &local : kInsidePoints) {
            const QPointF p = placed(in, local);
            if (!other.shown || !widened.containsPoint(p, Qt::OddEvenFill))
                return p;
        }
        return std::nullopt;
    }
    QPoint onScreen(QPointF scenePoint) const { return canvas->mapFromScene(scenePoint); }

    // The screen shows the image of `s` (red well inside it) and not the image of `other`
    // where only that one lies (the board's colour there).
    void expectScreen(const ImageState &s, const ImageState &other, const char *when)
    {
        if (s.shown) {
            for (const QPointF &local : kInsidePoints) {
                const QPoint at = onScreen(placed(s, local));
                QTRY_VERIFY2_WITH_TIMEOUT(nearColour(screenPixel(view, at), kRed, 10),
                                          qPrintable(QStringLiteral("%1: image at (%2, %3): %4")
                                                         .arg(QLatin1String(when))
                                                         .arg(at.x())
                                                         .arg(at.y())
                                                         .arg(QString::fromUtf8(describeColours(screenPixel(view, at), kRed)))),
                                          kWaitMs);
            }
        }
        if (const std::optional<QPointF> gone = other.shown ? onlyIn(other, s) : std::nullopt) {
            const QPoint at = onScreen(*gone);
            QTRY_VERIFY2_WITH_TIMEOUT(
                nearColour(screenPixel(view, at), canvas->canvasColor, 10),
                qPrintable(QStringLiteral("%1: board at (%2, %3): %4")
                               .arg(QLatin1String(when))
                               .arg(at.x())
                               .arg(at.y())
                               .arg(QString::fromUtf8(describeColours(screenPixel(view, at), canvas->canvasColor)))),
                kWaitMs);
        }
    }

    // Presses an undo or redo key until the stack can go no further, noting the image's
    // state after each step.
    void stepHistory(bool back, QList<ImageState> &trail)
    {
        corvana::test::stepHistory(canvas, back, [&] { trail << state(); });
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(xdotool({QStringLiteral("version")}), "xdotool is needed for the X pointer and keyboard");
        QVERIFY(folder.isValid());
        QVERIFY(openShownMainWindow(window, canvas, view));
        QTRY_VERIFY_WITH_TIMEOUT(window->isActiveWindow(), kWaitMs);
    }

    void cleanupTestCase()
    {
        xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
        closeShownMainWindow(window);
    }

    void cleanup()
    {
        // A failed row must not leave the button down for the next one.
        xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
        QTRY_VERIFY_WITH_TIMEOUT(QGuiApplication::mouseButtons() == Qt::NoButton, kWaitMs);
        canvas->clearCanvas();
        canvas->undoStack->clear();
        image = nullptr;
    }

    void keyDuringDrag_data()
    {
        QTest::addColumn<int>("drag");
        QTest::addColumn<QString>("key");
        // Delete, Cut, Group, Toggle Visibility and the arrow nudge, each of which once
        // took the image from under a move drag.
        for (const char *key : {"Delete", "ctrl+x", "ctrl+g", "h", "Right"})
            QTest::addRow("move, %s", key) << int(MoveImage) << QString::fromLatin1(key);
        QTest::newRow("rotate, Delete") << int(RotateFrame) << QStringLiteral("Delete");
        QTest::newRow("rotate, ctrl+g") << int(RotateFrame) << QStringLiteral("ctrl+g");
        QTest::newRow("scale, Delete") << int(ScaleFrame) << QStringLiteral("Delete");
        QTest::newRow("scale, ctrl+x") << int(ScaleFrame) << QStringLiteral("ctrl+x");
        QTest::newRow("band, Delete") << int(Band) << QStringLiteral("Delete");
        QTest::newRow("band, ctrl+g") << int(Band) << QStringLiteral("ctrl+g");
    }
    void keyDuringDrag()
    {
        QFETCH(int, drag);
        QFETCH(QString, key);

        image = new MovableImageItem(solidImage(kImageSize.toSize(), kRed));
        canvas->addItem(image);
        resetBoardView(canvas, QPointF(100, 75));
        if (drag != Band) {
            image->setSelected(true);
            canvas->updateSelectionOverlays();
            QTRY_VERIFY(canvas->selectionFrame.valid);
        }
        QTRY_VERIFY_WITH_TIMEOUT(canvas->hasFocus(), kWaitMs);
        const ImageState start = state();
        expectScreen(start, start, "before the press");

        // Where the drag presses and where it takes the pointer (viewport pixels).
        QPointF tl, tr, bl, br;
        canvas->selectionFrame.corners(tl, tr, bl, br);
        const QPoint corner = onScreen(br);
        std::optional<QPointF> pivot;
        QPoint from, to;
        switch (Drag(drag)) {
        case MoveImage:
            from = onScreen(QPointF(100, 75));
            to = from + QPoint(90, 0);
            break;
        case RotateFrame:
            // Beyond the corner's reach, inside the rotation zone; a third of a quarter
            // turn around the frame's centre.
            from = corner + QPoint(21, 21);
            pivot = QPointF(onScreen(QPointF(100, 75)));
            {
                QLineF arm(*pivot, from);
                arm.setAngle(arm.angle() - 30.0);
                to = arm.p2().toPoint();
            }
            break;
        case ScaleFrame:
            from = corner - QPoint(4, 4);
            to = from - QPoint(80, 60);
            break;
        case Band:
            from = onScreen(QPointF(-80, -60));
            to = onScreen(QPointF(60, 50));
            break;
        }

        pointerTo(canvas, from);
        QTest::qWait(50);
        QVERIFY(xdotool({QStringLiteral("mousedown"), QStringLiteral("1")}));
        QTRY_VERIFY_WITH_TIMEOUT(QGuiApplication::mouseButtons() & Qt::LeftButton, kWaitMs);
        pointerPath(canvas, from, to, pivot);
        if (QTest::currentTestFailed())
            return;
        if (drag == Band)
            QTRY_VERIFY_WITH_TIMEOUT(image->isSelected(), kWaitMs);
        // What the user sees with the button still down.
        const ImageState dragged = state();
        if (drag != Band)
            QVERIFY2(!(dragged == start), "the drag changed nothing");
        // (The band's own tint lies over the image while it runs.)
        if (drag != Band)
            expectScreen(dragged, start, "during the drag");

        // The key, and the pointer going on with the button still down.
        QVERIFY(xdotool({QStringLiteral("key"), key}));
        const std::function<bool()> keyActed = [&] {
            if (key == QLatin1String("ctrl+g"))
                return image->parentItem() != nullptr;
            if (key == QLatin1String("Right"))
                return !(state() == dragged);
            return !state().shown;
        };
        QTRY_VERIFY_WITH_TIMEOUT(keyActed(), kWaitMs);
        const ImageState afterKey = state();
        pointerPath(canvas, to, to + QPoint(40, 30));
        if (QTest::currentTestFailed())
            return;
        QVERIFY(xdotool({QStringLiteral("mouseup"), QStringLiteral("1")}));
        QTRY_VERIFY_WITH_TIMEOUT(QGuiApplication::mouseButtons() == Qt::NoButton, kWaitMs);
        const ImageState released = state();
        QVERIFY2(released == afterKey,
                 qPrintable(QStringLiteral("moved after the key: %1, then %2").arg(afterKey.text(), released.text())));

        // Undo to the start of the history: every state the user saw comes back, the last
        // one is the board before the press.
        QList<ImageState> trail{released};
        stepHistory(true, trail);
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(trail.contains(dragged), qPrintable(QStringLiteral("never back to %1: %2")
                                                         .arg(dragged.text(), trailText(trail))));
        QVERIFY2(trail.last() == start, qPrintable(QStringLiteral("not back to %1: %2")
                                                        .arg(start.text(), trailText(trail))));
        expectScreen(start, dragged, "after undo");

        // A save writes the image where it began.
        const QString file = folder.filePath(QStringLiteral("board-%1.crv").arg(QTest::currentDataTag()).replace(QLatin1Char(','), QLatin1Char('-')));
        SaveError error;
        QVERIFY(CrvFormat::saveFull(file, canvas, {}, &error));
        const QJsonArray items = readManifest(file).value(QStringLiteral("items")).toArray();
        QCOMPARE(items.size(), 1);
        const QJsonObject saved = items.first().toObject();
        QCOMPARE(saved.value(QStringLiteral("x")).toDouble(), 0.0);
        QCOMPARE(saved.value(QStringLiteral("y")).toDouble(), 0.0);
        QCOMPARE(saved.value(QStringLiteral("rotation")).toDouble(), 0.0);
        QCOMPARE(saved.value(QStringLiteral("scale")).toDouble(), 1.0);
        QVERIFY(!saved.contains(QStringLiteral("hidden")));

        // Redo to the end brings back the board the key left.
        QList<ImageState> forward;
        stepHistory(false, forward);
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(!forward.isEmpty() && forward.last() == released,
                 qPrintable(QStringLiteral("redo ends at %1, not %2").arg(trailText(forward), released.text())));
    }

    // A press that has not moved yet is no click when a key ends it: Delete with the
    // button down on one of two selected images deletes both, and the button let go after
    // it selects nothing. Undo brings both back where they were.
    void keyBeforeThePressMoves()
    {
        image = new MovableImageItem(solidImage(kImageSize.toSize(), kRed));
        canvas->addItem(image);
        auto *second = new MovableImageItem(solidImage(kImageSize.toSize(), kRed));
        second->setPos(300, 0);
        canvas->addItem(second);
        resetBoardView(canvas, QPointF(250, 75));
        image->setSelected(true);
        second->setSelected(true);
        QTRY_VERIFY_WITH_TIMEOUT(canvas->hasFocus(), kWaitMs);

        pointerTo(canvas, onScreen(QPointF(100, 75)));
        QVERIFY(xdotool({QStringLiteral("mousedown"), QStringLiteral("1")}));
        QTRY_VERIFY_WITH_TIMEOUT(QGuiApplication::mouseButtons() & Qt::LeftButton, kWaitMs);
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Delete")}));
        QTRY_VERIFY_WITH_TIMEOUT(!image->scene() || !second->scene(), kWaitMs);
        QVERIFY(xdotool({QStringLiteral("mouseup"), QStringLiteral("1")}));
        QTRY_VERIFY_WITH_TIMEOUT(QGuiApplication::mouseButtons() == Qt::NoButton, kWaitMs);
        QVERIFY2(!image->scene() && !second->scene(), "Delete took one of the two selected images only");
        QCOMPARE(canvas->undoStack->count(), 1);

        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+z")}));
        QTRY_VERIFY_WITH_TIMEOUT(image->scene() && second->scene(), kWaitMs);
        QCOMPARE(image->pos(), QPointF(0, 0));
        QCOMPARE(second->pos(), QPointF(300, 0));
        for (const QPointF &centre : {QPointF(100, 75), QPointF(400, 75)}) {
            const QPoint at = onScreen(centre);
            QTRY_VERIFY2_WITH_TIMEOUT(nearColour(screenPixel(view, at), kRed, 10),
                                      describeColours(screenPixel(view, at), kRed), kWaitMs);
        }
    }

    // The crop key held down during a move drag: the move becomes an entry of its own and
    // crop mode starts; the drag's button let go next belongs to the ended drag, so crop
    // mode stays for the key, which leaves it when let go (no crop was drawn). Undo then
    // takes the image back to where the drag found it.
    void cropKeyDuringMoveDrag()
    {
        image = new MovableImageItem(solidImage(kImageSize.toSize(), kRed));
        canvas->addItem(image);
        resetBoardView(canvas, QPointF(100, 75));
        image->setSelected(true);
        QTRY_VERIFY_WITH_TIMEOUT(canvas->hasFocus(), kWaitMs);
        const ImageState start = state();

        const QPoint from = onScreen(QPointF(100, 75));
        const QPoint to = from + QPoint(90, 0);
        pointerTo(canvas, from);
        QTest::qWait(50);
        QVERIFY(xdotool({QStringLiteral("mousedown"), QStringLiteral("1")}));
        QTRY_VERIFY_WITH_TIMEOUT(QGuiApplication::mouseButtons() & Qt::LeftButton, kWaitMs);
        pointerPath(canvas, from, to);
        if (QTest::currentTestFailed())
            return;
        const ImageState dragged = state();
        QVERIFY(!(dragged == start));
        {
            HeldXKey crop(QStringLiteral("c"));
            QVERIFY(crop.isDown());
            QTRY_COMPARE_WITH_TIMEOUT(canvas->toolMode, int(ModeCrop), kWaitMs);
            QVERIFY(xdotool({QStringLiteral("mouseup"), QStringLiteral("1")}));
            QTRY_VERIFY_WITH_TIMEOUT(QGuiApplication::mouseButtons() == Qt::NoButton, kWaitMs);
            QCOMPARE(canvas->toolMode, int(ModeCrop));
            QVERIFY(crop.release());
        }
        QTRY_COMPARE_WITH_TIMEOUT(canvas->toolMode, int(ModeIdle), kWaitMs);
        QVERIFY(state() == dragged);

        QList<ImageState> trail{state()};
        stepHistory(true, trail);
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(trail.last() == start, qPrintable(trailText(trail)));
        expectScreen(start, dragged, "after undo");
    }
};

CORVANA_TEST_MAIN_UNDER_WINDOW_MANAGER(TestKeysDuringDragGl)
#include "tst_keysduringdrag_gl.moc"
