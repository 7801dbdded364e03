// An SVG that names pictures of the user's disk (by an absolute path, by a name beside it,
// by a file URL) and carries an image of its own, met through the shown main window in
// every way an SVG reaches a board: the Import dialog, a pasted file, a dropped file, a
// compressed one, one named like a PNG, a downloaded address, a reload from its file and a
// project that stores the document. The board shows what the document draws and carries
// and leaves the named pictures out; nothing of the pictures' folder is opened; the saved
// project holds no pixel of them and, opened again, still reads none.
#include "TestMain.h"

#include "BoardLoading.h"
#include "FileOpenWatch.h"
#include "LocalHttpServer.h"
#include "ModalDialogs.h"
#include "ProjectFiles.h"
#include "ProjectTestLoader.h"
#include "ReferringSvgs.h"
#include "ScreenPixels.h"
#include "ShownMainWindow.h"
#include "XInput.h"
#include "XInputScript.h"
#include "app/MainWindow.h"
#include "canvas/ImageCanvas.h"
#include "items/MovableImageItem.h"
#include "render/RhiViewport.h"
#include "render/SvgDocument.h"

#include <QClipboard>
#include <QDir>
#include <QDropEvent>
#include <QFileDialog>
#include <QGraphicsScene>
#include <QJsonArray>
#include <QLineEdit>
#include <QMimeData>
#include <QSettings>
#include <QTemporaryDir>
#include <QUndoStack>

#include <memory>

using namespace corvana::test;

namespace {

// Pixels of the picture's red in an image.
int diskPictureColourPixels(const QImage &image)
{
    int count = 0;
    const QImage rgb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < rgb.height(); ++y) {
        for (int x = 0; x < rgb.width(); ++x) {
            const QColor c = rgb.pixelColor(x, y);
            count += c.alpha() > 0 && nearColour(c, kDiskPictureColour, 40) ? 1 : 0;
        }
    }
    return count;
}

} // namespace

class TestSvgReferencesGl : public QObject
{
    Q_OBJECT

    std::unique_ptr<MainWindow> window;
    ImageCanvas *canvas = nullptr;
    QWidget *view = nullptr;
    std::unique_ptr<QTemporaryDir> temp;
    QString disk; // the pictures and the documents that name them
    QString workingFolder;
    LocalHttpServer server;

    void clearBoard()
    {
        canvas->clearCanvas();
        canvas->undoStack->clear();
        canvas->hideHint();
        resetBoardView(canvas, QPointF());
    }

    // The keys and the pointer on the board, then the key chord pressed on the X keyboard.
    void pressOnBoard(const QString &chord)
    {
        QVERIFY(xPointerTo(view, view->rect().center()));
        view->setFocus();
        QTRY_VERIFY(view->hasFocus() && window->isActiveWindow());
        QVERIFY(xdotool({QStringLiteral("key"), chord}));
    }

