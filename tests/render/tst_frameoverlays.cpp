// The interaction overlays of a frame (outlines, spawn pulses, group outlines and hover
// bands, the rubber band, the selection frame, the round-corner preview) as triangles
// and draw commands, on the Null backend.

#include "TestMain.h"

#include "PointerEvents.h"

#include "BoardItemKinds.h"
#include "canvas/ImageCanvas.h"
#include "items/GroupItem.h"
#include "items/MovableImageItem.h"
#include "render/RhiShim.h"
#include "render/RhiViewport.h"

#include <QGraphicsScene>
#include <QLineF>
#include <QStyleOptionGraphicsItem>

#include <algorithm>
#include <cmath>
#include <utility>

using corvana::test::leftDrag;
using corvana::test::sendMouse;

namespace {

// Uniform slots with a fixed use in the solid-colour commands. Pulse and group commands number
// their slots from 0 in lists of their own, so the same numbers turn up there with another
// meaning.
constexpr int kSlotOutline = 1;
constexpr int kSlotRubberBand = 2;
constexpr int kSlotFrame = 3;
// A disc is a triangle fan written out in full: every third vertex, starting with the first, is
// the centre and the other two lie on the rim.
constexpr int kDiscVertices = 36;        // 12 triangles
constexpr int kSegmentVertices = 6;
constexpr int kQuarterPieVertices = 9;   // 3 triangles

// Compares by distance, so the tolerance is a radius in pixels and not a limit on each axis. A
// distance equal to the tolerance still passes.
bool near(QPointF a, QPointF b, double tolerance = 0.01)
{
    return QLineF(a, b).length() <= tolerance;
}

// Gives the failing point as the message of QVERIFY2, which on its own would print only the
// condition.
QByteArray describe(QPointF p)
{
    return QStringLiteral("(%1, %2)").arg(p.x()).arg(p.y()).toUtf8();
}

// The solid-colour commands on one fixed slot of the quad uniform buffer, in order.
std::vector<DrawCommand> onSlot(const FrameGeometry &geometry, int slot)
{
    // Pulse, group and grid commands are left out because their slot numbers may equal a fixed
    // one: a hover band on group slot 2 would otherwise count as a rubber band.
    std::vector<DrawCommand> found;
    for (const DrawCommand &command : geometry.commands) {
        if (!command.group && !command.pulse && !command.grid && command.uniformSlot == slot)
            found.push_back(command);
    }
    return found;
}

// Picks the commands by a boolean member given as a pointer, for example &DrawCommand::pulse, and
// keeps the order in which they were emitted.
std::vector<DrawCommand> flagged(const FrameGeometry &geometry, bool DrawCommand::*flag)
{
    std::vector<DrawCommand> found;
    for (const DrawCommand &command : geometry.commands) {
        if (command.*flag)
            found.push_back(command);
    }
    return found;
}

// Vertices lie in one flat float array, so vertex n starts at n * kFloatsPerVertex. The first two
// floats are the position in viewport pixels and the next two the local coordinates that uvAt
// reads.
QPointF vertexAt(const FrameGeometry &geometry, int index)
{
    const size_t at = size_t(index) * FrameGeometry::kFloatsPerVertex;
    return QPointF(geometry.vertices[at], geometry.vertices[at + 1]);
}

QPointF uvAt(const FrameGeometry &geometry, int index)
{
    const size_t at = size_t(index) * FrameGeometry::kFloatsPerVertex;
    return QPointF(geometry.vertices[at + 2], geometry.vertices[at + 3]);
}

// The centre line of a segment emitted at `first` (triangles A, B, D and D, B, C).
QLineF segmentAt(const FrameGeometry &geometry, int first)
{
    // A and D are the two corners at the start of the segment, B and C those at its end, so the
    // midpoints A-D (vertices 0 and 2) and B-C (1 and 5) give the centre line. The vector from A
    // to D is the full line width.
    return QLineF((vertexAt(geometry, first) + vertexAt(geometry, first + 2)) / 2,
                  (vertexAt(geometry, first + 1) + vertexAt(geometry, first + 5)) / 2);
}


} // namespace

// Each test builds a Board, puts the scene into a state, lets runOverlays emit one frame's
// overlays and reads back the vertices and commands. Expected positions are mapped through the
// item's device transform, not written as pixels, so scrolling does not matter. A slot named
// X_data supplies the rows for slot X. Many checks rely on the order of emission: reordering
// sides, arcs or discs in the viewport breaks them even if the picture stays the same.
class TestFrameOverlays : public QObject
{
    Q_OBJECT

    // A canvas of 400 x 300 viewport pixels with a detached Null viewport whose GPU
    // objects exist (one frame drawn).
    struct Board
    {
        // The canvas must be declared before the viewport, which is built with a pointer to it.
        // Members are destroyed in reverse order, so the canvas also outlives the viewport.
        ImageCanvas canvas;
        RhiViewport viewport{&canvas};

