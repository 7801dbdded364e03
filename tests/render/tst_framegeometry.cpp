/*
 * Calls the emitters of FrameGeometry and checks the numbers they leave behind, without drawing
 * anything. Emitters append vertices to one list, and draw commands then name ranges of that list
 * by first vertex and count, so the order of calls decides which command covers which vertices.
 * Tests on shapes read the vertices back through vertexAt, while tests on batching look at the
 * commands. Each test function starts from its own list, so vertex indices count from 0. The last
 * two tests leave geometry aside and check when an item counts as having a colour effect and which
 * colour grid dots get.
 */
#include "TestMain.h"

#include "canvas/ImageCanvas.h"
#include "items/MovableImageItem.h"
#include "render/FrameGeometry.h"

#include <QGraphicsRectItem>

#include <cmath>

namespace {

// The vertex `index` of the list as (x, y, u, v).
QVector4D vertexAt(const FrameGeometry &g, int index)
{
    // The index counts vertices, not floats, so it is multiplied by the stride. The four values
    // are copied out, because a later emit may reallocate the list and leave this pointer
    // dangling.
    const float *v = g.vertices.data() + index * FrameGeometry::kFloatsPerVertex;
    return QVector4D(v[0], v[1], v[2], v[3]);
}

QImage solidImage(int w, int h)
{
    QImage image(w, h, QImage::Format_RGBA8888);
    image.fill(Qt::red);
    return image;
}

} // namespace

class TestFrameGeometry : public QObject
{
    Q_OBJECT
private slots:
    void quadIsTwoTrianglesWithItsCorners()
    {
        FrameGeometry g;
        g.emitQuad(0, 0, 10, 20, 0, 0, 1, 1);
        // Six vertices of four floats each; the list is not indexed, so shared corners are stored
        // twice.
        QCOMPARE(g.vertices.size(), size_t(24));
        QCOMPARE(vertexAt(g, 0), QVector4D(0, 0, 0, 0));  // top-left
        QCOMPARE(vertexAt(g, 1), QVector4D(0, 20, 0, 1)); // bottom-left
        QCOMPARE(vertexAt(g, 2), QVector4D(10, 0, 1, 0)); // top-right
        // The second triangle repeats the top-right and bottom-left corners, the diagonal it
        // shares with the first.
        QCOMPARE(vertexAt(g, 3), QVector4D(10, 0, 1, 0));
        QCOMPARE(vertexAt(g, 4), QVector4D(0, 20, 0, 1));
        QCOMPARE(vertexAt(g, 5), QVector4D(10, 20, 1, 1)); // bottom-right
    }

    void quadPointsFollowTheirCorners()
    {
        FrameGeometry g;
        // The points are passed as top-left, top-right, bottom-left, bottom-right, but come out in
        // the vertex order of emitQuad, with bottom-left second. The left corners take u 0.25 and
        // the right ones 0.75; the top takes v 0.5 and the bottom 1.0.
        g.emitQuadPoints(QPointF(1, 2), QPointF(11, 3), QPointF(0, 22), QPointF(10, 23), 0.25f, 0.5f, 0.75f, 1.0f);
        QCOMPARE(g.vertexCount(), 6);
        QCOMPARE(vertexAt(g, 0), QVector4D(1, 2, 0.25f, 0.5f));
        QCOMPARE(vertexAt(g, 1), QVector4D(0, 22, 0.25f, 1.0f));
        QCOMPARE(vertexAt(g, 2), QVector4D(11, 3, 0.75f, 0.5f));
        QCOMPARE(vertexAt(g, 5), QVector4D(10, 23, 0.75f, 1.0f));
    }

    // A frame of a big board emits thousands of quads into a fresh list (the first frame
    // after a board opens): the list must grow by doubling, not by one quad at a time,
    // or every quad copies every vertex before it.
    void manyQuadsGrowTheVertexListAFewTimes_data()
    {
        QTest::addColumn<int>("emitter");
        QTest::newRow("emitQuad") << 0;
        QTest::newRow("emitQuadPoints") << 1;
        QTest::newRow("emitTransformedQuad") << 2;
        QTest::newRow("emitRectQuad") << 3;
    }

