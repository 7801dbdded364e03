// Renaming images by typing over them on the board of a shown main window, with real
// keys and clicks: F2 labels the selected images with their default names, typing and
// Enter gives them numbered export names as one undo entry, the keys of a rename never
// reach the board or the window's shortcuts, a click applies the names before it selects,
// images that leave the board meanwhile are dropped, and the names survive a save.

#include "TestMain.h"
#include "ShownMainWindow.h"

#include "BoardFixtures.h"
#include "BoardLoading.h"
#include "ScreenPixels.h"
#include "app/MainWindow.h"
#include "canvas/ImageCanvas.h"
#include "canvas/RenameController.h"
#include "items/MovableImageItem.h"

#include <QClipboard>
#include <QGraphicsScene>
#include <QLabel>
#include <QTemporaryDir>
#include <QUndoStack>

#include <memory>

using corvana::test::solidImage;

class TestRenameGl : public QObject
{
    Q_OBJECT

    std::unique_ptr<MainWindow> window;
    ImageCanvas *canvas = nullptr;
    QWidget *view = nullptr;

    // `count` images of 40 x 30 in rows of ten, left to right, top to bottom (the
    // order in which a selection made in one change lists them), all selected.
    std::vector<MovableImageItem *> addSelectedImages(int count, const QString &sourcePath = QString())
    {
        std::vector<MovableImageItem *> images;
        for (int i = 0; i < count; ++i) {
            auto *image = new MovableImageItem(solidImage(QSize(40, 30)));
            image->sourcePath = sourcePath;
            image->setPos((i % 10) * 60, (i / 10) * 50);
            canvas->addItem(image);
            images.push_back(image);
        }
        for (MovableImageItem *image : images)
            image->setSelected(true);
        return images;
    }

    RenameController *rename() const { return canvas->renameController; }

private slots:
    void initTestCase()
    {
        QVERIFY(corvana::test::openShownMainWindow(window, canvas, view));
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
    }

    void init()
    {
        corvana::test::resetBoardView(canvas, QPointF(200, 100));
    }

    void cleanup()
    {
        QTest::keyClick(view, Qt::Key_Escape);
        QVERIFY(!rename()->isActive());
        canvas->clearCanvas();
        canvas->undoStack->clear();
    }

    void cleanupTestCase()
    {
        corvana::test::closeShownMainWindow(window);
    }

    void defaultNames_data()
    {
        QTest::addColumn<QString>("sourcePath");
        QTest::addColumn<QString>("exportName");
        QTest::addColumn<QString>("shown");
        QTest::newRow("local file") << "C:/pics/photo.png" << "" << "photo.png";
        QTest::newRow("posix path") << "/home/u/pics/photo.png" << "" << "photo.png";
        QTest::newRow("no source") << "" << "" << "clipboard";
        QTest::newRow("clipboard") << "clipboard" << "" << "clipboard";
        QTest::newRow("web address with a query") << "https://example.com/path/pic.jpg?size=large" << ""
                                                  << "pic.jpg";
        QTest::newRow("web address ending in a slash") << "HTTP://example.com/dir/" << "" << "image";
        QTest::newRow("export name first") << "/pics/photo.png" << "cat_03" << "cat_03";
    }

    // F2 shows the default name, whole and selected, with the caret after it, and the
    // instructions hint.
    void defaultNames()
    {
        QFETCH(QString, sourcePath);
        QFETCH(QString, exportName);
        QFETCH(QString, shown);
        MovableImageItem *image = addSelectedImages(1, sourcePath).front();
        image->exportName = exportName;
        QTest::keyClick(view, Qt::Key_F2);
        QVERIFY(rename()->isActive());
        QCOMPARE(rename()->typedName(), shown);
        QVERIFY(rename()->wholeNameSelected());
        QCOMPARE(rename()->caretPosition(), int(shown.size()));
        QVERIFY(canvas->hintLabel && canvas->hintLabel->isVisible());
        QCOMPARE(canvas->hintLabel->text(),
                 QString::fromUtf8("Type a new name  \u2022  Enter to apply  \u2022  Esc to cancel"));
        QTest::keyClick(view, Qt::Key_Escape);
        QVERIFY(!rename()->isActive());
        QVERIFY(!canvas->hintLabel->isVisible());
        QCOMPARE(image->exportName, exportName);
        QCOMPARE(canvas->undoStack->count(), 0);
    }

