// Pixels of the board's frame on real OpenGL (the Xvfb of the test run): images of
// known colours at known places, turned, scaled, flipped and faded, read back at the
// device pixels where they must land.

#include "TestMain.h"

#include "BoardItemKinds.h"
#include "GlDriverPin.h"
#include "items/MovableImageItem.h"
#include "render/RhiViewport.h"

#include <QElapsedTimer>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QPainter>

namespace {

const QColor kClear(19, 19, 19); // the clear colour without a canvas

// Four quadrants: red top-left, blue top-right, green bottom-left, yellow
// bottom-right, all with alpha `alpha`, in `format`.
QImage quadrants(QSize size, int alpha, QImage::Format format)
{
    QImage image(size, format);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    const int w = size.width() / 2, h = size.height() / 2;
    painter.fillRect(0, 0, w, h, QColor(255, 0, 0, alpha));
    painter.fillRect(w, 0, size.width() - w, h, QColor(0, 0, 255, alpha));
    painter.fillRect(0, h, w, size.height() - h, QColor(0, 255, 0, alpha));
    painter.fillRect(w, h, size.width() - w, size.height() - h, QColor(255, 255, 0, alpha));
    return image;
}

// A stroke-like item whose raster is the quadrant picture, premultiplied.
class QuadrantRaster : public KindItem
{
public:
    QuadrantRaster(QSize size, int alpha)
        : KindItem(KindItem::Stroke, size)
        , alpha(alpha)
    {
    }
    QImage renderToImage(double scale) override
    {
        return quadrants((QSizeF(fullSize) * scale).toSize(), alpha, QImage::Format_RGBA8888_Premultiplied);
    }
    int contentSerial() const override { return 1; }
    const int alpha;
};

// `colour` at alpha `alpha` over the clear colour.
QColor over(QColor colour, double alpha)
{
    const auto mix = [alpha](int a, int b) { return int(std::lround(a * alpha + b * (1 - alpha))); };
    return QColor(mix(colour.red(), kClear.red()), mix(colour.green(), kClear.green()),
                  mix(colour.blue(), kClear.blue()));
}

bool near(QColor a, QColor b, int tolerance = 4)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

QString describe(QColor c)
{
    return QStringLiteral("(%1, %2, %3)").arg(c.red()).arg(c.green()).arg(c.blue());
}

// Frames until one leaves nothing for later (at most 10); the last one drawn.
QImage settledFrame(RhiViewport &viewport)
{
    QImage frame;
    for (int i = 0; i < 10; ++i) {
        frame = viewport.renderDetachedFrame();
        if (!viewport.lastFrame().deferred && !viewport.atlasDirty)
            break;
    }
    return frame;
}

// Shows `view` (off screen) as a bare 400 x 300 viewport: no frame, no scroll bars.
void showBareView(QGraphicsView &view)
{
    view.setFrameShape(QFrame::NoFrame);
    view.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view.setAttribute(Qt::WA_DontShowOnScreen);
    view.resize(400, 300);
    view.show();
}

enum Path { Texture, Atlas, Raster };

const QColor red(255, 0, 0), blue(0, 0, 255), green(0, 255, 0), yellow(255, 255, 0);

} // namespace

class TestFrameGl : public QObject
{
    Q_OBJECT
private slots:
    void cleanupTestCase()
    {
        // The driver's own allocations must stay attributable to it for the leak check.
        corvana::test::pinLoadedGlDrivers();
    }

