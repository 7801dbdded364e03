// The decisions of one frame of the board, checked on the Null backend: which items
// get which textures, the upload budget, the grid, the background, the ready-frame
// signal and the zoom perf log. Pixels are checked in tst_frame_gl.cpp.

#include "TestMain.h"

#include "BoardItemKinds.h"
#include "TestImages.h"
#include "canvas/ImageCanvas.h"
#include "items/GroupItem.h"
#include "items/MovableImageItem.h"
#include "render/RhiShim.h"
#include "render/RhiViewport.h"
#include "render/SourceCache.h"

#include <QGraphicsScene>
#include <QLoggingCategory>
#include <QSignalSpy>

namespace {

QImage solidImage(int w, int h, QColor colour = Qt::red)
{
    QImage image(w, h, QImage::Format_RGBA8888);
    image.fill(colour);
    return image;
}

// A vector-like item (stroke or text) whose raster is a plain fill of its bounds
// times the scale, recording the scales it was asked for.
class RasterItem : public KindItem
{
public:
    RasterItem(Kind kind, QSize size)
        : KindItem(kind, size)
    {
    }
    // The scale is recorded before the blank check, so a request that yields no image is counted
    // too. The test can thus tell how often and at which scale a raster was asked for.
    QImage renderToImage(double scale) override
    {
        scales.append(scale);
        if (blank)
            return QImage();
        // At least one pixel each way: a tiny scale would otherwise round to an empty image, which
        // can't be told from the blank case.
        const QSize size = (QSizeF(fullSize) * scale).toSize().expandedTo(QSize(1, 1));
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        image.fill(QColor(0, 0, 255, 128));
        return image;
    }
    // Tests raise this number to announce new content; an unchanged number lets the viewport keep
    // the texture it has.
    int contentSerial() const override { return serial; }
    QList<double> scales;
    int serial = 1;
    bool blank = false;
};

// A canvas (no hosted viewport on offscreen) drawn by a detached Null viewport of
// the canvas's size.
struct Board
{
    // Frame and scroll bars are off so that the canvas's visible area matches the detached
    // viewport's size. The result of the start is kept in ok, which each test verifies first,
    // since a failed check in a constructor would not stop the test.
    Board(QSize size = QSize(400, 300))
    {
        canvas.setAttribute(Qt::WA_DontShowOnScreen);
        canvas.setFrameShape(QFrame::NoFrame);
        canvas.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        canvas.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        canvas.resize(size);
        canvas.show();
        viewport = std::make_unique<RhiViewport>(&canvas);
        ok = viewport->startDetached(RhiViewport::Api::Null, size);
    }
    ~Board() { viewport->stopDetached(); }

    // Zoom `lod` with scene point `centre` in the middle of the view.
    void look(double lod, QPointF centre = QPointF(0, 0))
    {
        // setTransform replaces the earlier zoom, so repeated calls don't multiply. It has to come
        // before centerOn, whose scroll position depends on the scale.
        canvas.setTransform(QTransform::fromScale(lod, lod));
        canvas.centerOn(centre);
    }
    // The scene takes ownership of the item, which is why tests create items with new and never
    // delete them. Returning the pointer lets a test add and keep an item in one expression.
    MovableImageItem *add(MovableImageItem *item, QPointF pos = QPointF(0, 0))
    {
        item->setPos(pos);
        canvas.boardScene()->addItem(item);
        return item;
    }
    // Returns the viewport's record of the frame just drawn. Read what is needed from it before
    // drawing again, as the next frame may change it.
    const FrameContext &draw()
    {
        viewport->renderDetachedFrame();
        return viewport->lastFrame();
    }
    // Frames until one leaves nothing pending (at most `limit`); the frames drawn.
    int settle(int limit = 20)
    {
        for (int i = 1; i <= limit; ++i) {
            if (!draw().deferred && !viewport->atlasDirty)
                return i;
        }
        return -1;
    }
    // -1 means the item has no texture of its own, which differs from level 0, the full-size one.
    // For text and strokes the number is the raster's scale key instead of a mip level.
    int textureLevel(MovableImageItem *item) const
    {
        return viewport->itemTextures.contains(item) ? viewport->itemTextures.value(item).level : -1;
    }
    // The draw commands that use the item's own texture.
    int commandsOf(MovableImageItem *item) const
    {
        const auto texture = viewport->itemTextures.constFind(item);
        if (texture == viewport->itemTextures.constEnd())
            return 0;
        int n = 0;
        for (const DrawCommand &command : viewport->frameGeometry().commands)
            n += command.bindings == texture->bindings ? 1 : 0;
        return n;
    }

