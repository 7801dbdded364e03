/*
 * Drives the shape tool with mouse events on a shown canvas. Board holds the canvas, the tool and
 * a ShapeDragRouter; events sent to the viewport pass through the router, which calls beginShape,
 * updateShape and finishShape and pushes an undo command for a shape that was kept. Tests then
 * look for annotation items in the scene, at the undo stack and at the settings. The tool reads
 * its defaults from QSettings when constructed and its setters write them back, so stored values
 * have to be in place before a Board is made.
 */
#include "TestMain.h"

#include "PointerEvents.h"
#include "canvas/ImageCanvas.h"
#include "commands/VectorItemCommands.h"
#include "items/AnnotationItem.h"
#include "items/ShapeTool.h"

#include <QGraphicsScene>
#include <QPointer>
#include <QSettings>
#include <QUndoStack>

#include <cmath>

using corvana::test::sendMouse;

namespace {

// Routes the left button on the canvas's viewport to the shape tool the way the canvas's
// create mode does: the press begins a shape at the scene point, moves reshape it with
// the Shift state of the event, the release finishes it and a kept shape becomes one
// "Create Shape" entry. The events are consumed, as create mode accepts them.
class ShapeDragRouter : public QObject
{
public:
    ShapeDragRouter(ImageCanvas *canvasIn, ShapeTool *toolIn)
        : canvas(canvasIn)
        , tool(toolIn)
    {
        // A graphics view receives its mouse events on the viewport, so the filter has to sit
        // there and not on the canvas.
        canvas->viewport()->installEventFilter(this);
    }

    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::MouseMove
            && event->type() != QEvent::MouseButtonRelease)
            return false;
        auto *mouse = static_cast<QMouseEvent *>(event);
        // mapToScene takes whole viewport pixels, so at zoom 2 scene points come in steps of half
        // a unit.
        const QPointF scenePoint = canvas->mapToScene(mouse->position().toPoint());
        const bool shift = mouse->modifiers() & Qt::ShiftModifier;
        if (event->type() == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton) {
            // Stays false when the tool makes no shape, and the moves and release that follow then
            // leave the tool alone.
            dragging = tool->beginShape(scenePoint) != nullptr;
        } else if (event->type() == QEvent::MouseMove && dragging) {
            tool->updateShape(scenePoint, shift);
        } else if (event->type() == QEvent::MouseButtonRelease && dragging) {
            // finishShape returns null for a drag too short to keep, and no undo entry is made in
            // that case.
            dragging = false;
            if (AnnotationItem *shape = tool->finishShape())
                canvas->pushUndoCommand(new CreateShapeCommand(canvas, shape));
        }
        // Mouse events of these three types are consumed even when no branch acted, so the canvas
        // does not start a selection or a pan of its own.
        return true;
    }

    ImageCanvas *canvas;
    ShapeTool *tool;
    bool dragging = false;
};

// A shown canvas at `zoom` whose viewport centre is scene (0, 0).
struct Board
{
    // The order of the members matters: the router points at the canvas and the tool, is built
    // after them and is destroyed before them.
    ImageCanvas canvas;
    ShapeTool tool;
    ShapeDragRouter router{&canvas, &tool};

    explicit Board(double zoom = 1, int shapeType = AnnotationItem::Rectangle)
    {
        // Size and scale are set before centring, so that viewport pixel (400, 300) falls on scene
        // (0, 0). The tests count on that pixel as their press point.
        canvas.resize(800, 600);
        canvas.show();
        canvas.setTransform(QTransform::fromScale(zoom, zoom));
        canvas.centerOn(0, 0);
        // This setter also writes the stored shape type; the tool's other values come from the
        // settings as they were when the Board was constructed.
        tool.setShapeType(shapeType);
        tool.activate(&canvas);
    }