    void numberedNames_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("last");
        QTest::newRow("one image") << 1 << "cat_01" << "cat_01";
        QTest::newRow("twelve images") << 12 << "cat_01" << "cat_12";
        QTest::newRow("a hundred images") << 100 << "cat_001" << "cat_100";
    }

    // "cat" and Enter numbers the images in selection order as one entry that undo
    // takes back.
    void numberedNames()
    {
        QFETCH(int, count);
        QFETCH(QString, first);
        QFETCH(QString, last);
        const std::vector<MovableImageItem *> images = addSelectedImages(count, QStringLiteral("/pics/a.png"));
        QTest::keyClick(view, Qt::Key_F2);
        corvana::test::typeText(view, QStringLiteral("cat"));
        QTest::keyClick(view, Qt::Key_Return);
        QVERIFY(!rename()->isActive());
        QCOMPARE(images.front()->exportName, first);
        QCOMPARE(images.back()->exportName, last);
        if (count == 12)
            QCOMPARE(images[8]->exportName, QStringLiteral("cat_09"));
        QCOMPARE(canvas->undoStack->count(), 1);
        QCOMPARE(canvas->undoStack->text(0), QStringLiteral("Rename %1 image(s)").arg(count));
        canvas->undoStack->undo();
        for (MovableImageItem *image : images)
            QVERIFY(image->exportName.isEmpty());
    }

    // Characters a file name cannot hold are dropped; pasted lines are joined.
    void forbiddenCharactersAndPastedLines()
    {
        MovableImageItem *image = addSelectedImages(1).front();
        QTest::keyClick(view, Qt::Key_F2);
        corvana::test::typeText(view, QStringLiteral("a/b:c"));
        QCOMPARE(rename()->typedName(), QStringLiteral("abc"));
        QGuiApplication::clipboard()->setText(QStringLiteral("x\ny\r\nz"));
        QTest::keyClick(view, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(rename()->typedName(), QStringLiteral("abcxyz"));
        QTest::keyClick(view, Qt::Key_Enter);
        QCOMPARE(image->exportName, QStringLiteral("abcxyz_01"));
    }

    void nothingTypedPushesNothing_data()
    {
        QTest::addColumn<bool>("backspaceFirst");
        QTest::newRow("enter right after F2") << false;
        QTest::newRow("backspace then enter") << true;
    }

    void nothingTypedPushesNothing()
    {
        QFETCH(bool, backspaceFirst);
        MovableImageItem *image = addSelectedImages(2, QStringLiteral("/pics/photo.png")).front();
        QTest::keyClick(view, Qt::Key_F2);
        if (backspaceFirst) {
            QTest::keyClick(view, Qt::Key_Backspace);
            QCOMPARE(rename()->typedName(), QString());
            QVERIFY(!rename()->isPristine());
        }
        QTest::keyClick(view, Qt::Key_Return);
        QVERIFY(!rename()->isActive());
        QCOMPARE(image->exportName, QString());
        QCOMPARE(canvas->undoStack->count(), 0);
    }

    // Home, arrows and Ctrl+A move the caret and selection; the next character after
    // Ctrl+A replaces the whole name.
    void caretKeysAndSelectAll()
    {
        MovableImageItem *image = addSelectedImages(1, QStringLiteral("/p/abc")).front();
        QTest::keyClick(view, Qt::Key_F2);
        QTest::keyClick(view, Qt::Key_Home);
        QTest::keyClick(view, Qt::Key_Right);
        corvana::test::typeText(view, QStringLiteral("X"));
        QCOMPARE(rename()->typedName(), QStringLiteral("aXbc"));
        QTest::keyClick(view, Qt::Key_Delete);
        QCOMPARE(rename()->typedName(), QStringLiteral("aXc"));
        QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
        QVERIFY(rename()->wholeNameSelected());
        corvana::test::typeText(view, QStringLiteral("d"));
        QCOMPARE(rename()->typedName(), QStringLiteral("d"));
        QTest::keyClick(view, Qt::Key_Return);
        QCOMPARE(image->exportName, QStringLiteral("d_01"));
    }

    // While a rename runs, Delete, Ctrl+A, Ctrl+V, Ctrl+Z, R and S act on the name: no
    // menu shortcut or canvas key reaches the board.
    void boardKeysActOnTheNameOnly()
    {
        const std::vector<MovableImageItem *> images = addSelectedImages(2, QStringLiteral("/p/photo.png"));
        // One entry on the stack, so that an undo reaching the board would show.
        QTest::keyClick(view, Qt::Key_F2);
        corvana::test::typeText(view, QStringLiteral("a"));
        QTest::keyClick(view, Qt::Key_Return);
        QCOMPARE(canvas->undoStack->index(), 1);
        for (MovableImageItem *image : images)
            image->setSelected(true);

        QTest::keyClick(view, Qt::Key_F2);
        QTest::keyClick(view, Qt::Key_Delete);
        QCOMPARE(rename()->typedName(), QString());
        QGuiApplication::clipboard()->setText(QStringLiteral("v"));
        QTest::keyClick(view, Qt::Key_V, Qt::ControlModifier);
        QTest::keyClick(view, Qt::Key_Z, Qt::ControlModifier);
        QTest::keyClick(view, Qt::Key_R);
        QTest::keyClick(view, Qt::Key_S);
        QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(view, Qt::Key_Delete);
        corvana::test::typeText(view, QStringLiteral("rs"));
        QCOMPARE(rename()->typedName(), QStringLiteral("rs"));
        QVERIFY(rename()->isActive());
        QCOMPARE(canvas->toolMode, int(ModeIdle));
        QCOMPARE(canvas->undoStack->index(), 1);
        QCOMPARE(corvana::test::boardImages(*canvas).size(), size_t(2));
        QCOMPARE(canvas->scene->selectedItems().size(), 2);
        QTest::keyClick(view, Qt::Key_Return);
        QCOMPARE(images.front()->exportName, QStringLiteral("rs_01"));
        QCOMPARE(canvas->undoStack->index(), 2);
    }

    // A press on the board applies the names before it changes the selection.
    void clickAppliesBeforeItSelects()
    {
        const std::vector<MovableImageItem *> images = addSelectedImages(2);
        QTest::keyClick(view, Qt::Key_F2);
        corvana::test::typeText(view, QStringLiteral("dog"));
        const QPoint empty = canvas->mapFromScene(QPointF(200, 400));
        QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, empty);
        QVERIFY(!rename()->isActive());
        QCOMPARE(images[0]->exportName, QStringLiteral("dog_01"));
        QCOMPARE(images[1]->exportName, QStringLiteral("dog_02"));
        QVERIFY(canvas->scene->selectedItems().isEmpty());
    }

    // F2 held down: its repeats neither restart the rename nor reach the name.
    void heldF2DoesNotRestart()
    {
        addSelectedImages(1, QStringLiteral("/p/photo.png"));
        QTest::keyClick(view, Qt::Key_F2);
        corvana::test::typeText(view, QStringLiteral("ab"));
        for (int i = 0; i < 3; ++i) {
            QKeyEvent repeat(QEvent::KeyPress, Qt::Key_F2, Qt::NoModifier, QString(), true);
            QApplication::sendEvent(view, &repeat);
        }
        QVERIFY(rename()->isActive());
        QCOMPARE(rename()->typedName(), QStringLiteral("ab"));
        QVERIFY(!rename()->isPristine());
    }

    // F2 with no image selected (a note counts for nothing) shows the hint for 3 s.
    void noImageSelectedShowsTheHint()
    {
        QTest::keyClick(view, Qt::Key_F2);
        QVERIFY(!rename()->isActive());
        QVERIFY(canvas->hintLabel && canvas->hintLabel->isVisible());
        QCOMPARE(canvas->hintLabel->text(), QStringLiteral("Select one or more images to rename."));
        QVERIFY(canvas->hintTimer.isActive());
        QCOMPARE(canvas->hintTimer.interval(), 3000);
        canvas->hideHint();
    }

    // An image deleted meanwhile, its undo history then dropped, is left out; when none
    // is left the rename ends.
    void imagesLeavingTheBoardAreDropped()
    {
        std::vector<MovableImageItem *> images = addSelectedImages(3);
        QTest::keyClick(view, Qt::Key_F2);
        corvana::test::typeText(view, QStringLiteral("x"));
        canvas->scene->clearSelection();
        images[0]->setSelected(true);
        canvas->deleteSelected();
        canvas->undoStack->clear(); // the deleted image is destroyed
        QVERIFY(rename()->isActive());
        QCOMPARE(rename()->liveItems().size(), size_t(2));
        view->repaint(); // the labels are drawn without the gone image
        QTest::keyClick(view, Qt::Key_Return);
        QCOMPARE(images[1]->exportName, QStringLiteral("x_01"));
        QCOMPARE(images[2]->exportName, QStringLiteral("x_02"));

        images[1]->setSelected(true);
        images[2]->setSelected(true);
        QTest::keyClick(view, Qt::Key_F2);
        QVERIFY(rename()->isActive());
        canvas->deleteSelected();
        canvas->undoStack->clear();
        QVERIFY(!rename()->isActive());
        QTest::keyClick(view, Qt::Key_Return);
        QCOMPARE(canvas->undoStack->count(), 0);
    }

    // The first label carries a blue border (the only blue on the board once the image is
    // deselected and the name no longer selected).
    void firstLabelIsBlueOnScreen()
    {
        addSelectedImages(1, QStringLiteral("/p/photo.png"));
        QTest::keyClick(view, Qt::Key_F2);
        QTest::keyClick(view, Qt::Key_End);
        QVERIFY(!rename()->wholeNameSelected());
        canvas->scene->clearSelection();
        QVERIFY(rename()->isActive());
        const QPoint centre = canvas->mapFromScene(QPointF(20, 15));
        const auto blueBorderLeftOfCentre = [&] {
            for (int dx = 0; dx < 120; ++dx) {
                const QColor c = corvana::test::screenPixel(view, centre - QPoint(dx, 0));
                if (c.blue() > 120 && c.red() < 60 && c.blue() > c.green() + 40)
                    return true;
            }
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(blueBorderLeftOfCentre(), 5000);
    }

    // Names given by a rename are saved and read back.
    void namesSurviveSaveAndReopen()
    {
        const std::vector<MovableImageItem *> images = addSelectedImages(2);
        QTest::keyClick(view, Qt::Key_F2);
        corvana::test::typeText(view, QStringLiteral("cat"));
        QTest::keyClick(view, Qt::Key_Return);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("named.crv"));
        QVERIFY(window->writeProject(path));

        ImageCanvas reopened;
        QVERIFY(corvana::test::loadWith(corvana::test::Loader::Blocking, path, reopened));
        QStringList names;
        for (MovableImageItem *image : corvana::test::boardImages(reopened))
            names.append(image->exportName);
        names.sort();
        QCOMPARE(names, QStringList({QStringLiteral("cat_01"), QStringLiteral("cat_02")}));
    }
};

CORVANA_TEST_MAIN(TestRenameGl)
#include "tst_rename_gl.moc"
