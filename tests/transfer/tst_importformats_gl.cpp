// PSD, OpenEXR, Radiance HDR and run-length TGA files as a user brings them onto the board
// and keeps them: chosen in the shown window's Import dialog (Ctrl+I), each becomes an
// image whose pixels equal the file's direct decode and whose encoded source is the file
// itself; the board saved with the default image format keeps those bytes, reopens with
// both loaders, goes cold after the idle delay (injected clock) and comes back, and
// recovers from its auto-backup snapshot with the same pixels. A file whose header
// announces more than the decode budget is refused with the "too large" hint. A large
// image shown one to one reaches the screen at full detail without any frame sending
// more than its share of texture rows.
#include "TestMain.h"

#include "BoardLoading.h"
#include "GlDriverPin.h"
#include "MenuInput.h"
#include "ModalDialogs.h"
#include "ProjectTestLoader.h"
#include "ScreenPixels.h"
#include "ShownMainWindow.h"
#include "StallMeter.h"
#include "TestImages.h"
#include "app/MainWindow.h"
#include "canvas/ImageCanvas.h"
#include "items/MovableImageItem.h"
#include "project/CrvCodec.h"
#include "project/CrvFormat.h"
#include "render/RhiViewport.h"
#include "render/SourceCache.h"
#include "render/TileSet.h"
#include "transfer/DecodeBudget.h"
#include "transfer/FileImport.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGraphicsScene>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QUndoStack>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

using namespace corvana::test;

namespace {

// Above the smallest resident floor the environment may set (128), so the images can go cold.
constexpr int kWidth = 200;
constexpr int kHeight = 150;

QString writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

std::map<QString, MovableImageItem *> imagesBySource(ImageCanvas &canvas)
{
    std::map<QString, MovableImageItem *> out;
    for (MovableImageItem *item : boardImages(canvas))
        out[QFileInfo(item->sourcePath).fileName()] = item;
    return out;
}

QString shownHint(const ImageCanvas &canvas)
{
    return canvas.hintLabel && canvas.hintLabel->isVisible() ? canvas.hintLabel->text() : QString();
}

const QStringList kNames = {"layers.psd", "light.exr", "sky.hdr", "paint.tga"};

// A checkerboard of single pixels: any level but the full-size one shows their blend.
const QColor kCheckerA(230, 40, 40);
const QColor kCheckerB(20, 60, 220);

QImage checkerImage(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    const QRgb a = kCheckerA.rgb(), b = kCheckerB.rgb();
    for (int y = 0; y < size.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x)
            line[x] = ((x + y) & 1) ? b : a;
    }
    return image;
}

// Pixels of the board's viewport in `area` (viewport coordinates) that are not the
// checkerboard's own pixel at the scene point they show (the image lies at the scene
// origin, shown one to one): the count, and the first one in `first`.
int checkerMismatches(ImageCanvas *canvas, const QRect &area, QString *first)
{
    QWidget *viewport = canvas->viewport();
    const QPoint global = viewport->mapToGlobal(area.topLeft());
    const QImage grab =
        viewport->screen()->grabWindow(0, global.x(), global.y(), area.width(), area.height()).toImage();
    int wrong = 0;
    for (int y = 0; y < area.height(); ++y) {
        for (int x = 0; x < area.width(); ++x) {
            const QPointF scene = canvas->mapToScene(area.topLeft() + QPoint(x, y));
            const int sx = qRound(scene.x()), sy = qRound(scene.y());
            const QColor wanted = ((sx + sy) & 1) ? kCheckerB : kCheckerA;
            const QColor seen = grab.pixelColor(x, y);
            if (nearColour(seen, wanted, 8))
                continue;
            if (wrong++ == 0)
                *first = QStringLiteral("at image pixel (%1, %2): %3").arg(sx).arg(sy).arg(describeColours(seen, wanted));
        }
    }
    return wrong;
}

} // namespace

class TestImportFormats : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> temp;
    std::map<QString, QByteArray> files;    // name -> bytes
    std::map<QString, QImage> decoded;      // name -> direct decode, RGBA8888
    qint64 fakeNow = 1000;

    void checkPixels(ImageCanvas &canvas, const char *stage)
    {
        auto images = imagesBySource(canvas);
        QCOMPARE(images.size(), size_t(kNames.size()));
        for (const QString &name : kNames) {
            MovableImageItem *item = images[name];
            QVERIFY2(item, qPrintable(name + " missing " + stage));
            QVERIFY2(item->sourceImage() == decoded[name], qPrintable(name + " differs " + stage));
            QCOMPARE(item->encodedBytes, files[name]);
        }
    }