    void manyQuadsGrowTheVertexListAFewTimes()
    {
        QFETCH(int, emitter);
        constexpr int kQuads = 3000;
        FrameGeometry g;
        g.transform = QTransform::fromScale(2, 2);
        int grows = 0;
        size_t capacity = g.vertices.capacity();
        for (int i = 0; i < kQuads; ++i) {
            // A grid of 100 quads per row. Quad 250 lands at x = 50 * 20 = 1000 and y = 2 * 20 =
            // 40; the row relies on the integer division happening before the cast.
            const float x = float(i % 100) * 20;
            const float y = float(i / 100) * 20;
            switch (emitter) {
            case 0: g.emitQuad(x, y, x + 16, y + 16, 0, 0, 1, 1); break;
            case 1: g.emitQuadPoints(QPointF(x, y), QPointF(x + 16, y), QPointF(x, y + 16), QPointF(x + 16, y + 16), 0, 0, 1, 1); break;
            case 2: g.emitTransformedQuad(QRectF(x, y, 16, 16), 0, 0, 1, 1); break;
            default: g.emitRectQuad(QRectF(x, y, 16, 16)); break;
            }
            // A changed capacity means the vector reallocated and copied its contents, which is
            // the cost being counted; the size changes with every quad and would say nothing.
            if (g.vertices.capacity() != capacity) {
                ++grows;
                capacity = g.vertices.capacity();
            }
        }
        QCOMPARE(g.vertexCount(), kQuads * 6);
        // 3000 quads are 72000 floats. One first allocation and eleven doublings make 12 grows and
        // multiply the first capacity by 2048, so a first allocation of 36 floats is already
        // enough. Growing by one quad at a time would come to thousands.
        QVERIFY2(grows <= 12, qPrintable(QStringLiteral("the vertex list grew %1 times for %2 quads").arg(grows).arg(kQuads)));
        // Cleared for the next frame, the list keeps its room.
        g.clear();
        QCOMPARE(g.vertices.capacity(), capacity);
    }

    void rectanglesWithoutAreaEmitNothing()
    {
        FrameGeometry g;
        g.emitRectQuad(QRectF(5, 5, 0, 10));
        // A negative height counts as no area too, it is not turned the right way round.
        g.emitTransformedQuad(QRectF(5, 5, 10, -1), 0, 0, 1, 1);
        QCOMPARE(g.vertices.size(), size_t(0));
        // Nothing was emitted so far, so the next rectangle starts at vertex 0 without a clear.
        // Its corners go through the transform: (0, 0) becomes (100, 50) and (10, 10) becomes
        // (110, 60).
        g.transform = QTransform::fromTranslate(100, 50);
        g.emitRectQuad(QRectF(0, 0, 10, 10));
        QCOMPARE(vertexAt(g, 0), QVector4D(100, 50, 0, 0));
        QCOMPARE(vertexAt(g, 5), QVector4D(110, 60, 1, 1));
    }

    void segments()
    {
        FrameGeometry g;
        // A segment of no length has no direction to set its width off from, so it must add
        // nothing.
        g.emitSegment(5, 5, 5, 5, 2);
        QCOMPARE(g.vertices.size(), size_t(0));

        g.emitSegment(0, 0, 10, 0, 2);
        QCOMPARE(g.vertexCount(), 6);
        // Only the extent is collected, which leaves the order of the corners free. The starting
        // values lie far outside it, so the first vertex replaces them all.
        float minY = 1e9f, maxY = -1e9f, minX = 1e9f, maxX = -1e9f;
        for (int i = 0; i < 6; ++i) {
            const QVector4D v = vertexAt(g, i);
            minX = std::min(minX, v.x());
            maxX = std::max(maxX, v.x());
            minY = std::min(minY, v.y());
            maxY = std::max(maxY, v.y());
            QCOMPARE(v.z(), 0.0f);
            QCOMPARE(v.w(), 0.0f);
        }
        // The width of 2 is split evenly, one unit to each side of the line, and the ends are not
        // lengthened beyond x 0 and 10.
        QCOMPARE(minY, -1.0f);
        QCOMPARE(maxY, 1.0f);
        QCOMPARE(minX, 0.0f);
        QCOMPARE(maxX, 10.0f);
    }

