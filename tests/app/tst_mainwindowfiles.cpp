// The main window's project commands as a user meets them: menus and keys lead to
// modal dialogs that the test answers while they run, files land on disk.
#include "TestMain.h"

#include "ModalDialogs.h"

#include "BoardFixtures.h"
#include "BoardLoading.h"
#include "BoardRecord.h"
#include "FifoWatch.h"
#include "PoolHold.h"
#include "ProjectFiles.h"
#include "ProjectTestLoader.h"
#include "SaveStepWatch.h"
#include "TestImages.h"
#include "TmpfsMount.h"
#include "app/MainWindow.h"
#include "app/OptionsMenuAction.h"
#include "canvas/ImageCanvas.h"
#include "commands/LifecycleCommands.h"
#include "project/CrashRecovery.h"
#include "project/CrvCodec.h"
#include "project/CrvFormat.h"
#include "project/CrvLoadSession.h"
#include "project/CrvWriteSupport.h"
#include "render/SourceCache.h"
#include "project/RecentFiles.h"
#include "widgets/ToastNotification.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSqlDatabase>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSettings>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QPointer>
#include <QTimer>
#include <QUndoStack>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <sys/stat.h>

using namespace corvana::test;

namespace {

void clickButton(QMessageBox *box, QMessageBox::StandardButton button)
{
    box->button(button)->click();
}

void addImage(MainWindow &window)
{
    // An import places its items itself, then records the command.
    auto *item = new MovableImageItem(solidImage(QSize(64, 48)));
    window.canvas->addItem(item);
    window.canvas->pushUndoCommand(new ImportItemsCommand(window.canvas, {item}));
}

int boardItemCount(MainWindow &window)
{
    int count = 0;
    for (QGraphicsItem *item : window.canvas->scene->items())
        count += dynamic_cast<MovableImageItem *>(item) ? 1 : 0;
    return count;
}

ino_t inodeOf(const QString &path)
{
    struct stat info{};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

QByteArray readFileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The row of the window's File menu labelled `label`.
OptionsMenuAction *fileMenuRow(MainWindow &window, const QString &label)
{
    for (QAction *top : window.menuBar()->actions()) {
        if (top->text() != QLatin1String("&File"))
            continue;
        for (QAction *action : top->menu()->actions()) {
            auto *row = qobject_cast<OptionsMenuAction *>(action);
            if (row && row->label() == label)
                return row;
        }
    }
    return nullptr;
}

// Asks the window to close once, while an operation runs on its board: from a timer, which
// the operation's progress reports let run.
class CloseWhenBoardBusy : public QTimer
{
public:
    explicit CloseWhenBoardBusy(MainWindow &window)
    {
        connect(this, &QTimer::timeout, &window, [this, &window] {
            if (!asked && window.canvas->boardBusy()) {
                asked = true;
                window.close();
            }
        });
        start(0);
    }
    bool asked = false;
};

// The record of a session `id` that ended without a clean exit, leaving an untitled board's
// backup at `backup`.
void writeCrashedSession(const QString &id, const QString &backup)
{
    QFile json(CrashRecovery::sessionsDir() + "/" + id + ".json");
    QVERIFY(json.open(QIODevice::WriteOnly));
    json.write(QJsonDocument(QJsonObject{{"session_id", id},
                                         {"started_at", "2026-12-10T00:00:00Z"},
                                         {"current_project_path", ""},
                                         {"unsaved_backup_path", backup}})
                   .toJson());
}

void touch(const QString &path)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("x");
}

} // namespace

class TestMainWindowFiles : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> temp;

