// A user's whole round of work in a shown main window on xcb, by keys, clicks and drags
// only: the board of a crashed session is recovered (a group with its own colour and
// corner radius, which only a project file can bring onto a board while grouping by key
// is not built), image files of three formats come in through Ctrl+I and its dialog, one
// is dragged into the group, two are flipped, Ctrl+S names the project in the save
// dialog, New empties the board, Ctrl+O opens the project through the open dialog, and
// the File menu's Open Recent opens it again. Each time the board must hold exactly what
// was saved: every item's JSON as the writer makes it, the stacking order, the group's
// colour and radius, the view; and so must a board built by the blocking loader.
#include "TestMain.h"

#include "BoardRecord.h"
#include "GlDriverPin.h"
#include "MenuInput.h"
#include "ModalDialogs.h"
#include "PointerEvents.h"
#include "ProjectFiles.h"
#include "ProjectTestLoader.h"
#include "TestImages.h"
#include "app/MainWindow.h"
#include "canvas/ImageCanvas.h"
#include "items/GroupItem.h"
#include "items/MovableImageItem.h"
#include "project/CrashRecovery.h"
#include "project/CrvFormat.h"
#include "project/RecentFiles.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGraphicsScene>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMenuBar>
#include <QMessageBox>
#include <QSettings>
#include <QTemporaryDir>
#include <QUuid>

#include <memory>

using namespace corvana::test;

namespace {

// The recovered group's looks: neither is what a reader falls back to.
const QColor kGroupColour(40, 120, 80, 200);
constexpr int kGroupRadius = 12;

MovableImageItem *itemFromFile(ImageCanvas *canvas, const QString &fileName)
{
    for (QGraphicsItem *item : canvas->scene->items()) {
        auto *image = dynamic_cast<MovableImageItem *>(item);
        if (image && QFileInfo(image->sourcePath).fileName() == fileName)
            return image;
    }
    return nullptr;
}

int boardItemCount(ImageCanvas *canvas)
{
    int count = 0;
    for (QGraphicsItem *item : canvas->scene->items())
        count += dynamic_cast<MovableImageItem *>(item) ? 1 : 0;
    return count;
}

// Where the item's middle shows in the canvas's viewport.
QPoint onScreen(ImageCanvas *canvas, const QGraphicsItem *item)
{
    return canvas->mapFromScene(item->sceneBoundingRect().center());
}

// Brings the window to the front and gives the board the keyboard, as a click into the
// window would, then presses the key there.
void pressKey(MainWindow &window, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QApplication::setActiveWindow(&window);
    window.canvas->setFocus();
    QTest::keyClick(window.canvas, key, modifiers);
}

// A manifest array with the keys that only say where a row is stored left out.
QJsonArray withoutKeys(QJsonArray entries, const QStringList &keys)
{
    for (qsizetype i = 0; i < entries.size(); ++i) {
        QJsonObject obj = entries.at(i).toObject();
        for (const QString &key : keys)
            obj.remove(key);
        entries[i] = obj;
    }
    return entries;
}

QString joined(const QStringList &lines)
{
    return lines.join(QLatin1Char('\n'));
}

} // namespace

class TestEndToEndGl : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> temp;
    QString imagesDir;

    // Leaves, in the session folder, the files of an earlier session that ended without a
    // clean exit on an untitled board: one image in a group.
    void leaveCrashedSession()
    {
        const QString backup = CrashRecovery::sessionsDir() + "/crashed_unsaved_autoback.crv";
        const QJsonObject image = imageEntry(1, QPointF(-700, -60), QSize(180, 140));
        const QJsonObject group{{"uuid", QUuid::createUuid().toString(QUuid::WithoutBraces)},
                                {"bg_color", kGroupColour.name(QColor::HexArgb)},
                                {"corner_radius", kGroupRadius},
                                {"member_uuids", QJsonArray{image.value("uuid")}}};
        const QJsonObject manifest{{"version", 13},
                                   {"items", QJsonArray{image}},
                                   {"groups", QJsonArray{group}},
                                   {"view_state", QJsonObject{{"center_x", 0.0}, {"center_y", 0.0}, {"zoom", 1.0}}}};
        QVERIFY(writeProjectFile(backup, manifest, {{1, losslessPattern(QSize(180, 140), 7).png}}));
        QFile session(CrashRecovery::sessionsDir() + "/crashed.json");
        QVERIFY(session.open(QIODevice::WriteOnly));
        session.write(QJsonDocument(QJsonObject{{"session_id", "crashed"},
                                                {"started_at", "2026-12-10T00:00:00Z"},
                                                {"current_project_path", ""},
                                                {"unsaved_backup_path", backup}})
                          .toJson());
    }

    // Image files of three formats, as a user has them in a folder.
    void writeImageFiles()
    {
        const struct { const char *name; const char *format; QSize size; int seed; } files[] = {
            {"sunset.png", "png", QSize(160, 120), 1},
            {"harbour.jpg", "jpg", QSize(200, 100), 2},
            {"tower.bmp", "bmp", QSize(120, 160), 3},
        };
        for (const auto &file : files) {
            QFile out(QDir(imagesDir).filePath(QString::fromLatin1(file.name)));
            QVERIFY(out.open(QIODevice::WriteOnly));
            const QByteArray bytes = encodeImage(patternImage(file.size, file.seed), file.format, 90);
            QVERIFY(!bytes.isEmpty());
            out.write(bytes);
        }
    }