    void itemsLandWhereTheBoardPutsThem_data()
    {
        QTest::addColumn<int>("path");
        QTest::addColumn<int>("alpha");
        QTest::addColumn<int>("format");
        QTest::addColumn<QPointF>("pos");
        QTest::addColumn<double>("rotation");
        QTest::addColumn<double>("scale");
        QTest::addColumn<bool>("flipH");
        QTest::addColumn<bool>("flipV");
        QTest::addColumn<double>("opacity");
        QTest::addColumn<QList<QPoint>>("probes");
        QTest::addColumn<QList<QColor>>("colours");

        // A 100 x 60 picture at (50, 50): quadrant centres at x 75 / 125, y 65 / 95.
        const QList<QPoint> at50 = {{75, 65}, {125, 65}, {75, 95}, {125, 95}};
        const int rgba = int(QImage::Format_RGBA8888);
        const int premultiplied = int(QImage::Format_ARGB32_Premultiplied);
        const QPointF p(50, 50);
        QTest::newRow("texture") << int(Texture) << 255 << rgba << p << 0.0 << 1.0 << false << false << 1.0 << at50
                                 << QList<QColor>{red, blue, green, yellow};
        QTest::newRow("atlas") << int(Atlas) << 255 << rgba << p << 0.0 << 1.0 << false << false << 1.0 << at50
                               << QList<QColor>{red, blue, green, yellow};
        QTest::newRow("flipped left-right") << int(Texture) << 255 << rgba << p << 0.0 << 1.0 << true << false << 1.0
                                            << at50 << QList<QColor>{blue, red, yellow, green};
        QTest::newRow("flipped upside down") << int(Texture) << 255 << rgba << p << 0.0 << 1.0 << false << true
                                             << 1.0 << at50 << QList<QColor>{green, yellow, red, blue};
        QTest::newRow("atlas, flipped both ways") << int(Atlas) << 255 << rgba << p << 0.0 << 1.0 << true << true
                                                  << 1.0 << at50 << QList<QColor>{yellow, green, blue, red};
        // Turned 90 degrees about its origin at (200, 50): item (x, y) lands on
        // (200 - y, 50 + x).
        const QList<QPoint> turned = {{185, 75}, {185, 125}, {155, 75}, {155, 125}};
        QTest::newRow("turned 90 degrees") << int(Texture) << 255 << rgba << QPointF(200, 50) << 90.0 << 1.0 << false
                                           << false << 1.0 << turned << QList<QColor>{red, blue, green, yellow};
        QTest::newRow("atlas, turned 90 degrees") << int(Atlas) << 255 << rgba << QPointF(200, 50) << 90.0 << 1.0
                                                  << false << false << 1.0 << turned
                                                  << QList<QColor>{red, blue, green, yellow};
        const QList<QPoint> doubled = {{100, 80}, {200, 80}, {100, 140}, {200, 140}};
        QTest::newRow("scaled twice") << int(Texture) << 255 << rgba << p << 0.0 << 2.0 << false << false << 1.0
                                      << doubled << QList<QColor>{red, blue, green, yellow};
        QTest::newRow("half opacity") << int(Atlas) << 255 << rgba << p << 0.0 << 1.0 << false << false << 0.5 << at50
                                      << QList<QColor>{over(red, 0.5), over(blue, 0.5), over(green, 0.5),
                                                       over(yellow, 0.5)};
        const double a = 128 / 255.0;
        const QList<QColor> translucent = {over(red, a), over(blue, a), over(green, a), over(yellow, a)};
        QTest::newRow("translucent, straight") << int(Texture) << 128 << rgba << p << 0.0 << 1.0 << false << false
                                               << 1.0 << at50 << translucent;
        QTest::newRow("translucent, premultiplied source") << int(Texture) << 128 << premultiplied << p << 0.0 << 1.0
                                                           << false << false << 1.0 << at50 << translucent;
        QTest::newRow("translucent vector raster") << int(Raster) << 128 << rgba << p << 0.0 << 1.0 << false << false
                                                   << 1.0 << at50 << translucent;
        QTest::newRow("vector raster at half opacity, flipped")
            << int(Raster) << 255 << rgba << p << 0.0 << 1.0 << true << false << 0.5 << at50
            << QList<QColor>{over(blue, 0.5), over(red, 0.5), over(yellow, 0.5), over(green, 0.5)};
    }
    void itemsLandWhereTheBoardPutsThem()
    {
        QFETCH(int, path);
        QFETCH(int, alpha);
        QFETCH(int, format);
        QFETCH(QPointF, pos);
        QFETCH(double, rotation);
        QFETCH(double, scale);
        QFETCH(bool, flipH);
        QFETCH(bool, flipV);
        QFETCH(double, opacity);
        QFETCH(QList<QPoint>, probes);
        QFETCH(QList<QColor>, colours);

        // A view whose scene maps one to one onto its 400 x 300 viewport.
        QGraphicsScene scene(0, 0, 400, 300);
        QGraphicsView view(&scene);
        showBareView(view);
        QCOMPARE(view.mapFromScene(QPointF(0, 0)), QPoint(0, 0));

        const QSize size(100, 60);
        MovableImageItem *item = path == Raster
            ? new QuadrantRaster(size, alpha)
            : new MovableImageItem(quadrants(size, alpha, QImage::Format(format)));
        item->setPos(pos);
        item->setRotation(rotation);
        item->setScale(scale);
        item->setFlippedH(flipH);
        item->setFlippedV(flipV);
        item->setOpacity(opacity);
        scene.addItem(item);

        RhiViewport viewport(&view);
        QVERIFY2(viewport.startDetached(RhiViewport::Api::OpenGL, QSize(400, 300)), "no OpenGL QRhi");
        if (path == Atlas) {
            viewport.itemAdded(item);
            viewport.markAtlasDirty();
        }
        const QImage frame = settledFrame(viewport);
        QCOMPARE(frame.size(), QSize(400, 300));
        QCOMPARE(viewport.lastFrame().entries.size(), 1);
        const auto kind = viewport.lastFrame().entries.first().kind;
        if (path == Raster)
            QCOMPARE(kind, FrameContext::DrawEntry::VectorRaster);
        else if (path == Atlas && opacity == 1.0)
            QCOMPARE(kind, FrameContext::DrawEntry::Atlas);
        else
            QCOMPARE(kind, FrameContext::DrawEntry::Texture);

        for (int i = 0; i < probes.size(); ++i) {
            const QColor seen = frame.pixelColor(probes[i]);
            QVERIFY2(near(seen, colours[i]), qPrintable(QStringLiteral("at (%1, %2): %3, expected %4")
                                                            .arg(probes[i].x())
                                                            .arg(probes[i].y())
                                                            .arg(describe(seen), describe(colours[i]))));
        }
        // Outside the item the clear colour stays.
        QVERIFY(near(frame.pixelColor(QPoint(395, 295)), kClear));
        viewport.stopDetached();
    }

