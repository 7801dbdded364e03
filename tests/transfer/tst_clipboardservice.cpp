// The clipboard service within one process: held clones and their paste, what a copy
// publishes and when, the composed image, and the fragment paste when no clones are held.
// (Between processes: tst_clipboard_gl.)
#include "TestMain.h"

#include "AnimationFixtures.h"
#include "BoardFixtures.h"
#include "TestImages.h"
#include "canvas/ImageCanvas.h"
#include "items/AnimatedImageItem.h"
#include "items/GroupItem.h"
#include "items/MovableImageItem.h"
#include "project/CrvFragment.h"
#include "transfer/ClipboardService.h"
#include "transfer/DecodeBudget.h"

#include <QClipboard>
#include <QGraphicsScene>
#include <QMimeData>
#include <QSignalSpy>
#include <QThreadPool>

#include <sys/mman.h>

#include <memory>

using namespace corvana::test;

namespace {

// QMimeData looks formats up by QString, so the Latin-1 constant is converted once here for the
// whole file.
const QString kFragmentType = QString::fromLatin1(CrvFragment::kMimeType);

MovableImageItem *addImage(ImageCanvas &canvas, const QImage &pixels, QPointF pos, double z)
{
    auto *item = new MovableImageItem(pixels);
    item->setPos(pos);
    item->setZValue(z);
    canvas.addItem(item);
    return item;
}

// The data belongs to the clipboard and the pointer may become invalid when the contents change,
// so callers fetch it anew and copy out what they want to keep.
const QMimeData *clipboardData()
{
    return QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
}

// The copy is on the clipboard with its composed image.
bool fullyPublished()
{
    // Both formats are required, so a clipboard that holds the fragment without its image does not
    // end a QTRY_VERIFY wait. The null check covers a clipboard with no data at all.
    const QMimeData *mime = clipboardData();
    return mime && mime->hasFormat(kFragmentType) && mime->hasFormat(QStringLiteral("image/png"));
}

// Unites the scene boxes of the pasted top-level items and groups; a group's members count only
// through the group's own box. Uniting with a null QRectF gives the other rectangle, so the empty
// start does not pull the origin into the result.
QRectF sceneBounds(const CrvFragment::Pasted &pasted)
{
    QRectF rect;
    for (MovableImageItem *item : pasted.items)
        rect |= item->sceneBoundingRect();
    for (GroupItem *group : pasted.groups)
        rect |= group->sceneBoundingRect();
    return rect;
}

} // namespace

// Each test gets a new canvas but shares one service and one clipboard with the tests before it.
// init() therefore empties the clipboard, and cleanup() lets background work end and drops the
// clones before the canvas goes.
class TestClipboardService : public QObject
{
    Q_OBJECT

    std::unique_ptr<ImageCanvas> canvas;
    // Borrowed from instance() and not deleted here. Its generation carries over from test to
    // test, so the tests compare it with an earlier reading, not with a fixed number.
    ClipboardService *service = nullptr;