private slots:
    void init()
    {
        temp = std::make_unique<QTemporaryDir>();
        imagesDir = temp->filePath("images");
        QVERIFY(QDir().mkpath(imagesDir));
        QSettings().clear();
        // The folders the dialogs open in, as a user who worked there before has them.
        QSettings().setValue("lastSaveDir", temp->path());
        QSettings().setValue("lastOpenDir", temp->path());
        QSettings().setValue("lastImportDir", imagesDir);
        QDir(CrashRecovery::appDataDir()).removeRecursively();
    }

    void cleanup() { dropPendingPollers(); }

    void cleanupTestCase()
    {
        // The driver's own allocations must stay attributable to it for the leak check.
        pinLoadedGlDrivers();
    }

    void savedBoardComesBackThroughEveryWayOfOpeningIt()
    {
        leaveCrashedSession();
        writeImageFiles();

        MainWindow window;
        window.resize(1200, 800);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        ImageCanvas *canvas = window.canvas;
        QWidget *board = canvas->viewport();

        // The start offers the crashed session's board; Recover.
        whenModal<QMessageBox>([](QMessageBox *box) {
            for (QAbstractButton *button : box->buttons()) {
                if (button->text() == QLatin1String("Recover"))
                    QTest::mouseClick(button, Qt::LeftButton);
            }
        });
        window.offerSessionRecovery();
        QCOMPARE(canvas->allGroups().size(), size_t(1));
        GroupItem *group = canvas->allGroups().front();
        QCOMPARE(group->color, kGroupColour);
        QCOMPARE(group->cornerRadius, double(kGroupRadius));
        QCOMPARE(window.windowTitle(), QString("Corvana *"));

        // Ctrl+I: three files named in the import dialog.
        whenModal<QFileDialog>([](QFileDialog *dialog) {
            typeNameAndReturn(dialog, "\"sunset.png\" \"harbour.jpg\" \"tower.bmp\"");
        });
        pressKey(window, Qt::Key_I, Qt::ControlModifier);
        QTRY_COMPARE(boardItemCount(canvas), 4);
        MovableImageItem *sunset = itemFromFile(canvas, "sunset.png");
        MovableImageItem *harbour = itemFromFile(canvas, "harbour.jpg");
        MovableImageItem *tower = itemFromFile(canvas, "tower.bmp");
        QVERIFY(sunset && harbour && tower);
        QCOMPARE(sunset->fullSize, QSize(160, 120));
        QCOMPARE(harbour->fullSize, QSize(200, 100));
        QCOMPARE(tower->fullSize, QSize(120, 160));

        // Nothing selected, F frames the whole board: the group is in view with the imports.
        pressKey(window, Qt::Key_A, Qt::ShiftModifier);
        QVERIFY(canvas->scene->selectedItems().isEmpty());
        pressKey(window, Qt::Key_F);
        const QRect view = board->rect();
        for (const QGraphicsItem *item : QList<const QGraphicsItem *>{group, sunset, harbour, tower})
            QVERIFY(view.contains(onScreen(canvas, item)));

        // The sunset dragged onto the group's image joins the group.
        MovableImageItem *grouped = group->memberImageItems().front();
        const QPointF sunsetWas = sunset->scenePos();
        drag(board, Qt::LeftButton, Qt::NoModifier, onScreen(canvas, sunset), onScreen(canvas, grouped));
        QCOMPARE(sunset->parentItem(), static_cast<QGraphicsItem *>(group));
        QVERIFY(sunset->scenePos() != sunsetWas);
        QVERIFY(sunset->isSelected());

        // Ctrl + middle button flips the selection left to right.
        const QPoint sunsetAt = onScreen(canvas, sunset);
        sendMouse(board, QEvent::MouseButtonPress, sunsetAt, Qt::MiddleButton, Qt::MiddleButton, Qt::ControlModifier);
        sendMouse(board, QEvent::MouseButtonRelease, sunsetAt, Qt::MiddleButton, Qt::NoButton, Qt::ControlModifier);
        QVERIFY(sunset->flippedH);
        QVERIFY(!sunset->flippedV);

        // A click selects the tower; an Alt + Shift drag upwards flips it upside down.
        const QPoint towerAt = onScreen(canvas, tower);
        sendMouse(board, QEvent::MouseButtonPress, towerAt, Qt::LeftButton, Qt::LeftButton);
        sendMouse(board, QEvent::MouseButtonRelease, towerAt, Qt::LeftButton, Qt::NoButton);
        QCOMPARE(canvas->scene->selectedItems(), QList<QGraphicsItem *>{tower});
        drag(board, Qt::LeftButton, Qt::AltModifier | Qt::ShiftModifier, towerAt, towerAt - QPoint(0, 40));
        QVERIFY(tower->flippedV);
        QVERIFY(!tower->flippedH);
        QVERIFY(!harbour->flippedH && !harbour->flippedV);

        // Ctrl+S on the untitled board asks for a name.
        const QJsonObject before = recordBoard(canvas);
        QCOMPARE(before.value("items").toArray().size(), 5); // four images and the group
        QString saveCaption;
        whenModal<QFileDialog>([&saveCaption](QFileDialog *dialog) {
            saveCaption = dialog->windowTitle();
            typeNameAndReturn(dialog, "board");
        });
        pressKey(window, Qt::Key_S, Qt::ControlModifier);
        QCOMPARE(saveCaption, QString("Save Project As"));
        const QString project = temp->filePath("board.crv");
        QVERIFY(QFileInfo::exists(project));
        QCOMPARE(window.windowTitle(), QString("Corvana - board.crv"));
        QCOMPARE(window.currentProjectPath(), project);

        // The file holds what the writer makes of the board.
        const QJsonObject manifest = readManifest(project);
        QCOMPARE(withoutKeys(manifest.value("items").toArray(), {"image_id", "source_format"}),
                 withoutKeys(before.value("images").toArray(), {"stored_format", "stored_bytes"}));
        QCOMPARE(manifest.value("groups").toArray(), before.value("groups").toArray());
        QCOMPARE(manifest.value("texts").toArray(), before.value("texts").toArray());
        QCOMPARE(manifest.value("groups").toArray().first().toObject().value("bg_color").toString(),
                 kGroupColour.name(QColor::HexArgb));

        // New, from the File menu: an empty untitled board.
        QMenu *fileMenu = openMenuBarMenu(window.menuBar(), "File");
        QVERIFY(fileMenu);
        QVERIFY(clickMenuRow(fileMenu, "New"));
        QCOMPARE(boardItemCount(canvas), 0);
        QVERIFY(canvas->allGroups().empty());
        QCOMPARE(window.windowTitle(), QString("Corvana"));

        // The recent list, emptied by its own row, gets the project back when it is opened.
        fileMenu = openMenuBarMenu(window.menuBar(), "File");
        QVERIFY(fileMenu);
        QMenu *recent = openSubmenu(fileMenu, "Open Recent");
        QVERIFY(recent);
        QCOMPARE(menuRowLabels(recent), (QStringList{"board.crv", "Clear Recent Files"}));
        QVERIFY(clickMenuRow(recent, "Clear Recent Files"));
        QCOMPARE(RecentFiles::list(), QStringList());

        // Ctrl+O through the open dialog.
        QString openCaption;
        whenModal<QFileDialog>([&openCaption, project](QFileDialog *dialog) {
            openCaption = dialog->windowTitle();
            typeNameAndReturn(dialog, project);
        });
        pressKey(window, Qt::Key_O, Qt::ControlModifier);
        QCOMPARE(openCaption, QString("Open Project"));
        QTRY_VERIFY_WITH_TIMEOUT(!canvas->loadSession, 60000);
        QStringList differences = boardDifferences(before, recordBoard(canvas), true);
        QVERIFY2(differences.isEmpty(), qPrintable("after Ctrl+O:\n" + joined(differences)));
        QCOMPARE(window.windowTitle(), QString("Corvana - board.crv"));
        QCOMPARE(RecentFiles::list(), QStringList{project});

        // New again, then Open Recent's row of the project.
        fileMenu = openMenuBarMenu(window.menuBar(), "File");
        QVERIFY(fileMenu);
        QVERIFY(clickMenuRow(fileMenu, "New"));
        QCOMPARE(boardItemCount(canvas), 0);
        fileMenu = openMenuBarMenu(window.menuBar(), "File");
        QVERIFY(fileMenu);
        recent = openSubmenu(fileMenu, "Open Recent");
        QVERIFY(recent);
        QCOMPARE(menuRowLabels(recent), (QStringList{"board.crv", "Clear Recent Files"}));
        QVERIFY(clickMenuRow(recent, "board.crv"));
        QTRY_VERIFY_WITH_TIMEOUT(!canvas->loadSession, 60000);
        differences = boardDifferences(before, recordBoard(canvas), true);
        QVERIFY2(differences.isEmpty(), qPrintable("after Open Recent:\n" + joined(differences)));
        QCOMPARE(window.windowTitle(), QString("Corvana - board.crv"));

        // The blocking loader builds the same board (in a board of its own, shown so that
        // the load's wait for a complete frame ends with a frame).
        ImageCanvas blocking;
        blocking.resize(canvas->size());
        blocking.show();
        QVERIFY(QTest::qWaitForWindowExposed(&blocking));
        QVERIFY(CrvFormat::load(project, &blocking, {}));
        differences = boardDifferences(before, recordBoard(&blocking), false);
        QVERIFY2(differences.isEmpty(), qPrintable("blocking load:\n" + joined(differences)));
    }
};

CORVANA_TEST_MAIN(TestEndToEndGl)
#include "tst_endtoend_gl.moc"
