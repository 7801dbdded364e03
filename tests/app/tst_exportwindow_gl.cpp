// Export Images through the shown main window on xcb, as a user meets it: Ctrl+Shift+E,
// the folder typed into the dialog's address bar, Return (or a click on "Export Here");
// the files land in the folder, the toast says how many and its button opens the
// folder. A typed name with a clash asks the first-time question, whose answer is kept;
// an empty board says so without a dialog; failed files are listed in a message box.
#include "TestMain.h"

#include "BoardLoading.h"
#include "GlDriverPin.h"
#include "ModalDialogs.h"
#include "ProjectFiles.h"
#include "ShownMainWindow.h"
#include "TestImages.h"

#include "app/MainWindow.h"
#include "canvas/ImageCanvas.h"
#include "items/DrawItem.h"
#include "items/MovableImageItem.h"
#include "transfer/ImageExport.h"
#include "widgets/ToastNotification.h"

#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileSystemModel>
#include <QDirIterator>
#include <QFile>
#include <QFileDialog>
#include <QGraphicsScene>
#include <QJsonArray>
#include <QJsonObject>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTreeView>
#include <QUndoStack>

#include <memory>

using namespace corvana::test;

namespace {

// A file that cannot be opened reads as empty, so a comparison with non-empty expected bytes then
// fails instead of the helper needing an error path.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// True only when every byte was taken, so a short write counts as a failure. An existing file is
// replaced whole, and the QFile closes on return, so the bytes are flushed before the caller goes
// on.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Names only, sorted, without folders. Hidden files are included so that a leftover dot file shows
// up in the exact comparisons, and failedFilesAreListed relies on folders being left out.
QStringList filesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

// The '&' that marks a keyboard mnemonic is removed before comparing, so callers give the label as
// the user reads it. Hidden buttons are skipped, and nullptr comes back when no visible button
// matches.
QPushButton *buttonLabelled(QWidget *parent, const QString &text)
{
    for (QPushButton *button : parent->findChildren<QPushButton *>()) {
        if (button->text().remove('&') == text && button->isVisible())
            return button;
    }
    return nullptr;
}

// Types the folder into the address bar and presses Return: the dialog goes there.
void goToFolder(QFileDialog *dialog, const QString &folder)
{
    auto *address = dialog->findChild<QLineEdit *>(QStringLiteral("addressBarEdit"));
    QVERIFY(address);
    address->setFocus();
    // The bar already holds a path; selecting it makes the typed folder replace it instead of
    // being added to it.
    address->selectAll();
    QTest::keyClicks(address, folder);
    QTest::keyClick(address, Qt::Key_Return);
    // The comparison is textual, so the folder must be given as a clean absolute path without a
    // trailing slash. A failed check leaves this helper only, not the handler that called it.
    QCOMPARE(QDir(dialog->directory()).absolutePath(), folder);
}

} // namespace

// One main window serves all the tests, while settings, folders and board contents are made anew
// around each of them. Whatever else the window keeps from one test to the next, such as a toast
// still showing, a test must reset itself.
class TestExportWindowGl : public QObject
{
    Q_OBJECT

    std::unique_ptr<MainWindow> window;
    // Borrowed from the window; not to be used once cleanupTestCase has reset it.
    ImageCanvas *canvas = nullptr;
    std::unique_ptr<QTemporaryDir> temp;
    // Holds the imported originals, apart from the export folder, so that a listing of the latter
    // shows nothing but what a test put or exported there.
    QString sources;
    QString out;
    // What openUrl received in the present test; init empties it.
    QList<QUrl> opened;

    // Writes the bytes as a real file, adds it to the board and finds the new item by its path.
    // The search follows at once, so the item must be on the scene when addImageFromFile returns.
    // Names must differ within a test, or an earlier item could be found. Returns nullptr when the
    // file cannot be written or no item carries the path.
    MovableImageItem *importFile(const QString &name, const QByteArray &bytes, QPointF at)
    {
        const QString path = sources + "/" + name;
        if (!writeFile(path, bytes))
            return nullptr;
        canvas->addImageFromFile(path, at);
        for (QGraphicsItem *item : canvas->boardScene()->items()) {
            auto *image = dynamic_cast<MovableImageItem *>(item);
            if (image && image->sourcePath == path)
                return image;
        }
        return nullptr;
    }