        Board()
        {
            // Set before show(), so the widget is laid out and gets its real viewport size without
            // a window appearing.
            canvas.setAttribute(Qt::WA_DontShowOnScreen);
            canvas.resize(400, 300);
            canvas.show();
            viewport.startDetached(RhiViewport::Api::Null, canvas.viewport()->size());
            // Without this first frame the checks on bindings and on the pulse uniform buffer
            // would have nothing to look at.
            viewport.renderDetachedFrame();
        }
        MovableImageItem *addImage(QSize size, QPointF pos = {})
        {
            return addItem(new KindItem(KindItem::Still, size), pos);
        }
        // The position is set after the item has joined the canvas, so the given one holds even if
        // adding moves the item. Returns the same pointer for chaining.
        MovableImageItem *addItem(MovableImageItem *item, QPointF pos)
        {
            canvas.addItem(item);
            item->setPos(pos);
            return item;
        }
        void zoom(double scale, QPointF sceneCentre = {})
        {
            // Replaces the transform instead of multiplying it, so repeated calls do not add up.
            // centerOn comes second because the scroll position depends on the scale; the scroll
            // range can still keep the centre from being exact.
            canvas.setTransform(QTransform::fromScale(scale, scale));
            canvas.centerOn(sceneCentre);
        }
        // Maps scene to viewport pixels with the scrolling included, unlike transform(), which
        // holds the scale alone.
        QTransform view() const { return canvas.viewportTransform(); }
    };

    // The frame context the overlays read: the view, the groups and the selected
    // images of the scene, bottom-most first.
    static FrameContext frameFor(const ImageCanvas &canvas)
    {
        FrameContext frame;
        frame.viewTransform = canvas.viewportTransform();
        frame.viewLod = QStyleOptionGraphicsItem::levelOfDetailFromTransform(frame.viewTransform);
        // A group goes into the groups list whether selected or not and never into the selected
        // list, so the emitter has to look at a group's own state to decide on its outline.
        for (QGraphicsItem *item : canvas.scene->items(Qt::AscendingOrder)) {
            if (GroupItem *group = GroupItem::fromItem(item))
                frame.groups.append(group);
            else if (auto *image = dynamic_cast<MovableImageItem *>(item); image && image->isSelected())
                frame.selected.append(image);
        }
        return frame;
    }

    // The frame is both input and output: emitOverlays fills its pulse and group slots and its
    // animation flag. Clearing the geometry first makes the result hold the overlays of this run
    // alone. The returned reference points into the viewport, so the next run overwrites what it
    // shows.
    static const FrameGeometry &runOverlays(RhiViewport &viewport, FrameContext &frame)
    {
        viewport.geometry.clear();
        viewport.emitOverlays(frame);
        return viewport.geometry;
    }