    // Images still loading stand as grey placeholders; side by side in the stacking they
    // are drawn by one command, and an image stacked between two of them stays between.
    void placeholderRunsKeepTheStacking()
    {
        QGraphicsScene scene(0, 0, 400, 300);
        QGraphicsView view(&scene);
        showBareView(view);
        const auto placeholder = [&scene](QPointF pos) {
            auto *item = new MovableImageItem(QSize(100, 60), QImage::Format_Invalid);
            item->setPos(pos);
            scene.addItem(item);
            return item;
        };
        placeholder(QPointF(20, 20));
        placeholder(QPointF(140, 20));
        QImage blueImage(140, 60, QImage::Format_RGBA8888);
        blueImage.fill(blue);
        auto *image = new MovableImageItem(blueImage);
        image->setPos(60, 40);
        scene.addItem(image);
        placeholder(QPointF(150, 70));
        MovableImageItem *flipped = placeholder(QPointF(280, 20));
        flipped->setFlippedH(true);
        flipped->setRotation(10);

        RhiViewport viewport(&view);
        QVERIFY2(viewport.startDetached(RhiViewport::Api::OpenGL, QSize(400, 300)), "no OpenGL QRhi");
        const QImage frame = settledFrame(viewport);
        QCOMPARE(frame.size(), QSize(400, 300));

        int placeholderCommands = 0;
        QList<int> vertexCounts;
        for (const DrawCommand &command : viewport.frameGeometry().commands) {
            if (command.uniformSlot == 5) {
                ++placeholderCommands;
                vertexCounts << command.vertexCount;
            }
        }
        QCOMPARE(placeholderCommands, 2);
        QCOMPARE(vertexCounts, (QList<int>{12, 12}));

        const QColor grey(77, 77, 77);
        const struct
        {
            QPoint at;
            QColor colour;
        } probes[] = {
            {{30, 30}, grey},   // the first placeholder alone
            {{180, 30}, grey},  // the second
            {{100, 60}, blue},  // the image over the first
            {{190, 60}, blue},  // the image over the second
            {{170, 90}, grey},  // the third over the image
            {{65, 90}, blue},   // the image alone
            {{320, 50}, grey},  // the fourth, flipped and turned
            {{395, 295}, kClear},
        };
        for (const auto &probe : probes) {
            const QColor seen = frame.pixelColor(probe.at);
            QVERIFY2(near(seen, probe.colour), qPrintable(QStringLiteral("at (%1, %2): %3, expected %4")
                                                              .arg(probe.at.x())
                                                              .arg(probe.at.y())
                                                              .arg(describe(seen), describe(probe.colour))));
        }
        viewport.stopDetached();
    }

