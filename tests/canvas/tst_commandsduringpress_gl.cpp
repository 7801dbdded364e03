// Commands given while a press on the board still holds the left mouse button: undo, redo,
// save, quit, select all, deselect all and a row of the board's context menu opened by a
// right click. In the shown main window, with the X server's own pointer and keyboard
// (xdotool) and its key auto-repeat on; the cases run without a window manager, and some
// of them once more under openbox in a child process of the test.
//
// Each case begins the way a user's board does: image A pasted, then image B pasted, then
// a press held on the board (A moved, turned or scaled by the frame's handles, A cropped
// with C held, a rubber band, a pen stroke). The command ends the press first as the
// button's release would, and then acts as one step: Ctrl+Z takes back exactly what the
// press did (B stays). For Ctrl+Shift+Z, B's paste is undone before the press: the press's
// own entry ends what was left to redo, as letting go of the button first would, so the
// key leaves the press's result (a band, which records nothing, lets B's paste be redone).
// The rest of the press changes nothing and its release records nothing. Afterwards undo
// and redo walk through every state the user saw that the history still holds, on the
// screen and in a saved project file, and a project saved during the press holds a state
// of that history. A press that comes as a double-click's second is a press like any.

#include "TestMain.h"

#include "BoardFixtures.h"
#include "MenuInput.h"
#include "ProjectTestLoader.h"
#include "ScreenPixels.h"
#include "ShownMainWindow.h"
#include "WindowManager.h"
#include "XAutoRepeat.h"
#include "XInput.h"
#include "XInputScript.h"
#include "app/MainWindow.h"
#include "canvas/ImageCanvas.h"
#include "canvas/ToolMode.h"
#include "items/DrawItem.h"
#include "items/MovableImageItem.h"
#include "project/CrvFormat.h"
#include "widgets/CreateToolBar.h"

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QFileInfo>
#include <QGraphicsScene>
#include <QJsonArray>
#include <QLineF>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPolygonF>
#include <QProcess>
#include <QStyleHints>
#include <QTemporaryDir>
#include <QUndoStack>

#include <cmath>
#include <functional>
#include <memory>
#include <optional>

using namespace corvana::test;

// Runs a checking helper and leaves the test function when it failed.
#define RETURN_IF_FAILED(call)                                                           \
    do {                                                                                \
        call;                                                                           \
        if (QTest::currentTestFailed())                                                 \
            return;                                                                     \
    } while (false)

namespace {

// Waits of this test, in ms: the sanitizer build on a machine busy with other builds may
// take seconds over a frame.
constexpr int kWaitMs = 20000;

// Set in the child process that runs the cases again under openbox.
const char kUnderOpenboxVariable[] = "CORVANA_PRESSCOMMANDS_UNDER_OPENBOX";

bool underOpenbox()
{
    return qEnvironmentVariableIsSet(kUnderOpenboxVariable);
}

const QColor kRed(220, 40, 40);
const QColor kBlue(40, 60, 220);
const QSize kImageSize(200, 150);

// The press held on the board when the command comes.
enum Press {
    MoveA,    // A itself, 90 px to the right
    MoveAClickedThere, // the same, just after a click on the same point (the press is a double-click's second)
    RotateA,  // the rotation zone outside the frame's bottom-right corner, a third of a quarter turn
    ScaleA,   // the frame's bottom-right corner, inwards
    CropA,    // C held, a rectangle drawn inside A
    Band,     // a rubber band from empty board over A's top-left part
    PenStroke // D, a stroke on empty board under the images
};

// What the board shows right after the command.
enum After {
    PressUndone,  // the board as it was before the press: what the press did is taken back, nothing more
    PasteUndone,  // the press recorded nothing; B's paste is taken back
    PressEnded,   // the board as the press's release would have left it
    PasteRedone,  // the press recorded nothing; B's paste, undone before the press, is redone
    ACut,         // the board as the press's release would have left it, without A
};

// One image as the board holds it: on the board and shown, its place, turn, scale and
// pixel size (as a project file stores them), and its corners in the scene.
struct ImagePlace
{
    bool onBoard = false;
    bool shown = false;
    double x = 0, y = 0, rotation = 0, scale = 1;
    int w = 0, h = 0;
    QPolygonF corners;

    bool operator==(const ImagePlace &o) const
    {
        if (onBoard != o.onBoard || shown != o.shown)
            return false;
        if (!onBoard)
            return true;
        return std::abs(x - o.x) < 0.01 && std::abs(y - o.y) < 0.01 && std::abs(rotation - o.rotation) < 0.01
            && std::abs(scale - o.scale) < 0.0001 && w == o.w && h == o.h;
    }
    QString text() const
    {
        if (!onBoard)
            return QStringLiteral("off the board");
        return QStringLiteral("%1%2x%3 at (%4, %5) turned %6 scaled %7")
            .arg(shown ? QString() : QStringLiteral("hidden "))
            .arg(w)
            .arg(h)
            .arg(x, 0, 'f', 1)
            .arg(y, 0, 'f', 1)
            .arg(rotation, 0, 'f', 1)
            .arg(scale, 0, 'f', 3);
    }
};

// A stroke by the scene rectangle its points span.
struct StrokePlace
{
    QRectF extent;
    bool operator==(const StrokePlace &o) const
    {
        // The pen's smoothing may add the last few points when the stroke ends.
        constexpr double kSlack = 6.0;
        return std::abs(extent.left() - o.extent.left()) < kSlack && std::abs(extent.top() - o.extent.top()) < kSlack
            && std::abs(extent.right() - o.extent.right()) < kSlack
            && std::abs(extent.bottom() - o.extent.bottom()) < kSlack;
    }
};

struct BoardState
{
    ImagePlace a, b;
    QList<StrokePlace> strokes;
    int otherImages = 0;