    // For tests that need the geometry alone: the frame context is dropped on return, and with it
    // the slots and flags written to it.
    static const FrameGeometry &runOverlays(Board &board)
    {
        FrameContext frame = frameFor(board.canvas);
        return runOverlays(board.viewport, frame);
    }

private slots:
    // ---- item selection outlines ----
    void itemOutlines_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("selected");
        QTest::addColumn<bool>("outlined");
        QTest::newRow("selected image") << int(KindItem::Still) << true << true;
        QTest::newRow("unselected image") << int(KindItem::Still) << false << false;
        QTest::newRow("selected text") << int(KindItem::Text) << true << true;
        QTest::newRow("selected shape: its own handles instead") << int(KindItem::Shape) << true << false;
    }
    void itemOutlines()
    {
        QFETCH(int, kind);
        QFETCH(bool, selected);
        QFETCH(bool, outlined);
        Board board;
        board.zoom(2, QPointF(50, 25));
        auto *item = board.addItem(new KindItem(KindItem::Kind(kind), QSize(100, 50)), QPointF(0, 0));
        // The rotation makes the sides slanted on screen, so an outline drawn round the bounding
        // rectangle would fail.
        item->setRotation(30);
        item->setSelected(selected);
        // Without the selection frame, whose point handles share the outline slot.
        board.canvas.selectionFrame = SelectionFrame{};

        const FrameGeometry &geometry = runOverlays(board);
        const auto outlines = onSlot(geometry, kSlotOutline);
        // A mismatch ends the test here, which is what allows outlines[0] to be read below without
        // another check.
        QCOMPARE(outlines.size(), size_t(outlined ? 1 : 0));
        if (!outlined)
            return;
        QCOMPARE(outlines[0].vertexCount, 4 * kSegmentVertices);
        QVERIFY(outlines[0].bindings);
        // Four 2-pixel sides along the item's rotated on-screen corners.
        const QTransform device = item->deviceTransform(board.view());
        // Clockwise from the top left, the order in which the sides are emitted. The (side + 1) %
        // 4 below closes the loop: side 3 runs from corner 3 back to corner 0.
        const QPointF corners[] = {device.map(QPointF(0, 0)), device.map(QPointF(100, 0)),
                                   device.map(QPointF(100, 50)), device.map(QPointF(0, 50))};
        for (int side = 0; side < 4; ++side) {
            const QLineF line = segmentAt(geometry, outlines[0].firstVertex + side * kSegmentVertices);
            QVERIFY2(near(line.p1(), corners[side]), describe(line.p1()));
            QVERIFY2(near(line.p2(), corners[(side + 1) % 4]), describe(line.p2()));
        }
        const QPointF widthVector = vertexAt(geometry, outlines[0].firstVertex + 2)
                                    - vertexAt(geometry, outlines[0].firstVertex);
        // The width is 2 viewport pixels although the view is zoomed to 2, so the line is widened
        // after mapping and does not scale with the zoom.
        QVERIFY(qAbs(std::hypot(widthVector.x(), widthVector.y()) - 2) < 1e-4);
    }

    void outlineFollowsTheCropPreview()
    {
        Board board;
        auto *item = board.addImage(QSize(100, 50));
        item->setSelected(true);
        // An extension 20 units past the left edge, cropped on the right.
        board.viewport.setCropPreview(item, QRectF(-20, 0, 50, 40));
        const FrameGeometry &geometry = runOverlays(board);
        const auto outlines = onSlot(geometry, kSlotOutline);
        QCOMPARE(outlines.size(), size_t(1));
        const QTransform device = item->deviceTransform(board.view());
        const QLineF top = segmentAt(geometry, outlines[0].firstVertex);
        QVERIFY2(near(top.p1(), device.map(QPointF(-20, 0))), describe(top.p1()));
        QVERIFY2(near(top.p2(), device.map(QPointF(30, 0))), describe(top.p2()));
    }

    // ---- spawn pulses ----
    void spawnPulseAppearance_data()
    {
        QTest::addColumn<qint64>("age");
        QTest::addColumn<bool>("drawn");
        QTest::addColumn<float>("thickness");
        QTest::addColumn<float>("alpha");
        QTest::newRow("fading in at 5 ms") << qint64(5) << true << 3.0f << 0.5f;
        QTest::newRow("full at 10 ms") << qint64(10) << true << 3.0f << 1.0f;
        // 135 ms is halfway between 10 and 260 ms, so the thickness is halfway from 3 to 12, which
        // is 7.5, and the alpha has dropped to a half.
        QTest::newRow("growing at 135 ms") << qint64(135) << true << 7.5f << 0.5f;
        // A linear course would give 3 + 9 * 249 / 250 = 11.964 and an alpha of 0.004 here, both
        // outside the 1e-3 tolerance. The row therefore also pins down the easing, which flattens
        // towards the end.
        QTest::newRow("nearly gone at 259 ms") << qint64(259) << true << 11.9995f << 0.0f;
        // The lifetime excludes its end: at exactly 260 ms the pulse is already dropped.
        QTest::newRow("gone at 260 ms") << qint64(260) << false << 0.0f << 0.0f;
    }
    void spawnPulseAppearance()
    {
        QFETCH(qint64, age);
        QFETCH(bool, drawn);
        QFETCH(float, thickness);
        QFETCH(float, alpha);
        Board board;
        board.zoom(1);
        auto *item = board.addImage(QSize(100, 50), QPointF(-50, -25));
        // A fixed clock makes the age exact: the start time below is 1000 - age, so the 135 ms row
        // starts at 865.
        board.viewport.spawnClockSource = [] { return qint64(1000); };
        board.viewport.spawnPulses = {{item, 1000 - age}};

        // The frame is kept here because the pulse parameters are written to it and not to the
        // geometry.
        FrameContext frame = frameFor(board.canvas);
        const FrameGeometry &geometry = runOverlays(board.viewport, frame);
        const auto pulses = flagged(geometry, &DrawCommand::pulse);
        // An expired pulse is also removed from the viewport's list, not just skipped in drawing.
        QCOMPARE(board.viewport.spawnPulses.size(), drawn ? 1 : 0);
        QCOMPARE(frame.pulseSlots.size(), drawn ? 1 : 0);
        QCOMPARE(pulses.size(), size_t(drawn ? 1 : 0));
        if (!drawn)
            return;
        const FrameContext::PulseSlot &slot = frame.pulseSlots[0];
        // params.z holds half the ring thickness, hence the doubling before the comparison.
        QVERIFY2(qAbs(slot.params.z() * 2 - thickness) < 1e-3f, QByteArray::number(slot.params.z() * 2));
        QVERIFY2(qAbs(slot.color.w() - alpha) < 1e-3f, QByteArray::number(slot.color.w()));
        QCOMPARE(slot.color.toVector3D(), QVector3D(56 / 255.0f, 164 / 255.0f, 242 / 255.0f));
        QCOMPARE(slot.params.x(), 50.0f); // half the on-screen size
        QCOMPARE(slot.params.y(), 25.0f);

        // The quad stands 8 px out from the item, with pixels from its centre as the
        // local coordinates the shader measures the ring from.
        QCOMPARE(pulses[0].uniformSlot, 0);
        QCOMPARE(pulses[0].vertexCount, 6);
        QVERIFY(pulses[0].bindings);
        const QTransform device = item->deviceTransform(board.view());
        const int first = pulses[0].firstVertex;
        // The first vertex of a quad is its top left corner and the sixth its bottom right.
        QVERIFY(near(vertexAt(geometry, first), device.map(QPointF(0, 0)) - QPointF(8, 8)));
        QVERIFY(near(vertexAt(geometry, first + 5), device.map(QPointF(100, 50)) + QPointF(8, 8)));
        // The half size plus the 8 px margin: 50 + 8 = 58 across and 25 + 8 = 33 down, with the
        // origin in the middle of the item.
        QCOMPARE(uvAt(geometry, first), QPointF(-58, -33));
        QCOMPARE(uvAt(geometry, first + 5), QPointF(58, 33));
    }

    void pulsesRequestFramesUntilTheLastExpires()
    {
        Board board;
        auto *item = board.addImage(QSize(100, 50));
        qint64 now = 500;
        // Captured by reference, so the later assignments to now move the viewport's clock. It has
        // to be installed before addSpawnPulses, which stamps the start time from it.
        board.viewport.spawnClockSource = [&now] { return now; };
        board.viewport.addSpawnPulses({item});
        QCOMPARE(board.viewport.spawnPulses.first().startMs, qint64(500));

        // Age 700 - 500 = 200 ms, within the 260 ms lifetime. Each step builds a new frame, so the
        // animation flag cannot be left over from the step before.
        now = 700;
        FrameContext alive = frameFor(board.canvas);
        runOverlays(board.viewport, alive);
        QVERIFY(alive.overlaysAnimating);
        QCOMPARE(alive.pulseSlots.size(), 1);

        // The frame that finds the pulse expired still asks for one more.
        now = 760;
        FrameContext expired = frameFor(board.canvas);
        runOverlays(board.viewport, expired);
        QVERIFY(expired.overlaysAnimating);
        QVERIFY(board.viewport.spawnPulses.isEmpty());
        QVERIFY(expired.pulseSlots.isEmpty());

        FrameContext after = frameFor(board.canvas);
        runOverlays(board.viewport, after);
        QVERIFY(!after.overlaysAnimating);
    }

    void pulsesOfTinyItemsAreNotDrawnButLive()
    {
        Board board;
        // 100 * 0.005 = 0.5 px wide and 0.25 px high on screen.
        board.zoom(0.005);
        auto *item = board.addImage(QSize(100, 50)); // half a pixel wide on screen
        board.viewport.spawnClockSource = [] { return qint64(100); };
        board.viewport.spawnPulses = {{item, 50}};
        FrameContext frame = frameFor(board.canvas);
        const FrameGeometry &geometry = runOverlays(board.viewport, frame);
        QVERIFY(flagged(geometry, &DrawCommand::pulse).empty());
        // The pulse stays in the list and keeps asking for frames, so it can still appear if the
        // view is zoomed in before it expires.
        QCOMPARE(board.viewport.spawnPulses.size(), 1);
        QVERIFY(frame.overlaysAnimating);
    }

    void pulseUniformBufferGrowsWithThePulses()
    {
        Board board;
        board.zoom(1);
        QList<MovableImageItem *> items;
        for (int i = 0; i < 20; ++i)
            items.append(board.addImage(QSize(10, 10), QPointF(i * 12, 0)));
        board.viewport.spawnClockSource = [] { return qint64(0); };
        board.viewport.addSpawnPulses(items);
        // Read before the overlays run, because the growth happens inside emitOverlays. The check
        // below makes sure that 20 pulses really exceed the first capacity; if that were raised,
        // the test would prove nothing without it.
        const qint64 initial = board.viewport.pulseUniformBuffer->size();
        QVERIFY(initial < 20 * board.viewport.pulseUniformStride);

        FrameContext frame = frameFor(board.canvas);
        const FrameGeometry &geometry = runOverlays(board.viewport, frame);
        QCOMPARE(frame.pulseSlots.size(), 20);
        const auto pulses = flagged(geometry, &DrawCommand::pulse);
        QCOMPARE(pulses.size(), size_t(20));
        // Slots are counted from 0 in emission order, so the last of 20 pulses uses slot 19.
        QCOMPARE(pulses.back().uniformSlot, 19);
        QVERIFY(qint64(board.viewport.pulseUniformBuffer->size()) >= 20 * board.viewport.pulseUniformStride);
        // Bindings refer to a particular buffer, so they must exist again after the buffer has
        // been enlarged.
        QVERIFY(board.viewport.pulseBindings);
    }

    // ---- groups ----
    void groupOutlineRadius_data()
    {
        QTest::addColumn<double>("cornerRadius");
        QTest::addColumn<double>("scale");
        QTest::addColumn<double>("radius"); // on screen; 0 = plain rectangle
        QTest::addColumn<bool>("topSide");  // the straight part of the top side is drawn
        // The extent is 200 x 400 scene units.
        QTest::newRow("own radius") << 30.0 << 1.0 << 30.0 << true;
        // The arcs meet in the middle of the top and bottom sides, which have no
        // straight part left.
        QTest::newRow("clamped to the on-screen half width") << 30.0 << 0.1 << 10.0 << false;
        QTest::newRow("radius under half a pixel: plain") << 0.4 << 1.0 << 0.0 << true;
        // 200 * 0.004 = 0.8 px wide, so the radius is clamped to 0.4, which is under half a pixel
        // and gives the plain rectangle.
        QTest::newRow("tiny group: plain") << 30.0 << 0.004 << 0.0 << true;
    }
    void groupOutlineRadius()
    {
        QFETCH(double, cornerRadius);
        QFETCH(double, scale);
        QFETCH(double, radius);
        QFETCH(bool, topSide);
        Board board;
        board.zoom(scale, QPointF(100, 200));
        auto *group = new GroupItem(&board.canvas);
        board.canvas.addGroupItem(group);
        group->setExtent(QRectF(0, 0, 200, 400));
        group->cornerRadius = cornerRadius;
        // The highlight is what gives the group an outline here, as it is not selected.
        group->setDropHighlight(true);

        const FrameGeometry &geometry = runOverlays(board);
        const auto outlines = onSlot(geometry, kSlotOutline);
        QCOMPARE(outlines.size(), size_t(1));
        const QTransform device = group->deviceTransform(board.view());
        const QPointF topLeft = device.map(QPointF(0, 0));
        const QPointF topRight = device.map(QPointF(200, 0));
        const QPointF bottomRight = device.map(QPointF(200, 400));
        const int first = outlines[0].firstVertex;
        const QLineF top = segmentAt(geometry, first);
        if (radius == 0) {
            QCOMPARE(outlines[0].vertexCount, 4 * kSegmentVertices);
            QVERIFY2(near(top.p1(), topLeft), describe(top.p1()));
            QVERIFY2(near(top.p2(), topRight), describe(top.p2()));
            return;
        }
        // The sides shortened by the radius at both ends (those with nothing left
        // drop out), each followed by an 8-piece arc round its end corner.
        const int sides = topSide ? 4 : 2;
        // With straight top and bottom sides this is 4 * 6 + 4 * 8 * 6 = 216 vertices. In the
        // clamped row those two sides have length 20 - 2 * 10 = 0 and drop out, which leaves 2 * 6
        // + 192 = 204.
        QCOMPARE(outlines[0].vertexCount, sides * kSegmentVertices + 4 * 8 * kSegmentVertices);
        if (topSide) {
            QVERIFY2(near(top.p1(), topLeft + QPointF(radius, 0)), describe(top.p1()));
            QVERIFY2(near(top.p2(), topRight - QPointF(radius, 0)), describe(top.p2()));
        }
        // The top-right arc follows the top side, so it comes first when that side has dropped
        // out. Its eight pieces are segments like any other: the start is read from vertices 0 and
        // 2 of the first, the end from 1 and 5 of the last.
        const int arc = first + (topSide ? kSegmentVertices : 0);
        const QPointF arcStart = (vertexAt(geometry, arc) + vertexAt(geometry, arc + 2)) / 2;
        const int lastPiece = arc + 7 * kSegmentVertices;
        const QPointF arcEnd = (vertexAt(geometry, lastPiece + 1) + vertexAt(geometry, lastPiece + 5)) / 2;
        QVERIFY2(near(arcStart, topRight - QPointF(radius, 0), 0.01), describe(arcStart));
        QVERIFY2(near(arcEnd, topRight + QPointF(0, radius), 0.01), describe(arcEnd));
        // The right side directly follows the last piece of the arc. It is drawn in both cases,
        // since the group is twice as high as it is wide.
        const QLineF right = segmentAt(geometry, lastPiece + kSegmentVertices);
        QVERIFY2(near(right.p1(), topRight + QPointF(0, radius)), describe(right.p1()));
        QVERIFY2(near(right.p2(), bottomRight - QPointF(0, radius)), describe(right.p2()));
    }

    void groupsWithoutHighlightGetNoOutline()
    {
        Board board;
        auto *group = new GroupItem(&board.canvas);
        board.canvas.addGroupItem(group);
        group->setExtent(QRectF(0, 0, 200, 100));
        QVERIFY(onSlot(runOverlays(board), kSlotOutline).empty());
        // Selection alone is enough for the outline. It comes from the group itself, because
        // frameFor does not list groups among the selected images.
        group->setSelected(true);
        QCOMPARE(onSlot(runOverlays(board), kSlotOutline).size(), size_t(1));
    }

    void hoverBands_data()
    {
        QTest::addColumn<double>("fade");
        QTest::addColumn<int>("edge");
        QTest::addColumn<int>("corner");
        QTest::addColumn<bool>("highlighted");
        QTest::addColumn<bool>("drawn");
        QTest::addColumn<int>("type");
        QTest::newRow("left edge") << 0.5 << 3 << 0 << false << true << 3;
        // Edges keep their numbers 1 to 4 as the type and corners follow after them, so corner 2
        // becomes 4 + 2 = 6.
        QTest::newRow("top-right corner") << 1.0 << 0 << 2 << false << true << 6;
        QTest::newRow("edge wins over corner") << 1.0 << 1 << 4 << false << true << 1;
        QTest::newRow("selected group, white band") << 1.0 << 4 << 0 << true << true << 4;
        // The band goes on fading after the pointer has left, so it is still drawn with type 0
        // while the fade is noticeable.
        QTest::newRow("fading out, nothing hovered") << 0.3 << 0 << 0 << false << true << 0;
        QTest::newRow("faded away") << 0.005 << 3 << 0 << false << false << 0;
    }
    void hoverBands()
    {
        QFETCH(double, fade);
        QFETCH(int, edge);
        QFETCH(int, corner);
        QFETCH(bool, highlighted);
        QFETCH(bool, drawn);
        QFETCH(int, type);
        Board board;
        board.zoom(0.5, QPointF(100, 50));
        auto *group = new GroupItem(&board.canvas);
        board.canvas.addGroupItem(group);
        group->setExtent(QRectF(0, 0, 200, 100));
        group->hoverFade = fade;
        group->hoveredEdge = edge;
        group->hoveredCorner = corner;
        group->dropHighlight = highlighted;

        // The bands take the group slots after the backgrounds the frame wrote first.
        FrameContext frame = frameFor(board.canvas);
        // Two entries stand in for backgrounds already written, so the band has to be appended as
        // slot 2 and bring the count to 3.
        frame.groupSlots.resize(2);
        const FrameGeometry &geometry = runOverlays(board.viewport, frame);
        const auto bands = flagged(geometry, &DrawCommand::group);
        QCOMPARE(bands.size(), size_t(drawn ? 1 : 0));
        QCOMPARE(frame.groupSlots.size(), drawn ? 3 : 2);
        if (!drawn)
            return;
        QCOMPARE(bands[0].uniformSlot, 2);
        QCOMPARE(bands[0].vertexCount, 6);
        QVERIFY(bands[0].bindings);
        const QTransform device = group->deviceTransform(board.view());
        QVERIFY(near(vertexAt(geometry, bands[0].firstVertex), device.map(QPointF(0, 0))));
        // The local coordinates run from 0 to 1 across the group, unlike those of a pulse, which
        // count pixels from the centre.
        QCOMPARE(uvAt(geometry, bands[0].firstVertex + 5), QPointF(1, 1));
        const FrameContext::GroupSlot &slot = frame.groupSlots[2];
        // Both colours are fully transparent, so this slot adds the band without painting the
        // group's background or border a second time.
        QCOMPARE(slot.color, QVector4D(0, 0, 0, 0));
        QCOMPARE(slot.borderColor, QVector4D(0, 0, 0, 0));
        // Half size in scene units; the corner radius (30 screen px) at zoom 0.5.
        QCOMPARE(slot.rect, QVector4D(100, 50, 60, 0));
        QCOMPARE(slot.highlight, QVector4D(float(type), float(fade), highlighted ? 1 : 0, 0));
    }

    // ---- rubber band ----
    void rubberBandFollowsThePointer()
    {
        Board board;
        board.addImage(QSize(50, 50), QPointF(5000, 5000)); // far out of view
        QWidget *target = board.canvas.viewport();
        // The press has to land on empty canvas to start a rubber band. The last argument leaves
        // the button down, so the band still exists when the overlays run; the release is sent
        // further below.
        leftDrag(target, QPoint(30, 40), QPoint(90, 70), QPoint(130, 100), false);
        const QRect band = board.canvas.rubberBandRect();
        QVERIFY(!band.isNull());
        QCOMPARE(band, QRect(QPoint(30, 40), QPoint(130, 100)).normalized());

        const FrameGeometry &geometry = runOverlays(board);
        const auto fills = onSlot(geometry, kSlotRubberBand);
        QCOMPARE(fills.size(), size_t(1));
        QCOMPARE(fills[0].vertexCount, 6);
        QCOMPARE(vertexAt(geometry, fills[0].firstVertex), QPointF(band.topLeft()));
        // QRect::right() and bottom() are one less than the true edge, so the far corner is
        // computed from the size: 30 + 101 = 131 and 40 + 61 = 101, where bottomRight() would give
        // (130, 100).
        QCOMPARE(vertexAt(geometry, fills[0].firstVertex + 5),
                 QPointF(band.x() + band.width(), band.y() + band.height()));

        sendMouse(target, QEvent::MouseButtonRelease, QPoint(130, 100), Qt::LeftButton, Qt::NoButton);
        QVERIFY(onSlot(runOverlays(board), kSlotRubberBand).empty());
    }

    // ---- selection frame ----
    void selectionFrameHandlesAndGrips()
    {
        Board board;
        board.zoom(1);
        auto *item = board.addImage(QSize(300, 200), QPointF(-150, -100));
        item->setRotation(20);
        item->setSelected(true);
        // Computes the selection frame that the emitter reads; the handles and grips below are
        // taken from the same object, so both sides share one source.
        board.canvas.updateSelectionOverlays();
        const SelectionFrame &selection = board.canvas.selectionFrame;
        QVERIFY(selection.valid);
        const QTransform view = board.view();
        const QList<QRectF> handles = selection.handleRects(view);
        const QList<EdgeGrip> grips = selection.edgeGrips(view);
        QCOMPARE(handles.size(), 4);
        QCOMPARE(grips.size(), 4);

        const FrameGeometry &geometry = runOverlays(board);
        const auto frames = onSlot(geometry, kSlotFrame);
        QCOMPARE(frames.size(), size_t(1));
        const int first = frames[0].firstVertex;
        // The box, the discs and the grips share one command: 4 * 6 + 4 * 36 + 4 * (6 + 2 * 9) =
        // 264 vertices, in this order. The walk with `at` below depends on it.
        QCOMPARE(frames[0].vertexCount,
                 4 * kSegmentVertices + 4 * kDiscVertices + 4 * (kSegmentVertices + 2 * kQuarterPieVertices));

        // The box along the frame's corners, 1.5 px wide.
        QPointF tl, tr, bl, br;
        // The out parameters go top left, top right, bottom left, bottom right, not round the
        // frame. They are in scene coordinates, while handles and grips are already in viewport
        // pixels.
        selection.corners(tl, tr, bl, br);
        const QLineF top = segmentAt(geometry, first);
        QVERIFY2(near(top.p1(), view.map(tl)), describe(top.p1()));
        QVERIFY2(near(top.p2(), view.map(tr)), describe(top.p2()));
        const QPointF across = vertexAt(geometry, first + 2) - vertexAt(geometry, first);
        QVERIFY(qAbs(std::hypot(across.x(), across.y()) - 1.5) < 1e-4);

        // Corner discs of radius 6 centred on the handle squares.
        int at = first + 4 * kSegmentVertices;
        for (const QRectF &handle : handles) {
            QVERIFY2(near(vertexAt(geometry, at), handle.center()), describe(vertexAt(geometry, at)));
            QVERIFY(qAbs(QLineF(handle.center(), vertexAt(geometry, at + 1)).length() - 6) < 1e-3);
            at += kDiscVertices;
        }

        // Each grip: a 6 px bar from the edge outward, capped by quarter discs that
        // round its ends on the outer side.
        for (const EdgeGrip &grip : grips) {
            // The normal has unit length and points away from the frame, so this is the full
            // thickness of the bar.
            const QPointF outer = grip.normal * 6;
            const QPointF corners[] = {grip.start, grip.end, grip.start + outer, grip.end + outer};
            for (int i = 0; i < kSegmentVertices; ++i) {
                const QPointF v = vertexAt(geometry, at + i);
                // Any corner will do, so the order of the bar's vertices is left open. The check
                // does not show that all four corners are used.
                QVERIFY2(std::any_of(std::begin(corners), std::end(corners), [v](QPointF c) { return near(v, c); }),
                         describe(v));
            }
            at += kSegmentVertices;
            const QPointF dir = (grip.end - grip.start) / QLineF(grip.start, grip.end).length();
            // Each end is paired with the direction leading away from the bar, -dir at the start
            // and dir at the end, so one loop can check both caps.
            for (const auto &[end, away] : {std::pair{grip.start, -dir}, std::pair{grip.end, dir}}) {
                for (int i = 0; i < kQuarterPieVertices; ++i) {
                    const QPointF offset = vertexAt(geometry, at + i) - end;
                    if (i % 3 == 0)
                        QVERIFY2(near(offset, QPointF()), describe(offset)); // the fan's centre
                    // Together with the next check this confines the cap to the quarter beyond the
                    // bar's end and on its outer side. The small negative margin allows for
                    // rounding, as the fan's centre lies exactly on 0.
                    QVERIFY2(QPointF::dotProduct(offset, away) > -1e-3, describe(offset));
                    QVERIFY2(QPointF::dotProduct(offset, grip.normal) > -1e-3, describe(offset));
                    QVERIFY(std::hypot(offset.x(), offset.y()) < 6 + 1e-3);
                }
                at += kQuarterPieVertices;
            }
        }
    }

    void pointHandlesAreDiscsInTheOutlineColour()
    {
        Board board;
        board.zoom(1, QPointF(150, 100));
        auto *item = board.addImage(QSize(300, 200));
        item->setSelected(true);
        board.canvas.updateSelectionOverlays();
        // Set by hand after the update, so that the update cannot replace it. The point is the
        // middle of the image's right side.
        board.canvas.selectionFrame.hasWrapHandle = true;
        board.canvas.selectionFrame.wrapHandle = QPointF(300, 100);
        const QList<QRectF> points = board.canvas.selectionFrame.pointHandleRects(board.view());
        QCOMPARE(points.size(), 1);

        const FrameGeometry &geometry = runOverlays(board);
        // The item's outline first, then the point handles after the frame.
        const auto outlined = onSlot(geometry, kSlotOutline);
        // Both use the outline slot but stay two commands, because the frame on its own slot is
        // emitted between them.
        QCOMPARE(outlined.size(), size_t(2));
        QVERIFY(outlined[1].firstVertex > onSlot(geometry, kSlotFrame)[0].firstVertex);
        QCOMPARE(outlined[1].vertexCount, kDiscVertices);
        const QPointF centre = vertexAt(geometry, outlined[1].firstVertex);
        QVERIFY2(near(centre, points[0].center()), describe(centre));
        // Point handles have a radius of 5 px, one less than the corner discs.
        QVERIFY(qAbs(QLineF(centre, vertexAt(geometry, outlined[1].firstVertex + 1)).length() - 5) < 1e-3);
    }

    void noFrameWithoutSelection()
    {
        Board board;
        board.addImage(QSize(300, 200));
        board.canvas.updateSelectionOverlays();
        QVERIFY(!board.canvas.selectionFrame.valid);
        // Checks the whole command list and not one slot, so no overlay of any kind may appear for
        // an unselected image.
        QVERIFY(runOverlays(board).commands.empty());
    }

    // ---- round-corner preview ----
    void roundCornerPreview_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("previewRadius");
        QTest::addColumn<double>("scale");
        QTest::addColumn<double>("rotation");
        QTest::addColumn<int>("radius"); // in image pixels; 0 = nothing drawn
        QTest::newRow("radius within the image") << QSize(100, 80) << 10 << 1.0 << 0.0 << 10;
        QTest::newRow("at most half the shorter side") << QSize(100, 50) << 40 << 1.0 << 0.0 << 25;
        // Half of 3 in whole pixels is 1.
        QTest::newRow("3 px wide image: radius 1") << QSize(3, 50) << 10 << 1.0 << 0.0 << 1;
        QTest::newRow("zoomed in") << QSize(100, 80) << 10 << 2.0 << 0.0 << 10;
        QTest::newRow("rotated") << QSize(100, 80) << 10 << 1.0 << 30.0 << 10;
        // The radius of 1 image pixel is 1 * 0.5 = 0.5 px on screen, too small to draw.
        QTest::newRow("under a pixel on screen") << QSize(3, 50) << 10 << 0.5 << 0.0 << 0;
        QTest::newRow("no preview") << QSize(100, 80) << 0 << 1.0 << 0.0 << 0;
    }
    void roundCornerPreview()
    {
        QFETCH(QSize, size);
        QFETCH(int, previewRadius);
        QFETCH(double, scale);
        QFETCH(double, rotation);
        QFETCH(int, radius);
        Board board;
        board.zoom(scale);
        auto *item = board.addImage(size, QPointF(-40, -30));
        item->setRotation(rotation);
        item->setSelected(true);
        board.canvas.roundCornerPreviewRadius = previewRadius;

        FrameContext frame = frameFor(board.canvas);
        // The arcs still appear with this list empty, so the preview does not take its images from
        // the frame.
        frame.selected.clear(); // no item outline on the same slot
        const FrameGeometry &geometry = runOverlays(board.viewport, frame);
        const auto arcs = onSlot(geometry, kSlotOutline);
        QCOMPARE(arcs.size(), size_t(radius > 0 ? 1 : 0));
        if (radius == 0)
            return;
        // Sixteen pieces for each corner in a single command: 4 * 16 * 6 = 384 vertices.
        QCOMPARE(arcs[0].vertexCount, 4 * 16 * kSegmentVertices);
        // Each arc runs between the two points where the rounded corner meets the
        // image's sides, following the image's rotation.
        const QTransform device = item->deviceTransform(board.view());
        // A QRectF on purpose: its right() is the true edge, 100 for a width of 100, where QRect
        // would give 99 and move the expected ends.
        const QRectF rect(QPointF(0, 0), QSizeF(size));
        const double r = radius;
        // Start and end of each arc, with the corners clockwise from the top left. Within a corner
        // the arc runs counter-clockwise, for example from the top side to the left side at the
        // top left, so swapping a pair would fail.
        const QPointF ends[4][2] = {
            {QPointF(r, 0), QPointF(0, r)},
            {QPointF(rect.right(), r), QPointF(rect.right() - r, 0)},
            {QPointF(rect.right() - r, rect.bottom()), QPointF(rect.right(), rect.bottom() - r)},
            {QPointF(0, rect.bottom() - r), QPointF(r, rect.bottom())},
        };
        for (int corner = 0; corner < 4; ++corner) {
            const int first = arcs[0].firstVertex + corner * 16 * kSegmentVertices;
            // The last of the 16 pieces starts 15 * 6 = 90 vertices after the first.
            const int last = first + 15 * kSegmentVertices;
            const QPointF start = (vertexAt(geometry, first) + vertexAt(geometry, first + 2)) / 2;
            const QPointF end = (vertexAt(geometry, last + 1) + vertexAt(geometry, last + 5)) / 2;
            QVERIFY2(near(start, device.map(ends[corner][0]), 1e-3), describe(start));
            QVERIFY2(near(end, device.map(ends[corner][1]), 1e-3), describe(end));
        }
    }

    void roundCornerPreviewSkipsAnimatedTextAndTables()
    {
        Board board;
        // All three are selected and the preview radius is set, so their kind is the only reason
        // left for drawing nothing.
        for (KindItem::Kind kind : {KindItem::Animated, KindItem::Text, KindItem::Table})
            board.addItem(new KindItem(kind, QSize(100, 80)), QPointF())->setSelected(true);
        board.canvas.roundCornerPreviewRadius = 10;
        FrameContext frame = frameFor(board.canvas);
        frame.selected.clear();
        QVERIFY(onSlot(runOverlays(board.viewport, frame), kSlotOutline).empty());

        board.addItem(new KindItem(KindItem::Stroke, QSize(100, 80)), QPointF())->setSelected(true);
        // The three skipped items are still selected, so the single command belongs to the stroke.
        // The frame was built before the stroke was added, which works because the preview looks
        // at the canvas.
        QCOMPARE(onSlot(runOverlays(board.viewport, frame), kSlotOutline).size(), size_t(1));
    }
};

CORVANA_TEST_MAIN(TestFrameOverlays)
#include "tst_frameoverlays.moc"
