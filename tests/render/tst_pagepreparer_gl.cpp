#include "GlDriverPin.h"
#include "TestMain.h"

#include "items/MovableImageItem.h"
#include "render/PagePreparer.h"
#include "render/TextureAtlas.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QOpenGLFunctions>

#include <memory>
#include <vector>

// Pages made ahead on worker threads follow the sides asked for: a ready page of a
// side the wish names stands for one page of that side, the others are let go first
// when fewer pages are wanted, and a page is taken as the smallest that is large enough.
class TestPagePreparer : public QObject
{
    Q_OBJECT

    QOffscreenSurface surface;
    QOpenGLContext context;

    // The side of the page taken for `side` (0: none ready); its texture is deleted, as
    // its taker must.
    int takeSide(PagePreparer &preparer, int side)
    {
        const PagePreparer::Page page = preparer.take(side);
        if (page.texture) {
            const GLuint name = page.texture;
            context.functions()->glDeleteTextures(1, &name);
        }
        return page.side;
    }

private slots:
    void initTestCase()
    {
        surface.create();
        QVERIFY(surface.isValid());
        QVERIFY(context.create());
        QVERIFY(context.makeCurrent(&surface));
    }

    void cleanupTestCase()
    {
        // The driver's own allocations must stay attributable to it for the leak check.
        corvana::test::pinLoadedGlDrivers();
    }

    void pagesFollowTheSidesAskedFor()
    {
        QAtomicInt made = 0;
        std::unique_ptr<PagePreparer> preparer =
            PagePreparer::create(&context, 2, [&made] { made.fetchAndAddOrdered(1); });
        if (!preparer)
            QSKIP("no threaded OpenGL with shared contexts here");

        preparer->want({2048, 1024, 1024});
        QTRY_COMPARE_WITH_TIMEOUT(preparer->readyCount(), 3, 20000);
        QVERIFY(!preparer->failed());
        QTRY_COMPARE(made.loadAcquire(), 3);
        // The smallest large enough; else the largest there is.
        QCOMPARE(takeSide(*preparer, 1500), 2048);
        QCOMPARE(takeSide(*preparer, 4096), 1024);
        // Two of the three left the ready pages; the worker may already have made one
        // again, in which case it has counted a new page.
        const int readyAfterTakes = preparer->readyCount();
        QVERIFY(readyAfterTakes >= 1);
        if (readyAfterTakes > 1)
            QTRY_VERIFY(made.loadAcquire() >= 3 + readyAfterTakes - 1);

        // The pages taken left the wish: asked for again, they are made again, no more.
        QCOMPARE(preparer->wantedPages(), std::vector<int>{1024});
        preparer->want({2048, 1024, 1024});
        QTRY_COMPARE_WITH_TIMEOUT(preparer->readyCount(), 3, 20000);
        QTRY_COMPARE(made.loadAcquire(), 5);

        // Fewer wanted: the page of the side still named stays, the others go, the
        // largest first.
        preparer->want({1024});
        QCOMPARE(preparer->readyCount(), 1);
        QCOMPARE(takeSide(*preparer, 4096), 1024);

        // A count of one side is the same as a list of it; nothing wanted lets every
        // ready page go.
        preparer->want(2, 1024);
        QTRY_COMPARE_WITH_TIMEOUT(preparer->readyCount(), 2, 20000);
        preparer->want(0, 0);
        QCOMPARE(preparer->readyCount(), 0);
        QCOMPARE(takeSide(*preparer, 1024), 0);
    }

    // A ready page stands for a wanted page of a smaller side: none of that side is made
    // while it waits, and no page is made only to be let go.
    void aLargerReadyPageStandsForASmallerOne()
    {
        QAtomicInt made = 0;
        std::unique_ptr<PagePreparer> preparer =
            PagePreparer::create(&context, 1, [&made] { made.fetchAndAddOrdered(1); });
        if (!preparer)
            QSKIP("no threaded OpenGL with shared contexts here");
        preparer->want({2048});
        QTRY_COMPARE_WITH_TIMEOUT(made.loadAcquire(), 1, 20000);
        // Smaller pages are needed now: the 2048 stands for the 1024 wanted, and only
        // the page of 256 is made (one worker makes one page at a time, in the order of
        // the wish, largest first).
        preparer->want({1024, 256});
        QTRY_VERIFY_WITH_TIMEOUT(made.loadAcquire() >= 2, 20000);
        QCOMPARE(preparer->readyCount(), 2);
        QCOMPARE(takeSide(*preparer, 1), 256);
        QCOMPARE(takeSide(*preparer, 1), 2048);
        QCOMPARE(made.loadAcquire(), 2);
        QVERIFY(!preparer->failed());
    }