    // Pages made in the frame, or made blank ahead on worker threads (OpenGL contexts
    // sharing with the frame's) and only wrapped by the frame: the same pixels.
    void thumbnailsArrivingLaterGoIntoThePageThereIs_data()
    {
        QTest::addColumn<bool>("pagesOnWorkers");
        QTest::newRow("page made in the frame") << false;
        QTest::newRow("page made on a worker") << true;
    }
    void thumbnailsArrivingLaterGoIntoThePageThereIs()
    {
        QFETCH(bool, pagesOnWorkers);
        QGraphicsScene scene(0, 0, 400, 300);
        QGraphicsView view(&scene);
        showBareView(view);

        RhiViewport viewport(&view);
        QVERIFY2(viewport.startDetached(RhiViewport::Api::OpenGL, QSize(400, 300)), "no OpenGL QRhi");
        if (pagesOnWorkers)
            QVERIFY2(viewport.startPagePreparer(), "no worker contexts sharing with the QRhi's");
        auto addImage = [&](const QImage &image, QPointF pos) {
            auto *item = new MovableImageItem(image);
            item->setPos(pos);
            scene.addItem(item);
            viewport.itemAdded(item);
            viewport.markAtlasDirty();
        };
        // Frames until nothing is left for later; a page being made on a worker lets
        // the frames go on without it meanwhile.
        auto settle = [&viewport] {
            QImage frame;
            QElapsedTimer waited;
            waited.start();
            for (int i = 0; i < 10 || waited.elapsed() < 5000; ++i) {
                frame = viewport.renderDetachedFrame();
                if (!viewport.lastFrame().deferred && !viewport.atlasDirty)
                    break;
                if (i >= 10)
                    QTest::qWait(5);
            }
            return frame;
        };

        // The first image makes the page; the next two arrive a frame later, as a
        // loading board delivers them, and go up as sub-rectangles of that page.
        addImage(quadrants(QSize(100, 60), 255, QImage::Format_RGBA8888), QPointF(20, 20));
        settle();
        QCOMPARE(viewport.atlas.pages.size(), size_t(1));
        QCOMPARE(viewport.atlas.pages[0].nativeTexture != 0, pagesOnWorkers);
        QRhiTexture *page = viewport.atlas.pages[0].texture;
        QImage magenta(80, 50, QImage::Format_RGBA8888);
        magenta.fill(QColor(255, 0, 255));
        QImage cyanAndWhite(60, 90, QImage::Format_RGBA8888);
        cyanAndWhite.fill(Qt::white);
        QPainter(&cyanAndWhite).fillRect(0, 0, 60, 45, QColor(0, 255, 255));
        addImage(magenta, QPointF(200, 20));
        addImage(cyanAndWhite, QPointF(300, 150));
        const QImage frame = settle();

        QCOMPARE(viewport.lastFrame().atlasPagesMade, 0);
        QCOMPARE(viewport.atlas.pages.size(), size_t(1));
        QCOMPARE(viewport.atlas.pages[0].texture, page);
        QCOMPARE(viewport.atlas.counters.pagesMade, 1);
        QCOMPARE(viewport.atlas.counters.placedIntoExistingPages, 2);
        QCOMPARE(viewport.lastFrame().entries.size(), 3);
        for (const FrameContext::DrawEntry &entry : viewport.lastFrame().entries)
            QCOMPARE(entry.kind, FrameContext::DrawEntry::Atlas);

        // Each image shows its own pixels, up to two pixels inside its edges, and the
        // first one is untouched by the uploads that came after it.
        const QList<QPair<QPoint, QColor>> probes{
            {{22, 22}, red},   {{117, 22}, blue},  {{22, 77}, green},   {{117, 77}, yellow},
            {{70, 50}, yellow},                                          // the first image's centre
            {{202, 22}, QColor(255, 0, 255)}, {{277, 67}, QColor(255, 0, 255)},
            {{302, 152}, QColor(0, 255, 255)}, {{357, 192}, QColor(0, 255, 255)},
            {{302, 197}, Qt::white}, {{357, 237}, Qt::white},
            {{395, 295}, kClear}, {{150, 150}, kClear},
        };
        for (const auto &[at, colour] : probes) {
            const QColor seen = frame.pixelColor(at);
            QVERIFY2(near(seen, colour), qPrintable(QStringLiteral("at (%1, %2): %3, expected %4")
                                                        .arg(at.x())
                                                        .arg(at.y())
                                                        .arg(describe(seen), describe(colour))));
        }
        viewport.stopDetached();
    }