    // A left drag in viewport pixels from `from` to `to` in four moves.
    void drag(QPoint from, QPoint to, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QWidget *viewport = canvas.viewport();
        sendMouse(viewport, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton, modifiers);
        // The steps are quarters of the way, and the fourth lands exactly on the end point. For a
        // drag of (60, 40) they are (15, 10), (30, 20), (45, 30) and (60, 40).
        for (int i = 1; i <= 4; ++i)
            sendMouse(viewport, QEvent::MouseMove, from + (to - from) * i / 4, Qt::NoButton, Qt::LeftButton,
                      modifiers);
        sendMouse(viewport, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton, modifiers);
    }

    // Casting each item leaves out the images that some tests also put on the canvas.
    QList<AnnotationItem *> shapes() const
    {
        QList<AnnotationItem *> found;
        for (QGraphicsItem *item : canvas.scene->items()) {
            if (auto *shape = dynamic_cast<AnnotationItem *>(item))
                found.append(shape);
        }
        return found;
    }
};

// An absolute tolerance, because a coordinate expected to be 0 can come out of the trigonometry of
// a Shift drag as a tiny remainder.
bool near(QPointF a, QPointF b)
{
    return std::abs(a.x() - b.x()) < 1e-9 && std::abs(a.y() - b.y()) < 1e-9;
}

QString text(QPointF p)
{
    return QStringLiteral("(%1, %2)").arg(p.x()).arg(p.y());
}

} // namespace

class TestShapeTool : public QObject
{
    Q_OBJECT
private slots:
    // Without this, the styles stored by the setter tests would turn up as defaults in later rows
    // and tests.
    void init()
    {
        QSettings().clear();
    }