    // A loading board's placeholders have pages wished for them ahead of their pixels,
    // and keep them while their images arrive, however long the whole load takes; only
    // once no image has arrived for a while are the ones left (decodes that failed)
    // forgotten. Each arriving image is taken out of the viewport and added again with
    // its pixels, as the canvas does.
    void placeholdersKeepTheirPagesWishedForWhileImagesArrive()
    {
        std::unique_ptr<PagePreparer> preparer = PagePreparer::create(&context, 1, {});
        if (!preparer)
            QSKIP("no threaded OpenGL with shared contexts here");
        qint64 nowNs = 0;
        TextureAtlas atlas;
        atlas.clock = [&nowNs] { return nowNs; };
        atlas.pagePreparer = preparer.get();
        atlas.deleteNativeTexture = [this](quint32 name) {
            const GLuint id = name;
            context.functions()->glDeleteTextures(1, &id);
        };
        const auto askForPages = [&atlas] { atlas.buildPending(nullptr, nullptr, nullptr, nullptr); };
        constexpr qint64 kSecond = 1'000'000'000;

        // Three placeholders of 512 x 512 (cells of 514 x 514: a page of 2048 holds them)
        // and ten small images still decoding (their cells fit a page of 1024).
        std::vector<std::unique_ptr<MovableImageItem>> large;
        for (int i = 0; i < 3; ++i) {
            large.push_back(std::make_unique<MovableImageItem>(QSize(512, 512), QImage::Format_Invalid));
            atlas.enqueue(large.back().get());
        }
        std::vector<std::unique_ptr<MovableImageItem>> small;
        for (int i = 0; i < 10; ++i) {
            small.push_back(std::make_unique<MovableImageItem>(QSize(40, 30), QImage::Format_Invalid));
            atlas.enqueue(small.back().get());
        }
        askForPages();
        QCOMPARE(preparer->wantedPages(), std::vector<int>{2048});

        // The small ones arrive one by one, 0.6 s apart, the last one 6 s after the
        // placeholders were remembered: the large ones are still wished for.
        QImage pixels(40, 30, QImage::Format_RGBA8888);
        pixels.fill(Qt::darkCyan);
        for (size_t i = 0; i < small.size(); ++i) {
            nowNs += 6 * kSecond / 10;
            MovableImageItem *item = small[i].get();
            atlas.dequeue(item);
            item->setSourceImage(pixels);
            atlas.enqueue(item);
            askForPages();
            QCOMPARE(preparer->wantedPages(), std::vector<int>{2048});
        }

        // No image for longer than the atlas waits: the large ones are taken for decodes
        // that failed; only the queued small ones want a page.
        nowNs += TextureAtlas::kExpectationNs + 1;
        askForPages();
        QCOMPARE(preparer->wantedPages(), std::vector<int>{1024});

        // The atlas lets go of the preparer before it goes.
        atlas.releaseResources();
        atlas.pagePreparer = nullptr;
    }

    // Tile textures: exactly the size asked for, with the full mip chain; one taken is
    // not made again; ones no longer wanted are let go.
    void tileTexturesHaveTheSizeAndLevelsAskedFor()
    {
        QAtomicInt made = 0;
        std::unique_ptr<PagePreparer> preparer =
            PagePreparer::create(&context, 2, [&made] { made.fetchAndAddOrdered(1); });
        if (!preparer)
            QSKIP("no threaded OpenGL with shared contexts here");

        preparer->wantTiles({QSize(300, 200), QSize(64, 40)});
        QTRY_COMPARE_WITH_TIMEOUT(made.loadAcquire(), 2, 20000);
        QVERIFY(!preparer->failed());
        QCOMPARE(preparer->takeTile(QSize(301, 200)), 0u); // no other size stands in
        const quint32 name = preparer->takeTile(QSize(300, 200));
        QVERIFY(name != 0);

        auto *f = context.extraFunctions();
        f->glBindTexture(GL_TEXTURE_2D, name);
        GLint width = 0, height = 0, levels = 0;
        f->glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
        f->glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
        constexpr GLenum kImmutableLevels = 0x82DF; // GL_TEXTURE_IMMUTABLE_LEVELS
        f->glGetTexParameteriv(GL_TEXTURE_2D, kImmutableLevels, &levels);
        f->glBindTexture(GL_TEXTURE_2D, 0);
        const GLuint id = name;
        f->glDeleteTextures(1, &id);
        QCOMPARE(QSize(width, height), QSize(300, 200));
        QCOMPARE(levels, 9); // 300 down to 1

        // The one taken is not made again for the same wish.
        preparer->wantTiles({QSize(64, 40)});
        QTest::qWait(100);
        QCOMPARE(made.loadAcquire(), 2);
        QCOMPARE(preparer->takeTile(QSize(300, 200)), 0u);

        // No longer wanted: let go.
        preparer->wantTiles({});
        QCOMPARE(preparer->takeTile(QSize(64, 40)), 0u);
    }
};

CORVANA_TEST_MAIN(TestPagePreparer)
#include "tst_pagepreparer_gl.moc"