    // An item's own texture is let go once no frame has drawn it for a while (its item
    // left the view, or is drawn from its atlas thumbnail now), and made again with the
    // same pixels when the item is shown close up again.
    void idleTexturesAreLetGoAndComeBack_data()
    {
        QTest::addColumn<bool>("viaAtlas");
        QTest::newRow("item left the view") << false;
        QTest::newRow("item fell back to its thumbnail") << true;
    }
    void idleTexturesAreLetGoAndComeBack()
    {
        QFETCH(bool, viaAtlas);
        QGraphicsScene scene(0, 0, 4000, 300);
        QGraphicsView view(&scene);
        showBareView(view);
        const QTransform close = QTransform::fromScale(2, 2);
        view.setTransform(close);
        view.centerOn(300, 200); // where the four quadrants meet

        // 600 x 400 (larger than its 512-pixel thumbnail), shown twice its size: its own
        // texture at level 0.
        auto *item = new MovableImageItem(quadrants(QSize(600, 400), 255, QImage::Format_RGBA8888));
        item->setPos(0, 0);
        scene.addItem(item);

        RhiViewport viewport(&view);
        qint64 now = 0;
        viewport.setFrameClock([&now] { return now; });
        QVERIFY2(viewport.startDetached(RhiViewport::Api::OpenGL, QSize(400, 300)), "no OpenGL QRhi");
        viewport.itemAdded(item);
        viewport.markAtlasDirty();
        auto settle = [&viewport, &now] {
            QImage frame;
            for (int i = 0; i < 10; ++i) {
                now += 16'000'000;
                frame = viewport.renderDetachedFrame();
                if (!viewport.lastFrame().deferred && !viewport.atlasDirty)
                    break;
            }
            return frame;
        };
        const QImage before = settle();
        QVERIFY(viewport.itemTextures.contains(item));
        QCOMPARE(viewport.itemTextures.value(item).level, 0);
        QCOMPARE(viewport.lastFrame().entries.first().kind, FrameContext::DrawEntry::Texture);

        // Away: out of view, or so small that the thumbnail serves.
        if (viaAtlas) {
            view.setTransform(QTransform::fromScale(0.25, 0.25));
            view.centerOn(300, 200);
        } else {
            view.centerOn(3500, 150);
        }
        settle();
        QVERIFY(viewport.itemTextures.contains(item)); // kept for a while
        now += RhiViewport::kIdleTextureNs;
        const QImage away = settle();
        QVERIFY(!viewport.itemTextures.contains(item));
        QCOMPARE(viewport.textureStats().itemTextureCount, 0);
        if (viaAtlas) {
            QCOMPARE(viewport.lastFrame().entries.first().kind, FrameContext::DrawEntry::Atlas);
            QVERIFY(near(away.pixelColor(view.mapFromScene(QPointF(150, 100))), red)); // still shown
        }

        // Back close up: the texture is made again and shows what it showed before.
        view.setTransform(close);
        view.centerOn(300, 200); // where the four quadrants meet
        const QImage after = settle();
        QVERIFY(viewport.itemTextures.contains(item));
        QCOMPARE(viewport.lastFrame().entries.first().kind, FrameContext::DrawEntry::Texture);
        QCOMPARE(after, before);
        QVERIFY(near(after.pixelColor(view.mapFromScene(QPointF(250, 150))), red));
        QVERIFY(near(after.pixelColor(view.mapFromScene(QPointF(350, 250))), yellow));
        viewport.stopDetached();
    }