    // Handlers for the expected dialogs must be registered with whenModal before this call: the
    // dialogs are worked through during the key press, and the tests read what the handlers
    // captured as soon as it returns.
    void pressExport()
    {
        // No window manager: a closed dialog does not hand activation back by itself.
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        // The key goes to the window itself, and Qt matches a window's shortcuts only while that
        // window is active, hence the wait above.
        QTest::keyClick(window.get(), Qt::Key_E, Qt::ControlModifier | Qt::ShiftModifier);
    }

public slots:
    // The desktop's handler for local files while the test runs.
    void openUrl(const QUrl &url) { opened.append(url); }

private slots:
    void initTestCase()
    {
        window = std::make_unique<MainWindow>();
        canvas = window->canvas;
        QVERIFY(showWithGpuBoard(*window));
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        // From here QDesktopServices hands file URLs to openUrl instead of starting a file
        // manager. The slot is called by its name, so renaming it means changing this string as
        // well.
        QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "openUrl");
    }

    void init()
    {
        // Without this a folder or an overwrite answer stored by an earlier test would carry over:
        // typedNameWithAClash needs no stored policy to be asked its question, and
        // emptyBoardSaysSo checks that no folder is stored.
        QSettings().clear();
        opened.clear();
        temp = std::make_unique<QTemporaryDir>();
        QVERIFY(temp->isValid());
        sources = temp->path() + "/sources";
        out = temp->path() + "/out";
        QVERIFY(QDir().mkpath(sources));
        QVERIFY(QDir().mkpath(out));
    }

    void cleanup()
    {
        // A handler whose dialog never came, such as the folder dialog's in emptyBoardSaysSo,
        // still refers to locals of the finished test, so it must go before the next test opens a
        // dialog.
        dropPendingPollers();
        canvas->clearCanvas();
        canvas->undoStack->clear();
        // Deletes the folder with everything in it, after the board has let go of the images
        // imported from there.
        temp.reset();
    }

    void cleanupTestCase()
    {
        // The handler points at this object, so it is taken back before the object goes.
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        canvas->undoStack->clear();
        window.reset();
        pinLoadedGlDrivers();
    }

    // The whole board, bottom to top, into a folder typed into the address bar.
    void wholeBoardThroughTheAddressBar()
    {
        QImage logoPixels = patternImage(QSize(60, 40), 1);
        // One fully transparent pixel gives the logo an alpha channel that matters; the beach and
        // the grey image stay opaque.
        logoPixels.setPixelColor(3, 3, QColor(0, 0, 0, 0));
        const QByteArray logo = encodeImage(logoPixels, "png");
        const QByteArray beach = encodeImage(patternImage(QSize(80, 60), 2), "jpg", 85);
        QVERIFY(importFile("logo.png", logo, QPointF(-200, 0)));
        QVERIFY(importFile("beach.jpg", beach, QPointF(0, 0)));
        MovableImageItem *grey = importFile("grey.png", encodeImage(patternImage(QSize(50, 50), 3), "png"),
                                            QPointF(200, 0));
        QVERIFY(grey);
        // The picture shown no longer matches the bytes of its file, so it has to be encoded anew.
        // Being opaque it is expected as grey.jpg, although it came from grey.png.
        grey->setGreyscale(true);
        auto *stroke = new DrawItem(5, QColor(255, 200, 0), int(Qt::SolidLine), int(Qt::RoundCap));
        stroke->setPoints({QPointF(0, 0), QPointF(50, 30)});
        canvas->addItem(stroke);
        // Puts the stroke above the three images. Counted from 0 at the bottom, logo is 0, beach
        // 1, grey 2 and the stroke 3, which agrees with the expected name image_0003.png for an
        // item that has no file name of its own.
        stroke->setZValue(1000);
        // With nothing selected the export takes the whole board; a selection would narrow it, as
        // typedNameWithAClash shows.
        canvas->boardScene()->clearSelection();

        QString caption, acceptText;
        // The dialog blocks inside pressExport, so its handler has to be in place first. The
        // captures by reference are sound because the locals are still alive while the key press
        // runs.
        whenModal<QFileDialog>([&](QFileDialog *dialog) {
            caption = dialog->windowTitle();
            acceptText = dialog->labelText(QFileDialog::Accept);
            goToFolder(dialog, out);
            // Return on the folder already shown exports there.
            QTest::keyClick(dialog->findChild<QLineEdit *>(QStringLiteral("addressBarEdit")), Qt::Key_Return);
        });
        pressExport();
        QCOMPARE(caption, QString("Select Export Directory"));
        QCOMPARE(acceptText, QString("Export Here"));

        QCOMPARE(filesIn(out), QStringList({"beach.jpg", "grey.jpg", "image_0003.png", "logo.png"}));
        // Equal bytes, not just equal pixels: an untouched image is passed on as it was imported,
        // without another round of encoding.
        QCOMPARE(readFile(out + "/logo.png"), logo);
        QCOMPARE(readFile(out + "/beach.jpg"), beach);
        const QImage greyFile = QImage(out + "/grey.jpg").convertToFormat(QImage::Format_RGB32);
        QCOMPARE(greyFile.size(), QSize(50, 50));
        const QRgb p = greyFile.pixel(25, 10);
        // JPEG is lossy and may pull the channels of a grey pixel slightly apart, so a difference
        // of up to 2 between red and green and between green and blue still counts as grey.
        QVERIFY2(qAbs(qRed(p) - qGreen(p)) <= 2 && qAbs(qGreen(p) - qBlue(p)) <= 2, "not grey");
        QCOMPARE(QImage(out + "/image_0003.png").size(), stroke->renderToImage(1.0).size());
        QCOMPARE(QSettings().value("lastExportDir").toString(), out);

        // The toast says so; its button opens the folder.
        QTRY_VERIFY(window->toast->isVisible());
        QCOMPARE(window->toast->text(), QString("Exported 4 images to out"));
        QPushButton *openButton = window->toast->actionButton();
        QVERIFY(openButton && openButton->isVisible());
        QCOMPARE(openButton->text(), QString("Open output directory"));
        QTest::mouseClick(openButton, Qt::LeftButton);
        // The whole list is compared, so the click must lead to exactly one URL, that of the
        // export folder.
        QTRY_COMPARE(opened, QList<QUrl>{QUrl::fromLocalFile(out)});
    }

    // A typed name clashing with a file in the folder: the first-time question, answered
    // with "Auto Rename Exports", is stored; only the selection is written.
    void typedNameWithAClash()
    {
        // This is the file the export will clash with; its odd content shows afterwards whether it
        // was touched.
        QVERIFY(writeFile(out + "/shot.jpg", "keep me"));
        MovableImageItem *a = importFile("a.jpg", encodeImage(patternImage(QSize(40, 40), 4), "jpg"), QPointF(-150, 0));
        MovableImageItem *b = importFile("b.png", encodeImage(patternImage(QSize(40, 40), 5), "png"), QPointF(0, 0));
        // Left unselected on purpose: a third exported file would show that the selection was
        // ignored.
        QVERIFY(importFile("c.png", encodeImage(patternImage(QSize(40, 40), 6), "png"), QPointF(150, 0)));
        QVERIFY(a && b);
        canvas->boardScene()->clearSelection();
        a->setSelected(true);
        b->setSelected(true);

        // The dialog starts in the folder stored here, so this test need not type one.
        QSettings().setValue("lastExportDir", out);
        QString question;
        whenModal<QFileDialog>([&](QFileDialog *dialog) {
            QCOMPARE(QDir(dialog->directory()).absolutePath(), out);
            auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("exportNameEdit"));
            QVERIFY(name && name->isVisible());
            // Qt's own name field stays in the dialog but hidden; the export's field is the one
            // the user sees.
            QVERIFY(!dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->isVisible());
            QTest::keyClicks(name, "shot.jpeg");
            QPushButton *exportHere = buttonLabelled(dialog, "Export Here");
            QVERIFY(exportHere);
            // A click on a disabled button does nothing, so the test waits until the typed name
            // has enabled it.
            QTRY_VERIFY(exportHere->isEnabled());
            QTest::mouseClick(exportHere, Qt::LeftButton);
        });
        // Waiting at the same time as the folder dialog's handler is fine here, because the two
        // ask for different dialog classes and neither class derives from the other.
        whenModal<QMessageBox>([&](QMessageBox *box) {
            question = box->text();
            QTest::mouseClick(buttonLabelled(box, "Auto Rename Exports"), Qt::LeftButton);
        });
        pressExport();
        QCOMPARE(question, QString("One or more files in the chosen folder have the same name as the images you are "
                                   "exporting."));
        QCOMPARE(QSettings().value("export/overwritePolicy").toString(), QString("rename"));
        // The typed "shot.jpeg" gives the base name shot and the extension jpg for both images,
        // b.png included. Since shot.jpg is taken, a becomes shot_01.jpg and b shot_02.jpg.
        QCOMPARE(filesIn(out), QStringList({"shot.jpg", "shot_01.jpg", "shot_02.jpg"}));
        QCOMPARE(readFile(out + "/shot.jpg"), QByteArray("keep me"));
        // The first selected image was a JPEG already, so a new name does not cause a new
        // encoding.
        QCOMPARE(readFile(out + "/shot_01.jpg"), a->encodedBytes);
        QTRY_COMPARE(window->toast->text(), QString("Exported 2 images to out"));
    }

    void emptyBoardSaysSo()
    {
        QString title, text;
        bool folderAsked = false;
        whenModal<QMessageBox>([&](QMessageBox *box) {
            title = box->windowTitle();
            text = box->text();
            QTest::keyClick(box, Qt::Key_Return);
        });
        // Not expected to run. Should a folder dialog appear after all, it is closed and noted, so
        // the test fails instead of hanging.
        whenModal<QFileDialog>([&](QFileDialog *dialog) {
            folderAsked = true;
            dialog->reject();
        });
        pressExport();
        QCOMPARE(title, QString("Export Images"));
        QCOMPARE(text, QString("No images to export."));
        QVERIFY(!folderAsked);
        QVERIFY(!QSettings().contains("lastExportDir"));
    }

    // The dialog as the export builds it: the type box off, the program's sidebar and
    // address bar, the buttons right to left. A file clicked in the list gives its name
    // to the name field, and "Export Here" with that file selected exports into its
    // folder under that name.
    void clickedFileNamesTheExport()
    {
        QVERIFY(writeFile(out + "/ref.png", "keep me"));
        QImage pixels = patternImage(QSize(20, 20), 9);
        // One nearly transparent pixel keeps the export in PNG, which is lossless, so the pixels
        // can be compared exactly below.
        pixels.setPixelColor(1, 1, QColor(0, 0, 0, 10));
        MovableImageItem *item = importFile("board.png", encodeImage(pixels, "png"), QPointF(0, 0));
        QVERIFY(item);
        canvas->boardScene()->clearSelection();
        QSettings().setValue("lastExportDir", out);
        // With the policy stored beforehand no question box opens, and the clash with ref.png is
        // settled by numbering.
        ImageExport::saveOverwritePolicy(ImageExport::Rename);

        // Starting from false and an empty string makes the checks after pressExport fail if the
        // handler never ran or left early.
        bool typeBoxOff = false, rightToLeft = false, sidebarAddButton = false;
        QString nameField;
        whenModal<QFileDialog>([&](QFileDialog *dialog) {
            auto *typeBox = dialog->findChild<QWidget *>(QStringLiteral("fileTypeCombo"));
            typeBoxOff = typeBox && !typeBox->isEnabled();
            // Starts as true only if there is a button box at all, so a dialog without one cannot
            // pass the loop unchecked.
            rightToLeft = !dialog->findChildren<QDialogButtonBox *>().isEmpty();
            for (QDialogButtonBox *box : dialog->findChildren<QDialogButtonBox *>())
                rightToLeft = rightToLeft && box->layoutDirection() == Qt::RightToLeft;
            for (QToolButton *button : dialog->findChildren<QToolButton *>())
                sidebarAddButton = sidebarAddButton || button->text() == "+";
            // A failed check leaves the export instead of a dialog nobody closes.
            const auto closeOnFailure = qScopeGuard([dialog] {
                if (dialog->isVisible())
                    dialog->reject();
            });
            // The file view the dialog shows (list or details).
            QAbstractItemView *list = dialog->findChild<QListView *>(QStringLiteral("listView"));
            if (!list || !list->isVisible())
                list = dialog->findChild<QTreeView *>(QStringLiteral("treeView"));
            QVERIFY(list && list->isVisible());
            auto *files = dialog->findChild<QFileSystemModel *>(QStringLiteral("qt_filesystem_model"));
            // The view must use this model directly, with no proxy between them, because the
            // model's own index is handed to visualRect below.
            QVERIFY(files && list->model() == files);
            QModelIndex file;
            // QFileSystemModel fills in the background, so the index is looked up again on each
            // try until the row exists and the view has laid it out.
            QTRY_VERIFY((file = files->index(out + "/ref.png")).isValid() && list->visualRect(file).isValid());
            // visualRect gives viewport coordinates, so the click goes to the viewport and not to
            // the view.
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(file).center());
            auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("exportNameEdit"));
            QTRY_COMPARE(name->text(), QString("ref.png"));
            nameField = name->text();
            QPushButton *exportHere = buttonLabelled(dialog, "Export Here");
            QVERIFY(exportHere);
            QTRY_VERIFY(exportHere->isEnabled());
            QTest::mouseClick(exportHere, Qt::LeftButton);
        });
        pressExport();
        QVERIFY(typeBoxOff);
        QVERIFY(rightToLeft);
        QVERIFY(sidebarAddButton);
        QCOMPARE(nameField, QString("ref.png"));
        QCOMPARE(filesIn(out), QStringList({"ref.png", "ref_01.png"}));
        QCOMPARE(readFile(out + "/ref.png"), QByteArray("keep me"));
        // QImage's comparison also takes the format into account, so the decoded file is converted
        // before it is compared.
        QCOMPARE(QImage(out + "/ref_01.png").convertToFormat(QImage::Format_RGBA8888), pixels);
        QCOMPARE(QSettings().value("lastExportDir").toString(), out);
    }

    // "Always Ask Before Overwriting" stored: each clash opens "Confirm Overwrite". Cancel
    // writes nothing and shows nothing; "Overwrite" replaces the file, and the toast
    // names one image in the singular.
    void askConfirmsEachOverwrite()
    {
        QVERIFY(writeFile(out + "/cat.png", "keep me"));
        QImage pixels = patternImage(QSize(30, 30), 7);
        // The translucent pixel makes the re-encoded image a PNG again, so its name clashes with
        // the cat.png already in the folder.
        pixels.setPixelColor(0, 0, QColor(0, 0, 0, 50));
        MovableImageItem *cat = importFile("cat.png", encodeImage(pixels, "png"), QPointF(0, 0));
        QVERIFY(cat);
        cat->sourceImage(); // resident, so that the edit below takes
        QVERIFY(!cat->cold);
        cat->markPixelsEdited(); // as after a crop: re-encoded, translucent, so cat.png
        canvas->boardScene()->clearSelection();
        QSettings().setValue("lastExportDir", out);
        ImageExport::saveOverwritePolicy(ImageExport::Ask);
        // The window is shared, so a toast from an earlier test could still be up and spoil the
        // check that Cancel shows none.
        window->toast->hide();

        // One export round: accept the folder, note the listed names, press the given answer. The
        // confirmation is awaited as a plain QDialog, which a QFileDialog is too, so its handler
        // is registered only after the folder dialog has closed; earlier it could catch that one.
        // The answer is copied because the handlers run later.
        const auto exportAnswering = [this](const QString &answer, QStringList *listed) {
            whenModal<QFileDialog>([answer, listed](QFileDialog *dialog) {
                QPushButton *exportHere = buttonLabelled(dialog, "Export Here");
                QVERIFY(exportHere);
                QTRY_VERIFY(exportHere->isEnabled());
                QTest::mouseClick(exportHere, Qt::LeftButton);
                // The folder dialog has closed: the next dialog is the confirmation.
                whenModal<QDialog>([answer, listed](QDialog *confirm) {
                    QCOMPARE(confirm->windowTitle(), QString("Confirm Overwrite"));
                    auto *list = confirm->findChild<QListWidget *>();
                    QVERIFY(list);
                    for (int i = 0; i < list->count(); ++i)
                        listed->append(list->item(i)->text());
                    QTest::mouseClick(buttonLabelled(confirm, answer), Qt::LeftButton);
                });
            });
            pressExport();
        };

        QStringList listed;
        exportAnswering("Cancel", &listed);
        QCOMPARE(listed, QStringList{"cat.png"});
        QCOMPARE(filesIn(out), QStringList{"cat.png"});
        QCOMPARE(readFile(out + "/cat.png"), QByteArray("keep me"));
        // An absence cannot be polled for, so a toast that is wrongly on its way gets a moment to
        // appear.
        QTest::qWait(50);
        QVERIFY(!window->toast->isVisible());

        // The handler appends, so without this the second round would yield cat.png twice.
        listed.clear();
        exportAnswering("Overwrite", &listed);
        QCOMPARE(listed, QStringList{"cat.png"});
        QCOMPARE(filesIn(out), QStringList{"cat.png"});
        // The file now holds the item's present pixels, which shows that the old content was
        // really replaced.
        QCOMPARE(QImage(out + "/cat.png").convertToFormat(QImage::Format_RGBA8888), cat->pixels);
        QTRY_VERIFY(window->toast->isVisible());
        QCOMPARE(window->toast->text(), QString("Exported 1 image to out"));
        QCOMPARE(QSettings().value("export/overwritePolicy").toString(), QString("ask"));
    }

    // A project whose image carries the export name "../../x" and the source format
    // "png/../../y": the export writes one cleanly named file into the chosen folder and
    // nothing beside it.
    void hostileProjectStaysInsideTheFolder()
    {
        // Deep enough for the names to be caught: "../../x" taken literally from a/b/out would
        // land at a/x, still under the temporary folder, where the listing below would find it.
        const QString deep = temp->path() + "/a/b/out";
        QVERIFY(QDir().mkpath(deep));
        QJsonObject entry = imageEntry(1, QPointF(0, 0), QSize(24, 16));
        entry.insert("export_name", "../../x");
        entry.insert("source_format", "png/../../y");
        const QString project = sources + "/hostile.crv";
        QVERIFY(writeProjectFile(project, QJsonObject{{"version", 13}, {"items", QJsonArray{entry}}},
                                 {{1, losslessPattern(QSize(24, 16), 8).png}}));
        QVERIFY(loadWith(Loader::Progressive, project, *canvas));
        const std::vector<MovableImageItem *> loaded = boardImages(*canvas);
        QCOMPARE(int(loaded.size()), 1);
        // Both strings reach the item unchanged, so it is the export that has to turn them into a
        // harmless file name.
        QCOMPARE(loaded.front()->exportName, QString("../../x"));
        QCOMPARE(loaded.front()->encodedFormat, QString("png/../../y"));
        canvas->boardScene()->clearSelection();
        // Lists files and folders at every depth, hidden ones too. QDirIterator promises no order,
        // so the list is sorted to make two listings comparable.
        const auto everything = [this] {
            QStringList all;
            QDirIterator it(temp->path(), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                            QDirIterator::Subdirectories);
            while (it.hasNext())
                all.append(it.next());
            all.sort();
            return all;
        };
        const QStringList before = everything();

        QSettings().setValue("lastExportDir", deep);
        whenModal<QFileDialog>([](QFileDialog *dialog) {
            QPushButton *exportHere = buttonLabelled(dialog, "Export Here");
            QVERIFY(exportHere);
            QTRY_VERIFY(exportHere->isEnabled());
            QTest::mouseClick(exportHere, Qt::LeftButton);
        });
        pressExport();
        QTRY_COMPARE(window->toast->text(), QString("Exported 1 image to out"));
        // The unsafe format word is not an extension: the opaque image is encoded.
        QCOMPARE(filesIn(deep), QStringList{".._.._x.jpg"});
        // The listing may differ from the earlier one by a single entry. Each slash of the export
        // name has become an underscore, so "../../x" is written as .._.._x with the extension
        // added.
        QStringList expected = before;
        expected.append(deep + "/.._.._x.jpg");
        expected.sort();
        QCOMPARE(everything(), expected);
    }

    // Twelve targets that are folders in the way: nothing is replaced, ten failures are
    // listed and the rest counted.
    void failedFilesAreListed()
    {
        QSettings().setValue("lastExportDir", out);
        // A stored Overwrite policy lets the export go ahead without a question, so the writing
        // itself meets the obstacles.
        ImageExport::saveOverwritePolicy(ImageExport::Overwrite);
        for (int i = 0; i < 12; ++i) {
            const QString name = QStringLiteral("d%1").arg(i, 2, 10, QLatin1Char('0'));
            QVERIFY(importFile(name + ".png", encodeImage(patternImage(QSize(20, 20), i), "png"),
                               QPointF(i * 30, 0)));
            // The unedited PNG keeps its name, so for i = 3 the target is d03.png, and a folder of
            // just that name cannot be replaced by a file.
            QVERIFY(QDir().mkpath(out + "/" + name + ".png"));
        }
        canvas->boardScene()->clearSelection();
        QString title, text;
        whenModal<QFileDialog>([&](QFileDialog *dialog) {
            QPushButton *exportHere = buttonLabelled(dialog, "Export Here");
            QVERIFY(exportHere);
            QTRY_VERIFY(exportHere->isEnabled());
            QTest::mouseClick(exportHere, Qt::LeftButton);
        });
        whenModal<QMessageBox>([&](QMessageBox *box) {
            title = box->windowTitle();
            text = box->text();
            QTest::keyClick(box, Qt::Key_Return);
        });
        pressExport();
        QCOMPARE(title, QString("Export Complete with Errors"));
        // The empty string becomes the blank line between the summary and the list of failures.
        QStringList expected{"Exported 0 of 12 images.", ""};
        for (int i = 0; i < 10; ++i)
            expected.append(QStringLiteral("Failed to save: d%1.png").arg(i, 2, 10, QLatin1Char('0')));
        // 12 failures less the 10 named ones leaves 2.
        expected.append("... and 2 more errors");
        QCOMPARE(text.split('\n'), expected);
        QVERIFY(QFileInfo(out + "/d00.png").isDir());
        // The folders are not counted by filesIn, so an empty list means that the failed attempts
        // left no partial or temporary file behind either.
        QVERIFY(filesIn(out).isEmpty());
    }
};

// The Q_OBJECT class is declared in this .cpp and not in a header, so the output of moc has to be
// included after it.
CORVANA_TEST_MAIN(TestExportWindowGl)
#include "tst_exportwindow_gl.moc"