private slots:
    void cleanup() { dropPendingPollers(); }

    void init()
    {
        temp = std::make_unique<QTemporaryDir>();
        QSettings().clear();
        QSettings().setValue("lastSaveDir", temp->path());
        QDir(CrashRecovery::appDataDir()).removeRecursively();
    }

    void saveOnAnUntitledBoardAsksForANameAndCancelKeepsItModified()
    {
        MainWindow window;
        addImage(window);
        QString caption;
        whenModal<QFileDialog>([&](QFileDialog *dialog) {
            caption = dialog->windowTitle();
            dialog->reject();
        });
        window.save();
        QCOMPARE(caption, QString("Save Project As"));
        QVERIFY(!window.canvas->undoStack->isClean());
        QCOMPARE(window.windowTitle(), QString("Corvana *"));
        QCOMPARE(QDir(temp->path()).entryList(QDir::Files), QStringList());
    }

    void saveAsStoresTheProject_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("stored");
        QTest::newRow("bare name") << "board" << "board.crv";
        QTest::newRow("upper-case suffix kept") << "board.CRV" << "board.CRV";
    }
    void saveAsStoresTheProject()
    {
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        MainWindow window;
        addImage(window);
        whenModal<QFileDialog>([typed](QFileDialog *dialog) { typeNameAndReturn(dialog, typed); });
        window.saveAs();

        const QString path = temp->filePath(stored);
        QVERIFY(QFileInfo::exists(path));
        QCOMPARE(readManifest(path).value("items").toArray().size(), 1);
        QCOMPARE(window.currentProjectPath(), path);
        QVERIFY(window.canvas->undoStack->isClean());
        QCOMPARE(window.windowTitle(), "Corvana - " + stored);
        QCOMPARE(RecentFiles::list(), QStringList{path});
        QCOMPARE(QSettings().value("lastSaveDir").toString(), temp->path());
        QCOMPARE(window.toast->text(), QString("File saved"));
        QCOMPARE(window.crashRecovery->currentProjectPath(), path);

        // A later Save writes to the same file without asking.
        addImage(window);
        UnexpectedModal guard;
        window.save();
        QCOMPARE(guard.seen, QStringList());
        QVERIFY(window.canvas->undoStack->isClean());
        QCOMPARE(readManifest(path).value("items").toArray().size(), 2);
    }

    // Two steps of a save wait on the disk for seconds on a large board: writing the row
    // of a large stored image, and flushing the new file to the disk before it is renamed
    // over the project. Both run on another thread while the window keeps processing its
    // events (here: one posted while each step is held up), and the file comes out whole.
    // A small row is written in place: handing it to a worker would cost more than it takes.
    void saveAsWritesToTheDiskWhileTheWindowAnswers()
    {
        MainWindow window;
        addImage(window); // a small row
        const QImage noise = noiseImage(QSize(720, 720), 7);
        const QByteArray large = encodeImage(noise, "png");
        QVERIFY(large.size() >= 1024 * 1024);
        auto *big = new MovableImageItem(noise);
        big->setEncodedSource(large, QStringLiteral("png"));
        window.canvas->addItem(big);
        window.canvas->pushUndoCommand(new ImportItemsCommand(window.canvas, {big}));

        Step largeRow;
        Step smallRow;
        Step flush;
        const QString path = temp->filePath("flushed.crv");
        bool fileInPlaceBeforeFlush = true;
        crvwrite::rowWriteWatcherForTests() = [&, largeStep = watchStep(window, largeRow),
                                               smallStep = watchStep(window, smallRow)](qsizetype bytes) {
            (bytes == large.size() ? largeStep : smallStep)();
        };
        crvwrite::fileReplacementWatcherForTests() = [&, flushStep = watchStep(window, flush)] {
            fileInPlaceBeforeFlush = QFileInfo::exists(path);
            flushStep();
        };
        const auto unwatch = qScopeGuard([] {
            crvwrite::rowWriteWatcherForTests() = nullptr;
            crvwrite::fileReplacementWatcherForTests() = nullptr;
        });
        whenModal<QFileDialog>([](QFileDialog *dialog) { typeNameAndReturn(dialog, "flushed"); });
        window.saveAs();

        QCOMPARE(largeRow.count, 1);
        QVERIFY2(largeRow.thread && largeRow.thread != window.thread(), "the large row was written in place");
        QVERIFY2(largeRow.answered, "the window processed no event while the large row was written");
        QCOMPARE(smallRow.count, 1);
        QVERIFY2(smallRow.thread == window.thread(), "the small row was handed to a worker");
        QCOMPARE(flush.count, 1);
        QVERIFY(flush.thread && flush.thread != window.thread());
        QVERIFY(!fileInPlaceBeforeFlush);
        QVERIFY2(flush.answered, "the window processed no event while the saved file was flushed");
        QVERIFY(window.canvas->undoStack->isClean());
        QCOMPARE(window.toast->text(), QString("File saved"));
        QCOMPARE(readManifest(path).value("items").toArray().size(), 2);
        const QHash<int, QByteArray> rows = readRows(path, "images");
        QCOMPARE(rows.size(), 2);
        QVERIFY(rows.values().contains(large));
        QCOMPARE(queryValue(path, "SELECT format FROM images WHERE length(image_data) = "
                                      + QString::number(large.size())).toString(),
                 QString("png"));
    }

    // A save that deleted rows compacts the file: with Ctrl+S after deleting an image, the
    // deletion of its row (which overwrites the row's pages), the commit, the copy without
    // the free pages and its flush run on another thread while the window processes its
    // events. Meanwhile the board is left alone: the keys that arrive are turned away and
    // the window's close waits; the save completes, the file opens whole, and then the
    // window closes.
    void saveThatDeletesAnImageCompactsTheFileWhileTheWindowAnswers()
    {
        MainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        std::vector<MovableImageItem *> images;
        for (quint32 i = 0; i < 3; ++i) {
            const QImage noise = noiseImage(QSize(600, 600), 20 + i);
            auto *image = new MovableImageItem(noise);
            image->setEncodedSource(encodeImage(noise, "png"), QStringLiteral("png"));
            image->setPos(i * 700, 0);
            window.canvas->addItem(image);
            images.push_back(image);
        }
        window.canvas->pushUndoCommand(new ImportItemsCommand(window.canvas, images));
        whenModal<QFileDialog>([](QFileDialog *dialog) { typeNameAndReturn(dialog, "compacted"); });
        window.saveAs();
        const QString path = temp->filePath("compacted.crv");
        QCOMPARE(window.currentProjectPath(), path);
        const qint64 sizeBefore = QFileInfo(path).size();

        // The user deletes the middle image and keeps the last one selected.
        window.canvas->scene->clearSelection();
        images[1]->setSelected(true);
        window.canvas->deleteSelected();
        images[2]->setSelected(true);
        QCOMPARE(boardItemCount(window), 2);

        Step compaction;
        bool saveConnectionOpen = true;
        crvwrite::compactionWatcherForTests() = [&, step = watchStep(window, compaction)](qint64 copied) {
            if (copied != 0 || compaction.count > 0)
                return; // the start of the copy only
            saveConnectionOpen = QSqlDatabase::contains(QStringLiteral("crv_incr"));
            // Delete and Ctrl+Z on the board, turned away; the window's close, kept.
            QMetaObject::invokeMethod(&window, [&window] {
                QTest::keyClick(window.canvas->viewport(), Qt::Key_Delete);
                QTest::keyClick(window.canvas->viewport(), Qt::Key_Z, Qt::ControlModifier);
                window.close();
            }, Qt::QueuedConnection);
            step();
        };
        Step deletion;
        Step commit;
        crvwrite::rowDeleteWatcherForTests() = watchStep(window, deletion);
        crvwrite::commitWatcherForTests() = watchStep(window, commit);
        const auto unwatch = qScopeGuard([] {
            crvwrite::compactionWatcherForTests() = nullptr;
            crvwrite::rowDeleteWatcherForTests() = nullptr;
            crvwrite::commitWatcherForTests() = nullptr;
        });
        window.save();

        QCOMPARE(deletion.count, 1);
        QVERIFY2(deletion.thread && deletion.thread != window.thread(), "the image's row was deleted in place");
        QVERIFY2(deletion.answered, "the window processed no event while the image's row was deleted");
        QCOMPARE(commit.count, 1);
        QVERIFY2(commit.thread && commit.thread != window.thread(), "the save was committed in place");
        QVERIFY2(commit.answered, "the window processed no event while the save was committed");
        QCOMPARE(compaction.count, 1);
        QVERIFY2(compaction.thread && compaction.thread != window.thread(), "the file was compacted in place");
        QVERIFY2(compaction.answered, "the window processed no event while the file was compacted");
        QVERIFY2(!saveConnectionOpen, "the save's own connection still held the file");
        // The close waited for the end of the save, and then came.
        QVERIFY(window.isVisible());
        QTRY_VERIFY(!window.isVisible());
        QVERIFY(window.canvas->undoStack->isClean());
        QCOMPARE(window.toast->text(), QString("File saved"));
        QCOMPARE(boardItemCount(window), 2);
        QVERIFY(images[2]->isSelected());

        QCOMPARE(queryValue(path, "PRAGMA freelist_count").toInt(), 0);
        QVERIFY(QFileInfo(path).size() < sizeBefore);
        QCOMPARE(QDir(temp->path()).entryList(QDir::Files), QStringList{"compacted.crv"});
        const QHash<int, QByteArray> rows = readRows(path, "images");
        QCOMPARE(rows.size(), 2);
        QVERIFY(rows.values().contains(images[0]->encodedBytes));
        QVERIFY(rows.values().contains(images[2]->encodedBytes));
        const QJsonObject board = recordBoard(window.canvas);
        ImageCanvas reopened;
        QVERIFY(loadWith(Loader::Blocking, path, reopened));
        QCOMPARE(boardDifferences(board, recordBoard(&reopened), false), QStringList());
    }

    // A save after adding a large image and changing another writes their rows into the
    // project on another thread while the window keeps processing its events, as Save As
    // does: the new image's row and the changed image's rewritten row are each held up
    // until the window took an event posted meanwhile; a small row is written in place.
    // The keys that arrive meanwhile are turned away and the window's close waits for the
    // end of the save; the file holds the board: each image's bytes in its row, and the
    // board opens as it was saved.
    void saveOfNewAndChangedImagesWritesTheirRowsWhileTheWindowAnswers()
    {
        MainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const auto noisePhoto = [&window](quint32 seed, QPointF at) {
            const QImage noise = noiseImage(QSize(720, 720), seed);
            auto *image = new MovableImageItem(noise);
            image->setEncodedSource(encodeImage(noise, "png"), QStringLiteral("png"));
            image->setPos(at);
            window.canvas->addItem(image);
            window.canvas->pushUndoCommand(new ImportItemsCommand(window.canvas, {image}));
            return image;
        };
        addImage(window); // a small image
        MovableImageItem *changed = noisePhoto(31, QPointF(100, 0));
        whenModal<QFileDialog>([](QFileDialog *dialog) { typeNameAndReturn(dialog, "grown"); });
        window.saveAs();
        const QString path = temp->filePath("grown.crv");
        QCOMPARE(window.currentProjectPath(), path);
        const QHash<int, QByteArray> rowsBefore = readRows(path, "images");
        QCOMPARE(rowsBefore.size(), 2);
        const int changedId = rowsBefore.key(changed->encodedBytes, -1);
        QVERIFY(changedId >= 0);

        // A large image comes in, the large one on the board gets new pixels (as an edit
        // gives it), and a small image comes in.
        MovableImageItem *added = noisePhoto(32, QPointF(900, 0));
        const QImage repainted = noiseImage(QSize(720, 720), 33);
        changed->markPixelsEdited();
        changed->setSourceImage(repainted);
        changed->setEncodedSource(encodeImage(repainted, "png"), QStringLiteral("png"));
        addImage(window);
        QVERIFY(added->encodedBytes.size() >= crvwrite::kRowOffThreadBytes);
        QVERIFY(changed->encodedBytes.size() >= crvwrite::kRowOffThreadBytes);
        const qsizetype addedBytes = added->encodedBytes.size();
        const qsizetype changedBytes = changed->encodedBytes.size();
        QVERIFY(addedBytes != changedBytes);

        Step addedRow;
        Step changedRow;
        Step smallRow;
        bool keysSent = false;
        crvwrite::rowWriteWatcherForTests() = [&, addedStep = watchStep(window, addedRow),
                                               changedStep = watchStep(window, changedRow),
                                               smallStep = watchStep(window, smallRow)](qsizetype bytes) {
            if (bytes < crvwrite::kRowOffThreadBytes) {
                smallStep();
                return;
            }
            if (!keysSent) {
                keysSent = true;
                // Delete and Ctrl+Z on the board, turned away; the window's close, kept.
                QMetaObject::invokeMethod(&window, [&window] {
                    window.canvas->scene->clearSelection();
                    for (QGraphicsItem *item : window.canvas->scene->items())
                        item->setSelected(true);
                    QTest::keyClick(window.canvas->viewport(), Qt::Key_Delete);
                    QTest::keyClick(window.canvas->viewport(), Qt::Key_Z, Qt::ControlModifier);
                    window.close();
                }, Qt::QueuedConnection);
            }
            (bytes == addedBytes ? addedStep : changedStep)();
        };
        const auto unwatch = qScopeGuard([] { crvwrite::rowWriteWatcherForTests() = nullptr; });
        window.save();

        QCOMPARE(addedRow.count, 1);
        QVERIFY2(addedRow.thread && addedRow.thread != window.thread(), "the new image's row was written in place");
        QVERIFY2(addedRow.answered, "the window processed no event while the new image's row was written");
        QCOMPARE(changedRow.count, 1);
        QVERIFY2(changedRow.thread && changedRow.thread != window.thread(),
                 "the changed image's row was written in place");
        QVERIFY2(changedRow.answered, "the window processed no event while the changed image's row was written");
        QCOMPARE(smallRow.count, 1);
        QVERIFY2(smallRow.thread == window.thread(), "the small row was handed to a worker");
        // The close waited for the end of the save, and then came.
        QVERIFY(window.isVisible());
        QTRY_VERIFY(!window.isVisible());
        QVERIFY(window.canvas->undoStack->isClean());
        QCOMPARE(window.toast->text(), QString("File saved"));
        QCOMPARE(window.windowTitle(), QString("Corvana - grown.crv"));
        QCOMPARE(boardItemCount(window), 4);

        // The rows: the first small image's kept, the changed one's rewritten in its place,
        // two new ones after them; each as the image holds it now.
        const QHash<int, QByteArray> rows = readRows(path, "images");
        QCOMPARE(rows.size(), 4);
        QCOMPARE(rows.value(changedId), changed->encodedBytes);
        QVERIFY(rows.key(added->encodedBytes, -1) >= 2);
        for (const int id : rowsBefore.keys()) {
            if (id != changedId)
                QCOMPARE(rows.value(id), rowsBefore.value(id));
        }
        QCOMPARE(queryValue(path, "SELECT group_concat(format) FROM images").toString(), QString("png,png,png,png"));
        QVERIFY(!QFile::exists(path + "-journal"));
        const QJsonObject board = recordBoard(window.canvas);
        ImageCanvas reopened;
        QVERIFY(loadWith(Loader::Blocking, path, reopened));
        QCOMPARE(boardDifferences(board, recordBoard(&reopened), false), QStringList());
    }

    // Save As on an untitled board, from the shown window's menu: the dialog starts in a
    // folder that exists (desktop, else documents, else home) with the board's default
    // name in the name field, and Return saves the board under that name.
    void saveAsProposesAnExistingFolderAndTheDefaultName_data()
    {
        QTest::addColumn<QStringList>("present"); // folders made in the (fresh) home first
        QTest::addColumn<QString>("folder");      // the folder proposed, relative to home
        QTest::addColumn<QString>("name");        // the name proposed
        QTest::newRow("no desktop, no documents: home") << QStringList{} << "" << "Untitled";
        QTest::newRow("no desktop: documents") << QStringList{"Documents"} << "Documents" << "Untitled";
        QTest::newRow("desktop first") << QStringList{"Documents", "Desktop"} << "Desktop" << "Untitled";
        QTest::newRow("a folder of that name: named with the suffix")
            << QStringList{"Untitled"} << "" << "Untitled.crv";
    }
    void saveAsProposesAnExistingFolderAndTheDefaultName()
    {
        QFETCH(QStringList, present);
        QFETCH(QString, folder);
        QFETCH(QString, name);
        const QDir home = QDir::home();
        const auto emptyHome = [home] {
            for (const QFileInfo &entry : home.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
                if (entry.isDir())
                    QDir(entry.filePath()).removeRecursively();
                else
                    QFile::remove(entry.filePath());
            }
        };
        emptyHome();
        const auto tidy = qScopeGuard(emptyHome);
        for (const QString &sub : present)
            QVERIFY(home.mkpath(sub));
        QSettings().remove("lastSaveDir"); // never saved before
        const QString expectedFolder = QDir::cleanPath(home.filePath(folder));

        MainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        addImage(window);
        QString shownFolder, shownName;
        whenModal<QFileDialog>([&](QFileDialog *dialog) {
            shownFolder = dialog->directory().absolutePath();
            auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
            QVERIFY(edit);
            shownName = edit->text();
            QTest::keyClick(edit, Qt::Key_Return); // the user accepts the proposal
        });
        // The File menu's row (the window's keys belong to the process's first window).
        OptionsMenuAction *saveAsRow = fileMenuRow(window, "Save As...");
        QVERIFY(saveAsRow);
        saveAsRow->trigger();
        QCOMPARE(shownFolder, expectedFolder);
        QCOMPARE(shownName, name);

        const QString saved = expectedFolder + "/Untitled.crv";
        QCOMPARE(window.currentProjectPath(), saved);
        QCOMPARE(readManifest(saved).value("items").toArray().size(), 1);
        QCOMPARE(QDir(expectedFolder).entryList(QDir::Files), QStringList{"Untitled.crv"});
        QVERIFY(window.canvas->undoStack->isClean());
    }

    // A board with a project is proposed under that project's name, in the last save folder.
    void saveAsOnATitledBoardProposesItsOwnName()
    {
        MainWindow window;
        addImage(window);
        whenModal<QFileDialog>([](QFileDialog *dialog) { typeNameAndReturn(dialog, "moodboard"); });
        window.saveAs();
        QCOMPARE(window.currentProjectPath(), temp->filePath("moodboard.crv"));

        QString shownFolder, shownName;
        whenModal<QFileDialog>([&](QFileDialog *dialog) {
            shownFolder = dialog->directory().absolutePath();
            auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
            QVERIFY(edit);
            shownName = edit->text();
            dialog->reject();
        });
        OptionsMenuAction *saveAsRow = fileMenuRow(window, "Save As...");
        QVERIFY(saveAsRow);
        saveAsRow->trigger();
        QCOMPARE(shownFolder, temp->path());
        QCOMPARE(shownName, QString("moodboard"));
    }

    void failedSaveShowsWhyAndChangesNothing()
    {
        MainWindow window;
        addImage(window);
        QString title, text;
        whenModal<QMessageBox>([&](QMessageBox *box) {
            title = box->windowTitle();
            text = box->text();
            clickButton(box, QMessageBox::Ok);
        });
        const QString path = temp->filePath("missing/folder/board.crv");
        QVERIFY(!window.writeProject(path));
        QCOMPARE(title, QString("Save Failed"));
        QCOMPARE(text, "Could not save " + path + "\n\nThe specified save location could not be found. Please "
                       "reconnect to it or choose a new location to save");
        QVERIFY(!window.canvas->undoStack->isClean());
        QCOMPARE(window.currentProjectPath(), QString());
    }

    void unsavedChangesQuestion()
    {
        MainWindow window;
        addImage(window);

        // Save, then cancelling the name: New is cancelled, the board stays.
        QString question;
        whenModal<QMessageBox>([&](QMessageBox *box) {
            question = box->text();
            whenModal<QFileDialog>([](QFileDialog *dialog) { dialog->reject(); });
            clickButton(box, QMessageBox::Save);
        });
        window.newFile();
        QCOMPARE(question, QString("The project has been modified.\nDo you want to save your changes?"));
        QCOMPARE(boardItemCount(window), 1);
        QVERIFY(!window.canvas->undoStack->isClean());

        // Cancel keeps the board.
        whenModal<QMessageBox>([](QMessageBox *box) { clickButton(box, QMessageBox::Cancel); });
        window.newFile();
        QCOMPARE(boardItemCount(window), 1);

        // Save with a name: saved, then the board is cleared.
        whenModal<QMessageBox>([](QMessageBox *box) {
            whenModal<QFileDialog>([](QFileDialog *dialog) { typeNameAndReturn(dialog, "kept"); });
            clickButton(box, QMessageBox::Save);
        });
        window.newFile();
        QVERIFY(QFileInfo::exists(temp->filePath("kept.crv")));
        QCOMPARE(boardItemCount(window), 0);
        QCOMPARE(window.currentProjectPath(), QString());
        QCOMPARE(window.windowTitle(), QString("Corvana"));

        // Discard empties the board without saving.
        addImage(window);
        whenModal<QMessageBox>([](QMessageBox *box) { clickButton(box, QMessageBox::Discard); });
        window.newFile();
        QCOMPARE(boardItemCount(window), 0);
        QVERIFY(window.canvas->undoStack->isClean());
    }

    void closingAModifiedBoardAsksFirst()
    {
        MainWindow window;
        window.show();
        addImage(window);
        whenModal<QMessageBox>([](QMessageBox *box) { clickButton(box, QMessageBox::Cancel); });
        QVERIFY(!window.close());
        QVERIFY(window.isVisible());
        QVERIFY(QFileInfo::exists(window.crashRecovery->jsonPath()));

        whenModal<QMessageBox>([](QMessageBox *box) { clickButton(box, QMessageBox::Discard); });
        QVERIFY(window.close());
        QVERIFY(!QFileInfo::exists(window.crashRecovery->jsonPath())); // clean exit
    }

    void recentProjectsList()
    {
        QStringList projects;
        for (int i = 0; i < 11; ++i) {
            projects.append(temp->filePath(QStringLiteral("p%1.crv").arg(i)));
            touch(projects.last());
        }
        RecentFiles::add(projects[0]);
        RecentFiles::add(projects[1]);
        RecentFiles::add(projects[0]);
        QCOMPARE(RecentFiles::list(), (QStringList{projects[0], projects[1]}));

        for (const QString &project : projects)
            RecentFiles::add(project);
        QStringList newestFirst = projects;
        std::reverse(newestFirst.begin(), newestFirst.end());
        QCOMPARE(RecentFiles::list(), newestFirst.mid(0, 10)); // the oldest (p0) pushed out

        MainWindow window;
        QVERIFY(window.openRecentMenu);
        QFile::remove(projects[5]);
        window.updateRecentFilesMenu();
        QStringList labels;
        for (QAction *action : window.openRecentMenu->actions()) {
            if (!action->isSeparator())
                labels.append(action->text());
        }
        QCOMPARE(labels.size(), 10); // nine projects and "Clear Recent Files"
        QVERIFY(!labels.contains("p5.crv"));
        QCOMPARE(labels.first(), QString("p10.crv"));
        QCOMPARE(labels.last(), QString("Clear Recent Files"));

        window.openRecentMenu->actions().last()->trigger();
        QCOMPARE(RecentFiles::list(), QStringList());
        QCOMPARE(window.openRecentMenu->actions().size(), 1);
        QVERIFY(!window.openRecentMenu->actions().first()->isEnabled());
    }

    // A project reached by a path in any form the user can give it, from the folder the
    // program runs in: the window, its session file and the recent list keep one
    // absolute form of it (a linked folder as the system resolves it, the file name as
    // given), and the recent list keeps that form whoever hands it a path.
    // Folders: start/, start/proj/, start/proj/deep/, "start/mes projets/", and the link
    // start/link -> proj/deep.
    void everyPathIsKeptAbsolute_data()
    {
        QTest::addColumn<QString>("from");     // the folder the program runs in
        QTest::addColumn<QString>("given");    // the path as the user gives it
        QTest::addColumn<QString>("expected"); // what is kept, under the root
        QTest::newRow("relative") << "start" << "proj/rel.crv" << "start/proj/rel.crv";
        QTest::newRow("up a folder") << "start/proj/deep" << "../rel.crv" << "start/proj/rel.crv";
        QTest::newRow("dots and doubled slashes") << "start" << "./proj//deep/../rel.crv" << "start/proj/rel.crv";
        QTest::newRow("through a linked folder") << "start" << "link/deep.crv" << "start/proj/deep/deep.crv";
        QTest::newRow("up from a linked folder") << "start" << "link/../rel.crv" << "start/proj/rel.crv";
        QTest::newRow("spaces and accents") << "start" << "mes projets/réf été.crv" << "start/mes projets/réf été.crv";
        QTest::newRow("absolute") << "start/proj" << "<root>/start/proj/rel.crv" << "start/proj/rel.crv";
    }
    void everyPathIsKeptAbsolute()
    {
        QFETCH(QString, from);
        QFETCH(QString, given);
        QFETCH(QString, expected);
        const QString root = QFileInfo(temp->path()).canonicalFilePath();
        for (const char *folder : {"start/proj/deep", "start/mes projets"})
            QVERIFY(QDir(root).mkpath(folder));
        QVERIFY(QFile::link("proj/deep", root + "/start/link"));
        const QString project = root + '/' + expected;
        QVERIFY(writePatternProject(project, 1, QSize(40, 30)));
        given.replace("<root>", root);

        const QString before = QDir::currentPath();
        const auto back = qScopeGuard([&before] { QDir::setCurrent(before); });
        QVERIFY(QDir::setCurrent(root + '/' + from));

        MainWindow window;
        window.openFilePath(given);
        QTRY_VERIFY_WITH_TIMEOUT(!window.canvas->loadSession, 60000);
        QCOMPARE(window.currentProjectPath(), project);
        QCOMPARE(window.windowTitle(), "Corvana - " + QFileInfo(project).fileName());
        QCOMPARE(RecentFiles::list(), QStringList{project});
        QCOMPARE(QSettings().value("lastOpenDir").toString(), QFileInfo(project).path());
        const auto recorded = [&window] {
            QFile file(window.crashRecovery->jsonPath());
            return file.open(QIODevice::ReadOnly)
                ? QJsonDocument::fromJson(file.readAll()).object().value("current_project_path").toString()
                : QString();
        };
        QCOMPARE(recorded(), project);

        // The parts on their own, handed the path as given.
        RecentFiles::clear();
        RecentFiles::add(given);
        QCOMPARE(RecentFiles::list(), QStringList{project});
        window.crashRecovery->setCurrentProjectPath(QString());
        window.crashRecovery->setCurrentProjectPath(given);
        QCOMPARE(window.crashRecovery->currentProjectPath(), project);
        QCOMPARE(recorded(), project);
    }

    // Recent lists written before every entry was kept in one form: a relative entry names
    // a different file from each start folder and is left out; an entry naming a file
    // through a linked folder is the same project as its resolved form.
    void olderRecentListsAreReadAbsolute()
    {
        const QString root = QFileInfo(temp->path()).canonicalFilePath();
        QVERIFY(QDir(root).mkpath("real"));
        QVERIFY(QFile::link(root + "/real", root + "/linked"));
        const QString project = root + "/real/board.crv";
        touch(project);
        const QString other = root + "/real/other.crv";
        touch(other);

        const QString before = QDir::currentPath();
        const auto back = qScopeGuard([&before] { QDir::setCurrent(before); });
        QVERIFY(QDir::setCurrent(root + "/real"));
        QSettings().setValue("recentFiles", QStringList{"board.crv", root + "/linked/board.crv", other});
        QCOMPARE(RecentFiles::list(), (QStringList{root + "/linked/board.crv", other}));
        RecentFiles::add(other);
        QCOMPARE(RecentFiles::list(), (QStringList{other, project}));
    }

    void newWindowStartsASecondProcess()
    {
        const QString marker = temp->filePath("started");
        const QString script = temp->filePath("corvana-second");
        QFile file(script);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("#!/bin/sh\necho \"$# $PPID\" > '%1'\n").arg(marker).toUtf8());
        file.close();
        QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

        MainWindow window;
        window.newWindowProgram = script;
        window.openNewWindow();
        QCOMPARE(window.toast->text(), QString("Opening new window..."));
        QTRY_VERIFY_WITH_TIMEOUT(QFile(marker).size() > 0, 30000);
        QFile started(marker);
        QVERIFY(started.open(QIODevice::ReadOnly));
        const QList<QByteArray> words = started.readAll().trimmed().split(' ');
        QCOMPARE(words.value(0), QByteArray("0")); // no arguments
        // Detached: the new process is not this process's child.
        QVERIFY(words.value(1).toLongLong() != QCoreApplication::applicationPid());

        window.newWindowProgram = temp->filePath("no-such-program");
        window.openNewWindow();
        QCOMPARE(window.toast->text(), QString("Could not open a new window"));
        QCOMPARE(window.toast->actionMode(), 1);
    }

    void autoBackupInterval_data()
    {
        QTest::addColumn<QVariant>("enabled");
        QTest::addColumn<QVariant>("minutes");
        QTest::addColumn<int>("expectedMinutes"); // 0: timer stopped
        QTest::newRow("defaults") << QVariant() << QVariant() << 1;
        QTest::newRow("zero") << QVariant(true) << QVariant(0) << 1;
        QTest::newRow("negative") << QVariant(true) << QVariant(-5) << 1;
        QTest::newRow("thirty") << QVariant(true) << QVariant(30) << 30;
        QTest::newRow("too long") << QVariant(true) << QVariant(500) << 120;
        QTest::newRow("disabled") << QVariant(false) << QVariant(5) << 0;
    }
    void autoBackupInterval()
    {
        QFETCH(QVariant, enabled);
        QFETCH(QVariant, minutes);
        QFETCH(int, expectedMinutes);
        if (enabled.isValid())
            QSettings().setValue("autobackup/enabled", enabled);
        if (minutes.isValid())
            QSettings().setValue("autobackup/interval", minutes);
        MainWindow window;
        QCOMPARE(window.autoBackupTimer->isActive(), expectedMinutes > 0);
        if (expectedMinutes > 0)
            QCOMPARE(window.autoBackupTimer->interval(), expectedMinutes * 60000);
        QCOMPARE(window.autoBackupTimer->timerType(), Qt::VeryCoarseTimer);

        // Preferences change: applied again.
        QSettings().setValue("autobackup/enabled", true);
        QSettings().setValue("autobackup/interval", 7);
        window.applyAutoBackupSettings();
        QVERIFY(window.autoBackupTimer->isActive());
        QCOMPARE(window.autoBackupTimer->interval(), 7 * 60000);
    }

    void autoBackupIsWrittenOnAWorkerAndReplacesTheOldOne()
    {
        MainWindow window;
        window.autoBackup();
        QVERIFY(!window.autoBackupRunning()); // nothing changed: skipped

        addImage(window);
        const QString unsaved = window.crashRecovery->unsavedBackupPath();
        QCOMPARE(window.crashRecovery->autobackPath(window.currentProjectPath()), unsaved);

        // Every pool thread busy: the backup cannot run on the GUI thread's time.
        PoolHold hold(QThreadPool::globalInstance());
        window.autoBackup();
        QVERIFY(window.autoBackupRunning());
        window.autoBackup(); // a tick while it runs is skipped
        QVERIFY(!QFileInfo::exists(unsaved));
        hold.letGo();
        QTRY_VERIFY_WITH_TIMEOUT(!window.autoBackupRunning(), 60000);
        QCOMPARE(readManifest(unsaved).value("items").toArray().size(), 1);

        // The next backup replaces the file by a rename, never by rewriting it in place.
        const ino_t before = inodeOf(unsaved);
        addImage(window);
        window.autoBackup();
        window.waitForAutoBackup();
        QCOMPARE(readManifest(unsaved).value("items").toArray().size(), 2);
        QVERIFY(inodeOf(unsaved) != before);
        const QStringList left = QDir(CrashRecovery::sessionsDir()).entryList(QDir::Files);
        QVERIFY2(left.filter(".tmp").isEmpty(), qPrintable(left.join(", ")));
    }

    void autoBackupOfAProjectSitsBesideIt()
    {
        MainWindow window;
        addImage(window);
        whenModal<QFileDialog>([](QFileDialog *dialog) { typeNameAndReturn(dialog, "beside"); });
        window.saveAs();
        addImage(window);
        window.autoBackup();
        window.waitForAutoBackup();
        const QString backup = temp->filePath("beside_autoback.crv");
        QCOMPARE(readManifest(backup).value("items").toArray().size(), 2);
        QVERIFY(!QFileInfo::exists(window.crashRecovery->unsavedBackupPath()));
    }

    void saveWhileAProjectLoadsShowsOnlyTheWaitingToast_data()
    {
        QTest::addColumn<QString>("row");
        QTest::newRow("Save") << "Save";
        QTest::newRow("Save As") << "Save As...";
    }
    void saveWhileAProjectLoadsShowsOnlyTheWaitingToast()
    {
        QFETCH(QString, row);
        const QString project = temp->filePath("loading.crv");
        QVERIFY(writePatternProject(project, 6, QSize(320, 240)));
        const QByteArray before = readFileBytes(project);

        MainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        OptionsMenuAction *command = fileMenuRow(window, row);
        QVERIFY(command);

        // Every decode thread busy: the load stays in flight, its placeholders on the board,
        // until the test lets the decodes run.
        QThreadPool *pool = window.canvas->sourceCache->bornColdFloor() > 0 ? coldDecodePool()
                                                                            : QThreadPool::globalInstance();
        PoolHold hold(pool);
        window.openFilePath(project);
        QVERIFY(window.canvas->loadSession);
        QCOMPARE(boardItemCount(window), 6);
        QCOMPARE(window.canvas->loadSession->appliedCount(), 0);

        {
            UnexpectedModal guard; // a Save As dialog or a failure box would be answered here
            command->trigger();    // as a click on the row, or its key, does
            QCOMPARE(guard.seen, QStringList());
        }
        QVERIFY(window.canvas->loadSession); // still loading
        QVERIFY(window.toast->isVisible());
        QCOMPARE(window.toast->text(), QString("Wait for load to finish before saving"));

        hold.letGo();
        QTRY_VERIFY_WITH_TIMEOUT(!window.canvas->loadSession, 60000);
        QCOMPARE(readFileBytes(project), before);
        QCOMPARE(QDir(temp->path()).entryList(QDir::Files), QStringList{"loading.crv"});
        QCOMPARE(window.currentProjectPath(), project);
    }

    // A pipe named like a project, opened while a board loads, is refused before anything
    // of the running load is touched: the load goes on to its end, the board and its title
    // stay, and the only word is the failure to open.
    void openingAPipeWhileAProjectLoadsLeavesTheLoadRunning()
    {
        const QString project = temp->filePath("loading.crv");
        QVERIFY(writePatternProject(project, 6, QSize(320, 240)));
        FifoWatch pipe(temp->filePath("x.crv"), true);
        QVERIFY(pipe.created());

        MainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        PoolHold hold(window.canvas->sourceCache->bornColdFloor() > 0 ? coldDecodePool()
                                                                       : QThreadPool::globalInstance());
        // Were the running load cancelled, its cancel would wait for the held decodes: they
        // are let go after a while then, so that the test fails instead of hanging.
        std::mutex waiting;
        std::condition_variable over;
        bool finished = false;
        std::thread unblock([&] {
            std::unique_lock<std::mutex> lock(waiting);
            if (!over.wait_for(lock, std::chrono::seconds(30), [&finished] { return finished; }))
                hold.letGo();
        });
        const auto endUnblock = qScopeGuard([&] {
            {
                std::lock_guard<std::mutex> lock(waiting);
                finished = true;
            }
            over.notify_all();
            unblock.join();
        });
        window.openFilePath(project);
        QPointer<CrvLoadSession> session = window.canvas->loadSession;
        QVERIFY(session);
        QCOMPARE(boardItemCount(window), 6);

        // Every box is answered and noted (a backup offer would be a second one).
        QStringList told;
        std::function<void()> answerBoxes = [&told, &answerBoxes] {
            whenModal<QMessageBox>([&told, &answerBoxes](QMessageBox *box) {
                told << box->windowTitle() + '|' + box->text();
                box->accept();
                answerBoxes();
            });
        };
        answerBoxes();
        window.openFilePath(temp->filePath("x.crv"));
        QCOMPARE(told.size(), 1);
        QVERIFY2(told.first().startsWith("Open Failed|Could not open " + temp->filePath("x.crv")),
                 qPrintable(told.first()));
        QVERIFY(session); // the same load, not cancelled
        QCOMPARE(window.canvas->loadSession, session.data());
        QCOMPARE(window.currentProjectPath(), project);
        QCOMPARE(boardItemCount(window), 6);

        hold.letGo();
        QTRY_VERIFY_WITH_TIMEOUT(!window.canvas->loadSession, 60000);
        QCOMPARE(boardItemCount(window), 6);
        QVERIFY(!session);
        QCOMPARE(window.currentProjectPath(), project);
        QVERIFY(window.canvas->undoStack->isClean());
        pipe.finish();
    }

    void recoveryOffer()
    {
        // A session that crashed with an unsaved board.
        const QString id = QStringLiteral("crashed");
        const QString backup = CrashRecovery::sessionsDir() + "/crashed_unsaved_autoback.crv";
        touch(backup);
        writeCrashedSession(id, backup);

        MainWindow window;
        QString title, informative;
        whenModal<QMessageBox>([&](QMessageBox *box) {
            title = box->windowTitle();
            informative = box->informativeText();
            box->reject(); // closed without an answer
        });
        window.offerSessionRecovery();
        QCOMPARE(title, QString("Recover Previous Session"));
        QCOMPARE(informative,
                 QString("An auto-backup of your unsaved work is available. Would you like to recover it?"));
        QVERIFY(QFileInfo::exists(backup));

        whenModal<QMessageBox>([](QMessageBox *box) {
            for (QAbstractButton *button : box->buttons()) {
                if (button->text() == QLatin1String("Discard"))
                    button->click();
            }
        });
        window.offerSessionRecovery();
        QVERIFY(!QFileInfo::exists(backup));

        // Nothing to recover: no question at all.
        MainWindow second;
        UnexpectedModal guard;
        second.offerSessionRecovery();
        QCOMPARE(guard.seen, QStringList());
    }

    // A close asked for while the question's own save runs is answered by that question:
    // when that save fails for want of room, the window stays and nothing asks again.
    void closeDuringTheQuestionsSaveAsksNoMore()
    {
        TmpfsMount disk(12 << 20);
        if (!disk.isMounted())
            QSKIP(qPrintable("tmpfs mount refused: " + disk.error()));
        MainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QString path = disk.filePath("board.crv");
        addImage(window);
        QVERIFY(window.writeProject(path));
        window.setCurrentFile(path);
        window.canvas->undoStack->setClean();
        // A large image comes in; the disk keeps room for the save to start, not for it.
        const QImage noise = noiseImage(QSize(1400, 1400), 9);
        auto *big = new MovableImageItem(noise);
        big->setEncodedSource(encodeImage(noise, "png"), QStringLiteral("png"));
        QVERIFY(big->encodedBytes.size() > (5 << 20));
        window.canvas->addItem(big);
        window.canvas->pushUndoCommand(new ImportItemsCommand(window.canvas, {big}));
        QVERIFY(writeFiller(disk.filePath("filler"), QStorageInfo(disk.path()).bytesAvailable() - (5 << 20)));

        CloseWhenBoardBusy closer(window);
        QStringList boxes;
        whenModal<QMessageBox>([&](QMessageBox *question) {
            boxes << question->windowTitle();
            whenModal<QMessageBox>([&](QMessageBox *box) {
                boxes << box->windowTitle();
                clickButton(box, QMessageBox::Ok);
            });
            clickButton(question, QMessageBox::Save);
        });
        QVERIFY(!window.close());
        QVERIFY(closer.asked);
        QCOMPARE(boxes, QStringList({"Unsaved Changes", "Save Failed"}));
        UnexpectedModal guard;
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QCOMPARE(guard.seen, QStringList());
        QVERIFY(window.isVisible());
        QVERIFY(!window.canvas->undoStack->isClean());
    }

    // A close asked for while the recovered session loads (the blocking load) waits for the
    // load; then the recovered board, which no file holds yet, is asked about: Discard
    // closes the window, Cancel keeps it with the board.
    void closeDuringTheRecoveryLoadWaitsForIt_data()
    {
        QTest::addColumn<int>("answer");
        QTest::newRow("Discard") << int(QMessageBox::Discard);
        QTest::newRow("Cancel") << int(QMessageBox::Cancel);
    }
    void closeDuringTheRecoveryLoadWaitsForIt()
    {
        QFETCH(int, answer);
        const QString backup = CrashRecovery::sessionsDir() + "/crashed_unsaved_autoback.crv";
        {
            ImageCanvas crashed;
            addPatternImage(crashed, QSize(64, 48), 1);
            addPatternImage(crashed, QSize(64, 48), 2, QPointF(100, 0));
            QVERIFY(CrvFormat::saveFull(backup, &crashed, {}, nullptr));
        }
        writeCrashedSession("crashed", backup);

        MainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The close comes from a timer that the load's progress reports let run.
        CloseWhenBoardBusy closer(window);
        QString question;
        whenModal<QMessageBox>([&](QMessageBox *box) {
            QCOMPARE(box->windowTitle(), QString("Recover Previous Session"));
            whenModal<QMessageBox>([&](QMessageBox *box) {
                question = box->windowTitle();
                clickButton(box, QMessageBox::StandardButton(answer));
            });
            for (QAbstractButton *button : box->buttons()) {
                if (button->text() == QLatin1String("Recover"))
                    button->click();
            }
        });
        window.offerSessionRecovery();
        QVERIFY(closer.asked);
        QVERIFY(window.isVisible());
        QCOMPARE(boardItemCount(window), 2);
        QCOMPARE(question, QString()); // asked once the recovery is over, not before

        QTRY_COMPARE(question, QString("Unsaved Changes"));
        QTRY_COMPARE(window.isVisible(), answer == QMessageBox::Cancel);
        QCOMPARE(boardItemCount(window), 2);
    }
};

CORVANA_TEST_MAIN(TestMainWindowFiles)
#include "tst_mainwindowfiles.moc"