    // Textures of items no longer drawn are let go at once, least recently drawn first,
    // when together they are over their byte budget (roaming a board of big images), and
    // come back with the same pixels.
    void undrawnTexturesOverTheBudgetGoFirstInFirstOut()
    {
        constexpr int kImages = 6; // five undrawn 16 MiB textures are over the 64 MiB budget
        constexpr int kSide = 2048;
        constexpr int kPitch = kSide + 1000;
        QGraphicsScene scene(0, 0, kImages * kPitch, kSide);
        QGraphicsView view(&scene);
        showBareView(view);
        std::vector<MovableImageItem *> items;
        for (int i = 0; i < kImages; ++i) {
            auto *item = new MovableImageItem(quadrants(QSize(kSide, kSide), 255, QImage::Format_RGBA8888));
            item->setPos(i * kPitch, 0);
            scene.addItem(item);
            items.push_back(item);
        }
        RhiViewport viewport(&view);
        qint64 now = 0;
        viewport.setFrameClock([&now] { return now; });
        QVERIFY2(viewport.startDetached(RhiViewport::Api::OpenGL, QSize(400, 300)), "no OpenGL QRhi");
        for (MovableImageItem *item : items)
            viewport.itemAdded(item);
        viewport.markAtlasDirty();
        auto showAt1To1 = [&](int i) {
            view.centerOn(i * kPitch + kSide / 2, kSide / 2); // where the quadrants meet
            QImage frame;
            for (int n = 0; n < 10; ++n) {
                now += 16'000'000;
                frame = viewport.renderDetachedFrame();
                if (!viewport.lastFrame().deferred && !viewport.atlasDirty)
                    break;
            }
            return frame;
        };
        const QImage first = showAt1To1(0);
        QCOMPARE(viewport.itemTextures.value(items[0]).level, 0);
        for (int i = 1; i < kImages; ++i) {
            showAt1To1(i);
            QVERIFY(viewport.itemTextures.contains(items[size_t(i)]));
        }
        // The first one went; the other undrawn ones fit the budget and stay for now.
        QVERIFY(!viewport.itemTextures.contains(items[0]));
        for (int i = 1; i < kImages; ++i)
            QVERIFY(viewport.itemTextures.contains(items[size_t(i)]));

        const QImage again = showAt1To1(0);
        QVERIFY(viewport.itemTextures.contains(items[0]));
        QCOMPARE(viewport.itemTextures.value(items[0]).level, 0);
        QCOMPARE(again, first);
        QVERIFY(!viewport.itemTextures.contains(items[1])); // now the least recent
        viewport.stopDetached();
    }
};

CORVANA_TEST_MAIN(TestFrameGl)
#include "tst_frame_gl.moc"