    // Pool tasks finish first, then the event loop delivers what they queued for this thread. The
    // second pass handles events posted by the handlers of the first.
    void waitForTasks()
    {
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

private slots:
    void init()
    {
        canvas = std::make_unique<ImageCanvas>();
        service = ClipboardService::instance();
        // Without this, a fragment and image left by the previous test would satisfy
        // fullyPublished() before the new copy has published anything.
        QGuiApplication::clipboard()->clear();
    }

    void cleanup()
    {
        // The order matters: tasks still running may publish or use copied data, so they end
        // before the clones and the canvas are taken away.
        waitForTasks();
        service->clearClones();
        canvas.reset();
    }

    void heldClonesPasteAroundThePointWithTheCopiedZ()
    {
        MovableImageItem *a = addImage(*canvas, patternImage(QSize(40, 30), 1), QPointF(0, 0), 3);
        MovableImageItem *b = addImage(*canvas, patternImage(QSize(20, 60), 2), QPointF(100, 40), 7);
        auto *group = new GroupItem(canvas.get());
        canvas->scene->addItem(group);
        MovableImageItem *member = addImage(*canvas, patternImage(QSize(30, 30), 3), QPointF(), 1);
        member->setParentItem(group);
        group->setPos(-80, 20);
        group->setRotation(20);
        group->setScale(1.25);
        group->relayoutNow();
        // Measured before the copy, as the size that each paste must reproduce. The turned and
        // scaled group makes this box differ from a plain sum of image sizes.
        const QRectF copied = a->sceneBoundingRect() | b->sceneBoundingRect() | group->sceneBoundingRect();

        service->copy({group}, {a, b}, {});
        QVERIFY(service->hasHeldClones());
        ImageCanvas other;
        // The second round shows that a paste does not use the clones up, and that pasting again
        // at the same point lands in the same place with no added shift.
        for (int round = 0; round < 2; ++round) {
            const CrvFragment::Pasted pasted = service->pasteClones(&other, QPointF(500, -300));
            QCOMPARE(pasted.items.size(), size_t(2));
            QCOMPARE(pasted.groups.size(), size_t(1));
            const QPointF centre = sceneBounds(pasted).center();
            // The target is (500, -300), hence the plus sign for y. The small tolerance absorbs
            // rounding from the group's rotation and scale.
            QVERIFY2(qAbs(centre.x() - 500) < 1e-6 && qAbs(centre.y() + 300) < 1e-6, qPrintable(QString("%1,%2").arg(centre.x()).arg(centre.y())));
            QCOMPARE(sceneBounds(pasted).size(), copied.size());
            QCOMPARE(pasted.items[0]->zValue(), 3.0);
            QCOMPARE(pasted.items[1]->zValue(), 7.0);
            QCOMPARE(pasted.groups[0]->rotation(), 20.0);
            QCOMPARE(pasted.groups[0]->scale(), 1.25);
            QCOMPARE(pasted.groups[0]->memberImageItems().size(), size_t(1));
            QVERIFY(pasted.items[0]->uuid != a->uuid);
            QCOMPARE(pasted.items[0]->pixels, a->pixels);
            QCOMPARE(pasted.items[0]->scene(), other.scene);
        }
        // items() lists children too: each round adds two images, one group and its one member, so
        // two rounds give 8.
        QCOMPARE(other.scene->items().size(), qsizetype(2 * (2 + 1 + 1)));
    }

    void copyOfNothingDropsClonesAndLeavesTheClipboard()
    {
        MovableImageItem *a = addImage(*canvas, patternImage(QSize(40, 30), 1), QPointF(), 1);
        service->copy({}, {a}, {});
        QTRY_VERIFY(fullyPublished());
        QVERIFY(service->hasHeldClones());
        const qint64 before = service->generation;
        const QByteArray fragment = clipboardData()->data(kFragmentType);
        service->copy({}, {}, {});
        QVERIFY(!service->hasHeldClones());
        // An empty copy still counts as a copy: the generation moves on by one although nothing is
        // published.
        QCOMPARE(service->generation, before + 1);
        // Gives a late publication the chance to happen, so that the comparison below would notice
        // it.
        waitForTasks();
        QCOMPARE(clipboardData()->data(kFragmentType), fragment);
    }

    void copyPublishesFragmentAndImageAndKeepsItsClones()
    {
        MovableImageItem *a = addImage(*canvas, patternImage(QSize(40, 30), 1), QPointF(10, 20), 1);
        service->copy({}, {a}, {});
        QTRY_VERIFY(fullyPublished());
        const std::optional<CrvFragment::Fragment> fragment = CrvFragment::decode(clipboardData()->data(kFragmentType));
        QVERIFY(fragment);
        QCOMPARE(fragment->instance, service->instanceId);
        QCOMPARE(fragment->generation, service->generation);
        // The 40 x 30 image stands at (10, 20), so the centre is (30, 35).
        QCOMPARE(fragment->center, a->sceneBoundingRect().center());
        // Our own publications do not count as another program's change.
        QVERIFY(service->hasHeldClones());
        // A single opaque image at a whole-pixel place: the composition is its pixels.
        const QImage composed = QImage::fromData(clipboardData()->data(QStringLiteral("image/png")));
        // QImage equality also compares formats, and a decoded PNG may come in another one, so the
        // composition is converted first.
        QCOMPARE(composed.convertToFormat(QImage::Format_RGBA8888), a->pixels);
    }

    // An animation reaches other programs as the frame it shows when it is copied: a
    // paused one on its second frame, a playing one on the frame it had reached. The
    // frame is noted as the copy returns, before the event loop can step the animation
    // (on a busy machine it may well step before the composed image is published).
    void anAnimationIsComposedFromItsFrame_data()
    {
        QTest::addColumn<bool>("playing");
        QTest::newRow("paused on its second frame") << false;
        QTest::newRow("playing") << true;
    }
    void anAnimationIsComposedFromItsFrame()
    {
        QFETCH(bool, playing);
        auto *animation = new AnimatedImageItem(solidColourGifFrames(QSize(20, 10), {Qt::green, Qt::blue}));
        animation->setPos(10, 20);
        canvas->addItem(animation);
        if (!playing) {
            animation->pause();
            // Frames count from 0, so index 1 is the blue one. Pausing first keeps the animation
            // from stepping on from it.
            animation->setCurrentFrame(1);
        }
        QCOMPARE(animation->isPlaying(), playing);
        service->copy({}, {animation}, {});
        // Each frame is one solid colour, so a single pixel tells which frame is showing.
        const QColor shown = animation->displayImage().pixelColor(5, 5);
        if (!playing)
            QCOMPARE(shown, QColor(Qt::blue));
        QTRY_VERIFY(fullyPublished());
        const QImage composed = QImage::fromData(clipboardData()->data(QStringLiteral("image/png")));
        QCOMPARE(composed.size(), QSize(20, 10));
        QCOMPARE(composed.pixelColor(5, 5), shown);
    }

    void ofTwoQuickCopiesOnlyTheSecondIsPublished()
    {
        MovableImageItem *a = addImage(*canvas, patternImage(QSize(40, 30), 1), QPointF(), 1);
        MovableImageItem *b = addImage(*canvas, patternImage(QSize(50, 20), 2), QPointF(300, 0), 2);
        QList<qint64> published;
        // Connected before the first copy so that every clipboard change is recorded. One copy may
        // change the clipboard more than once, so the list may hold several entries, but each must
        // carry the second copy's generation; -1 marks a change without a decodable fragment and
        // fails the check.
        QMetaObject::Connection watch = connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this, [&] {
            const QMimeData *mime = clipboardData();
            const auto fragment = mime ? CrvFragment::decode(mime->data(kFragmentType)) : std::nullopt;
            published.append(fragment ? fragment->generation : -1);
        });
        service->copy({}, {a}, {});
        service->copy({}, {b}, {});
        const qint64 second = service->generation;
        QTRY_VERIFY(fullyPublished());
        // Whatever remains of the first copy must run while the watch is still connected, or a
        // late publication would go unseen.
        waitForTasks();
        // The lambda refers to locals of this test, while the clipboard and the test object live
        // on after it.
        disconnect(watch);
        QVERIFY(!published.isEmpty());
        for (qint64 generation : published)
            QCOMPARE(generation, second);
        QCOMPARE(CrvFragment::decode(clipboardData()->data(kFragmentType))->center, b->sceneBoundingRect().center());
    }