    bool operator==(const BoardState &o) const
    {
        return a == o.a && b == o.b && strokes == o.strokes && otherImages == o.otherImages;
    }
    QString text() const
    {
        QStringList lines{QStringLiteral("A %1").arg(a.text()), QStringLiteral("B %1").arg(b.text())};
        for (const StrokePlace &s : strokes) {
            lines << QStringLiteral("stroke over (%1, %2)-(%3, %4)")
                         .arg(s.extent.left(), 0, 'f', 0)
                         .arg(s.extent.top(), 0, 'f', 0)
                         .arg(s.extent.right(), 0, 'f', 0)
                         .arg(s.extent.bottom(), 0, 'f', 0);
        }
        if (otherImages)
            lines << QStringLiteral("%1 other image(s)").arg(otherImages);
        return QLatin1Char('[') + lines.join(QStringLiteral("; ")) + QLatin1Char(']');
    }
};

QString trailText(const QList<BoardState> &trail)
{
    QStringList lines;
    for (const BoardState &s : trail)
        lines << s.text();
    return lines.join(QStringLiteral(" | "));
}

// The image's own point `local` (pixels of the image) in the scene, by its corners.
QPointF placed(const ImagePlace &p, QPointF local)
{
    const QPointF u = (p.corners[1] - p.corners[0]) / p.w;
    const QPointF v = (p.corners[3] - p.corners[0]) / p.h;
    return p.corners[0] + u * local.x() + v * local.y();
}

// Points well inside an image of the place, as fractions of its sides (clear of the
// frame's handles and of a stroke's width).
const QPointF kInsideFractions[] = {{0.2, 0.25}, {0.8, 0.25}, {0.2, 0.75}, {0.8, 0.75}, {0.5, 0.5}};

QPointF insidePoint(const ImagePlace &p, QPointF fraction)
{
    return placed(p, QPointF(fraction.x() * p.w, fraction.y() * p.h));
}

// The image's corners grown by `margin` scene units around its centre.
QPolygonF widened(const ImagePlace &p, double margin)
{
    const QPointF centre = insidePoint(p, QPointF(0.5, 0.5));
    QPolygonF out;
    for (const QPointF &c : p.corners) {
        const QLineF arm(centre, c);
        out << arm.pointAt((arm.length() + margin) / arm.length());
    }
    return out;
}

// The state a project file holds: A and B by their ids, the strokes by their points.
BoardState fileState(const QString &path, const QString &aId, const QString &bId)
{
    const QJsonObject manifest = readManifest(path);
    BoardState s;
    for (const QJsonValue &value : manifest.value(QStringLiteral("items")).toArray()) {
        const QJsonObject item = value.toObject();
        const QString id = item.value(QStringLiteral("uuid")).toString();
        ImagePlace *place = id == aId ? &s.a : id == bId ? &s.b : nullptr;
        if (!place) {
            ++s.otherImages;
            continue;
        }
        place->onBoard = true;
        place->shown = !item.value(QStringLiteral("hidden")).toBool();
        place->x = item.value(QStringLiteral("x")).toDouble();
        place->y = item.value(QStringLiteral("y")).toDouble();
        place->rotation = item.value(QStringLiteral("rotation")).toDouble();
        place->scale = item.value(QStringLiteral("scale")).toDouble();
        place->w = item.value(QStringLiteral("w")).toInt();
        place->h = item.value(QStringLiteral("h")).toInt();
    }
    for (const QJsonValue &value : manifest.value(QStringLiteral("strokes")).toArray()) {
        const QJsonObject stroke = value.toObject();
        const QPointF at(stroke.value(QStringLiteral("x")).toDouble(), stroke.value(QStringLiteral("y")).toDouble());
        QPolygonF points;
        for (const QJsonValue &point : stroke.value(QStringLiteral("points")).toArray()) {
            const QJsonArray xy = point.toArray();
            points << at + QPointF(xy.at(0).toDouble(), xy.at(1).toDouble());
        }
        s.strokes << StrokePlace{points.boundingRect()};
    }
    return s;
}

// Counts the double-clicks that reach a widget.
class DoubleClickCounter : public QObject
{
public:
    explicit DoubleClickCounter(QWidget *target)
        : QObject(target)
    {
        target->installEventFilter(this);
    }
    int count = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::MouseButtonDblClick)
            ++count;
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

class TestCommandsDuringPressGl : public QObject
{
    Q_OBJECT

    std::unique_ptr<MainWindow> window;
    std::unique_ptr<XAutoRepeatRate> repeatRate;
    ImageCanvas *canvas = nullptr;
    QWidget *view = nullptr;
    QTemporaryDir folder;
    int doubleClickInterval = 400;
    MovableImageItem *a = nullptr;
    MovableImageItem *b = nullptr;
    QString aId, bId;
    int savedFiles = 0;