    void pieTriangleCount_data()
    {
        QTest::addColumn<float>("sweep");
        QTest::addColumn<int>("triangles");
        QTest::newRow("no sweep still one triangle") << 0.0f << 1;
        // The expected counts amount to one triangle per 30 degrees, whatever the sign: a quarter
        // turn backwards gives 90 / 30 = 3. The casts are needed because the column holds float
        // and M_PI is a double.
        QTest::newRow("half turn") << float(M_PI) << 6;
        QTest::newRow("full turn") << float(2 * M_PI) << 12;
        QTest::newRow("quarter turn backwards") << float(-M_PI / 2) << 3;
    }
    void pieTriangleCount()
    {
        QFETCH(float, sweep);
        QFETCH(int, triangles);
        FrameGeometry g;
        g.emitPie(0, 0, 6, 0, sweep);
        QCOMPARE(g.vertexCount(), triangles * 3);
    }

    void discAndArc()
    {
        FrameGeometry g;
        g.emitDisc(10, 10, 6);
        // A full turn of 12 triangles with 3 vertices each.
        QCOMPARE(g.vertexCount(), 36);
        for (int i = 0; i < 12; ++i)
            QCOMPARE(vertexAt(g, i * 3), QVector4D(10, 10, 0, 0)); // fans from the centre

        g.clear();
        // A quarter arc of radius 10 from 0 degrees: the first piece starts at (10, 0)
        // and the arc turns anticlockwise on screen, towards (0, -10).
        g.emitArc(0, 0, 10, 0, 90, 2, 8);
        // Eight pieces, each a quad of six vertices.
        QCOMPARE(g.vertexCount(), 8 * 6);
        const QVector4D last = vertexAt(g, 8 * 6 - 1);
        // The last vertex is a corner of the stroke, not a point on its middle line. Half the
        // width of 2 puts it about one unit off the radius, hence the tolerance of 1.5.
        QVERIFY(std::abs(last.y() + 10) < 1.5f);
        QVERIFY(std::abs(last.x()) < 1.5f);

        g.clear();
        g.emitArc(0, 0, 0, 0, 90, 2, 4); // zero radius: every piece degenerate
        QCOMPARE(g.vertexCount(), 0);
    }

    void cropPreviewInsideIsOneQuad()
    {
        FrameGeometry g;
        g.emitCropPreviewQuads(QTransform(), QSizeF(100, 50), QRectF(10, 10, 50, 20), 0, 0, 1, 1, QSize(100, 50));
        QCOMPARE(g.vertexCount(), 6);
        // Texture coordinates are the position within the item: 10 / 100 = 0.1 and 10 / 50 = 0.2
        // here, 60 / 100 and 30 / 50 = 0.6 at the far corner.
        QCOMPARE(vertexAt(g, 0), QVector4D(10, 10, 0.1f, 0.2f));
        QCOMPARE(vertexAt(g, 5), QVector4D(60, 30, 0.6f, 0.6f));
    }

    void cropPreviewExtensionStretchesTheEdgeTexel()
    {
        FrameGeometry g;
        g.emitCropPreviewQuads(QTransform(), QSizeF(100, 50), QRectF(-50, 0, 150, 50), 0, 0, 1, 1, QSize(100, 50));
        QCOMPARE(g.vertexCount(), 12);
        // The second quad covers x -50..0 with u fixed at half a texel (0.005).
        float minX = 1e9f, maxX = -1e9f;
        // Vertices 0 to 5 are the part inside the item, so this relies on that quad being emitted
        // before the stretched strip.
        for (int i = 6; i < 12; ++i) {
            const QVector4D v = vertexAt(g, i);
            QCOMPARE(v.z(), 0.005f);
            minX = std::min(minX, v.x());
            maxX = std::max(maxX, v.x());
        }
        QCOMPARE(minX, -50.0f);
        QCOMPARE(maxX, 0.0f);

        g.clear();
        g.emitCropPreviewQuads(QTransform(), QSizeF(100, 50), QRectF(200, 0, 10, 10), 0, 0, 1, 1, QSize(100, 50));
        QCOMPARE(g.vertexCount(), 0); // nothing of the item inside the preview
    }