    // The canvas is declared before the viewport that points to it, so the viewport is destroyed
    // first.
    ImageCanvas canvas;
    std::unique_ptr<RhiViewport> viewport;
    bool ok = false;
};

// An item without an entry gives -1, which equals none of the kinds the tests compare with, so a
// missing entry fails the comparison.
FrameContext::DrawEntry::Kind entryKind(const FrameContext &frame, MovableImageItem *item)
{
    for (const FrameContext::DrawEntry &entry : frame.entries) {
        if (entry.item == item)
            return entry.kind;
    }
    return FrameContext::DrawEntry::Kind(-1);
}

// Kept at file level because a Qt message handler is a plain function pointer and can't carry
// state of its own.
QStringList capturedPerfLines;
QtMessageHandler previousHandler = nullptr;
// Takes only the zoom perf category out of the stream. Other messages go on to the earlier
// handler, so Qt Test's own output is not lost while this one is installed.
void capturePerf(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (context.category && QByteArray(context.category) == "corvana.zoomperf")
        capturedPerfLines << message;
    else if (previousHandler)
        previousHandler(type, context, message);
}

} // namespace

class TestFrame : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // Images above 512 px count as in use while they are drawn (read by every
        // canvas's source cache when it is made).
        qputenv("CORVANA_RESIDENT_MAX_DIM", "512");
    }

    // Follows one large image from its coarsest level to full size after a sudden zoom. Eight
    // frames are needed: four that each send one whole level, then four that send level 0 in
    // bands.
    void zoomingInRefinesTheTextureOneLevelPerFrame()
    {
        Board board;
        QVERIFY(board.ok);
        // 4096 px: six levels, 4096 down to 128.
        MovableImageItem *item = board.add(new MovableImageItem(solidImage(4096, 4096)));
        // The image is 4096 * 0.03, about 123 px wide on screen, so the 128 px level is enough.
        board.look(0.03, QPointF(2048, 2048)); // 1/64 < 0.03 <= 1/32: level 5
        QVERIFY(!board.draw().deferred);
        QCOMPARE(board.textureLevel(item), 5);

        // The spy starts after the first draw, so it counts only the eight frames of the
        // refinement.
        QSignalSpy rendered(board.viewport.get(), &RhiViewport::frameRendered);
        board.look(1.0, QPointF(2048, 2048));
        QList<int> levels;
        for (int i = 0; i < 4; ++i) {
            const FrameContext &frame = board.draw();
            levels << board.textureLevel(item);
            QCOMPARE(frame.texturesUploaded, 1);
            QCOMPARE(board.commandsOf(item), 1);
        }
        // One level finer each time: 256, 512, 1024 and then 2048 px.
        QCOMPARE(levels, (QList<int>{4, 3, 2, 1}));
        // Level 0 (64 MB) is more than one frame sends: it goes up a quarter per frame
        // while level 1 is still drawn, and replaces it in the frame of its last band.
        const qint64 levelZeroBytes = 4096LL * 4096 * 4;
        for (int i = 0; i < 4; ++i) {
            const FrameContext &frame = board.draw();
            QCOMPARE(frame.bandBytesSent, kBandBytesPerFrame);
            // The texture counts as uploaded only in the frame that sends its last band. Until
            // then level 1 stays both recorded and drawn, so the item never vanishes or shows a
            // half-filled texture.
            QCOMPARE(board.textureLevel(item), i < 3 ? 1 : 0);
            QCOMPARE(frame.texturesUploaded, i < 3 ? 0 : 1);
            QCOMPARE(board.commandsOf(item), 1);
        }
        QCOMPARE(4 * kBandBytesPerFrame, levelZeroBytes);
        QCOMPARE(rendered.count(), 8);
        for (int i = 0; i < 7; ++i)
            QCOMPARE(rendered.at(i).at(0).toBool(), true); // each asks for the next
        // The signal's argument says whether another frame is needed. The eighth frame completes
        // level 0 and must report false, or drawing would go on with nothing left to do.
        QCOMPARE(rendered.at(7).at(0).toBool(), false);
        QCOMPARE(board.draw().texturesUploaded, 0);
    }

    void aThirdUploadWaitsForTheNextFrame()
    {
        Board board;
        QVERIFY(board.ok);
        // 300 px images have levels 0 (300 px), 1 (150 px) and 2 (75 px).
        QList<MovableImageItem *> items;
        for (int i = 0; i < 3; ++i)
            items << board.add(new MovableImageItem(solidImage(300, 300, Qt::green)), QPointF(i * 310, 0));
        // At 0.6 an image is 180 px wide, more than level 1's 150, so level 0 is needed. The view
        // spans about 667 scene units, from x 132 to 798, and all three images reach into it.
        board.look(0.6, QPointF(465, 150));

        const FrameContext &first = board.draw();
        // Two textures is the limit for one frame, and the frame reports itself as deferred so
        // that another follows for the third.
        QCOMPARE(first.texturesUploaded, 2);
        QCOMPARE(first.uploads, 2);
        QVERIFY(first.deferred);
        QVERIFY(board.viewport->itemTextures.contains(items[0]));
        QVERIFY(board.viewport->itemTextures.contains(items[1]));
        QVERIFY(!board.viewport->itemTextures.contains(items[2]));
        QCOMPARE(int(board.viewport->frameGeometry().commands.size()), 2); // the third is not drawn yet

        const FrameContext &second = board.draw();
        QCOMPARE(second.texturesUploaded, 1);
        QVERIFY(!second.deferred);
        QCOMPARE(int(board.viewport->frameGeometry().commands.size()), 3);

        // All three need a coarser level at once: the third keeps its old texture
        // for one frame.
        board.look(0.3, QPointF(465, 150));
        const FrameContext &third = board.draw();
        QVERIFY(third.deferred);
        QCOMPARE(board.textureLevel(items[0]), 1);
        QCOMPARE(board.textureLevel(items[1]), 1);
        QCOMPARE(board.textureLevel(items[2]), 0);
        // The item is still drawn, with its outdated texture: running out of budget must not make
        // a visible image disappear.
        QCOMPARE(board.commandsOf(items[2]), 1);
        QCOMPARE(board.settle(), 1);
        QCOMPARE(board.textureLevel(items[2]), 1);

        // A forced rebuild ignores the budget, for one frame.
        for (MovableImageItem *item : items)
            board.viewport->itemRemoved(item);
        // With all three textures dropped, the limit would allow two uploads. Invalidating one
        // item forces the rebuild, and the frame then sends all three.
        board.viewport->invalidateItemTexture(items[2]);
        const FrameContext &forced = board.draw();
        QCOMPARE(forced.texturesUploaded, 3);
        // The mark is cleared by the frame that used it, so the next frame is held to the budget
        // again.
        QVERIFY(!board.viewport->forcedTextureItem);
    }

    // An image waiting for its upload is drawn from the thumbnail atlas meanwhile. The test first
    // fills the atlas, then zooms in far enough that all three images want textures in the same
    // frame.
    void overBudgetItemsShowTheirThumbnail()
    {
        Board board(QSize(2000, 700));
        QVERIFY(board.ok);
        QList<MovableImageItem *> items;
        for (int i = 0; i < 3; ++i) {
            items << board.add(new MovableImageItem(solidImage(1000, 1000)), QPointF(i * 1100, 0));
            board.viewport->itemAdded(items.last());
        }
        board.viewport->markAtlasDirty();
        // The images are 100 px wide on screen here, well within a 512 px thumbnail.
        board.look(0.1, QPointF(1600, 500)); // thumbnails suffice
        // Thumbnails first (one 512 px thumbnail per page, one page per frame), with
        // the items hidden so that none gets a texture of its own meanwhile.
        for (MovableImageItem *item : items)
            item->setVisible(false);
        // Settling takes several frames because it also waits for the atlas. Only success matters
        // here, not the exact count.
        QVERIFY(board.settle() > 0);
        for (MovableImageItem *item : items)
            item->setVisible(true);
        const FrameContext &small = board.draw();
        QVERIFY(board.viewport->itemTextures.isEmpty());
        QCOMPARE(small.entries.size(), 3);
        for (MovableImageItem *item : items)
            QCOMPARE(entryKind(small, item), FrameContext::DrawEntry::Atlas);

        board.look(0.6, QPointF(1600, 500)); // 600 px on screen: beyond the 512 px thumbnail
        const FrameContext &large = board.draw();
        for (MovableImageItem *item : items)
            QCOMPARE(entryKind(large, item), FrameContext::DrawEntry::Texture);
        QCOMPARE(large.texturesUploaded, 2);
        QVERIFY(!board.viewport->itemTextures.contains(items[2]));
        const auto &commands = board.viewport->frameGeometry().commands;
        QCOMPARE(int(commands.size()), 3);
        // The last command belongs to the third item, and its bindings must be those of the atlas
        // page that holds its thumbnail.
        QCOMPARE(commands.back().bindings,
                 board.viewport->atlas.pageBindings(board.viewport->atlas.atlasSlots.value(items[2]).page));
    }

    // Opacity and greyscale are per-item values in a uniform slot, so an item with either leaves
    // the atlas and is drawn from its own texture, even at a size where the thumbnail would do.
    void halfOpacityLeavesTheAtlasForItsOwnSlot()
    {
        Board board;
        QVERIFY(board.ok);
        MovableImageItem *plain = board.add(new MovableImageItem(solidImage(64, 64)));
        MovableImageItem *faded = board.add(new MovableImageItem(solidImage(64, 64)), QPointF(100, 0));
        MovableImageItem *grey = board.add(new MovableImageItem(solidImage(64, 64)), QPointF(200, 0));
        for (MovableImageItem *item : {plain, faded, grey})
            board.viewport->itemAdded(item);
        board.viewport->markAtlasDirty();
        board.look(1.0, QPointF(130, 30));
        board.draw();
        QCOMPARE(entryKind(board.viewport->lastFrame(), faded), FrameContext::DrawEntry::Atlas);

        faded->setOpacity(0.5);
        grey->greyscale = true;
        // Two new textures are needed, which just fits one frame's limit, so one frame settles it.
        QCOMPARE(board.settle(), 1);
        const FrameContext &frame = board.viewport->lastFrame();
        QCOMPARE(entryKind(frame, plain), FrameContext::DrawEntry::Atlas);
        QCOMPARE(entryKind(frame, faded), FrameContext::DrawEntry::Texture);
        QCOMPARE(entryKind(frame, grey), FrameContext::DrawEntry::Texture);
        QCOMPARE(frame.ownSlotEntries, 2);
        QCOMPARE(frame.itemSlots.size(), 2);
        // Only the alpha part is halved because image textures are not premultiplied, as the
        // command check further down confirms. The premultiplied stroke raster in
        // vectorRastersFollowScaleAndContent has all four parts scaled.
        QCOMPARE(frame.itemSlots[0].colorMod, QVector4D(1, 1, 1, 0.5f));
        QCOMPARE(frame.itemSlots[0].effect, QVector4D(0, 0, 0, 0));
        QCOMPARE(frame.itemSlots[1].colorMod, QVector4D(1, 1, 1, 1));
        QCOMPARE(frame.itemSlots[1].effect, QVector4D(1, 0, 0, 0));

        const auto &commands = board.viewport->frameGeometry().commands;
        QCOMPARE(int(commands.size()), 3);
        QCOMPARE(commands[0].uniformSlot, 0); // the plain thumbnail
        QCOMPARE(commands[1].bindings, board.viewport->itemTextures.value(faded).bindings);
        // Own slots start at uniform slot 10 and follow drawing order, so the faded item has 10
        // and the grey one 11.
        QCOMPARE(commands[1].uniformSlot, 10);
        QCOMPARE(commands[2].uniformSlot, 11);
        QVERIFY(board.viewport->frameGeometry().commands[1].premultiplied == false);
        QVERIFY(board.viewport->rhi()); // the uniform buffer holds the item slots
    }

    void placeholdersForItemsStillDecoding()
    {
        Board board;
        QVERIFY(board.ok);
        // This constructor gets a size and a format but no pixels, which leaves the item in the
        // state of an image still being decoded.
        MovableImageItem *pending = board.add(new MovableImageItem(QSize(80, 40), QImage::Format_RGB32));
        board.look(1.0, QPointF(40, 20));
        const FrameContext &frame = board.draw();
        QCOMPARE(entryKind(frame, pending), FrameContext::DrawEntry::Placeholder);
        const auto &commands = board.viewport->frameGeometry().commands;
        QCOMPARE(int(commands.size()), 1);
        QCOMPARE(commands[0].uniformSlot, 5);
        // Six vertices are the two triangles of a single quad, drawn without any texture belonging
        // to the item.
        QCOMPARE(commands[0].vertexCount, 6);
        QVERIFY(board.viewport->itemTextures.isEmpty());
    }

    void coldImagesDrawFromResidentLevelsWhileTheyComeBack()
    {
        Board board;
        QVERIFY(board.ok);
        // 1200 x 800: levels 1200, 600, 300, 150 px wide. Cold from level 1 on.
        const corvana::test::EncodedPattern pattern = corvana::test::losslessPattern(QSize(1200, 800), 3);
        auto *item = new MovableImageItem(pattern.pixels);
        // The PNG is lossless and holds the same pattern as the item's pixels, so the dropped
        // level can be decoded from it again.
        item->setEncodedSource(pattern.png, QStringLiteral("png"));
        item->bytesVerified = true;
        item->buildMipsSync();
        // Level 0 is given up here and levels 1 and smaller stay in memory.
        QVERIFY(item->makeCold(1));
        board.add(item);
        // At zoom 1 the image is 1200 px wide, so only level 0 is sharp enough and the frame has
        // to ask for it.
        board.look(1.0, QPointF(600, 400));

        // Level 0 is wanted but dropped: the frame draws level 1 and asks for a
        // background decode instead of decoding on the spot.
        const FrameContext &first = board.draw();
        QVERIFY(first.deferred);
        QCOMPARE(board.textureLevel(item), 1);
        QVERIFY(item->cold);
        QVERIFY(board.canvas.sourceCache->isRehydratePending(item));
        // At 1200 px the image is above the 512 px limit set in initTestCase, so drawing it stamps
        // the time of use.
        QVERIFY(item->lastUseMs > 0);

        // The decode finishes in the background. QTRY_VERIFY keeps the event loop running while it
        // waits, so the result can arrive.
        QTRY_VERIFY(!item->cold);
        QCOMPARE(board.settle(), 1);
        QCOMPARE(board.textureLevel(item), 0);
    }

    // Both 0.6 rows have the same size on screen and differ only in how the text was drawn before,
    // which decides the outcome. Without that overlap, text near the threshold would flip between
    // the two painters on small zoom changes.
    void textSwitchesPaintersWithHysteresis_data()
    {
        QTest::addColumn<double>("scale");
        QTest::addColumn<bool>("wasRaster");
        QTest::addColumn<bool>("raster");
        QTest::newRow("large text stays text") << 0.8 << true << false;
        QTest::newRow("0.6, was text") << 0.6 << false << false;
        QTest::newRow("0.6, was raster") << 0.6 << true << true;
        QTest::newRow("small text is rastered") << 0.4 << false << true;
    }
    void textSwitchesPaintersWithHysteresis()
    {
        QFETCH(double, scale);
        QFETCH(bool, wasRaster);
        QFETCH(bool, raster);
        Board board;
        QVERIFY(board.ok);
        auto *text = new RasterItem(KindItem::Text, QSize(200, 100));
        text->setScale(scale);
        board.add(text);
        board.look(1.0, QPointF(50, 25));
        // Sets the earlier state by hand, so the row doesn't depend on which frames were drawn
        // before.
        board.viewport->textRastered.insert(text, wasRaster);
        const FrameContext &frame = board.draw();
        QCOMPARE(board.viewport->textRastered.value(text), raster);
        // Text painted as text has no entry in the frame's list; an entry appears only once it is
        // drawn from a raster.
        QCOMPARE(frame.entries.size(), raster ? 1 : 0);
        QCOMPARE(board.viewport->itemTextures.contains(text), raster);
        if (raster) {
            // Quarter steps: 0.6 and 0.4 both raster at 0.5 (key 2).
            QCOMPARE(text->scales, QList<double>{0.5});
            // The key is the scale in quarters: 0.6 * 4 = 2.4 and 0.4 * 4 = 1.6 both round to 2.
            QCOMPARE(board.textureLevel(text), 2);
            QCOMPARE(board.viewport->frameGeometry().commands.front().premultiplied, true);
        }
    }

    void vectorRastersFollowScaleAndContent()
    {
        Board board;
        QVERIFY(board.ok);
        auto *stroke = new RasterItem(KindItem::Stroke, QSize(100, 100));
        stroke->setOpacity(0.5);
        board.add(stroke);
        board.look(1.0, QPointF(50, 50));
        const FrameContext &first = board.draw();
        QCOMPARE(first.vectorRastersUploaded, 1);
        // Scale 1.0 is four quarter steps, so the key is 4.
        QCOMPARE(board.textureLevel(stroke), 4);
        QCOMPARE(first.itemSlots.size(), 1);
        QCOMPARE(first.itemSlots[0].colorMod, QVector4D(0.5f, 0.5f, 0.5f, 0.5f)); // premultiplied

        // 1.1 * 4 = 4.4 rounds to 4, the key already in use, so no new raster is made.
        board.look(1.1, QPointF(50, 50)); // rounds to the same quarter step
        QCOMPARE(board.draw().vectorRastersUploaded, 0);
        stroke->serial = 2;                // new content
        QCOMPARE(board.draw().vectorRastersUploaded, 1);
        board.look(100, QPointF(50, 50));  // clamped at 16
        board.draw();
        // The clamp bounds the image size: the 100 px stroke is rastered at 1600 px, not at 10000.
        QCOMPARE(stroke->scales.last(), 16.0);

        stroke->blank = true; // renders nothing: no texture, not drawn
        // The serial must change along with blank. With the old serial the existing texture would
        // still count as current and the item would not be asked to render again.
        stroke->serial = 3;
        board.draw();
        QVERIFY(!board.viewport->itemTextures.contains(stroke));
        QVERIFY(board.viewport->frameGeometry().commands.empty());
    }

    void grid_data()
    {
        QTest::addColumn<int>("spacing");
        QTest::addColumn<double>("lod");
        QTest::addColumn<QColor>("background");
        QTest::addColumn<QColor>("dotColor");
        QTest::addColumn<bool>("drawn");
        QTest::addColumn<QVector4D>("colour");
        // A default QColor is invalid, which stands for automatic dots here: white on a dark
        // background, black on a light one.
        const QColor automatic;
        QTest::newRow("5.12 px apart: none") << 64 << 0.08 << QColor(19, 19, 19) << automatic << false << QVector4D();
        QTest::newRow("9.6 px apart: full, white on dark")
            << 64 << 0.15 << QColor(19, 19, 19) << automatic << true << QVector4D(1, 1, 1, 0.24f);
        // 7.36 lies midway between 5.12, where nothing is drawn, and 9.6, where the dots are at
        // full strength, so the expected alpha is half of 0.24.
        QTest::newRow("7.36 px apart: half faded")
            << 64 << 0.115 << QColor(19, 19, 19) << automatic << true << QVector4D(1, 1, 1, 0.12f);
        QTest::newRow("black on white") << 64 << 1.0 << QColor(Qt::white) << automatic << true
                                        << QVector4D(0, 0, 0, 0.24f);
        // A colour chosen by the user keeps its own alpha of 1 and is not reduced to the automatic
        // 0.24.
        QTest::newRow("own colour") << 64 << 1.0 << QColor(Qt::white) << QColor(255, 0, 0, 255) << true
                                    << QVector4D(1, 0, 0, 1);
    }
    void grid()
    {
        QFETCH(int, spacing);
        QFETCH(double, lod);
        QFETCH(QColor, background);
        QFETCH(QColor, dotColor);
        QFETCH(bool, drawn);
        QFETCH(QVector4D, colour);
        Board board;
        QVERIFY(board.ok);
        board.canvas.canvasColor = background;
        board.canvas.gridSettings.visible = true;
        board.canvas.gridSettings.spacing = spacing;
        board.canvas.gridSettings.dotColor = dotColor;
        board.look(lod);
        const FrameContext &frame = board.draw();
        const auto &commands = board.viewport->frameGeometry().commands;
        if (!drawn) {
            QCOMPARE(frame.gridDots, 0);
            QVERIFY(commands.empty());
            return;
        }
        // The visible scene rectangle is 400 x 300 pixels wide: every dot of it.
        const double step = spacing * lod;
        // The bounds allow for where the dots fall at the edges. At 9.6 px apart, between 41 * 31
        // = 1271 and 44 * 34 = 1496 dots are accepted.
        QVERIFY(frame.gridDots >= int(400 / step) * int(300 / step));
        QVERIFY(frame.gridDots <= int(400 / step + 3) * int(300 / step + 3));
        QCOMPARE(int(commands.size()), 1);
        QVERIFY(commands[0].grid);
        QCOMPARE(commands[0].uniformSlot, 9);
        QVERIFY(qAbs(frame.gridColor.x() - colour.x()) < 1e-3 && qAbs(frame.gridColor.y() - colour.y()) < 1e-3
                && qAbs(frame.gridColor.z() - colour.z()) < 1e-3);
        QVERIFY2(qAbs(frame.gridColor.w() - colour.w()) < 2e-3, qPrintable(QString::number(frame.gridColor.w())));
    }

    void gridIsCappedAt200000Dots()
    {
        // 2600 x 2600 pixels with dots 5.2 px apart: about 250,000 dots.
        Board board(QSize(2600, 2600));
        QVERIFY(board.ok);
        board.canvas.gridSettings.visible = true;
        board.canvas.gridSettings.spacing = 52;
        board.look(0.1);
        const FrameContext &over = board.draw();
        // A fade above zero shows that the dots are wide enough apart to be visible, so it is the
        // cap that removes them. Above the cap the whole grid is left out, not drawn in part.
        QVERIFY(over.gridFade > 0);
        QCOMPARE(over.gridDots, 0);
        QVERIFY(board.viewport->frameGeometry().commands.empty());

        board.look(0.125); // 6.5 px apart: about 160,000 dots
        const FrameContext &under = board.draw();
        QVERIFY(under.gridDots > 0);
        QVERIFY(under.gridDots <= RhiViewport::kMaxGridDots);
    }

    // The clear colour and the gradient are separate results: with a gradient the frame is still
    // cleared to the canvas colour, and transparency both clears to alpha 0 and suppresses the
    // gradient.
    void backgroundClearAndGradient_data()
    {
        QTest::addColumn<bool>("gradient");
        QTest::addColumn<bool>("transparent");
        QTest::addColumn<bool>("gradientDrawn");
        QTest::addColumn<QColor>("clear");
        QTest::newRow("flat") << false << false << false << QColor(30, 40, 50);
        QTest::newRow("gradient") << true << false << true << QColor(30, 40, 50);
        QTest::newRow("transparent") << false << true << false << QColor(0, 0, 0, 0);
        QTest::newRow("transparent wins over gradient") << true << true << false << QColor(0, 0, 0, 0);
    }
    void backgroundClearAndGradient()
    {
        QFETCH(bool, gradient);
        QFETCH(bool, transparent);
        QFETCH(bool, gradientDrawn);
        QFETCH(QColor, clear);
        Board board;
        QVERIFY(board.ok);
        board.canvas.canvasColor = QColor(30, 40, 50);
        board.canvas.gradientBackground = gradient;
        board.canvas.transparentBackground = transparent;
        const FrameContext &frame = board.draw();
        QCOMPARE(frame.gradientDrawn, gradientDrawn);
        QCOMPARE(frame.clearColor, clear);
        // The board has no items and no grid, so vertices here can only come from the gradient.
        const std::vector<float> &vertices = board.viewport->frameGeometry().vertices;
        if (gradientDrawn) {
            // The first quad covers the widget, uv (0, 0) at the top-left.
            QCOMPARE(int(vertices.size()), 24);
            QCOMPARE(vertices[0], 0.0f);
            QCOMPARE(vertices[1], 0.0f);
            // A vertex is four floats, x, y, u and v, and six vertices make 24. Index 20 starts
            // the last one, the bottom-right corner of the 400 x 300 view.
            QCOMPARE(vertices[20], 400.0f);
            QCOMPARE(vertices[21], 300.0f);
            QCOMPARE(vertices[22], 1.0f);
            QCOMPARE(vertices[23], 1.0f);
        } else {
            QVERIFY(vertices.empty());
        }
    }

    void groupPanelsComeBeforeTheItems()
    {
        Board board;
        QVERIFY(board.ok);
        auto *group = new GroupItem(&board.canvas);
        board.canvas.addGroupItem(group);
        group->setExtent(QRectF(0, 0, 200, 100));
        group->setHoveredEdge(3);
        board.look(0.5, QPointF(100, 50));
        const FrameContext &frame = board.draw();
        QCOMPARE(frame.groups, QList<GroupItem *>{group});
        const auto &commands = board.viewport->frameGeometry().commands;
        QCOMPARE(int(commands.size()), 1);
        QVERIFY(commands[0].group);
        QCOMPARE(commands[0].uniformSlot, 0);
        QCOMPARE(frame.groupSlots.size(), 1);
        const FrameContext::GroupSlot &slot = frame.groupSlots[0];
        // The first two values are the panel's size on screen, not its position: 200 x 100 scene
        // units at zoom 0.5 are 100 x 50 px.
        QCOMPARE(slot.rect, QVector4D(100, 50, float(group->cornerRadius / 0.5), 0));
        // x carries the hovered edge's number and z tells whether the group is selected; z turns
        // to 1 once setSelected is called below.
        QCOMPARE(slot.highlight.x(), 3.0f);
        QCOMPARE(slot.highlight.z(), 0.0f);

        group->setSelected(true);
        const FrameContext &selected = board.draw();
        QCOMPARE(selected.groupSlots[0].borderColor, QVector4D(0, 120 / 255.0f, 215 / 255.0f, 1));
        QCOMPARE(selected.groupSlots[0].highlight.z(), 1.0f);
    }

    void readyFrameWaitsUntilNothingIsPending()
    {
        Board board;
        QVERIFY(board.ok);
        for (int i = 0; i < 3; ++i)
            board.add(new MovableImageItem(solidImage(100, 100)), QPointF(i * 110, 0));
        board.look(1.0, QPointF(150, 50));
        QSignalSpy ready(board.viewport.get(), &RhiViewport::firstReadyFrameRendered);
        board.viewport->readyFrameRequested = true;
        // Three textures against a limit of two per frame leave one pending, so the signal must
        // hold back although two images are already drawn.
        QVERIFY(board.draw().deferred);
        QCOMPARE(ready.count(), 0);
        QVERIFY(!board.draw().deferred);
        QCOMPARE(ready.count(), 1);
        // The request is used up by the signal, so later frames stay silent until it is set again.
        QVERIFY(!board.viewport->readyFrameRequested);
        board.draw();
        QCOMPARE(ready.count(), 1);
    }

    void slowFrameIsLoggedOnlyWithUploads()
    {
        Board board;
        QVERIFY(board.ok);
        board.look(1.0, QPointF(50, 50));
        qint64 now = 0;
        // Time moves only when the clock is read, so the span between two neighbouring readings is
        // exactly 25 ms. This makes the logged duration independent of the machine.
        board.viewport->setFrameClock([&now] { return now += 25'000'000; }); // 25 ms per reading
        board.draw(); // the first frame sets the GPU objects up (and logs the backend)
        board.add(new MovableImageItem(solidImage(100, 100)));
        capturedPerfLines.clear();
        previousHandler = qInstallMessageHandler(capturePerf);
        board.draw(); // uploads the texture
        const QStringList withUpload = capturedPerfLines;
        capturedPerfLines.clear();
        // The clock makes this frame just as slow as the one before. Only the missing upload keeps
        // it out of the log.
        board.draw(); // nothing to upload
        const QStringList without = capturedPerfLines;
        // The earlier handler is put back before any comparison, because a failing one returns at
        // once and would leave the capture installed for the rest of the run.
        qInstallMessageHandler(previousHandler);

        QCOMPARE(withUpload.size(), 1);
        QVERIFY2(withUpload[0].startsWith(QStringLiteral("slow frame (no zoom change) @ 1.0000: body 25.00 ms")),
                 qPrintable(withUpload[0]));
        QVERIFY2(withUpload[0].contains(QStringLiteral("tex+1")), qPrintable(withUpload[0]));
        QVERIFY2(without.isEmpty(), qPrintable(without.join('\n')));
    }
};

CORVANA_TEST_MAIN(TestFrame)
#include "tst_frame.moc"
