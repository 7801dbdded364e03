#include "TestMain.h"

#include "render/PagePreparer.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>

#include <memory>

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
        QCOMPARE(preparer->readyCount(), 1);

        // The wish is the same: the taken pages are made again, no more.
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
};

CORVANA_TEST_MAIN(TestPagePreparer)
#include "tst_pagepreparer_gl.moc"