    void anotherProgramsClipboardEndsTheHeldClones()
    {
        // Offscreen the platform cannot tell who owns the clipboard: every change the
        // service did not make counts as another program's.
        MovableImageItem *a = addImage(*canvas, patternImage(QSize(40, 30), 1), QPointF(), 1);
        service->copy({}, {a}, {});
        QTRY_VERIFY(fullyPublished());
        QVERIFY(service->hasHeldClones());
        QGuiApplication::clipboard()->setText(QStringLiteral("from elsewhere"));
        // Checked with no event loop turn after setText(), so the clones must already count as
        // ended when the call returns.
        QVERIFY(!service->hasHeldClones());
        // With the clones gone, paste falls back to the clipboard, which now holds text and no
        // fragment.
        QVERIFY(service->paste(canvas.get(), QPointF()).items.empty());
    }

    void withoutClonesTheFragmentIsPasted()
    {
        MovableImageItem *a = addImage(*canvas, patternImage(QSize(40, 30), 1), QPointF(-20, 5), 1);
        // Gives the image stored PNG bytes, so that the test can tell whether the fragment carries
        // those very bytes.
        a->setEncodedSource(losslessPattern(QSize(40, 30), 1).png, QStringLiteral("png"));
        service->copy({}, {a}, {});
        QTRY_VERIFY(fullyPublished());
        // Held clones would otherwise serve the paste, and the fragment would not be tested.
        service->clearClones();
        ImageCanvas other;
        const CrvFragment::Pasted pasted = service->paste(&other, QPointF(70, 80));
        QCOMPARE(pasted.items.size(), size_t(1));
        QCOMPARE(pasted.items[0]->sceneBoundingRect().center(), QPointF(70, 80));
        QCOMPARE(pasted.items[0]->encodedBytes, a->encodedBytes);
        QVERIFY(pasted.items[0]->uuid != a->uuid);
    }

    void aBadFragmentPastesNothing()
    {
        auto *mime = new QMimeData;
        mime->setData(kFragmentType, QByteArray("not a fragment"));
        // The clipboard takes ownership of the QMimeData.
        QGuiApplication::clipboard()->setMimeData(mime);
        // The whole scene is counted because an empty result alone would not reveal an item left
        // behind by a failed paste.
        const qsizetype before = canvas->scene->items().size();
        QVERIFY(service->paste(canvas.get(), QPointF()).items.empty());
        QCOMPARE(canvas->scene->items().size(), before);
        QVERIFY(service->canPaste()); // the format is there; it just does not decode
    }