    // A row stores one key and checks the field read from it; the row with the empty key checks
    // all the defaults. Widths are held within 0.25 to 100, a negative radius becomes 0 and
    // roundness ends at 1.
    void defaultsComeFromTheSettingsClamped_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QVariant>("expected");
        QTest::newRow("no settings: rectangle") << QString() << QVariant() << QVariant();
        QTest::newRow("shape 7 is a rectangle") << "shapes/shapeType" << QVariant(7) << QVariant(0);
        QTest::newRow("shape 1 is an ellipse") << "shapes/shapeType" << QVariant(1) << QVariant(1);
        // The stored number is not always taken over: 2 is read as 3, the type this row calls an
        // arrow, while the unknown 7 falls back to 0.
        QTest::newRow("shape 2 is an arrow") << "shapes/shapeType" << QVariant(2) << QVariant(3);
        QTest::newRow("width 500 -> 100") << "shapes/strokeWidth" << QVariant(500.0) << QVariant(100.0);
        QTest::newRow("width 0.1 -> 0.25") << "shapes/strokeWidth" << QVariant(0.1) << QVariant(0.25);
        QTest::newRow("width 1e300 -> 100") << "shapes/strokeWidth" << QVariant(1e300) << QVariant(100.0);
        QTest::newRow("radius -5 -> 0") << "shapes/cornerRadius" << QVariant(-5.0) << QVariant(0.0);
        QTest::newRow("roundness 1.5 -> 1") << "shapes/arrowRoundness" << QVariant(1.5) << QVariant(1.0);
        // The text has alpha first, so 40 is the transparency and 10, 20, 30 are red, green and
        // blue.
        QTest::newRow("fill colour, alpha first") << "shapes/fillColor" << QVariant("#40102030")
                                                  << QVariant(QColor(0x10, 0x20, 0x30, 0x40));
        // Text that cannot be parsed leaves the default white in place.
        QTest::newRow("a stroke colour that is no colour") << "shapes/strokeColor" << QVariant("not a colour")
                                                           << QVariant(QColor(255, 255, 255));
        QTest::newRow("arrow end kept as stored") << "shapes/arrowEnd" << QVariant(2) << QVariant(2);
    }
    void defaultsComeFromTheSettingsClamped()
    {
        QFETCH(QString, key);
        QFETCH(QVariant, stored);
        QFETCH(QVariant, expected);
        if (!key.isEmpty())
            QSettings().setValue(key, stored);
        ShapeTool tool;
        // Pairs each key with the field it feeds, so that one comparison serves all the rows.
        const QHash<QString, QVariant> read{
            {"shapes/shapeType", tool.shapeType},         {"shapes/strokeWidth", tool.strokeWidth},
            {"shapes/cornerRadius", tool.cornerRadius},   {"shapes/arrowRoundness", tool.arrowRoundness},
            {"shapes/fillColor", tool.fillColor},         {"shapes/strokeColor", tool.strokeColor},
            {"shapes/arrowEnd", tool.arrowEnd},
        };
        // Rows with a key are done here; the checks below hold for empty settings.
        if (!key.isEmpty()) {
            QCOMPARE(read.value(key), expected);
            return;
        }
        QCOMPARE(tool.shapeType, 0);
        QCOMPARE(tool.strokeEnabled, true);
        QCOMPARE(tool.strokeColor, QColor(255, 255, 255, 255));
        QCOMPARE(tool.strokeWidth, 2.0);
        QCOMPARE(tool.fillEnabled, true);
        QCOMPARE(tool.fillColor, QColor(128, 128, 128, 160));
        QCOMPARE(tool.cornerRadius, 0.0);
        QCOMPARE(tool.arrowStart, 0);
        QCOMPARE(tool.arrowEnd, 0);
        QCOMPARE(tool.arrowRoundness, 0.0);
        QVERIFY(!tool.active);
        QVERIFY(!tool.view);
    }

    // The item stays at the press point and its geometry is relative to it. A drag up or left
    // therefore gives a rectangle with a negative corner instead of moving the item.
    void dragsMakeTheDraggedShape_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<double>("zoom");
        QTest::addColumn<QPoint>("drag");
        QTest::addColumn<bool>("shift");
        QTest::addColumn<QRectF>("rect");
        QTest::addColumn<QPointF>("end");
        const int rect = AnnotationItem::Rectangle;
        const int ellipse = AnnotationItem::Ellipse;
        const int arrow = AnnotationItem::Arrow;
        // Drags in viewport pixels from the viewport centre; expected geometry in item units.
        QTest::newRow("rectangle down-right") << rect << 1.0 << QPoint(60, 40) << false << QRectF(0, 0, 60, 40)
                                              << QPointF();
        QTest::newRow("rectangle up-left: negative top-left")
            << rect << 1.0 << QPoint(-60, -40) << false << QRectF(-60, -40, 60, 40) << QPointF();
        // The larger side, 60, is used for both sides, and the square grows in the direction of
        // the drag: up from 0 to -60.
        QTest::newRow("rectangle up-left, Shift: square of the larger side")
            << rect << 1.0 << QPoint(-60, -40) << true << QRectF(-60, -60, 60, 60) << QPointF();
        // From (-30, 50) the side becomes 50, running left to -50 and down to 50.
        QTest::newRow("ellipse down-left, Shift: circle")
            << ellipse << 1.0 << QPoint(-30, 50) << true << QRectF(-50, 0, 50, 50) << QPointF();
        QTest::newRow("rectangle at zoom 2: half the pixels")
            << rect << 2.0 << QPoint(60, -40) << false << QRectF(0, -20, 30, 20) << QPointF();
        QTest::newRow("arrow follows the pointer") << arrow << 1.0 << QPoint(87, -50) << false << QRectF()
                                                   << QPointF(87, -50);
        // The offset is about 29.9 degrees, beyond the halfway mark of 22.5, so Shift turns it to
        // 45. The length of about 100.3 is kept, which makes both parts length / sqrt(2).
        const double l30 = std::hypot(87.0, 50.0);
        QTest::newRow("arrow at 30 degrees, Shift: 45")
            << arrow << 1.0 << QPoint(87, -50) << true << QRectF()
            << QPointF(l30 / std::sqrt(2.0), -l30 / std::sqrt(2.0));
        // About 19.9 degrees is under 22.5 and turns to 0. The whole length goes into x.
        const double l20 = std::hypot(94.0, 34.0);
        QTest::newRow("arrow at 20 degrees, Shift: 0") << arrow << 1.0 << QPoint(94, 34) << true << QRectF()
                                                       << QPointF(l20, 0);
        QTest::newRow("arrow up, 20 degrees off the vertical, Shift: straight up")
            << arrow << 1.0 << QPoint(-34, -94) << true << QRectF() << QPointF(0, -l20);
    }
    void dragsMakeTheDraggedShape()
    {
        QFETCH(int, type);
        QFETCH(double, zoom);
        QFETCH(QPoint, drag);
        QFETCH(bool, shift);
        QFETCH(QRectF, rect);
        QFETCH(QPointF, end);
        Board board(zoom, type);
        const QPoint centre(400, 300);
        // Taken from the view rather than assumed to be (0, 0), so rounding in the view's scroll
        // position cannot upset the comparison.
        const QPointF press = board.canvas.mapToScene(centre);
        board.drag(centre, centre + drag, shift ? Qt::ShiftModifier : Qt::NoModifier);

        const QList<AnnotationItem *> shapes = board.shapes();
        QCOMPARE(shapes.size(), 1);
        AnnotationItem *shape = shapes.front();
        QCOMPARE(shape->shapeType, type);
        QCOMPARE(shape->pos(), press); // the item sits at the press point
        if (type == AnnotationItem::Arrow) {
            QCOMPARE(shape->p1, QPointF(0, 0));
            QVERIFY2(near(shape->p2, end), qPrintable(text(shape->p2) + " != " + text(end)));
        } else {
            QCOMPARE(shape->rect, rect);
        }
        QCOMPARE(board.canvas.undoStack->count(), 1);
        QCOMPARE(board.canvas.undoStack->text(0), QStringLiteral("Create Shape"));
    }

    // The limit is in screen pixels and uses the straight distance. (2, 2) is 2.8 pixels and goes,
    // (3, 3) is 4.2 and stays, and 3 pixels at zoom 0.5 are still too few although they span 6
    // units.
    void shortDragsMakeNothing_data()
    {
        QTest::addColumn<double>("zoom");
        QTest::addColumn<QPoint>("drag");
        QTest::addColumn<bool>("kept");
        QTest::newRow("a click") << 1.0 << QPoint(0, 0) << false;
        QTest::newRow("3 px") << 1.0 << QPoint(3, 0) << false;
        QTest::newRow("2 px right, 2 down (2.8 px)") << 1.0 << QPoint(2, 2) << false;
        QTest::newRow("3 px at zoom 0.5 (6 units)") << 0.5 << QPoint(0, -3) << false;
        QTest::newRow("4 px") << 1.0 << QPoint(4, 0) << true;
        QTest::newRow("3 px right, 3 down (4.2 px)") << 1.0 << QPoint(3, 3) << true;
    }
    void shortDragsMakeNothing()
    {
        QFETCH(double, zoom);
        QFETCH(QPoint, drag);
        QFETCH(bool, kept);
        Board board(zoom);
        const QPoint centre(400, 300);
        QWidget *viewport = board.canvas.viewport();
        // The events are sent singly, not through Board::drag, so that the item can be caught
        // between press and release.
        sendMouse(viewport, QEvent::MouseButtonPress, centre, Qt::LeftButton, Qt::LeftButton);
        QPointer<AnnotationItem> made = board.tool.current;
        QVERIFY(made);
        sendMouse(viewport, QEvent::MouseMove, centre + drag, Qt::NoButton, Qt::LeftButton);
        sendMouse(viewport, QEvent::MouseButtonRelease, centre + drag, Qt::LeftButton, Qt::NoButton);
        // A dropped shape must be deleted, not merely taken off the scene; the QPointer shows the
        // difference.
        QCOMPARE(!made.isNull(), kept);
        QCOMPARE(board.shapes().size(), kept ? 1 : 0);
        QCOMPARE(board.canvas.undoStack->count(), kept ? 1 : 0);
        QVERIFY(!board.tool.current);
    }

    void newShapesTakeTheToolStyleInScreenSizes()
    {
        // This tool serves to fill the settings. It has to be set up before the Board, whose own
        // tool reads them once, when constructed.
        ShapeTool defaults;
        defaults.setStrokeColor(QColor(10, 20, 30, 40));
        defaults.setFillEnabled(false);
        defaults.setFillColor(QColor(1, 2, 3));
        defaults.setCornerRadius(12);
        defaults.setArrowStart(1);
        defaults.setArrowRoundness(0.5);

        Board board(2); // reads the stored defaults; width 2 by default
        QImage pixels(16, 16, QImage::Format_RGBA8888);
        pixels.fill(Qt::darkRed);
        auto *image = new MovableImageItem(pixels);
        board.canvas.addItem(image);
        image->setZValue(700000);

        board.drag(QPoint(400, 300), QPoint(480, 360));
        AnnotationItem *shape = board.shapes().value(0);
        QVERIFY(shape);
        QCOMPARE(shape->strokeWidth, 1.0); // 2 screen px at zoom 2
        // The radius is scaled like the width: 12 screen pixels at zoom 2 are 6 units.
        QCOMPARE(shape->cornerRadius, 6.0);
        QCOMPARE(shape->strokeColor, QColor(10, 20, 30, 40));
        QCOMPARE(shape->fillEnabled, false);
        QCOMPARE(shape->fillColor, QColor(1, 2, 3));
        QCOMPARE(shape->arrowStart, 1);
        QCOMPARE(shape->arrowRoundness, 0.5);
        QCOMPARE(shape->zValue(), 700001.0); // above every board item
    }

    void settersWriteTheSettingsAndRestyleTheShapeInProgress()
    {
        Board board(2, AnnotationItem::Arrow);
        QWidget *viewport = board.canvas.viewport();
        // Press and move without a release leave a shape in progress for the setters to act on.
        sendMouse(viewport, QEvent::MouseButtonPress, QPoint(400, 300), Qt::LeftButton, Qt::LeftButton);
        sendMouse(viewport, QEvent::MouseMove, QPoint(460, 300), Qt::NoButton, Qt::LeftButton);
        AnnotationItem *shape = board.tool.current;
        QVERIFY(shape);

        board.tool.setStrokeWidth(8);
        board.tool.setStrokeColor(QColor(0x11, 0x22, 0x33, 0x44));
        board.tool.setStrokeEnabled(false);
        board.tool.setFillColor(QColor(0x55, 0x66, 0x77));
        board.tool.setFillEnabled(false);
        board.tool.setCornerRadius(-3);
        board.tool.setArrowStart(2);
        board.tool.setArrowEnd(1);
        board.tool.setArrowRoundness(3);
        board.tool.setShapeType(AnnotationItem::Ellipse); // the next shape only
        // The shape gets scene units and the settings get screen pixels: a width of 8 at zoom 2 is
        // 4 on the item and is stored as 8. Limits apply to both, so radius -3 arrives as 0 and
        // roundness 3 as 1.
        QCOMPARE(shape->strokeWidth, 4.0);
        QCOMPARE(shape->strokeColor, QColor(0x11, 0x22, 0x33, 0x44));
        QCOMPARE(shape->strokeEnabled, false);
        QCOMPARE(shape->fillColor, QColor(0x55, 0x66, 0x77));
        QCOMPARE(shape->fillEnabled, false);
        QCOMPARE(shape->cornerRadius, 0.0);
        QCOMPARE(shape->arrowStart, 2);
        QCOMPARE(shape->arrowEnd, 1);
        QCOMPARE(shape->arrowRoundness, 1.0);
        QCOMPARE(shape->shapeType, int(AnnotationItem::Arrow));
        sendMouse(viewport, QEvent::MouseButtonRelease, QPoint(460, 300), Qt::LeftButton, Qt::NoButton);

        QSettings settings;
        QCOMPARE(settings.value("shapes/strokeWidth").toDouble(), 8.0);
        QCOMPARE(settings.value("shapes/strokeColor").toString(), QStringLiteral("#44112233"));
        QCOMPARE(settings.value("shapes/strokeEnabled").toBool(), false);
        // An opaque colour is written with its alpha as well, hence the leading ff.
        QCOMPARE(settings.value("shapes/fillColor").toString(), QStringLiteral("#ff556677"));
        QCOMPARE(settings.value("shapes/fillEnabled").toBool(), false);
        QCOMPARE(settings.value("shapes/cornerRadius").toDouble(), 0.0);
        QCOMPARE(settings.value("shapes/arrowStart").toInt(), 2);
        QCOMPARE(settings.value("shapes/arrowEnd").toInt(), 1);
        QCOMPARE(settings.value("shapes/arrowRoundness").toDouble(), 1.0);
        QCOMPARE(settings.value("shapes/shapeType").toInt(), int(AnnotationItem::Ellipse));
        // No shape is in progress any more, so this concerns the stored value alone: 1e300 is cut
        // to 100.
        board.tool.setStrokeWidth(1e300);
        QCOMPARE(QSettings().value("shapes/strokeWidth").toDouble(), 100.0);

        // A fresh tool proves that the stored text and numbers can be read back.
        ShapeTool again;
        QCOMPARE(again.shapeType, int(AnnotationItem::Ellipse));
        QCOMPARE(again.strokeColor, QColor(0x11, 0x22, 0x33, 0x44));
        QCOMPARE(again.arrowEnd, 1);
    }

    void deactivatingDiscardsTheShapeInProgress()
    {
        Board board;
        QWidget *viewport = board.canvas.viewport();
        sendMouse(viewport, QEvent::MouseButtonPress, QPoint(400, 300), Qt::LeftButton, Qt::LeftButton);
        sendMouse(viewport, QEvent::MouseMove, QPoint(480, 360), Qt::NoButton, Qt::LeftButton);
        QPointer<AnnotationItem> shape = board.tool.current;
        QVERIFY(shape);
        QCOMPARE(shape->scene(), board.canvas.scene);
        board.tool.deactivate(); // Escape, leaving the mode, clearing the board
        QVERIFY(shape.isNull());
        QVERIFY(board.shapes().isEmpty());
        QVERIFY(!board.tool.active);
        QVERIFY(!board.tool.view);
        // The discarded shape must not be handed out later, or a release arriving after the
        // deactivation would create an undo entry for a deleted item.
        QVERIFY(!board.tool.finishShape());
        QCOMPARE(board.canvas.undoStack->count(), 0);
    }

    void withoutAViewNothingIsMade()
    {
        ShapeTool tool;
        QVERIFY(!tool.beginShape(QPointF(0, 0)));
        // Moves and releases can arrive without a shape, so both calls must do nothing and return
        // normally.
        tool.updateShape(QPointF(50, 50), false);
        QVERIFY(!tool.finishShape());
    }

    void undoAndRedoTakeTheShapeOffAndBack()
    {
        Board board;
        board.drag(QPoint(400, 300), QPoint(300, 250));
        QPointer<AnnotationItem> shape = board.shapes().value(0);
        QVERIFY(shape);
        const QRectF rect = shape->rect;
        board.canvas.performUndo();
        // Undo takes the item off the scene but keeps it alive, since redo has to bring back the
        // same object with the same geometry.
        QVERIFY(shape);
        QVERIFY(!shape->scene());
        board.canvas.performRedo();
        QCOMPARE(shape->scene(), board.canvas.scene);
        QCOMPARE(shape->rect, rect);
        // Undone once more, so that the command and not the scene holds the item when the stack is
        // cleared.
        board.canvas.performUndo();
        board.canvas.undoStack->clear(); // the undone command owned the shape
        QVERIFY(shape.isNull());
    }
};

CORVANA_TEST_MAIN(TestShapeTool)
#include "tst_shapetool.moc"
