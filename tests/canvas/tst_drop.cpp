// Dropping onto the board in a shown main window, with drag events as the window system
// delivers them: folders import at the drop point, a project file among other files
// opens the project alone, files from a file manager import as files, web images arrive
// by their bytes or are downloaded (curl, local HTTP server; a huge or endless body is
// refused by its size without being taken in), and CORVANA_DRAGIN_DUMP
// writes every format of a drop to a file.
#include "TestMain.h"

#include "DecodeThreadLog.h"
#include "FifoWatch.h"
#include "PoolHold.h"
#include "LocalHttpServer.h"
#include "ModalDialogs.h"
#include "ProjectFiles.h"
#include "TestImages.h"
#include "app/MainWindow.h"
#include "canvas/ImageCanvas.h"
#include "project/CrvFragment.h"
#include "project/ProgressOverlay.h"
#include "items/MovableImageItem.h"
#include "transfer/DecodeBudget.h"

#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QGraphicsScene>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QUndoStack>

#include <algorithm>
#include <memory>

using namespace corvana::test;

namespace {

QString writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

QByteArray pngOf(QSize size, int seed)
{
    return encodeImage(patternImage(size, seed), "png");
}

// "text/x-moz-url" as browsers write it: UTF-16 in the machine's byte order, the address,
// a line break, the title.
QByteArray mozUrl(const QString &url)
{
    const QString text = url + QStringLiteral("\nA picture");
    return QByteArray(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
}

} // namespace

class TestDrop : public QObject
{
    Q_OBJECT

    std::unique_ptr<MainWindow> window;
    ImageCanvas *canvas = nullptr;
    std::unique_ptr<QTemporaryDir> temp;
    std::unique_ptr<LocalHttpServer> server;

    // Enter, move and drop at the viewport point, as a drag from another program; true
    // when the drop was accepted. `entered` tells whether the enter was.
    bool dropAt(const QMimeData *mime, QPoint pos, bool *entered = nullptr)
    {
        QDragEnterEvent enter(pos, Qt::CopyAction | Qt::MoveAction, mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(canvas->viewport(), &enter);
        if (entered)
            *entered = enter.isAccepted();
        QDragMoveEvent move(pos, Qt::CopyAction | Qt::MoveAction, mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(canvas->viewport(), &move);
        QDropEvent drop(QPointF(pos), Qt::CopyAction | Qt::MoveAction, mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(canvas->viewport(), &drop);
        return drop.isAccepted();
    }

    std::vector<MovableImageItem *> boardImages() const
    {
        std::vector<MovableImageItem *> items;
        for (QGraphicsItem *item : canvas->scene->items()) {
            if (auto *image = dynamic_cast<MovableImageItem *>(item))
                items.push_back(image);
        }
        return items;
    }

    // An image already on the board, high up the stack: what arrives must land above it.
    MovableImageItem *addEarlierImage()
    {
        auto *earlier = new MovableImageItem(patternImage(QSize(20, 20), 99));
        earlier->setZValue(7);
        canvas->addItem(earlier);
        return earlier;
    }

private slots:
    void initTestCase()
    {
        temp = std::make_unique<QTemporaryDir>();
        server = std::make_unique<LocalHttpServer>();
        window = std::make_unique<MainWindow>();
        canvas = window->canvas;
        window->resize(1000, 700);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }

    void cleanupTestCase()
    {
        canvas->undoStack->clear();
        window.reset();
        server.reset();
    }

    void init()
    {
        canvas->clearCanvas();
        canvas->resetTransform();
    }

    void folderImportsEveryImageBelowItAtTheDropPoint()
    {
        const QString folder = temp->filePath(QStringLiteral("dropped"));
        writeFile(folder + QStringLiteral("/a.PNG"), pngOf(QSize(40, 30), 1));
        writeFile(folder + QStringLiteral("/deeper/b.jpg"), encodeImage(patternImage(QSize(50, 20), 2), "jpg"));
        writeFile(folder + QStringLiteral("/.hidden.png"), pngOf(QSize(10, 10), 3));
        writeFile(folder + QStringLiteral("/notes.txt"), "text inside folders is not imported");
        MovableImageItem *earlier = addEarlierImage();

        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(folder)});
        const QPoint pos(420, 260);
        const QPointF point = canvas->mapToScene(pos);
        bool entered = false;
        QVERIFY(dropAt(&mime, pos, &entered));
        QVERIFY(entered);
        QTRY_COMPARE(canvas->undoStack->count(), 1);
        QCOMPARE(canvas->undoStack->text(0), QStringLiteral("Import 2 image(s)"));

        QRectF block;
        QStringList names;
        for (MovableImageItem *item : boardImages()) {
            if (item == earlier)
                continue;
            names.append(QFileInfo(item->sourcePath).fileName());
            block |= item->sceneBoundingRect();
            QVERIFY(item->isSelected());
            QVERIFY(item->zValue() > earlier->zValue());
        }
        names.sort();
        QCOMPARE(names, QStringList({"a.PNG", "b.jpg"}));
        QCOMPARE(block.center(), point);
    }

    void projectFileAmongImagesOpensTheProjectOnly()
    {
        const QString project = temp->filePath(QStringLiteral("Board.CRV"));
        QVERIFY(writePatternProject(project, 2, QSize(64, 48)));
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(writeFile(temp->filePath("one.png"), pngOf(QSize(30, 30), 1))),
                      QUrl::fromLocalFile(project),
                      QUrl::fromLocalFile(writeFile(temp->filePath("two.png"), pngOf(QSize(30, 30), 2))),
                      QUrl::fromLocalFile(writeFile(temp->filePath("three.png"), pngOf(QSize(30, 30), 3)))});
        QVERIFY(dropAt(&mime, QPoint(300, 300)));
        QTRY_COMPARE(window->currentProjectPath(), project);
        QTRY_VERIFY(!canvas->loadSession);
        const std::vector<MovableImageItem *> images = boardImages();
        QCOMPARE(images.size(), size_t(2));
        for (MovableImageItem *image : images)
            QCOMPARE(image->fullSize, QSize(64, 48));
        QCOMPARE(canvas->undoStack->count(), 0);
    }