    void tooLargeSelectionTravelsAsImageAndTellsTheUser()
    {
        // Stored bytes above the fragment cap, in memory that costs nothing until read.
        const size_t size = size_t(CrvFragment::kMaxFragmentBytes) + 1;
        void *mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        QVERIFY(mapped != MAP_FAILED);
        MovableImageItem *a = addImage(*canvas, patternImage(QSize(40, 30), 1), QPointF(), 1);
        // fromRawData() does not copy: every QByteArray sharing this data points into the mapping,
        // which must outlive them all.
        a->setEncodedSource(QByteArray::fromRawData(static_cast<const char *>(mapped), qsizetype(size)),
                            QStringLiteral("png"));
        a->setSelected(true);
        QSignalSpy toasts(canvas.get(), &ImageCanvas::undoToastRequested);
        // Goes through the canvas, not the service, because the notice is the canvas's own signal;
        // this is why the image is selected above.
        canvas->copySelected();
        QTRY_COMPARE(toasts.count(), 1);
        QCOMPARE(toasts.at(0).at(0).toString(),
                 QStringLiteral("Selection too large to copy as Corvana items — pasted as an image in other windows."));
        QVERIFY(clipboardData()->hasFormat(QStringLiteral("image/png")));
        QVERIFY(!clipboardData()->hasFormat(kFragmentType));
        // Everything that may still refer to the mapped bytes goes first: running tasks, then
        // clones, then the canvas with its image. Only then is the memory unmapped. cleanup()
        // later finds the canvas pointer empty, and resetting it again does nothing.
        waitForTasks();
        service->clearClones();
        canvas.reset();
        munmap(mapped, size);
    }

    void composedImageFitsTheDecodeBudgetAndLeavesColdImagesCold()
    {
        // 100 x 100 shown 30 times larger: 3000 x 3000 scene units, 36 MB at 1:1.
        DecodeBudget::setDefaultLimit(4 * 1024 * 1024);
        MovableImageItem *big = addImage(*canvas, solidImage(QSize(100, 100), QColor(40, 160, 90)), QPointF(), 1);
        big->setScale(30);
        // A cold image beside it.
        const EncodedPattern encoded = losslessPattern(QSize(1024, 768), 4);
        auto *cold = new MovableImageItem(encoded.pixels.size(), QImage::Format_RGB32);
        cold->setEncodedSource(encoded.png, QStringLiteral("png"));
        MipChain levels = buildMipChain(encoded.pixels);
        // The two largest levels are emptied to match the 2 passed to adoptColdMips(), the first
        // level still present. With sides halved per level, that one is 256 x 192.
        levels[0] = QImage();
        levels[1] = QImage();
        QVERIFY(cold->adoptColdMips(encoded.pixels.size(), QImage::Format_RGB32, std::move(levels), 2));
        cold->setPos(3000, 0);
        canvas->addItem(cold);

        QRectF rect;
        const std::vector<ComposeSource> sources = ClipboardService::collectComposeSources({}, {big, cold}, &rect);
        QVERIFY(cold->cold);
        // The big image covers 100 x 30 = 3000 units each way and the cold one starts at its right
        // edge, so the width is 3000 + 1024 = 4024 and the taller image sets the height.
        QCOMPARE(rect, QRectF(0, 0, 4024, 3000));
        const ClipboardImageResult result = ClipboardService::composeSelectionImage(sources, rect);
        // The limit is shared by the process and a failing check returns at once, so it is reset
        // before the first check to keep 4 MiB from reaching later tests.
        DecodeBudget::setDefaultLimit(0);
        QVERIFY(!result.image.isNull());
        // Four bytes a pixel leave room for 1,048,576 pixels. The full 4024 x 3000 would be about
        // 12 million, so each side shrinks by roughly 3.4, to about 1186 x 884.
        QVERIFY(qint64(result.image.width()) * result.image.height() * 4 <= 4 * 1024 * 1024);
        QVERIFY(qAbs(double(result.image.width()) / result.image.height() - 4024.0 / 3000.0) < 0.01);
        // An eighth of the width is about 503 scene units, well inside the big image's 3000.
        const QPoint inBig(result.image.width() / 8, result.image.height() / 2);
        QCOMPARE(result.image.pixelColor(inBig), QColor(40, 160, 90));
        // Below the cold image there is nothing: transparent, so PNG bytes travel.
        QCOMPARE(result.image.pixelColor(result.image.width() - 2, result.image.height() - 2).alpha(), 0);
        QVERIFY(!result.png.isEmpty());
        // The check after collecting is repeated here because composing reads the sources as well,
        // and must not load the full pixels into the item either.
        QVERIFY(cold->cold);
    }
};

CORVANA_TEST_MAIN(TestClipboardService)
#include "tst_clipboardservice.moc"