    static ImagePlace placeOf(const MovableImageItem *item)
    {
        ImagePlace p;
        p.onBoard = true;
        p.shown = item->isVisible();
        p.x = item->pos().x();
        p.y = item->pos().y();
        p.rotation = item->rotation();
        p.scale = item->scale();
        p.w = item->fullSize.width();
        p.h = item->fullSize.height();
        const QRectF r = item->boundingRect();
        p.corners << item->mapToScene(r.topLeft()) << item->mapToScene(r.topRight())
                  << item->mapToScene(r.bottomRight()) << item->mapToScene(r.bottomLeft());
        return p;
    }

    // The board as it is: A and B are found by their ids (an image whose paste a new
    // entry dropped from the history is gone for good).
    BoardState state() const
    {
        BoardState s;
        for (QGraphicsItem *item : canvas->scene->items(Qt::AscendingOrder)) {
            if (auto *stroke = dynamic_cast<DrawItem *>(item)) {
                QPolygonF points;
                for (const QPointF &p : stroke->points)
                    points << stroke->mapToScene(p);
                if (!points.isEmpty())
                    s.strokes << StrokePlace{points.boundingRect()};
            } else if (auto *image = dynamic_cast<MovableImageItem *>(item); image && !image->isTextItem()
                       && !image->isAnnotationItem() && !image->isTableItem()) {
                const QString id = image->uuid.toString(QUuid::WithoutBraces);
                if (id == aId)
                    s.a = placeOf(image);
                else if (id == bId)
                    s.b = placeOf(image);
                else
                    ++s.otherImages;
            }
        }
        return s;
    }

    QPoint onScreen(QPointF scenePoint) const { return canvas->mapFromScene(scenePoint); }

    // The screen shows the board of `s`: each image's colour well inside it, a stroke's
    // line where it runs, and the board's own colour at the middle of every image and
    // stroke of the `others` states that `s` has not (away from what `s` shows).
    void expectScreen(const BoardState &s, const QList<BoardState> &others, const QString &when)
    {
        const auto check = [&](QPointF scenePoint, const std::function<bool(QColor)> &ok, QColor wanted,
                                const QString &what) {
            const QPoint at = onScreen(scenePoint);
            QTRY_VERIFY2_WITH_TIMEOUT(ok(screenPixel(view, at)),
                                      qPrintable(QStringLiteral("%1: %2 at (%3, %4): %5")
                                                     .arg(when, what)
                                                     .arg(at.x())
                                                     .arg(at.y())
                                                     .arg(QString::fromUtf8(describeColours(screenPixel(view, at), wanted)))),
                                      kWaitMs);
        };
        const QColor board = canvas->canvasColor;
        QList<QPolygonF> shownAreas;
        for (const auto &[place, colour, name] : {std::tuple{s.a, kRed, "A"}, std::tuple{s.b, kBlue, "B"}}) {
            if (!place.shown)
                continue;
            shownAreas << widened(place, 15.0);
            for (const QPointF &fraction : kInsideFractions) {
                RETURN_IF_FAILED(check(insidePoint(place, fraction),
                                       [colour](QColor c) { return nearColour(c, colour, 10); }, colour,
                                       QString::fromLatin1(name)));
            }
        }
        const auto strokeMiddle = [](const StrokePlace &stroke) { return stroke.extent.center(); };
        for (const StrokePlace &stroke : s.strokes) {
            // The strokes here run straight across, so the middle of their extent lies on
            // the line; the pen is white.
            RETURN_IF_FAILED(check(strokeMiddle(stroke), [board](QColor c) { return !nearColour(c, board, 40); },
                                   Qt::white, QStringLiteral("stroke")));
        }
        const auto clearOfShown = [&](QPointF p) {
            for (const QPolygonF &area : std::as_const(shownAreas)) {
                if (area.containsPoint(p, Qt::OddEvenFill))
                    return false;
            }
            return true;
        };
        for (const BoardState &other : others) {
            for (const ImagePlace &place : {other.a, other.b}) {
                if (!place.shown || place == s.a || place == s.b)
                    continue;
                const QPointF middle = insidePoint(place, QPointF(0.5, 0.5));
                if (clearOfShown(middle)) {
                    RETURN_IF_FAILED(check(middle, [board](QColor c) { return nearColour(c, board, 10); }, board,
                                           QStringLiteral("the board")));
                }
            }
            if (other.strokes.size() > s.strokes.size()) {
                const QPointF middle = strokeMiddle(other.strokes.last());
                if (clearOfShown(middle)) {
                    RETURN_IF_FAILED(check(middle, [board](QColor c) { return nearColour(c, board, 10); }, board,
                                           QStringLiteral("the board (no stroke)")));
                }
            }
        }
    }

    // A project file written now holds the board as it is.
    void expectSavedFile(const BoardState &s, const QString &when)
    {
        const QString file = folder.filePath(QStringLiteral("walk-%1.crv").arg(++savedFiles));
        SaveError error;
        QVERIFY2(CrvFormat::saveFull(file, canvas, {}, &error), qPrintable(error.message));
        const BoardState saved = fileState(file, aId, bId);
        QVERIFY2(saved == s, qPrintable(QStringLiteral("%1: the file holds %2, the board shows %3")
                                            .arg(when, saved.text(), s.text())));
        QFile::remove(file);
    }

