// The properties panels of a shown main window: Alt+Return opens one panel beside each
// selected item with its file and image facts, Reload from Source reloads the panel's own
// item (and nothing once it has left the board), values are plain text, and Ctrl+W
// closes panels one at a time or, held, all of them, leaving the board's own Ctrl+W alone.

#include "TestMain.h"
#include "ShownMainWindow.h"

#include "AnimationFixtures.h"
#include "BoardFixtures.h"
#include "TestImages.h"
#include "app/MainWindow.h"
#include "app/ShortcutManager.h"
#include "canvas/ImageCanvas.h"
#include "dialogs/ImagePropertiesDialog.h"
#include "items/AnimatedImageItem.h"
#include "items/MovableImageItem.h"
#include "items/MovableTextItem.h"

#include <QFile>
#include <QGraphicsScene>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QWindow>
#include <QUndoStack>

#include <memory>

using corvana::test::solidImage;

namespace {

// Counts the Ctrl+W presses that reach a widget.
class CtrlWSpy : public QObject
{
public:
    int presses = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress) {
            auto *key = static_cast<QKeyEvent *>(event);
            if (key->key() == Qt::Key_W && key->modifiers() == Qt::ControlModifier)
                ++presses;
        }
        return false;
    }
};

void sendCtrlW(QWidget *to, bool autoRepeat, Qt::KeyboardModifiers mods = Qt::ControlModifier)
{
    QKeyEvent override(QEvent::ShortcutOverride, Qt::Key_W, mods, QString(), autoRepeat);
    QApplication::sendEvent(to, &override);
    if (override.isAccepted() && !autoRepeat) {
        // Accepted override: the press follows, as the window system delivers it.
    }
    QKeyEvent press(QEvent::KeyPress, Qt::Key_W, mods, QString(), autoRepeat);
    QApplication::sendEvent(to, &press);
}

} // namespace

class TestPropertiesGl : public QObject
{
    Q_OBJECT

    std::unique_ptr<MainWindow> window;
    ImageCanvas *canvas = nullptr;
    QWidget *view = nullptr;
    QTemporaryDir dir;

    QString writePng(const QString &name, const QColor &colour, QSize size = QSize(20, 20))
    {
        const QString path = dir.filePath(name);
        if (!solidImage(size, colour).save(path, "PNG"))
            return QString();
        return path;
    }

    MovableImageItem *addImage(const QString &sourcePath, QPointF pos, QSize size = QSize(120, 80))
    {
        auto *image = new MovableImageItem(solidImage(size));
        image->sourcePath = sourcePath;
        image->setPos(pos);
        canvas->addItem(image);
        return image;
    }

    // Alt+Return on the board; the panels it opened.
    QList<ImagePropertiesDialog *> openProperties()
    {
        QTest::keyClick(view, Qt::Key_Return, Qt::AltModifier);
        return ImagePropertiesDialog::openDialogs();
    }

    static QString rowValue(ImagePropertiesDialog *dialog, const char *row)
    {
        const auto *label = dialog->findChild<QLabel *>(QString::fromLatin1(row));
        return label ? label->text() : QStringLiteral("<no row>");
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        QVERIFY(corvana::test::openShownMainWindow(window, canvas, view));
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
    }

    void init()
    {
        // The panels of the test before had the keyboard (a panel takes it when it opens):
        // the window must have it back before the next key.
        window->windowHandle()->requestActivate();
        QTRY_COMPARE(QApplication::activeWindow(), static_cast<QWidget *>(window.get()));
        corvana::test::resetBoardView(canvas, QPointF(0, 0));
    }

    void cleanup()
    {
        for (ImagePropertiesDialog *dialog : ImagePropertiesDialog::openDialogs())
            delete dialog;
        canvas->clearCanvas();
        canvas->undoStack->clear();
    }

    void cleanupTestCase()
    {
        corvana::test::closeShownMainWindow(window);
    }