    // A file manager's drag may carry a thumbnail and an address beside the files: the
    // files are what is imported.
    void localFilesImportBeforeWebImages()
    {
        const QString path = writeFile(temp->filePath("local/photo.png"), pngOf(QSize(36, 24), 5));
        const QString address = server->url(QStringLiteral("/thumbnail.png"));
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(path)});
        mime.setData(QStringLiteral("image/png"), pngOf(QSize(8, 8), 6));
        mime.setData(QStringLiteral("text/x-moz-url"), mozUrl(address));
        MovableImageItem *earlier = addEarlierImage();
        QVERIFY(dropAt(&mime, QPoint(200, 200)));
        QTRY_COMPARE(canvas->undoStack->count(), 1);
        std::vector<MovableImageItem *> images = boardImages();
        images.erase(std::remove(images.begin(), images.end(), earlier), images.end());
        QCOMPARE(images.size(), size_t(1));
        QCOMPARE(images.front()->sourcePath, path);
        QCOMPARE(images.front()->fullSize, QSize(36, 24));
        QVERIFY(images.front()->zValue() > earlier->zValue());
        QCOMPARE(server->requestCount(QStringLiteral("/thumbnail.png")), 0);
    }

    void webImages_data()
    {
        QTest::addColumn<bool>("withBytes");
        QTest::addColumn<bool>("withAddress");
        QTest::addColumn<QString>("expectedSource"); // "address" for the dragged address
        QTest::addColumn<int>("requests");
        QTest::newRow("address only: downloaded") << false << true << "address" << 1;
        QTest::newRow("png bytes with the address: at once") << true << true << "address" << 0;
        QTest::newRow("png bytes alone") << true << false << "(web image)" << 0;
    }

    void webImages()
    {
        QFETCH(bool, withBytes);
        QFETCH(bool, withAddress);
        QFETCH(QString, expectedSource);
        QFETCH(int, requests);
        const QString path = QStringLiteral("/web/%1.png").arg(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_'));
        LocalHttpServer::Reply reply;
        reply.body = pngOf(QSize(48, 32), 7);
        reply.contentType = "image/png";
        server->setReply(path, reply);
        const QString address = server->url(path);
        MovableImageItem *earlier = addEarlierImage();

        QMimeData mime;
        if (withAddress)
            mime.setData(QStringLiteral("text/x-moz-url"), mozUrl(address));
        if (withBytes)
            mime.setData(QStringLiteral("image/png"), pngOf(QSize(48, 32), 7));
        const QPoint pos(350, 240);
        const QPointF point = canvas->mapToScene(pos);
        QVERIFY(dropAt(&mime, pos));
        QTRY_VERIFY_WITH_TIMEOUT(boardImages().size() == 2, 20000);
        MovableImageItem *added = boardImages().front() == earlier ? boardImages().back() : boardImages().front();
        QCOMPARE(added->sourcePath, expectedSource == QLatin1String("address") ? address : expectedSource);
        QCOMPARE(added->sceneBoundingRect().center(), point);
        QCOMPARE(added->sourceImage().convertToFormat(QImage::Format_ARGB32),
                 patternImage(QSize(48, 32), 7).convertToFormat(QImage::Format_ARGB32));
        QVERIFY(added->zValue() > earlier->zValue());
        QVERIFY(added->isSelected());
        QCOMPARE(server->requestCount(path), requests);
    }

    // Image bytes dragged out of a browser beside the image's address decode on a worker
    // once the drop has returned, while the window answers: a large image lands with the
    // address as source path and nothing is downloaded; one over the decode budget is
    // refused with the size hint and nothing is added or downloaded; bytes that give no
    // image leave the address to be downloaded.
    void droppedImageBytesDecodeOffTheGuiThread_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QSize>("landed"); // invalid: nothing from the bytes lands
        QTest::addColumn<bool>("refused");
        QTest::addColumn<int>("requests");
        QTest::addColumn<bool>("urlList"); // the drag also offers the address as a URL list
        QTest::newRow("large image") << pngBomb(QSize(4000, 3000), 0x40) << QSize(4000, 3000) << false << 0 << true;
        QTest::newRow("over the budget") << pngBomb(QSize(8000, 8000), 0x40) << QSize() << true << 0 << true;
        QTest::newRow("no image") << QByteArray("\x89PNG\r\n\x1a\n but no more of one") << QSize() << false << 1 << true;
        // Browsers that hand over the image and its address, but no URL list.
        QTest::newRow("no image, the address alone")
            << QByteArray("\x89PNG\r\n\x1a\n but no more of one") << QSize() << false << 1 << false;
    }
    void droppedImageBytesDecodeOffTheGuiThread()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QSize, landed);
        QFETCH(bool, refused);
        QFETCH(int, requests);
        QFETCH(bool, urlList);
        // 128 MiB: the 4000 x 3000 image fits, the 8000 x 8000 one does not.
        DecodeBudget::setDefaultLimit(qint64(128) << 20);
        const auto restore = qScopeGuard([] { DecodeBudget::setDefaultLimit(0); });
        const QString path = QStringLiteral("/bytes/%1.png").arg(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_'));
        LocalHttpServer::Reply reply;
        reply.body = pngOf(QSize(48, 32), 7);
        reply.contentType = "image/png";
        server->setReply(path, reply);
        const QString address = server->url(path);
        MovableImageItem *earlier = addEarlierImage();
        canvas->hideHint();

        QMimeData mime;
        mime.setData(QStringLiteral("text/x-moz-url"), mozUrl(address));
        if (urlList)
            mime.setUrls({QUrl(address)});
        mime.setData(QStringLiteral("image/png"), bytes);
        // The decoding thread is held after its decode until the window's events have run
        // with the board busy, so the decode is still under way when they run however the
        // threads are scheduled.
        DecodeThreadLog decodeLog;
        decodeLog.holdDecodes();
        bool loopRanWhileBusy = false;
        QTimer watch;
        watch.setInterval(0);
        connect(&watch, &QTimer::timeout, this, [&] {
            if (!loopRanWhileBusy && canvas->boardBusy()) {
                loopRanWhileBusy = true;
                decodeLog.release();
            }
        });
        watch.start();
        const QPoint pos(350, 240);
        const QPointF point = canvas->mapToScene(pos);
        QVERIFY(dropAt(&mime, pos));
        if (refused) {
            QTRY_VERIFY_WITH_TIMEOUT(canvas->hintLabel && canvas->hintLabel->isVisible(), 20000);
            QCOMPARE(canvas->hintLabel->text(), tooLargeImageHint());
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(boardImages().size() == 2, 20000);
        }
        watch.stop();
        QTRY_VERIFY(!canvas->boardBusy());
        // The decoder's log names the thread it ran on; bytes that are no image are not
        // decoded at all.
        if (landed.isValid() || refused) {
            QVERIFY(decodeLog.thread());
            QVERIFY(decodeLog.thread() != QThread::currentThread());
        }
        if (landed.isValid())
            QVERIFY(loopRanWhileBusy);
        QCOMPARE(server->requestCount(path), requests);
        if (refused) {
            QCOMPARE(boardImages(), std::vector<MovableImageItem *>{earlier});
            QCOMPARE(canvas->undoStack->count(), 0);
            return;
        }
        MovableImageItem *added = boardImages().front() == earlier ? boardImages().back() : boardImages().front();
        QCOMPARE(added->sourcePath, address);
        QCOMPARE(added->fullSize, landed.isValid() ? landed : QSize(48, 32));
        QCOMPARE(added->sceneBoundingRect().center(), point);
        QVERIFY(added->isSelected());
        QVERIFY(added->zValue() > earlier->zValue());
        if (landed.isValid())
            QCOMPARE(added->sourceImage().pixel(landed.width() - 1, landed.height() - 1), qRgb(0x40, 0x40, 0x40));
        QVERIFY(!canvas->hintLabel || !canvas->hintLabel->isVisible());
        QCOMPARE(canvas->undoStack->count(), 1);
    }

    // The dropped address of an image whose server sends 2 GB, with or without saying
    // so, or never stops: the download ends once the body passes the most it may take,
    // the hint names the address and that size, and the board is as it was. What the
    // server got out before the download ended stays far below the body.
    void hugeWebBodiesAreRefusedBySize_data()
    {
        QTest::addColumn<qint64>("length");
        QTest::addColumn<bool>("stated");
        QTest::newRow("2 GB with its length") << qint64(2000000000) << true;
        QTest::newRow("2 GB without a length") << qint64(2000000000) << false;
        QTest::newRow("endless") << qint64(-1) << false;
    }
    void hugeWebBodiesAreRefusedBySize()
    {
        QFETCH(qint64, length);
        QFETCH(bool, stated);
        // A budget of 8 MiB lets a download take 4 MiB.
        DecodeBudget::setDefaultLimit(8 << 20);
        const auto restore = qScopeGuard([] { DecodeBudget::setDefaultLimit(0); });
        const QString path = QStringLiteral("/huge/%1.png").arg(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_'));
        LocalHttpServer::Reply reply;
        // A real PNG signature and header first, then filler.
        reply.body = pngOf(QSize(64, 64), 3).left(33);
        reply.contentType = "image/png";
        reply.generatedLength = length;
        reply.sendLength = stated;
        server->setReply(path, reply);
        const QString address = server->url(path);
        MovableImageItem *earlier = addEarlierImage();
        canvas->hideHint();
        const int closedBefore = server->closedByClient();

        QMimeData mime;
        mime.setData(QStringLiteral("text/x-moz-url"), mozUrl(address));
        QVERIFY(dropAt(&mime, QPoint(350, 240)));
        QTRY_VERIFY_WITH_TIMEOUT(canvas->hintLabel && canvas->hintLabel->isVisible(), 20000);
        QCOMPARE(canvas->hintLabel->text(),
                 QStringLiteral("Couldn't download %1: the image is larger than 4.0 MB").arg(address));
        QVERIFY(canvas->webFetchers.isEmpty());
        QCOMPARE(boardImages(), std::vector<MovableImageItem *>{earlier});
        QCOMPARE(canvas->undoStack->count(), 0);
        QCOMPARE(server->requestCount(path), 1);
        // The client is gone: nothing more goes out, and little went out at all.
        QTRY_VERIFY_WITH_TIMEOUT(server->closedByClient() > closedBefore, 20000);
        QVERIFY2(server->bodyBytesSent(path) < (64 << 20), QByteArray::number(server->bodyBytesSent(path)));
    }

    void dragInDumpWritesEveryFormat()
    {
        const QString folder = temp->filePath(QStringLiteral("dump/not/yet"));
        QVERIFY(!QFileInfo::exists(folder));
        qputenv("CORVANA_DRAGIN_DUMP", QFile::encodeName(folder));
        QMimeData mime;
        mime.setImageData(patternImage(QSize(4, 4), 1)); // Qt's own image: not dumped
        mime.setData(QStringLiteral("text/x-moz-url"), mozUrl(QStringLiteral("file:///nowhere/gone.png")));
        mime.setData(QStringLiteral("text/plain"), "dump me");
        mime.setData(QStringLiteral("text/uri-list"), "file:///nowhere/gone.png\r\n");
        dropAt(&mime, QPoint(100, 100));
        qunsetenv("CORVANA_DRAGIN_DUMP");

        const QStringList files = QDir(folder).entryList(QDir::Files, QDir::Name);
        QCOMPARE(files, QStringList({"00_text_x-moz-url.bin", "01_text_plain.bin", "02_text_uri-list.bin"}));
        const QStringList formats{"text/x-moz-url", "text/plain", "text/uri-list"};
        for (int i = 0; i < files.size(); ++i) {
            QFile file(QDir(folder).filePath(files.at(i)));
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), mime.data(formats.at(i)));
        }
    }

    // A named pipe or a device named like an image, a text or a project is never read:
    // reading it would wait for another program, or never end. The drop names what was refused and why at once; nothing joins the board. The
    // pipes answer every reader, so a reader that opened one sees its end instead of
    // hanging the test.
    void pipesAndDevicesAreNotRead_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        QTest::newRow("pipe named like an image")
            << "pic.png" << "pipe" << "hint:Not imported:\npic.png - not a regular file";
        QTest::newRow("link to /dev/zero named like an image")
            << "z.png" << "zero" << "hint:Not imported:\nz.png - not a regular file";
        QTest::newRow("pipe named like a text") << "note.txt" << "pipe" << "toast:Could not read note.txt (not a regular file)";
    }
    void pipesAndDevicesAreNotRead()
    {
        QFETCH(QString, name);
        QFETCH(QString, kind);
        QFETCH(QString, message);
        static int row = 0;
        const QString folder = temp->filePath(QStringLiteral("irregular-%1").arg(++row));
        QDir().mkpath(folder);
        const QString path = folder + '/' + name;
        std::unique_ptr<FifoWatch> pipe;
        if (kind == "pipe") {
            pipe = std::make_unique<FifoWatch>(path, true);
        } else {
            QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
        }
        if (pipe)
            QVERIFY(pipe->created());

        // Work an earlier drop left queued ends first; its hint goes.
        QCoreApplication::processEvents();
        QTRY_VERIFY(!canvas->boardBusy());
        canvas->hideHint();
        QSignalSpy toasts(canvas, &ImageCanvas::undoToastRequested);
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(path)});
        QVERIFY(dropAt(&mime, QPoint(300, 300)));
        if (message.startsWith("hint:")) {
            QTRY_VERIFY(canvas->hintLabel && canvas->hintLabel->isVisible());
            QCOMPARE(canvas->hintLabel->text(), message.mid(5));
        } else {
            QTRY_COMPARE(toasts.size(), 1);
            QCOMPARE(toasts.at(0).at(0).toString(), message.mid(6));
        }
        QVERIFY(!canvas->boardBusy());
        QVERIFY(boardImages().empty());
        QCOMPARE(canvas->undoStack->count(), 0);
        // An image's pipe is refused by its kind alone, before any reader opens it.
        if (pipe && name.endsWith(".png"))
            QVERIFY(!pipe->finish());
        canvas->hideHint();
    }

    // A pipe named like a project, dropped: the open fails with the reason, and the board
    // and its title stay as they were.
    void pipeNamedLikeAProjectIsNotOpened()
    {
        const QString path = temp->filePath(QStringLiteral("board.crv"));
        FifoWatch pipe(path, true);
        QVERIFY(pipe.created());
        const QString before = window->currentProjectPath();
        canvas->hideHint();
        QString shown;
        whenModal<QMessageBox>([&](QMessageBox *box) {
            shown = box->text();
            box->accept();
        });
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(path)});
        QVERIFY(dropAt(&mime, QPoint(300, 300)));
        QTRY_VERIFY(!shown.isEmpty());
        QCOMPARE(shown, "Could not open " + path
                            + "\n\nIt is not a regular file (a pipe, a socket or a device), so it was not read.");
        QCOMPARE(window->currentProjectPath(), before);
        QVERIFY(boardImages().empty());
        QVERIFY(!pipe.finish());
        dropPendingPollers();
    }

    // Another window's items whose data cannot be read (nested deeper than any copy goes,
    // or empty) are refused with a hint that says so; nothing else the drag carries is
    // taken in their place.
    void unreadableItemsAreRefusedWithAWord_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::newRow("nested 100,000 deep") << (QByteArray(100000, '\x81') + QByteArray(1, '\0'));
        QTest::newRow("no bytes") << QByteArray();
    }

    void unreadableItemsAreRefusedWithAWord()
    {
        QFETCH(QByteArray, document);
        QMimeData mime;
        mime.setData(QString::fromLatin1(CrvFragment::kMimeType), document);
        mime.setUrls({QUrl::fromLocalFile(writeFile(temp->filePath("beside.png"), pngOf(QSize(20, 20), 3)))});
        canvas->hideHint();
        QVERIFY(!dropAt(&mime, QPoint(200, 200)));
        QVERIFY(canvas->hintLabel && canvas->hintLabel->isVisible());
        QCOMPARE(canvas->hintLabel->text(),
                 QStringLiteral("The copied items could not be pasted: their clipboard data is damaged or incomplete."));
        QTest::qWait(50);
        QVERIFY(boardImages().empty());
        canvas->hideHint();
    }

    // A dropped file whose reading takes more than a moment (held up here until the
    // progress shows) shows the progress, which goes once its image is on the board.
    void slowSingleFileShowsProgress()
    {
        // The import's pool exists once a file has been imported.
        QMimeData first;
        first.setUrls({QUrl::fromLocalFile(writeFile(temp->filePath("first.png"), pngOf(QSize(10, 10), 1)))});
        QVERIFY(dropAt(&first, QPoint(100, 100)));
        QTRY_COMPARE(boardImages().size(), size_t(1));
        auto *pool = QCoreApplication::instance()->findChild<QThreadPool *>(QStringLiteral("importDecode"));
        QVERIFY(pool);

        PoolHold hold(pool);
        bool shownWhileReading = false;
        QTimer watch;
        watch.setInterval(20);
        connect(&watch, &QTimer::timeout, this, [&] {
            if (hold.isHeld() && canvas->progressOverlay->isVisible()) {
                shownWhileReading = true;
                hold.letGo();
            }
        });
        watch.start();
        QTimer safety; // without progress the test fails instead of waiting for ever
        safety.setSingleShot(true);
        connect(&safety, &QTimer::timeout, this, [&hold] { hold.letGo(); });
        safety.start(30000);

        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(writeFile(temp->filePath("second.png"), pngOf(QSize(30, 20), 2)))});
        QVERIFY(dropAt(&mime, QPoint(200, 200)));
        QTRY_COMPARE_WITH_TIMEOUT(boardImages().size(), size_t(2), 60000);
        QVERIFY(shownWhileReading);
        QTRY_VERIFY(!canvas->progressOverlay->isVisible());
    }

    void lockedCanvasRefusesDrops()
    {
        canvas->toggleCanvasLockAction();
        QVERIFY(canvas->lockApplied);
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(writeFile(temp->filePath("locked.png"), pngOf(QSize(20, 20), 1)))});
        bool entered = true;
        QVERIFY(!dropAt(&mime, QPoint(200, 200), &entered));
        // Refused on entering: the drop never reaches the board.
        QVERIFY(!entered);
        QTest::qWait(20);
        canvas->toggleCanvasLockAction();
        QVERIFY(boardImages().empty());
    }
};

CORVANA_TEST_MAIN(TestDrop)
#include "tst_drop.moc"