    void atlasRunsBecomeOneCommandPerPage()
    {
        FrameGeometry g;
        // Made-up addresses that serve only to tell two pages apart. There is no object behind
        // them, so they may be stored and compared but not dereferenced.
        auto *pageA = reinterpret_cast<QRhiShaderResourceBindings *>(quintptr(0x10));
        auto *pageB = reinterpret_cast<QRhiShaderResourceBindings *>(quintptr(0x20));
        g.flushBatch(); // nothing open: nothing happens
        QVERIFY(g.commands.empty());

        g.beginAtlasRun(0, pageA);
        g.emitQuad(0, 0, 1, 1, 0, 0, 1, 1);
        g.beginAtlasRun(0, pageA); // same page: the run continues
        g.emitQuad(2, 0, 3, 1, 0, 0, 1, 1);
        // Changing the page closes the open run by itself: the two quads before it become the
        // command for vertices 0 to 11.
        g.beginAtlasRun(1, pageB);
        g.emitQuad(4, 0, 5, 1, 0, 0, 1, 1);
        g.flushBatch();
        g.beginAtlasRun(0, pageA);
        g.flushBatch(); // an empty run adds no command

        QCOMPARE(g.commands.size(), size_t(2));
        QCOMPARE(g.commands[0].bindings, pageA);
        QCOMPARE(g.commands[0].firstVertex, 0);
        QCOMPARE(g.commands[0].vertexCount, 12);
        QCOMPARE(g.commands[0].uniformSlot, 0);
        QCOMPARE(g.commands[1].bindings, pageB);
        QCOMPARE(g.commands[1].firstVertex, 12);
        QCOMPARE(g.commands[1].vertexCount, 6);
        // With no run open the page is -1, so the next beginAtlasRun cannot mistake itself for a
        // continuation.
        QCOMPARE(g.atlasPage, -1);
    }