    // The X pointer to the viewport point, and the board has had the move. It passes a
    // point beside it first, so that the last move is one the server reports even where
    // the pointer already was.
    void pointerTo(QPoint at)
    {
        QVERIFY(xPointerTo(view, at + QPoint(2, 2)));
        QVERIFY(xPointerTo(view, at));
        QTRY_COMPARE_WITH_TIMEOUT(canvas->lastPointerPos, at, kWaitMs);
    }
    // The pointer from `from` to `to` in steps, along a straight line or, when `pivot` is
    // given, along the arc around it (the rotation drag).
    void pointerPath(QPoint from, QPoint to, std::optional<QPointF> pivot = std::nullopt)
    {
        constexpr int kSteps = 6;
        for (int i = 1; i <= kSteps; ++i) {
            QPointF p = QPointF(from) + QPointF(to - from) * i / kSteps;
            if (pivot) {
                QLineF arm(*pivot, from);
                double turn = QLineF(*pivot, to).angle() - arm.angle();
                turn -= 360.0 * std::round(turn / 360.0);
                arm.setAngle(arm.angle() + turn * i / kSteps);
                p = arm.p2();
            }
            RETURN_IF_FAILED(pointerTo(p.toPoint()));
        }
    }
    // A click of the left button where the pointer is, and the board has had it.
    void clickAt(QPoint at)
    {
        RETURN_IF_FAILED(pointerTo(at));
        QVERIFY(xdotool({QStringLiteral("click"), QStringLiteral("1")}));
        QTRY_VERIFY_WITH_TIMEOUT(!canvas->leftPressHeld && QGuiApplication::mouseButtons() == Qt::NoButton, kWaitMs);
    }
    // Pastes `image` with Ctrl+V, the pointer at the viewport point; the new image.
    MovableImageItem *paste(const QImage &image, QPoint at)
    {
        QGuiApplication::clipboard()->setImage(image);
        pointerTo(at);
        if (QTest::currentTestFailed())
            return nullptr;
        const int entries = canvas->undoStack->count();
        if (!xdotool({QStringLiteral("key"), QStringLiteral("ctrl+v")}))
            return nullptr;
        if (!QTest::qWaitFor([&] { return canvas->undoStack->count() == entries + 1; }, kWaitMs))
            return nullptr;
        const QList<QGraphicsItem *> selected = canvas->scene->selectedItems();
        return selected.size() == 1 ? dynamic_cast<MovableImageItem *>(selected.first()) : nullptr;
    }
    // Presses the undo or redo key until the stack can go no further, noting the board
    // after each step.
    void stepHistory(const QString &key, bool back, QList<BoardState> &trail)
    {
        QUndoStack *stack = canvas->undoStack;
        int steps = 0;
        while (back ? stack->canUndo() : stack->canRedo()) {
            const int index = stack->index();
            QVERIFY(xdotool({QStringLiteral("key"), key}));
            QTRY_VERIFY_WITH_TIMEOUT(stack->index() != index, kWaitMs);
            QCOMPARE(stack->index(), back ? index - 1 : index + 1);
            trail << state();
            QVERIFY2(++steps <= 10, "the history never ends");
        }
    }
    // Runs xdotool steps that go on inside the event loops they open (a menu, a question).
    void runScript(const QList<XInputScript::Step> &steps)
    {
        XInputScript script;
        script.start(steps);
        QTRY_VERIFY_WITH_TIMEOUT(script.finished, 120000);
        QVERIFY2(script.failure.isEmpty(), qPrintable(script.failure));
    }
    // The question about unsaved changes, once it shows.
    static QMessageBox *unsavedQuestion()
    {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        return box && box->isVisible() && box->windowTitle() == QLatin1String("Unsaved Changes") ? box : nullptr;
    }
    // Ctrl+Q asks about the unsaved changes; Escape answers Cancel and the window stays.
    void quitAsksAndStays()
    {
        bool asked = false;
        RETURN_IF_FAILED(runScript({
            {QStringLiteral("Ctrl+Q asks about unsaved changes"), xdoKey(QStringLiteral("ctrl+q")),
             [&] { return (asked = asked || unsavedQuestion()); }},
            {QStringLiteral("Escape answers Cancel"), xdoKey(QStringLiteral("Escape")),
             [] { return !QApplication::activeModalWidget(); }},
        }));
        QVERIFY(asked);
        QVERIFY(window->isVisible());
    }

    // A fresh board with A pasted, then B pasted; the view centred on the scene's origin.
    void pasteAThenB()
    {
        resetBoardView(canvas, QPointF(0, 0));
        QTRY_VERIFY_WITH_TIMEOUT(canvas->hasFocus(), kWaitMs);
        const QPoint centre = view->rect().center();
        a = paste(solidImage(kImageSize, kRed), centre + QPoint(-220, -80));
        QVERIFY2(a, "Ctrl+V pasted no image A");
        b = paste(solidImage(kImageSize, kBlue), centre + QPoint(220, -80));
        QVERIFY2(b && b != a, "Ctrl+V pasted no image B");
        aId = a->uuid.toString(QUuid::WithoutBraces);
        bId = b->uuid.toString(QUuid::WithoutBraces);
        QCOMPARE(canvas->undoStack->count(), 2);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(xdotoolAvailable());
        QVERIFY(folder.isValid());
        doubleClickInterval = QGuiApplication::styleHints()->mouseDoubleClickInterval();
        // The server's auto-repeat on: a key held through a drag (C) repeats during it.
        repeatRate = std::make_unique<XAutoRepeatRate>(400, 30);
        QVERIFY(repeatRate->isSet());
        QVERIFY(openShownMainWindow(window, canvas, view));
        QTRY_VERIFY_WITH_TIMEOUT(window->isActiveWindow(), kWaitMs);
    }

