// Files a user has that do not read plainly, met through the shown main window with real
// X input: images whose file names are no valid UTF-8 (as files copied from old disks and
// archives are named), pasted as a file list, chosen in the Import dialog and dropped as
// a folder; and a project some of whose stored images cannot be read, opened and
// recovered, whose message counts every placeholder the board shows.
#include "TestMain.h"

#include "BoardLoading.h"
#include "ModalDialogs.h"
#include "ProjectFiles.h"
#include "ProjectTestLoader.h"
#include "ScreenPixels.h"
#include "ShownMainWindow.h"
#include "TestImages.h"
#include "XInput.h"
#include "XInputScript.h"
#include "app/MainWindow.h"
#include "canvas/ImageCanvas.h"
#include "items/MovableImageItem.h"
#include "platform/NativeFileNames.h"
#include "project/CrashRecovery.h"
#include "render/RhiViewport.h"

#include <QClipboard>
#include <QComboBox>
#include <QAbstractItemView>
#include <QDir>
#include <QDropEvent>
#include <QFileDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QUndoStack>

#include <fcntl.h>
#include <sys/stat.h>
#include <memory>
#include <unistd.h>

using namespace corvana::test;

namespace {

// Writes `bytes` to the file of the native name `name` (bytes, not UTF-8) in `folder`.
bool writeNativeFile(const QString &folder, const QByteArray &name, const QByteArray &bytes)
{
    const QByteArray path = nativePathBytes(folder) + '/' + name;
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
    return ::close(fd) == 0 && written;
}

QByteArray solidPng(QSize size, QColor colour)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return encodeImage(image, "png");
}

const QColor kBadColour(200, 40, 40);
const QColor kWorseColour(40, 160, 60);
const QColor kPlainColour(40, 60, 200);

// The placeholders a board shows: images without pixels of their own, full or cold.
int placeholderCount(ImageCanvas &canvas)
{
    int count = 0;
    for (MovableImageItem *image : boardImages(canvas)) {
        if (image->pixels.isNull() && !image->cold)
            ++count;
    }
    return count;
}

} // namespace

class TestUnreadableFilesGl : public QObject
{
    Q_OBJECT

    std::unique_ptr<MainWindow> window;
    ImageCanvas *canvas = nullptr;
    QWidget *view = nullptr;
    std::unique_ptr<QTemporaryDir> temp;
    QString folder;

    // The board's image whose source file has this native name, or null.
    MovableImageItem *imageFromFile(const QByteArray &name)
    {
        for (MovableImageItem *image : boardImages(*canvas)) {
            if (nativePathBytes(image->sourcePath).endsWith('/' + name))
                return image;
        }
        return nullptr;
    }

    // The image shows its own colour on the screen where it lies.
    void checkShown(MovableImageItem *image, QColor colour)
    {
        QVERIFY(image);
        canvas->scene->clearSelection();
        resetBoardView(canvas, image->sceneBoundingRect().center());
        RhiViewport *viewport = canvas->rhiViewport;
        QVERIFY(viewport);
        viewport->update();
        QTRY_VERIFY_WITH_TIMEOUT(viewport->atlas.pending().isEmpty() && !viewport->atlasDirty, 20000);
        WAIT_FOR_SCREEN_WITHIN(view, canvas->mapFromScene(image->sceneBoundingRect().center()), colour, 6);
    }