private slots:
    void initTestCase()
    {
        // A floor of 128 px lets these 200 x 150 images go cold (and be loaded cold).
        qputenv("CORVANA_RESIDENT_MAX_DIM", "128");
        qputenv("CORVANA_SOURCE_CACHE", "1");
        temp = std::make_unique<QTemporaryDir>();
        const QSize size(kWidth, kHeight);
        files = {{"layers.psd", psdFile(size)}, {"light.exr", exrFile(size)}, {"sky.hdr", hdrFile(size)},
                 {"paint.tga", rleTgaFile(size)}};
        for (const auto &[name, bytes] : files) {
            const QString path = writeFile(temp->filePath(name), bytes);
            decoded[name] = decodeImageFile(path, isQtReaderFile(path)).convertToFormat(QImage::Format_RGBA8888);
            QVERIFY2(!decoded[name].isNull(), qPrintable(name));
            QCOMPARE(decoded[name].size(), QSize(kWidth, kHeight));
        }
        // The TGA is one Qt's own reader refuses.
        QVERIFY(QImage::fromData(files["paint.tga"], "TGA").isNull());
        QSettings().setValue("lastImportDir", temp->path());
    }

    void cleanup()
    {
        DecodeBudget::setDefaultLimit(0);
        dropPendingPollers();
    }

    void cleanupTestCase() { pinLoadedGlDrivers(); }

    void importedSavedReopenedColdAndRecovered()
    {
        MainWindow window;
        QVERIFY(showWithGpuBoard(window));
        ImageCanvas *canvas = window.canvas;
        QVERIFY(canvas->sourceCache && canvas->sourceCache->isEnabled());
        canvas->sourceCache->setClock([this] { return fakeNow; });

        // Ctrl+I, the four files named in the dialog.
        whenModal<QFileDialog>([](QFileDialog *dialog) {
            typeNameAndReturn(dialog, "\"layers.psd\" \"light.exr\" \"sky.hdr\" \"paint.tga\"");
        });
        QApplication::setActiveWindow(&window);
        canvas->setFocus();
        QTest::keyClick(canvas, Qt::Key_I, Qt::ControlModifier);
        QTRY_COMPARE(boardImages(*canvas).size(), size_t(4));
        QCOMPARE(canvas->undoStack->text(canvas->undoStack->index() - 1), QString("Import 4 image(s)"));
        checkPixels(*canvas, "after import");
        for (const auto &[name, item] : imagesBySource(*canvas))
            QCOMPARE(item->encodedFormat, QFileInfo(name).suffix());

        // Saved with the default image format: the rows hold the files themselves.
        const QString project = temp->filePath("board.crv");
        SaveError error;
        QVERIFY(CrvFormat::save(project, canvas, {}, &error));
        QList<QByteArray> rows = readRows(project, "images").values();
        QList<QByteArray> expectedRows;
        for (const auto &[name, bytes] : files)
            expectedRows.append(bytes);
        std::sort(rows.begin(), rows.end());
        std::sort(expectedRows.begin(), expectedRows.end());
        QCOMPARE(rows, expectedRows);

        // After the idle delay each image goes cold, then comes back with the same pixels.
        SourceCache *cache = canvas->sourceCache;
        canvas->scene->clearSelection();
        cache->trim();
        fakeNow += SourceCache::coldAfterMs();
        cache->trim();
        QTRY_COMPARE_WITH_TIMEOUT(cache->jobsInFlight, 0, 30000);
        cache->trim();
        for (MovableImageItem *item : boardImages(*canvas))
            QVERIFY2(item->cold, qPrintable(item->sourcePath));
        checkPixels(*canvas, "after going cold");

        // The auto-backup's snapshot, recovered.
        const QString backup = temp->filePath("backup.crv");
        QVERIFY(CrvFormat::writeSnapshot(backup, CrvFormat::captureSaveData(canvas), "formatsBackup"));

        // Reopened by both loaders (born cold under the floor, then made resident).
        for (Loader loader : {Loader::Progressive, Loader::Blocking}) {
            ImageCanvas reopened;
            QVERIFY(loadWith(loader, project, reopened));
            checkPixels(reopened, loader == Loader::Progressive ? "progressive load" : "blocking load");
        }
        ImageCanvas recovered;
        QVERIFY(loadWith(Loader::Progressive, backup, recovered));
        checkPixels(recovered, "backup recovery");
    }

    void codecKnowsTheFormatsBySignature()
    {
        for (const auto &[name, bytes] : files) {
            QCOMPARE(CrvCodec::probeSize(bytes, false), QSize(kWidth, kHeight));
            const CrvDecodedImage full = CrvCodec::decode(bytes, false);
            QVERIFY2(full.image == decoded[name], qPrintable(name));
            // Cold at 128 px keeps the levels from 100 x 75 down, as for any format.
            const CrvDecodedImage cold = CrvCodec::decodeCold(bytes, 128, false, false);
            QVERIFY2(cold.isCold(), qPrintable(name));
            QCOMPARE(cold.fullSize, QSize(kWidth, kHeight));
            QCOMPARE(cold.mips[size_t(cold.firstResidentLevel)].size(), QSize(100, 75));
        }
    }

    // A 4096 x 4096 checkerboard of single pixels comes in through the File menu's Import
    // and is shown one to one. Its level 0 (64 MB) is more than a frame may send: it goes
    // up a band of rows per frame while level 1 stays on the screen, so no frame sends
    // more than two frames' shares of rows (two whole textures, or one and a band; plus a
    // row), and in the end every pixel in view is the image's own: a coarser level shows
    // the blend of the two colours instead.
    void aLargeImageGoesUpInBandsAndEndsAtFullDetail()
    {
        const QSize size(4096, 4096);
        const QString path = writeFile(temp->filePath("checker.png"), encodeImage(checkerImage(size), "png"));

        MainWindow window;
        QVERIFY(showWithGpuBoard(window));
        ImageCanvas *canvas = window.canvas;
        RhiViewport *viewport = canvas->rhiViewport;
        QVERIFY(viewport);
        StallMeter stalls;
        qint64 mostBytes = 0;
        int framesWithBands = 0;
        connect(viewport, &RhiViewport::frameRendered, this, [&] {
            const FrameContext &frame = viewport->lastFrame();
            mostBytes = std::max(mostBytes, frame.bytesUploaded);
            framesWithBands += frame.bandBytesSent > 0 ? 1 : 0;
        });

        QMenu *fileMenu = openMenuBarMenu(window.menuBar(), "File");
        QVERIFY(fileMenu);
        whenModal<QFileDialog>([](QFileDialog *dialog) { typeNameAndReturn(dialog, "checker.png"); });
        QVERIFY(clickMenuRow(fileMenu, "Import..."));
        QTRY_COMPARE_WITH_TIMEOUT(boardImages(*canvas).size(), size_t(1), 60000);
        MovableImageItem *item = boardImages(*canvas).front();
        QCOMPARE(item->fullSize, size);

        // One to one, on whole pixels, around the image's middle; no selection outline
        // crosses it.
        canvas->scene->clearSelection();
        item->setPos(0, 0);
        resetBoardView(canvas, QPointF(size.width() / 2, size.height() / 2));
        const QPointF origin = canvas->viewportTransform().map(QPointF(0, 0));
        QCOMPARE(origin, QPointF(origin.toPoint()));
        viewport->update();

        auto fullDetailHeld = [&] {
            const auto held = viewport->itemTextures.constFind(item);
            return held != viewport->itemTextures.constEnd() && held->texture && held->level == 0
                && !held->incoming.texture && !viewport->lastFrame().deferred;
        };
        QTRY_VERIFY_WITH_TIMEOUT(fullDetailHeld(), 60000);
        disconnect(viewport, &RhiViewport::frameRendered, this, nullptr);
        stalls.report("large image coming in");

        const qint64 rowBytes = qint64(size.width()) * 4;
        QVERIFY2(mostBytes <= 2 * kBandBytesPerFrame + rowBytes,
                 qPrintable(QStringLiteral("a frame sent %1 bytes").arg(mostBytes)));
        // Level 0 needs four frames of bands.
        QVERIFY2(framesWithBands >= 4, qPrintable(QString::number(framesWithBands)));

        const QRect area(QPoint(0, 0), QSize(160, 120));
        const QRect centred = area.translated(canvas->viewport()->rect().center() - area.center());
        QString first;
        QTRY_VERIFY2_WITH_TIMEOUT(checkerMismatches(canvas, centred, &first) == 0, qPrintable(first), 5000);
    }

    void oversizedHeadersAreRefusedAsTooLarge()
    {
        // 8000 x 6000 announced by the headers; the budget of this import is 64 MB.
        QByteArray psd = files["layers.psd"];
        qToBigEndian(quint32(6000), psd.data() + 14);
        qToBigEndian(quint32(8000), psd.data() + 18);
        QByteArray exr = files["light.exr"];
        const QByteArray key("dataWindow\0box2i\0", 17);
        const qint32 window[4] = {0, 0, 7999, 5999};
        std::memcpy(exr.data() + exr.indexOf(key) + key.size() + 4, window, sizeof window);
        QDir().mkpath(temp->filePath("large"));
        const QString psdPath = writeFile(temp->filePath("large/big.psd"), psd);
        const QString exrPath = writeFile(temp->filePath("large/big.exr"), exr);
        QCOMPARE(probeImageFile(psdPath).size, QSize(8000, 6000));
        QCOMPARE(probeImageFile(exrPath).size, QSize(8000, 6000));

        ShownCanvas canvas;
        DecodeBudget::setDefaultLimit(64 * 1024 * 1024);
        const QByteArray psdBefore = readFile(psdPath), exrBefore = readFile(exrPath);
        canvas.importDroppedUrls({QUrl::fromLocalFile(psdPath), QUrl::fromLocalFile(exrPath)}, QPointF());
        QVERIFY(boardImages(canvas).empty());
        QCOMPARE(canvas.undoStack->count(), 0);
        QCOMPARE(shownHint(canvas), QString("The image is too large - please reduce the size and try again\n"
                                            "Not imported:\nbig.psd - too large\nbig.exr - too large"));
        QCOMPARE(readFile(psdPath), psdBefore);
        QCOMPARE(readFile(exrPath), exrBefore);
    }
};

CORVANA_TEST_MAIN(TestImportFormats)
#include "tst_importformats_gl.moc"