    // Find and the properties are window commands, registered in the categories of the
    // menus they belong to, with their default keys.
    void windowCommandsAreRegistered_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("category");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QKeySequence>("keys");
        QTest::newRow("find") << "tools.find" << "Tools" << "Find text items" << QKeySequence(QStringLiteral("Shift+F"));
        QTest::newRow("properties") << "image.properties" << "Image" << "Image properties"
                                    << QKeySequence(QStringLiteral("Alt+Return"));
    }

    void windowCommandsAreRegistered()
    {
        QFETCH(QString, id);
        QFETCH(QString, category);
        QFETCH(QString, description);
        QFETCH(QKeySequence, keys);
        const ShortcutManager::Entry *entry = ShortcutManager::instance()->entry(id);
        QVERIFY(entry);
        QCOMPARE(entry->category, category);
        QCOMPARE(entry->description, description);
        QCOMPARE(entry->defaults, QList<QKeySequence>{keys});
        QVERIFY(entry->action);
        QVERIFY(window->actions().contains(entry->action.data()));
    }

    void fileSizes_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("bytes") << qint64(1023) << "1023 B";
        QTest::newRow("one kilobyte") << qint64(1024) << "1.0 KB";
        QTest::newRow("one and a half") << qint64(1536) << "1.5 KB";
        QTest::newRow("one megabyte") << qint64(1048576) << "1.0 MB";
        QTest::newRow("one terabyte") << (qint64(1) << 40) << "1.0 TB";
    }

    void fileSizes()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(formatFileSize(bytes), text);
    }

    // Two selected images open two panels, each beside the middle of the right edge of
    // its image's box on screen, a turned image's turned box included.
    void onePanelBesideEachItem()
    {
        MovableImageItem *plain = addImage(writePng("a.png", Qt::red), QPointF(-300, -200));
        MovableImageItem *turned = addImage(writePng("b.png", Qt::green), QPointF(-100, 50));
        turned->setTransformOriginPoint(turned->boundingRect().center());
        turned->setRotation(30);
        plain->setSelected(true);
        turned->setSelected(true);
        const QList<ImagePropertiesDialog *> panels = openProperties();
        QCOMPARE(panels.size(), 2);
        for (ImagePropertiesDialog *panel : panels) {
            QVERIFY(QTest::qWaitForWindowExposed(panel));
            QCOMPARE(panel->findChild<QLabel *>("propertiesTitle")->text(), QStringLiteral("Image Properties"));
        }
        QList<QPoint> anchors;
        for (MovableImageItem *item : {plain, turned}) {
            const QRectF box = item->sceneBoundingRect();
            anchors.append(view->mapToGlobal(canvas->mapFromScene(QPointF(box.right(), box.center().y()))));
        }
        QSet<QString> placed;
        for (ImagePropertiesDialog *panel : panels) {
            bool besideOne = false;
            for (const QPoint &anchor : anchors) {
                if (panel->x() == anchor.x() + 12 && panel->y() == anchor.y() - panel->height() / 2)
                    besideOne = true;
            }
            QVERIFY2(besideOne, qPrintable(QStringLiteral("panel at %1,%2").arg(panel->x()).arg(panel->y())));
            placed.insert(rowValue(panel, "Filename"));
        }
        QCOMPARE(placed, QSet<QString>({QStringLiteral("a.png"), QStringLiteral("b.png")}));
    }

    void rowsBySource_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<bool>("web");
        QTest::addColumn<bool>("reload");
        QTest::newRow("web image") << "https://example.com/pics/cat.png?w=2" << true << false;
        QTest::newRow("local file") << "local.png" << false << true;
        QTest::newRow("missing local file") << "missing.png" << false << false;
    }

    // A web image shows "Source URL" only; a local one its name, the path as a link and,
    // while the file exists, "Reload from Source".
    void rowsBySource()
    {
        QFETCH(QString, source);
        QFETCH(bool, web);
        QFETCH(bool, reload);
        QString path = source;
        if (!web) {
            path = dir.filePath(source);
            if (reload)
                QVERIFY(!writePng(source, Qt::blue).isEmpty());
        }
        addImage(path, QPointF(0, 0))->setSelected(true);
        const QList<ImagePropertiesDialog *> panels = openProperties();
        QCOMPARE(panels.size(), 1);
        ImagePropertiesDialog *panel = panels.front();
        QCOMPARE(panel->findChild<QLabel *>("Source URL") != nullptr, web);
        QCOMPARE(panel->findChild<QLabel *>("Filename") != nullptr, !web);
        QCOMPARE(panel->findChild<QLabel *>("Source Path") != nullptr, !web);
        QCOMPARE(panel->findChild<QPushButton *>("reloadFromSource") != nullptr, reload);
        if (web)
            QCOMPARE(rowValue(panel, "Source URL"), path);
        else
            QCOMPARE(rowValue(panel, "Source Path"), path);
        QCOMPARE(rowValue(panel, "Dimensions"), QStringLiteral("120 x 80 pixels"));
        QCOMPARE(panel->findChild<QLabel *>("Frames"), nullptr); // a still image
    }

    // A note from a Markdown file shows "Text Properties", MD and its size; a typed note
    // opens nothing.
    void notesFromFilesOnly()
    {
        const QString path = dir.filePath(QStringLiteral("notes.md"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(1536, 'x'));
        file.close();
        auto *fromFile = new MovableTextItem(QStringLiteral("# notes"));
        fromFile->sourcePath = path;
        canvas->addItem(fromFile);
        auto *typed = new MovableTextItem(QStringLiteral("typed"));
        typed->setPos(0, 200);
        canvas->addItem(typed);

        typed->setSelected(true);
        QVERIFY(openProperties().isEmpty());
        QVERIFY(!canvas->canShowProperties());

        fromFile->setSelected(true);
        const QList<ImagePropertiesDialog *> panels = openProperties();
        QCOMPARE(panels.size(), 1);
        ImagePropertiesDialog *panel = panels.front();
        QCOMPARE(panel->findChild<QLabel *>("propertiesTitle")->text(), QStringLiteral("Text Properties"));
        QCOMPARE(rowValue(panel, "Format"), QStringLiteral("MD"));
        QCOMPARE(rowValue(panel, "File Size"), QStringLiteral("1.5 KB"));
        QCOMPARE(panel->findChild<QLabel *>("Dimensions"), nullptr);
    }

    // A blue indexed-colour PNG imported from its file reads as what the file holds:
    // 8-bit indexed colour and its palette of two, not 1-bit greyscale.
    void anIndexedColourFileShowsItsPalette()
    {
        const QString path = dir.filePath(QStringLiteral("blue-indexed.png"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(corvana::test::colourTablePng(QSize(40, 30), QImage::Format_Mono,
                                                 {qRgb(20, 60, 230), qRgb(255, 255, 255)}));
        file.close();
        canvas->importDroppedUrls({QUrl::fromLocalFile(path)}, QPointF(0, 0));
        QTRY_VERIFY_WITH_TIMEOUT(!canvas->scene->selectedItems().isEmpty(), 10000);
        const QList<ImagePropertiesDialog *> panels = openProperties();
        QCOMPARE(panels.size(), 1);
        ImagePropertiesDialog *panel = panels.front();
        QCOMPARE(rowValue(panel, "Filename"), QStringLiteral("blue-indexed.png"));
        QCOMPARE(rowValue(panel, "Bit Depth"), QStringLiteral("8-bit per channel"));
        QCOMPARE(rowValue(panel, "Color Space"), QStringLiteral("Indexed"));
        QCOMPARE(rowValue(panel, "Palette"), QStringLiteral("2 colors"));
    }

    // "Frames" shows for an animation of two frames.
    void framesOfAnAnimation()
    {
        const QString path = dir.filePath(QStringLiteral("two.gif"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(corvana::test::solidColourGifFrames(QSize(16, 16), {Qt::red, Qt::blue}));
        file.close();
        auto *animation = new AnimatedImageItem(path);
        canvas->addItem(animation);
        animation->setSelected(true);
        const QList<ImagePropertiesDialog *> panels = openProperties();
        QCOMPARE(panels.size(), 1);
        QCOMPARE(rowValue(panels.front(), "Frames"), QStringLiteral("2"));
    }

    // Reload from Source reloads the panel's own item after the selection moved on; once
    // the item has left the board (its history dropped) the button does nothing.
    void reloadActsOnThePanelsItem()
    {
        const QString path = writePng(QStringLiteral("reload.png"), Qt::red, QSize(120, 80));
        MovableImageItem *image = addImage(path, QPointF(0, 0));
        MovableImageItem *other = addImage(QString(), QPointF(300, 0));
        image->setSelected(true);
        const QList<ImagePropertiesDialog *> panels = openProperties();
        QCOMPARE(panels.size(), 1);
        QPointer<ImagePropertiesDialog> panel = panels.front();
        canvas->scene->clearSelection();
        other->setSelected(true);

        QVERIFY(!writePng(QStringLiteral("reload.png"), Qt::blue, QSize(120, 80)).isEmpty());
        auto *reload = panel->findChild<QPushButton *>("reloadFromSource");
        QVERIFY(reload);
        QTest::mouseClick(reload, Qt::LeftButton);
        QCOMPARE(canvas->undoStack->count(), 1);
        QCOMPARE(canvas->undoStack->text(0), QStringLiteral("Reload from Source"));
        QCOMPARE(image->sourceImage().pixelColor(5, 5), QColor(Qt::blue));
        QVERIFY(panel && panel->isVisible());

        canvas->scene->clearSelection();
        image->setSelected(true);
        canvas->deleteSelected();
        canvas->undoStack->clear(); // the image is destroyed
        QTest::mouseClick(reload, Qt::LeftButton);
        QCOMPARE(canvas->undoStack->count(), 0);
    }

    // A source path holding markup shows its characters and loads nothing.
    void markupInAPathIsText()
    {
        const QString path = QStringLiteral("/tmp/<img src=\"/dev/zero\">.png");
        addImage(path, QPointF(0, 0))->setSelected(true);
        const QList<ImagePropertiesDialog *> panels = openProperties();
        QCOMPARE(panels.size(), 1);
        QVERIFY(QTest::qWaitForWindowExposed(panels.front()));
        const auto *name = panels.front()->findChild<QLabel *>("Filename");
        QCOMPARE(name->text(), QStringLiteral("zero\">.png"));
        QCOMPARE(name->textFormat(), Qt::PlainText);
        const auto *link = panels.front()->findChild<QLabel *>("Source Path");
        QCOMPARE(link->text(), path);
        QCOMPARE(link->textFormat(), Qt::PlainText);
    }

    // Near the screen's right edge the panel goes to the anchor's left, kept within the
    // available area.
    void placementNearTheScreenEdges()
    {
        ImageMetadata record;
        record.sourcePath = QStringLiteral("https://example.com/a.png");
        const QRect available = window->screen()->availableGeometry();
        auto *panel = new ImagePropertiesDialog(record, QPoint(available.right() - 5, available.bottom()), canvas,
                                                false);
        panel->show();
        QVERIFY(QTest::qWaitForWindowExposed(panel));
        QCOMPARE(panel->x(), available.right() - 5 - panel->width() - 12);
        QCOMPARE(panel->y(), available.bottom() - panel->height());
        delete panel;

        panel = new ImagePropertiesDialog(record, QPoint(available.left() + 10, available.top()), canvas, false);
        panel->show();
        QVERIFY(QTest::qWaitForWindowExposed(panel));
        QCOMPARE(panel->x(), available.left() + 22);
        QCOMPARE(panel->y(), available.top());
        delete panel;
    }

    // Ctrl+W closes the active panel and activates the newest other one; held, it closes
    // all of them one per repeat; with the board active and no hold it reaches the board;
    // Ctrl+Shift+W is never taken.
    void ctrlWClosesPanels()
    {
        for (int i = 0; i < 3; ++i)
            addImage(QString(), QPointF(i * 150, 0))->setSelected(true);
        QList<ImagePropertiesDialog *> panels = openProperties();
        QCOMPARE(panels.size(), 3);
        for (ImagePropertiesDialog *panel : panels)
            QVERIFY(QTest::qWaitForWindowExposed(panel));
        // A panel takes the keyboard as it opens: the last one opened has it.
        QTRY_COMPARE(QApplication::activeWindow(), static_cast<QWidget *>(panels.last()));

        // The board active, no hold: the key is the board's. (QWidget::activateWindow
        // does nothing here: a window counts as active while a dialog of it is.)
        window->windowHandle()->requestActivate();
        QTRY_COMPARE(QApplication::activeWindow(), static_cast<QWidget *>(window.get()));
        CtrlWSpy spy;
        view->installEventFilter(&spy);
        sendCtrlW(view, false);
        QCOMPARE(spy.presses, 1);
        QCOMPARE(ImagePropertiesDialog::openDialogs().size(), 3);

        // The oldest panel active: it closes and the newest other one becomes active.
        panels.first()->activateWindow();
        QTRY_COMPARE(QApplication::activeWindow(), static_cast<QWidget *>(panels.first()));
        sendCtrlW(panels.first(), false, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(ImagePropertiesDialog::openDialogs().size(), 3);
        QPointer<ImagePropertiesDialog> oldest = panels.first();
        sendCtrlW(oldest, false);
        QTRY_VERIFY(!oldest);
        QCOMPARE(ImagePropertiesDialog::openDialogs().size(), 2);
        QTRY_COMPARE(QApplication::activeWindow(), static_cast<QWidget *>(panels.last()));

        // Held: the repeats close the rest, one each.
        sendCtrlW(panels.last(), false);
        QTRY_COMPARE(ImagePropertiesDialog::openDialogs().size(), 1);
        // The hold goes on whichever window is active now, the board's included.
        window->activateWindow();
        QTRY_COMPARE(QApplication::activeWindow(), static_cast<QWidget *>(window.get()));
        sendCtrlW(view, true);
        QTRY_COMPARE(ImagePropertiesDialog::openDialogs().size(), 0);
        view->removeEventFilter(&spy);
        QCOMPARE(spy.presses, 1);
    }
};

CORVANA_TEST_MAIN(TestPropertiesGl)
#include "tst_properties_gl.moc"