    // Joined commands lengthen the last one only where drawing them apart would look the
    // same: the next vertices, the same bindings and slot, the plain blended pipeline.
    void joinedCommandsLengthenOnlyTheirOwnRun_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<int>("commands");
        QTest::addColumn<int>("lastCount");
        // 18 is all three quads in one command; 12 is just the two quads of the loop, with the
        // first quad left in a command of its own.
        QTest::newRow("a run of the same") << "same" << 1 << 18;
        QTest::newRow("other bindings") << "bindings" << 2 << 12;
        QTest::newRow("other slot") << "slot" << 2 << 12;
        QTest::newRow("opaque pipeline") << "opaque" << 2 << 12;
        QTest::newRow("premultiplied pipeline") << "premultiplied" << 2 << 12;
        QTest::newRow("vertices of no command between") << "gap" << 2 << 12;
    }
    void joinedCommandsLengthenOnlyTheirOwnRun()
    {
        QFETCH(QString, before);
        QFETCH(int, commands);
        QFETCH(int, lastCount);
        auto *mine = reinterpret_cast<QRhiShaderResourceBindings *>(quintptr(0x10));
        auto *other = reinterpret_cast<QRhiShaderResourceBindings *>(quintptr(0x20));
        FrameGeometry g;
        g.emitQuad(0, 0, 1, 1, 0, 0, 1, 1);
        // The first quad gets a command that differs from the later ones in one respect at most,
        // so each row tests a single condition for joining.
        if (before == QLatin1String("bindings"))
            g.pushCommand(other, 5, 0);
        else if (before == QLatin1String("premultiplied"))
            g.pushCommand(mine, 5, 0, true);
        else
            g.pushJoinedCommand(mine, before == QLatin1String("slot") ? 4 : 5, 0);
        if (before == QLatin1String("opaque"))
            g.commands.back().opaque = true;
        // Lengthening the first command across this gap would draw vertices 6 to 11, which no
        // command asked for.
        if (before == QLatin1String("gap"))
            g.emitQuad(5, 0, 6, 1, 0, 0, 1, 1); // drawn by no command
        for (int i = 0; i < 2; ++i) {
            // Taken before the quad is emitted, since it must name the first of the new vertices.
            const int first = g.vertexCount();
            g.emitQuad(2 + i, 0, 3 + i, 1, 0, 0, 1, 1);
            g.pushJoinedCommand(mine, 5, first);
        }
        g.pushJoinedCommand(mine, 5, g.vertexCount()); // no vertices: nothing changes
        QCOMPARE(int(g.commands.size()), commands);
        QCOMPARE(g.commands.back().vertexCount, lastCount);
        QCOMPARE(g.commands.back().firstVertex + g.commands.back().vertexCount, g.vertexCount());
        QCOMPARE(g.commands.back().bindings, mine);
        QCOMPARE(g.commands.back().uniformSlot, 5);
        QVERIFY(!g.commands.back().opaque && !g.commands.back().premultiplied);
    }

    void colorEffect_data()
    {
        QTest::addColumn<double>("opacity");
        QTest::addColumn<bool>("greyscale");
        QTest::addColumn<bool>("effect");
        QTest::newRow("opaque") << 1.0 << false << false;
        // Even a millionth below 1 counts as an effect, so the check must not round nearly opaque
        // up to opaque.
        QTest::newRow("almost opaque") << 0.999999 << false << true;
        QTest::newRow("half") << 0.5 << false << true;
        QTest::newRow("greyscale") << 1.0 << true << true;
    }
    void colorEffect()
    {
        QFETCH(double, opacity);
        QFETCH(bool, greyscale);
        QFETCH(bool, effect);
        MovableImageItem item(solidImage(4, 4));
        item.setOpacity(opacity);
        item.greyscale = greyscale;
        QCOMPARE(itemHasColorEffect(&item), effect);
    }

    void gridDotColour_data()
    {
        QTest::addColumn<QColor>("stored");
        QTest::addColumn<QColor>("background");
        QTest::addColumn<QColor>("expected");
        // The expected colours get their alpha through setAlphaF as a float, because QColor stores
        // it in 16 bits and compares exactly; an 8-bit alpha could differ slightly.
        QColor whiteDots(Qt::white);
        whiteDots.setAlphaF(0.24f);
        QColor blackDots(Qt::black);
        blackDots.setAlphaF(0.24f);
        // An invalid stored colour means automatic. This row and the next hold the switch from
        // white to black between grey 128 and 130, and leave 129 open.
        QTest::newRow("automatic on grey 128 is white") << QColor() << QColor(128, 128, 128) << whiteDots;
        QTest::newRow("automatic on grey 130 is black") << QColor() << QColor(130, 130, 130) << blackDots;
        QTest::newRow("automatic on the default canvas") << QColor() << QColor(19, 19, 19) << whiteDots;
        // A stored colour comes back unchanged, with its own full alpha instead of the 0.24 of the
        // automatic dots.
        QTest::newRow("stored colour wins") << QColor(10, 200, 30) << QColor(255, 255, 255) << QColor(10, 200, 30);
    }
    void gridDotColour()
    {
        QFETCH(QColor, stored);
        QFETCH(QColor, background);
        QFETCH(QColor, expected);
        ImageCanvas::GridSettings grid;
        grid.dotColor = stored;
        QCOMPARE(grid.effectiveDotColor(background), expected);
    }
};

CORVANA_TEST_MAIN(TestFrameGeometry)
#include "tst_framegeometry.moc"