    void clearBoard()
    {
        canvas->clearCanvas();
        canvas->undoStack->clear();
        canvas->hideHint();
        resetBoardView(canvas, QPointF());
    }

private slots:
    void initTestCase()
    {
        QVERIFY(xdotoolAvailable());
        temp = std::make_unique<QTemporaryDir>();
        // A folder as an old archive unpacks it: two names in Latin-1 bytes, one plain.
        folder = temp->filePath(QStringLiteral("old disk"));
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(writeNativeFile(folder, "bad\xff\xfe.png", solidPng(QSize(60, 40), kBadColour)));
        QVERIFY(writeNativeFile(folder, "caf\xe9.png", solidPng(QSize(50, 50), kWorseColour)));
        QVERIFY(writeNativeFile(folder, "plain.png", solidPng(QSize(40, 60), kPlainColour)));
        // Qt's own listing leaves the two out: what the user would otherwise meet.
        QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{QStringLiteral("plain.png")});
        QVERIFY(openShownMainWindow(window, canvas, view));
    }

    void cleanupTestCase()
    {
        QGuiApplication::clipboard()->clear();
        closeShownMainWindow(window);
    }

    void cleanup() { dropPendingPollers(); }

    // The file list of a file manager names them percent-encoded ("bad%FF%FE.png"): Ctrl+V
    // imports them all. A list whose names were decoded before it was offered (the bytes
    // became U+FFFD) names files that cannot be found: the toast says why.
    void pastedFileListsImportNamesThatAreNoUtf8_data()
    {
        QTest::addColumn<QByteArray>("uriList");
        QTest::addColumn<int>("imported");
        QTest::addColumn<QString>("toast"); // empty: none
        const QByteArray base = "file://" + QUrl::fromLocalFile(folder).toEncoded(QUrl::RemoveScheme).mid(2);
        QTest::newRow("names percent-encoded")
            << base + "/bad%FF%FE.png\r\n" + base + "/caf%E9.png\r\n" + base + "/plain.png\r\n" << 3 << QString();
        QTest::newRow("names whose bytes were lost")
            << base + "/bad%EF%BF%BD%EF%BF%BD.png\r\n" + base + "/plain.png\r\n" << 1
            << QStringLiteral("1 copied file(s) left out: 1 whose name cannot be read");
    }
    void pastedFileListsImportNamesThatAreNoUtf8()
    {
        QFETCH(QByteArray, uriList);
        QFETCH(int, imported);
        QFETCH(QString, toast);
        clearBoard();
        auto *mime = new QMimeData;
        mime->setData(QStringLiteral("text/uri-list"), uriList);
        QGuiApplication::clipboard()->setMimeData(mime);
        QStringList toasts;
        const QMetaObject::Connection told = connect(canvas, &ImageCanvas::undoToastRequested, this,
                                                     [&toasts](const QString &text) { toasts << text; });
        const auto disconnectToasts = qScopeGuard([told] { disconnect(told); });

        QVERIFY(xPointerTo(view, view->rect().center()));
        view->setFocus();
        QTRY_VERIFY(view->hasFocus() && window->isActiveWindow());
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+v")}));
        QTRY_VERIFY_WITH_TIMEOUT(canvas->undoStack->count() == 1 && !canvas->boardBusy(), 30000);
        QCOMPARE(int(boardImages(*canvas).size()), imported);
        QCOMPARE(toasts, toast.isEmpty() ? QStringList() : QStringList{toast});
        QVERIFY(!canvas->hintLabel || !canvas->hintLabel->isVisible());
        checkShown(imageFromFile("plain.png"), kPlainColour);
        if (imported == 3) {
            MovableImageItem *bad = imageFromFile("bad\xff\xfe.png");
            QVERIFY(bad);
            QCOMPARE(bad->fullSize, QSize(60, 40));
            QCOMPARE(imageFromFile("caf\xe9.png")->fullSize, QSize(50, 50));
            checkShown(bad, kBadColour);
        }
    }

    // File > Import with the folder typed in: the list cannot show the two, and a line
    // under it says so; its button chooses them, and they land on the board. So with
    // either file type chosen, before the folder is typed or once it shows.
    void theImportDialogChoosesFilesItCannotList_data()
    {
        QTest::addColumn<QString>("fileType"); // empty: the dialog's first
        QTest::addColumn<bool>("chosenFirst"); // chosen before the folder is typed
        QTest::newRow("image types") << QString() << false;
        QTest::newRow("all files chosen first") << QStringLiteral("All Files (*)") << true;
        QTest::newRow("all files chosen in the folder") << QStringLiteral("All Files (*)") << false;
    }
    void theImportDialogChoosesFilesItCannotList()
    {
        QFETCH(QString, fileType);
        QFETCH(bool, chosenFirst);
        clearBoard();
        QSettings().setValue(QStringLiteral("lastImportDir"), temp->path());
        QString notice;
        bool chose = false;
        whenModal<QFileDialog>([&](QFileDialog *dialog) {
            // A failed step closes the dialog, so the test goes on.
            const auto closeUnlessChosen = qScopeGuard([&] {
                if (!chose)
                    dialog->reject();
            });
            // The file type chosen in its list, opened with a click, with the keys.
            const auto chooseFileType = [&] {
                auto *types = dialog->findChild<QComboBox *>(QStringLiteral("fileTypeCombo"));
                QVERIFY(types);
                const int row = types->findText(fileType);
                QVERIFY(row > types->currentIndex());
                QVERIFY(xPointerTo(types, types->rect().center()));
                QVERIFY(xdotool({QStringLiteral("click"), QStringLiteral("1")}));
                QTRY_VERIFY(types->view()->isVisible());
                for (int i = types->currentIndex(); i < row; ++i)
                    QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Down")}));
                QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Return")}));
                QTRY_COMPARE(dialog->selectedNameFilter(), fileType);
            };
            auto *address = dialog->findChild<QLineEdit *>(QStringLiteral("addressBarEdit"));
            QVERIFY(address);
            QTRY_VERIFY(dialog->isActiveWindow());
            if (!fileType.isEmpty() && chosenFirst)
                chooseFileType();
            // The folder typed into the dialog's "Folder:" bar, as a path is pasted there.
            address->setFocus();
            address->selectAll();
            QVERIFY(xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("10"), folder}));
            QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Return")}));
            auto *label = dialog->findChild<QLabel *>(QStringLiteral("unlistedNotice"));
            auto *choose = dialog->findChild<QPushButton *>(QStringLiteral("chooseUnlistedButton"));
            QVERIFY(label && choose);
            if (!fileType.isEmpty() && !chosenFirst) {
                QTRY_VERIFY(choose->isVisible());
                chooseFileType();
            }
            QTRY_VERIFY(choose->isVisible());
            notice = label->text();
            QVERIFY(xPointerTo(choose, choose->rect().center()));
            QVERIFY(xdotool({QStringLiteral("click"), QStringLiteral("1")}));
            chose = true;
        });
        QVERIFY(xPointerTo(view, view->rect().center()));
        view->setFocus();
        QTRY_VERIFY(view->hasFocus() && window->isActiveWindow());
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+i")}));
        QTRY_VERIFY_WITH_TIMEOUT(chose && canvas->undoStack->count() == 1 && !canvas->boardBusy(), 30000);
        QCOMPARE(notice, QStringLiteral("2 file(s) in this folder cannot be listed: their names are not valid UTF-8 text."));
        QCOMPARE(int(boardImages(*canvas).size()), 2);
        QCOMPARE(QSettings().value(QStringLiteral("lastImportDir")).toString(), folder);
        checkShown(imageFromFile("bad\xff\xfe.png"), kBadColour);
        checkShown(imageFromFile("caf\xe9.png"), kWorseColour);
        QTRY_VERIFY(QApplication::activeModalWidget() == nullptr);
    }

    // A folder dropped on the board brings every image below it, also those in a
    // subfolder whose own name is no valid UTF-8.
    void droppedFoldersBringNamesThatAreNoUtf8()
    {
        clearBoard();
        const QString outer = temp->filePath(QStringLiteral("dropped"));
        QVERIFY(QDir().mkpath(outer));
        QVERIFY(writeNativeFile(outer, "\xe4rger.png", solidPng(QSize(30, 30), kBadColour)));
        const QString inner = pathFromNativeBytes(nativePathBytes(outer) + "/M\xfcll");
        QVERIFY(::mkdir(nativePathBytes(inner).constData(), 0755) == 0);
        QVERIFY(writeNativeFile(inner, "inside.png", solidPng(QSize(20, 20), kWorseColour)));
        QVERIFY(writeNativeFile(outer, "fine.png", solidPng(QSize(10, 10), kPlainColour)));

        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(outer)});
        const QPoint pos = view->rect().center();
        const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction;
        QDragEnterEvent enter(pos, actions, &mime, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(view, &enter);
        QDropEvent drop(QPointF(pos), actions, &mime, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(view, &drop);
        QVERIFY(drop.isAccepted());
        QTRY_VERIFY_WITH_TIMEOUT(canvas->undoStack->count() == 1 && !canvas->boardBusy() && !canvas->importRunning,
                                 30000);
        QCOMPARE(int(boardImages(*canvas).size()), 3);
        QVERIFY(imageFromFile("\xe4rger.png"));
        QVERIFY(imageFromFile("M\xfcll/inside.png"));
        QVERIFY(imageFromFile("fine.png"));
        QVERIFY(!canvas->hintLabel || !canvas->hintLabel->isVisible());
        checkShown(imageFromFile("M\xfcll/inside.png"), kWorseColour);
    }

    // A project of 24 images: 3 rows deleted, 3 emptied, 3 overwritten with 300 random
    // bytes, one more overwritten and without a stored size: 10 that cannot be read. Opened, and recovered from
    // an auto-backup (the other loader), the message counts every image that could not be
    // read, as many as the placeholders the board shows; Save As keeps the random bytes.
    void damagedProjectsCountEveryPlaceholder_data()
    {
        QTest::addColumn<bool>("recover");
        QTest::newRow("opened") << false;
        QTest::newRow("recovered") << true;
    }
    void damagedProjectsCountEveryPlaceholder()
    {
        QFETCH(bool, recover);
        std::unique_ptr<MainWindow> restarted;
        ImageCanvas *restartedCanvas = nullptr;
        QWidget *restartedView = nullptr;
        const auto closeRestarted = qScopeGuard([&] {
            if (restarted)
                closeShownMainWindow(restarted);
        });
        clearBoard();
        // The auto-backup of an untitled board lies in the session folder.
        if (recover)
            QVERIFY(QDir().mkpath(CrashRecovery::sessionsDir()));
        const QString file = recover ? CrashRecovery::sessionsDir() + QStringLiteral("/crashed_unsaved_autoback.crv")
                                     : temp->filePath(QStringLiteral("damaged.crv"));
        QJsonArray items;
        QHash<int, QByteArray> rows;
        for (int i = 0; i < 24; ++i) {
            // The last entry tells no size: its header has to.
            items.append(imageEntry(i + 1, QPointF((i % 6) * 60, (i / 6) * 60), i == 23 ? QSize() : QSize(50, 50)));
            rows.insert(i + 1, solidPng(QSize(50, 50), QColor(60 + i * 7, 90, 120)));
        }
        QVERIFY(writeProjectFile(file, QJsonObject{{"version", 13}, {"items", items}}, rows));
        QHash<int, QByteArray> random;
        QStringList damage{QStringLiteral("DELETE FROM images WHERE id IN (2, 5, 8)"),
                           QStringLiteral("UPDATE images SET image_data = X'' WHERE id IN (11, 14, 17)")};
        for (const int id : {3, 20, 22, 24}) {
            QByteArray bytes(300, Qt::Uninitialized);
            for (char &b : bytes)
                b = char(QRandomGenerator::global()->bounded(256));
            random.insert(id, bytes);
            damage << QStringLiteral("UPDATE images SET image_data = X'%1' WHERE id = %2")
                          .arg(QString::fromLatin1(bytes.toHex()))
                          .arg(id);
        }
        QVERIFY(execStatements(file, damage));

        QStringList told;
        whenModal<QMessageBox>([&](QMessageBox *box) {
            if (box->windowTitle() == QLatin1String("Recover Previous Session")) {
                for (QAbstractButton *button : box->buttons()) {
                    if (button->text() == QLatin1String("Recover"))
                        QTest::mouseClick(button, Qt::LeftButton);
                }
                whenModal<QMessageBox>([&](QMessageBox *next) {
                    told << next->windowTitle() + '|' + next->text();
                    next->accept();
                });
                return;
            }
            told << box->windowTitle() + '|' + box->text();
            box->accept();
        });
        if (recover) {
            QFile session(CrashRecovery::sessionsDir() + "/crashed.json");
            QVERIFY(session.open(QIODevice::WriteOnly));
            session.write(QJsonDocument(QJsonObject{{"session_id", "crashed"},
                                                    {"started_at", "2026-12-10T00:00:00Z"},
                                                    {"current_project_path", ""},
                                                    {"unsaved_backup_path", file}})
                              .toJson());
            session.close();
            // A program started now finds the session that did not end cleanly.
            QVERIFY(openShownMainWindow(restarted, restartedCanvas, restartedView));
            restarted->offerSessionRecovery();
        } else {
            window->openFilePath(file);
        }
        MainWindow *shown = recover ? restarted.get() : window.get();
        ImageCanvas *board = recover ? restartedCanvas : canvas;
        QTRY_COMPARE_WITH_TIMEOUT(told.size(), 1, 30000);
        QTRY_VERIFY(!board->loadSession);
        const QRegularExpressionMatch count =
            QRegularExpression(QStringLiteral("^Project Partly Read\\|(\\d+) item\\(s\\) could not be read from ")).match(told.first());
        QVERIFY2(count.hasMatch(), qPrintable(told.first()));
        QCOMPARE(int(boardImages(*board).size()), 24);
        QCOMPARE(placeholderCount(*board), 10);
        QCOMPARE(count.captured(1).toInt(), placeholderCount(*board));
        QVERIFY2(told.first().contains(QStringLiteral("10 image(s) whose stored data is missing or unreadable")),
                 qPrintable(told.first()));

        // Saved elsewhere, the random bytes are kept as they were.
        const QString copy = temp->filePath(recover ? QStringLiteral("recovered-copy.crv") : QStringLiteral("opened-copy.crv"));
        whenModal<QFileDialog>([&](QFileDialog *dialog) { typeNameAndReturn(dialog, copy); });
        shown->saveAs();
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(copy) && !board->boardBusy(), 30000);
        const QList<QByteArray> kept = readRows(copy, QStringLiteral("images")).values();
        for (const QByteArray &bytes : std::as_const(random))
            QVERIFY(kept.contains(bytes));
    }
};

CORVANA_TEST_MAIN(TestUnreadableFilesGl)
#include "tst_unreadablefiles_gl.moc"