    void cleanupTestCase()
    {
        xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
        if (window)
            closeShownMainWindow(window);
        repeatRate.reset();
    }

    void cleanup()
    {
        // A failed case must not leave a button, a key, a menu or a question for the next.
        for (const char *key : {"c", "ctrl", "shift"})
            xdotool({QStringLiteral("keyup"), QString::fromLatin1(key)});
        xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
        while (QWidget *popup = QApplication::activePopupWidget())
            popup->close();
        if (QWidget *modal = QApplication::activeModalWidget())
            modal->close();
        if (!window)
            return;
        QTRY_VERIFY_WITH_TIMEOUT(QGuiApplication::mouseButtons() == Qt::NoButton, kWaitMs);
        if (canvas->toolMode != ModeIdle)
            canvas->cancelActiveTool();
        if (canvas->toolMode == ModeCreate)
            xdotool({QStringLiteral("key"), QStringLiteral("d")});
        QGuiApplication::styleHints()->setMouseDoubleClickInterval(doubleClickInterval);
        canvas->clearCanvas();
        canvas->undoStack->clear();
        window->setCurrentFile(QString());
        a = b = nullptr;
    }

    void commandDuringPress_data()
    {
        QTest::addColumn<int>("press");
        QTest::addColumn<QString>("command"); // xdotool's keys, or "menu: <row>" for the context menu
        QTest::addColumn<int>("after");

        const auto row = [](const QString &name, Press press, const QString &command, After after) {
            // Under openbox (which owns the focus and may take the pointer) one row of each
            // kind of command, with the move and the pen.
            static const QStringList underWindowManager{
                QStringLiteral("move, ctrl+z"),  QStringLiteral("pen, ctrl+shift+z"), QStringLiteral("move, ctrl+s"),
                QStringLiteral("move, menu: Cut"), QStringLiteral("move, ctrl+a"),     QStringLiteral("move, ctrl+q")};
            if (!underOpenbox() || underWindowManager.contains(name))
                QTest::newRow(qPrintable(name)) << int(press) << command << int(after);
        };
        struct Named
        {
            const char *name;
            Press press;
        };
        const Named presses[] = {{"move", MoveA}, {"rotate", RotateA}, {"scale", ScaleA},
                                 {"crop", CropA}, {"band", Band},     {"pen", PenStroke}};
        for (const Named &p : presses) {
            const QString name = QString::fromLatin1(p.name);
            row(name + QStringLiteral(", ctrl+z"), p.press, QStringLiteral("ctrl+z"),
                p.press == Band ? PasteUndone : PressUndone);
            // B's paste is undone before the press, so that there is something to redo.
            row(name + QStringLiteral(", ctrl+shift+z"), p.press, QStringLiteral("ctrl+shift+z"),
                p.press == Band ? PasteRedone : PressEnded);
        }
        row(QStringLiteral("move after a click there, ctrl+z"), MoveAClickedThere, QStringLiteral("ctrl+z"), PressUndone);
        row(QStringLiteral("move, ctrl+s"), MoveA, QStringLiteral("ctrl+s"), PressEnded);
        row(QStringLiteral("move, menu: Cut"), MoveA, QStringLiteral("menu: Cut"), ACut);
        row(QStringLiteral("move, menu: Escape"), MoveA, QStringLiteral("menu: Escape"), PressEnded);
        row(QStringLiteral("move, ctrl+a"), MoveA, QStringLiteral("ctrl+a"), PressEnded);
        row(QStringLiteral("move, shift+a"), MoveA, QStringLiteral("shift+a"), PressEnded);
        row(QStringLiteral("move, ctrl+q"), MoveA, QStringLiteral("ctrl+q"), PressEnded);
    }
    void commandDuringPress()
    {
        QFETCH(int, press);
        QFETCH(QString, command);
        QFETCH(int, after);

        const BoardState empty;
        RETURN_IF_FAILED(pasteAThenB());
        BoardState pastedA = state();
        pastedA.b = ImagePlace();
        const BoardState pastedB = state();
        QList<BoardState> seen{empty, pastedA, pastedB};
        RETURN_IF_FAILED(expectScreen(pastedB, {pastedA}, QStringLiteral("after the pastes")));
        const bool redo = command == QLatin1String("ctrl+shift+z");
        if (redo) {
            // Something to redo during the press: B's paste, taken back. An entry the
            // press records ends what was left to redo, as the button let go first would.
            QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+z")}));
            QTRY_VERIFY_WITH_TIMEOUT(canvas->undoStack->index() == 1, kWaitMs);
            QTRY_VERIFY_WITH_TIMEOUT(state() == pastedA, kWaitMs);
            if (after != PasteRedone)
                seen.removeAll(pastedB);
        }
        // What the press begins with.
        const BoardState before = state();
        const QString project = folder.filePath(QStringLiteral("board-%1.crv").arg(QTest::currentDataTag()))
                                    .replace(QLatin1Char(','), QLatin1Char('-'))
                                    .replace(QLatin1Char(' '), QLatin1Char('-'))
                                    .replace(QLatin1Char(':'), QLatin1Char('-'));
        if (command == QLatin1String("ctrl+s")) {
            // A project the board is saved in, so that Ctrl+S writes it in place.
            window->setCurrentFile(project);
            QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+s")}));
            QTRY_VERIFY_WITH_TIMEOUT(canvas->undoStack->isClean() && QFile::exists(project), kWaitMs);
            QVERIFY(!window->windowTitle().contains(QLatin1Char('*')));
        }

        // The selection the press begins with: A alone (a click on it away from where the
        // press goes down, so that the press is no double-click), or none for the band.
        const QPoint aMiddle = onScreen(insidePoint(pastedB.a, QPointF(0.5, 0.5)));
        if (press == Band)
            RETURN_IF_FAILED(clickAt(onScreen(QPointF(0, 250))));
        std::unique_ptr<DoubleClickCounter> doubleClicks;
        if (press == MoveAClickedThere) {
            // Long enough that the press comes as the double-click's second on a busy
            // machine too.
            QGuiApplication::styleHints()->setMouseDoubleClickInterval(5000);
            doubleClicks = std::make_unique<DoubleClickCounter>(view);
            RETURN_IF_FAILED(clickAt(aMiddle));
        }
        else if (press != PenStroke)
            RETURN_IF_FAILED(clickAt(onScreen(insidePoint(pastedB.a, QPointF(0.5, 0.8)))));
        if (press != Band && press != PenStroke) {
            QTRY_VERIFY_WITH_TIMEOUT(a->isSelected() && !b->isSelected() && canvas->selectionFrame.valid, kWaitMs);
        }
        QCOMPARE(canvas->undoStack->count(), 2);
        const int entriesBefore = canvas->undoStack->index();

        // Where the press goes down and where it takes the pointer (viewport pixels).
        QPointF tl, tr, bl, br;
        canvas->selectionFrame.corners(tl, tr, bl, br);
        std::optional<QPointF> pivot;
        QPoint from, to;
        std::unique_ptr<HeldXKey> cropKey;
        switch (Press(press)) {
        case MoveA:
        case MoveAClickedThere:
            from = aMiddle;
            to = from + QPoint(90, 0);
            break;
        case RotateA:
            from = onScreen(br) + QPoint(21, 21);
            pivot = QPointF(aMiddle);
            {
                QLineF arm(*pivot, from);
                arm.setAngle(arm.angle() - 30.0);
                to = arm.p2().toPoint();
            }
            break;
        case ScaleA:
            from = onScreen(br) - QPoint(4, 4);
            to = from - QPoint(80, 60);
            break;
        case CropA:
            from = onScreen(insidePoint(pastedB.a, QPointF(0.2, 0.2)));
            to = onScreen(insidePoint(pastedB.a, QPointF(0.8, 0.8)));
            cropKey = std::make_unique<HeldXKey>(QStringLiteral("c"));
            QVERIFY(cropKey->isDown());
            QTRY_COMPARE_WITH_TIMEOUT(canvas->toolMode, int(ModeCrop), kWaitMs);
            break;
        case Band:
            from = onScreen(pastedB.a.corners[0] - QPointF(80, 60));
            to = onScreen(insidePoint(pastedB.a, QPointF(0.3, 0.3)));
            break;
        case PenStroke:
            QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("d")}));
            QTRY_VERIFY_WITH_TIMEOUT(canvas->toolMode == ModeCreate && canvas->createTool == CreateToolBar::Draw,
                                     kWaitMs);
            from = onScreen(QPointF(-250, 150));
            to = onScreen(QPointF(50, 150));
            break;
        }

        RETURN_IF_FAILED(pointerTo(from));
        QVERIFY(xdotool({QStringLiteral("mousedown"), QStringLiteral("1")}));
        QTRY_VERIFY_WITH_TIMEOUT(QGuiApplication::mouseButtons() & Qt::LeftButton, kWaitMs);
        if (doubleClicks)
            QTRY_COMPARE_WITH_TIMEOUT(doubleClicks->count, 1, kWaitMs);
        QTRY_VERIFY2_WITH_TIMEOUT(canvas->leftPressHeld, "the board does not know its press is held", kWaitMs);
        RETURN_IF_FAILED(pointerPath(from, to, pivot));
        // The pointer rests at the end a moment (the pen's smoothing catches up).
        for (int i = 0; i < 3; ++i)
            RETURN_IF_FAILED(pointerTo(to));
        if (press == Band)
            QTRY_VERIFY_WITH_TIMEOUT(a->isSelected(), kWaitMs);
        // What the user sees with the button still down.
        const BoardState pressed = state();
        if (press == MoveA || press == MoveAClickedThere || press == RotateA || press == ScaleA || press == PenStroke) {
            QVERIFY2(!(pressed == before), "the press changed nothing");
            // (The band's tint and the crop's dimming lie over the images while they run.)
            RETURN_IF_FAILED(expectScreen(pressed, {before}, QStringLiteral("during the press")));
        }
        seen << pressed;
        QCOMPARE(canvas->undoStack->index(), entriesBefore);

        // The command, with the button still down.
        if (command.startsWith(QLatin1String("menu: "))) {
            const QString row = command.mid(6);
            QPointer<QMenu> menu;
            const auto menuShown = [&] {
                menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
                return menu && menu->isVisible();
            };
            QList<XInputScript::Step> steps{
                {QStringLiteral("a right click during the drag opens the board's menu"),
                 xdoClickAt(view->mapToGlobal(to), 3), menuShown},
            };
            if (row == QLatin1String("Escape")) {
                steps.append({QStringLiteral("Escape closes the menu"), xdoKey(QStringLiteral("Escape")),
                              [] { return !QApplication::activePopupWidget(); }});
            } else {
                steps.append({QStringLiteral("the pointer over ") + row, {}, nullptr, [&]() -> QStringList {
                                  QAction *action = menu ? findMenuRow(menu, row) : nullptr;
                                  if (!action || !action->isEnabled())
                                      return {};
                                  return xdoMoveTo(menuRowCentre(menu, action));
                              }});
                steps.append({QStringLiteral("the left button let go over ") + row,
                              {QStringLiteral("mouseup"), QStringLiteral("1")},
                              [] { return !QApplication::activePopupWidget(); }});
            }
            RETURN_IF_FAILED(runScript(steps));
        } else if (command == QLatin1String("ctrl+q")) {
            RETURN_IF_FAILED(quitAsksAndStays());
        } else {
            // The key's release reaches the board after its press has acted (the save
            // keeps input away from the window while it writes: the file is waited for).
            const QKeySequence sequence(command, QKeySequence::PortableText);
            KeyReleaseCounter released(canvas, sequence[0].key());
            const QDateTime written = QFileInfo(project).lastModified();
            QVERIFY(xdotool({QStringLiteral("key"), command}));
            if (command == QLatin1String("ctrl+s"))
                QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(project).lastModified() != written && canvas->undoStack->isClean()
                                             && canvas->boardOperationDepth == 0,
                                         kWaitMs);
            else
                QTRY_VERIFY_WITH_TIMEOUT(released.count > 0, kWaitMs);
            if (command == QLatin1String("ctrl+a"))
                QTRY_VERIFY_WITH_TIMEOUT(a->isSelected() && b->isSelected(), kWaitMs);
            else if (command == QLatin1String("shift+a"))
                QTRY_VERIFY_WITH_TIMEOUT(canvas->scene->selectedItems().isEmpty(), kWaitMs);
        }
        if (command.startsWith(QLatin1String("menu: ")) && after == ACut)
            QTRY_VERIFY_WITH_TIMEOUT(!a->scene(), kWaitMs);
        const BoardState afterCommand = state();
        seen << afterCommand;
        // One key, one step.
        switch (After(after)) {
        case PressUndone:
            QVERIFY2(afterCommand == before, qPrintable(QStringLiteral("after the key: %1, before the press: %2")
                                                            .arg(afterCommand.text(), before.text())));
            QVERIFY2(canvas->undoStack->canRedo(), "nothing to redo after the key");
            break;
        case PasteUndone:
            QVERIFY2(afterCommand.b == ImagePlace() && afterCommand.a == pressed.a,
                     qPrintable(QStringLiteral("after the key: %1, during the press: %2")
                                    .arg(afterCommand.text(), pressed.text())));
            break;
        case PressEnded:
            if (press == CropA) {
                // The crop drawn is applied, as its release would have.
                QVERIFY2(afterCommand.b == before.b && afterCommand.a.onBoard
                             && afterCommand.a.w < pastedB.a.w && afterCommand.a.h < pastedB.a.h,
                         qPrintable(QStringLiteral("after the key: %1").arg(afterCommand.text())));
            } else {
                QVERIFY2(afterCommand == pressed, qPrintable(QStringLiteral("after the key: %1, during the press: %2")
                                                                 .arg(afterCommand.text(), pressed.text())));
            }
            break;
        case PasteRedone:
            QVERIFY2(afterCommand.b == pastedB.b && afterCommand.a == pressed.a,
                     qPrintable(QStringLiteral("after the key: %1, during the press: %2")
                                    .arg(afterCommand.text(), pressed.text())));
            break;
        case ACut: {
            BoardState cut = pressed;
            cut.a = ImagePlace();
            QVERIFY2(afterCommand == cut, qPrintable(QStringLiteral("after the row: %1, during the press: %2")
                                                         .arg(afterCommand.text(), pressed.text())));
            break;
        }
        }
        if (command == QLatin1String("ctrl+s")) {
            // The file holds the board the history knows at the key: the press recorded.
            const BoardState saved = fileState(project, aId, bId);
            QVERIFY2(saved == afterCommand, qPrintable(QStringLiteral("the file holds %1, the board %2")
                                                           .arg(saved.text(), afterCommand.text())));
            QVERIFY(!window->windowTitle().contains(QLatin1Char('*')));
        }

        // The rest of the press, and the button let go: nothing moves, nothing is recorded.
        // (Where a menu or a question took the pointer meanwhile, the moves may not reach
        // the board at all; the release, which comes after them, is what is waited for.)
        const int count = canvas->undoStack->count();
        const int index = canvas->undoStack->index();
        for (int i = 1; i <= 8; ++i)
            QVERIFY(xPointerTo(view, to + QPoint(5 * i, 4 * i)));
        QVERIFY(xdotool({QStringLiteral("mouseup"), QStringLiteral("1")}));
        QTRY_VERIFY_WITH_TIMEOUT(QGuiApplication::mouseButtons() == Qt::NoButton, kWaitMs);
        // The pointer moves on with the button up: the board knows the press is over.
        RETURN_IF_FAILED(pointerTo(to + QPoint(50, 40)));
        QVERIFY(!canvas->leftPressHeld);
        if (cropKey) {
            QVERIFY(cropKey->release());
            QTRY_COMPARE_WITH_TIMEOUT(canvas->toolMode, int(ModeIdle), kWaitMs);
        }
        const BoardState released = state();
        QVERIFY2(released == afterCommand, qPrintable(QStringLiteral("changed after the key: %1, then %2")
                                                          .arg(afterCommand.text(), released.text())));
        QCOMPARE(canvas->undoStack->count(), count);
        QCOMPARE(canvas->undoStack->index(), index);
        const bool redoLeft = canvas->undoStack->canRedo();
        if (press == PenStroke) {
            // Out of the pen, so that the keys below reach the board's undo.
            QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
            QTRY_VERIFY_WITH_TIMEOUT(canvas->toolMode != ModeCreate || canvas->createTool != CreateToolBar::Draw,
                                     kWaitMs);
        }

        if (command == QLatin1String("ctrl+s")) {
            // One undo after the save: the board is no longer the file's, and says so.
            QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+z")}));
            QTRY_VERIFY_WITH_TIMEOUT(canvas->undoStack->index() == index - 1, kWaitMs);
            QTRY_VERIFY_WITH_TIMEOUT(window->windowTitle().contains(QLatin1Char('*')), kWaitMs);
            QVERIFY2(state() == pastedB, qPrintable(state().text()));
            RETURN_IF_FAILED(quitAsksAndStays());
            QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+shift+z")}));
            QTRY_VERIFY_WITH_TIMEOUT(canvas->undoStack->index() == index, kWaitMs);
            QTRY_VERIFY_WITH_TIMEOUT(!window->windowTitle().contains(QLatin1Char('*')), kWaitMs);
        }

        // Undo to the start of the history and redo to its end: every state the user saw
        // comes by, on the screen and in a saved file; undo ends on the empty board and
        // redo on the board the history ends with.
        QList<BoardState> walk{released};
        RETURN_IF_FAILED(stepHistory(QStringLiteral("ctrl+z"), true, walk));
        QVERIFY2(walk.last() == empty, qPrintable(QStringLiteral("undo ends at %1").arg(walk.last().text())));
        const qsizetype undone = walk.size();
        RETURN_IF_FAILED(stepHistory(QStringLiteral("ctrl+shift+z"), false, walk));
        for (const BoardState &s : std::as_const(seen)) {
            QVERIFY2(walk.contains(s), qPrintable(QStringLiteral("undo and redo never come back to %1: %2")
                                                      .arg(s.text(), trailText(walk))));
        }
        QVERIFY2(walk.size() > undone, "redo did nothing");
        if (!redoLeft)
            QVERIFY2(walk.last() == released, qPrintable(QStringLiteral("redo ends at %1, not at %2")
                                                             .arg(walk.last().text(), released.text())));
        // The screen and a saved file at each state, back down the history once more.
        RETURN_IF_FAILED(expectScreen(walk.last(), seen, QStringLiteral("at the end of the history")));
        RETURN_IF_FAILED(expectSavedFile(walk.last(), QStringLiteral("at the end of the history")));
        QUndoStack *stack = canvas->undoStack;
        while (stack->canUndo()) {
            QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+z")}));
            const int before = stack->index();
            QTRY_VERIFY_WITH_TIMEOUT(stack->index() == before - 1, kWaitMs);
            const BoardState s = state();
            const QString when = QStringLiteral("%1 entries back").arg(stack->count() - stack->index());
            RETURN_IF_FAILED(expectScreen(s, seen, when));
            RETURN_IF_FAILED(expectSavedFile(s, when));
        }
    }

    // The cases above under a window manager, which owns the keyboard focus and may take
    // the pointer: a child process of this test runs them with openbox on this test's
    // display, once the window here has gone.
    void underWindowManager()
    {
        if (underOpenbox())
            QSKIP("this is the run under openbox");
        closeShownMainWindow(window);
        QProcess child;
        child.setProcessChannelMode(QProcess::MergedChannels);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(kUnderOpenboxVariable), QStringLiteral("1"));
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(), testProcessArguments({QStringLiteral("commandDuringPress")}));
        QVERIFY(child.waitForStarted());
        QVERIFY(child.waitForFinished(600000));
        const QByteArray output = child.readAll();
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, output.constData());
        // The six rows of the run under openbox passed there.
        QVERIFY2(output.count("PASS   : TestCommandsDuringPressGl::commandDuringPress(") == 6, output.constData());
    }
};

CORVANA_TEST_ENTRY(TestCommandsDuringPressGl)
{
    if (underOpenbox()) {
        return runUnderWindowManager(argc, argv, [](int count, char **args) {
            TestCommandsDuringPressGl tc;
            QTEST_SET_MAIN_SOURCE_PATH
            return QTest::qExec(&tc, count, args);
        });
    }
    const QString root = isolateEnvironment();
    prepareApplication();
    int result = 0;
    {
        QApplication app(argc, argv);
        configureApplicationObject(app);
        TestCommandsDuringPressGl tc;
        QTEST_SET_MAIN_SOURCE_PATH
        result = QTest::qExec(&tc, argc, argv);
    }
    removeIsolatedEnvironment(root);
    return result;
}
CORVANA_TEST_REGISTER(TestCommandsDuringPressGl)
#include "tst_commandsduringpress_gl.moc"