    // The data dropped at the board's middle, as a drag from a file manager or a browser
    // ends.
    void dropOnBoard(QMimeData &mime)
    {
        const QPoint pos = view->rect().center();
        QDragEnterEvent enter(pos, Qt::CopyAction, &mime, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(view, &enter);
        QDropEvent drop(QPointF(pos), Qt::CopyAction, &mime, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(view, &drop);
        QVERIFY(drop.isAccepted());
    }

    void pasteFile(const QString &path)
    {
        auto *mime = new QMimeData;
        mime->setUrls({QUrl::fromLocalFile(path)});
        QGuiApplication::clipboard()->setMimeData(mime);
        pressOnBoard(QStringLiteral("ctrl+v"));
    }

    // The board's one image shows the document's strip and carried image on the screen,
    // and its picture place shows no red.
    void checkShownWithoutPicture(const QString &when)
    {
        const std::vector<MovableImageItem *> images = boardImages(*canvas);
        QVERIFY2(images.size() == 1, qPrintable(when));
        MovableImageItem *image = images.front();
        canvas->scene->clearSelection();
        const QRectF rect = image->sceneBoundingRect();
        resetBoardView(canvas, rect.center());
        RhiViewport *viewport = canvas->rhiViewport;
        QVERIFY(viewport);
        viewport->update();
        QTRY_VERIFY_WITH_TIMEOUT(viewport->atlas.pending().isEmpty() && !viewport->atlasDirty, 20000);
        const auto at = [&](double fx, double fy) {
            return canvas->mapFromScene(rect.topLeft() + QPointF(rect.width() * fx, rect.height() * fy));
        };
        WAIT_FOR_SCREEN_WITHIN(view, at(0.5, 0.8), kCarriedImageColour, 12);
        WAIT_FOR_SCREEN_WITHIN(view, at(0.5, 0.1), kReferringStripColour, 12);
        const QColor place = screenPixel(view, at(0.5, 0.4));
        QVERIFY2(!nearColour(place, kDiskPictureColour, 60), qPrintable(when + ": " + place.name()));
    }

    // No file of the pictures' folder but the documents themselves was opened.
    void checkNothingOpened(FileOpenWatch &watch, const QString &when)
    {
        QStringList opened = watch.opened();
        opened.removeIf([](const QString &name) { return name.startsWith(QLatin1String("drawing")); });
        QVERIFY2(opened.isEmpty(), qPrintable(when + ": opened " + opened.join(QStringLiteral(", "))));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(xdotoolAvailable());
        temp = std::make_unique<QTemporaryDir>();
        disk = temp->filePath(QStringLiteral("disk"));
        QVERIFY(QDir().mkpath(disk));
        QVERIFY(writeDiskFiles(disk));
        // Bytes without a folder (a download, a stored document) take a relative name
        // from the working folder: it is the pictures' folder here.
        workingFolder = QDir::currentPath();
        QVERIFY(QDir::setCurrent(disk));
        QVERIFY(openShownMainWindow(window, canvas, view));
    }

    void cleanupTestCase()
    {
        QGuiApplication::clipboard()->clear();
        closeShownMainWindow(window);
        QDir::setCurrent(workingFolder);
    }

    void cleanup() { dropPendingPollers(); }

    void svgShowsOnlyWhatItCarries_data()
    {
        QTest::addColumn<QString>("way");
        for (const char *way : {"import dialog", "pasted file", "dropped file", "compressed file", "file named png",
                                "downloaded address", "reloaded from its file", "project storing the document"})
            QTest::newRow(way) << QString::fromLatin1(way);
    }
    void svgShowsOnlyWhatItCarries()
    {
        QFETCH(QString, way);
        clearBoard();
        const QByteArray document = svgNamingThePictureThreeWays(disk);
        static int made = 0;
        const QString stem = QDir(disk).filePath(QStringLiteral("drawing%1").arg(++made));
        const bool compressed = way == QLatin1String("compressed file");
        const QString file = stem + (compressed ? QStringLiteral(".svgz")
                                     : way == QLatin1String("file named png") ? QStringLiteral(".png")
                                                                              : QStringLiteral(".svg"));
        const auto write = [&file](const QByteArray &bytes) {
            QFile out(file);
            return out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size();
        };
        QVERIFY(write(way == QLatin1String("reloaded from its file") ? svgNamingNothing() : document));
        if (compressed) {
            QVERIFY(QFile::remove(file));
            QByteArray packed;
            for (const ReferringSvg &svg : referringSvgs(disk)) {
                if (svg.compressed)
                    packed = svg.bytes;
            }
            QVERIFY(!packed.isEmpty());
            QVERIFY(write(packed));
        }
        FileOpenWatch watch(disk);
        QVERIFY(watch.watching());

        if (way == QLatin1String("import dialog")) {
            QSettings().setValue(QStringLiteral("lastImportDir"), disk);
            bool typed = false;
            whenModal<QFileDialog>([&](QFileDialog *dialog) {
                auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
                QVERIFY(name);
                QTRY_VERIFY(dialog->isActiveWindow());
                name->setFocus();
                QVERIFY(xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("10"), file}));
                QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Return")}));
                typed = true;
            });
            pressOnBoard(QStringLiteral("ctrl+i"));
            QTRY_VERIFY_WITH_TIMEOUT(typed, 20000);
        } else if (way == QLatin1String("dropped file")) {
            QMimeData mime;
            mime.setUrls({QUrl::fromLocalFile(file)});
            dropOnBoard(mime);
        } else if (way == QLatin1String("downloaded address")) {
            // An image dragged from a browser: the board downloads its address.
            LocalHttpServer::Reply reply;
            reply.body = document;
            reply.contentType = "image/svg+xml";
            server.setReply(QStringLiteral("/drawing.svg"), reply);
            QMimeData mime;
            mime.setUrls({QUrl(server.url(QStringLiteral("/drawing.svg")))});
            dropOnBoard(mime);
        } else if (way == QLatin1String("project storing the document")) {
            const QString project = temp->filePath(QStringLiteral("stored.crv"));
            QVERIFY(writeProjectFile(project, QJsonObject{{"version", 13},
                                                          {"items", QJsonArray{imageEntry(1, QPointF(), QSize(100, 100))}}},
                                     {{1, document}}));
            window->openFilePath(project);
            QTRY_VERIFY_WITH_TIMEOUT(!canvas->loadSession && boardImages(*canvas).size() == 1, 30000);
        } else {
            pasteFile(file);
        }
        if (way != QLatin1String("project storing the document"))
            QTRY_VERIFY_WITH_TIMEOUT(canvas->undoStack->count() == 1 && !canvas->boardBusy(), 30000);
        if (way == QLatin1String("reloaded from its file")) {
            QVERIFY(write(document));
            canvas->scene->clearSelection();
            boardImages(*canvas).front()->setSelected(true);
            pressOnBoard(QStringLiteral("F5"));
            QTRY_VERIFY_WITH_TIMEOUT(canvas->undoStack->count() == 2 && !canvas->boardBusy(), 30000);
        }
        checkShownWithoutPicture(way);
        checkNothingOpened(watch, way);

        // Saved: the stored pixels hold none of the picture; opened again, the project
        // shows the same and reads nothing either.
        const QString saved = temp->filePath(QStringLiteral("saved%1.crv").arg(made));
        whenModal<QFileDialog>([&](QFileDialog *dialog) { typeNameAndReturn(dialog, saved); });
        window->saveAs();
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(saved) && !canvas->boardBusy(), 30000);
        const QList<QByteArray> rows = readRows(saved, QStringLiteral("images")).values();
        QCOMPARE(rows.size(), 1);
        // A document kept as it came is stored as it came; stored pixels are checked.
        if (!SvgDocument::readsAsSvg(rows.constFirst())) {
            const QImage stored = QImage::fromData(rows.constFirst());
            QVERIFY(!stored.isNull());
            QCOMPARE(diskPictureColourPixels(stored), 0);
        }
        checkNothingOpened(watch, way + QStringLiteral(", saved"));
        clearBoard();
        window->openFilePath(saved);
        QTRY_VERIFY_WITH_TIMEOUT(!canvas->loadSession && boardImages(*canvas).size() == 1, 30000);
        checkShownWithoutPicture(way + QStringLiteral(", opened again"));
        checkNothingOpened(watch, way + QStringLiteral(", opened again"));
    }
};

CORVANA_TEST_MAIN(TestSvgReferencesGl)
#include "tst_svgreferences_gl.moc"
