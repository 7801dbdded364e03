// Notes and titles typed on the board of a shown main window, by real keys and clicks
// only: T (or Ctrl+N) makes a note at the pointer, the typing is one undo entry and what
// was typed is read back from the X screen; Escape on an empty note leaves nothing;
// Ctrl+Z while typing takes the typing back; a double-click edits a note where it was
// clicked; a locked board refuses T with its toast; with an image selected, T makes a
// title centred above it. A note's links show in the link blue on screen only while its
// link badge has them on, also after the board is saved and opened again; a click on a
// link, or Help > Documentation, without a web browser says so in a toast. An image
// dragged with its selected title moves the title once, and smart guides snap a dragged
// image to its neighbour rather than to its own title.

#include "TestMain.h"
#include "ShownMainWindow.h"

#include "BoardFixtures.h"
#include "GlDriverPin.h"
#include "MenuInput.h"
#include "PointerEvents.h"
#include "ProjectTestLoader.h"
#include "ScreenPixels.h"
#include "XInput.h"
#include "app/MainWindow.h"
#include "canvas/ImageCanvas.h"
#include "items/GroupItem.h"
#include "items/MovableTextItem.h"
#include "widgets/ToastNotification.h"

#include <QGraphicsScene>
#include <QJsonArray>
#include <QScreen>
#include <QTemporaryDir>
#include <QUndoStack>

#include <memory>

namespace {

QList<MovableTextItem *> notesOn(QGraphicsScene *scene)
{
    QList<MovableTextItem *> found;
    for (QGraphicsItem *item : scene->items()) {
        if (auto *text = dynamic_cast<MovableTextItem *>(item))
            found.append(text);
    }
    return found;
}

// Pixels of the screen rectangle (widget-local) that are nearly white: typed text shows
// white on the note's dark box, and nothing on the empty board is that bright.
int whitePixelsOnScreen(QWidget *widget, const QRect &local)
{
    const QPoint global = widget->mapToGlobal(local.topLeft());
    const QImage shot = widget->screen()->grabWindow(0, global.x(), global.y(), local.width(), local.height()).toImage();
    int n = 0;
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            n += c.red() > 200 && c.green() > 200 && c.blue() > 200;
        }
    }
    return n;
}

// Pixels of the screen rectangles (widget-local) in the link blue, rgb(56, 164, 242):
// blue well above red. The note's text is white, its box dark grey.
int linkBluePixelsOnScreen(QWidget *widget, const QList<QRect> &areas)
{
    int n = 0;
    for (const QRect &local : areas) {
        const QPoint global = widget->mapToGlobal(local.topLeft());
        const QImage shot =
            widget->screen()->grabWindow(0, global.x(), global.y(), local.width(), local.height()).toImage();
        for (int y = 0; y < shot.height(); ++y) {
            for (int x = 0; x < shot.width(); ++x) {
                const QColor c = shot.pixelColor(x, y);
                n += c.blue() > 150 && c.blue() > c.red() + 80;
            }
        }
    }
    return n;
}

// The screen rectangles (widget-local) of the note's links.
QList<QRect> linkAreasOnScreen(const ImageCanvas *canvas, MovableTextItem *note)
{
    QList<QRect> areas;
    for (const LinkSpan &span : note->links()) {
        for (const QRectF &r : note->linkRects(span.start, span.end))
            areas.append(canvas->mapFromScene(note->mapToScene(r)).boundingRect());
    }
    return areas;
}

// While it lives, the desktop finds no web browser: no program on the PATH and no
// browser named in the environment.
class NoWebBrowser
{
public:
    NoWebBrowser()
        : path(qgetenv("PATH"))
        , browser(qgetenv("BROWSER"))
        , defaultBrowser(qgetenv("DEFAULT_BROWSER"))
    {
        qputenv("PATH", emptyFolder.path().toLocal8Bit());
        qunsetenv("BROWSER");
        qunsetenv("DEFAULT_BROWSER");
    }
    ~NoWebBrowser()
    {
        qputenv("PATH", path);
        if (!browser.isEmpty())
            qputenv("BROWSER", browser);
        if (!defaultBrowser.isEmpty())
            qputenv("DEFAULT_BROWSER", defaultBrowser);
    }

private:
    QTemporaryDir emptyFolder;
    const QByteArray path;
    const QByteArray browser;
    const QByteArray defaultBrowser;
};

} // namespace

class TestTextUserPathGl : public QObject
{
    Q_OBJECT

    std::unique_ptr<MainWindow> window;
    ImageCanvas *canvas = nullptr;
    QWidget *view = nullptr;

    void typeText(const QString &text)
    {
        for (const QChar c : text)
            QTest::keyClick(view, c.toLatin1());
    }

    // The title a user makes: the image alone selected, T, the text, Enter.
    MovableTextItem *makeTitle(MovableImageItem *image, const QString &text)
    {
        canvas->scene->clearSelection();
        image->setSelected(true);
        QTest::keyClick(view, Qt::Key_T);
        MovableTextItem *title = canvas->textInEdit;
        if (!title)
            return nullptr;
        typeText(text);
        QTest::keyClick(view, Qt::Key_Return);
        return title->host == image ? title : nullptr;
    }

private slots:
    void initTestCase()
    {
        window = std::make_unique<MainWindow>();
        canvas = window->canvas;
        view = canvas->viewport();
        QVERIFY(corvana::test::showWithGpuBoard(*window));
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
    }

    void init()
    {
        canvas->setTransform(QTransform());
        canvas->centerOn(0, 0);
        canvas->setFocus();
        QCursor::setPos(view->mapToGlobal(view->rect().center()));
    }

    void cleanup()
    {
        canvas->smartGuides.setEnabled(false);
        if (canvas->canvasLocked)
            canvas->toggleCanvasLockAction();
        canvas->clearCanvas();
        QVERIFY(!canvas->textInEdit);
    }

    void cleanupTestCase()
    {
        canvas->undoStack->clear(); // nothing to ask about on close
        window.reset();
        corvana::test::pinLoadedGlDrivers();
    }

    // T, "Hello", Shift+Enter, "world", Enter: one note with two lines, one entry
    // "Import 1 image(s)", drawn on screen in white; Ctrl+Z takes it off the screen.
    void typedNoteIsOneEntryOnScreen()
    {
        QTest::keyClick(view, Qt::Key_T);
        QVERIFY(canvas->textInEdit);
        typeText(QStringLiteral("Hello"));
        QTest::keyClick(view, Qt::Key_Return, Qt::ShiftModifier);
        typeText(QStringLiteral("world"));
        QTest::keyClick(view, Qt::Key_Return);

        QCOMPARE(canvas->undoStack->count(), 1);
        QCOMPARE(canvas->undoStack->text(0), QStringLiteral("Import 1 image(s)"));
        const QList<MovableTextItem *> notes = notesOn(canvas->scene);
        QCOMPARE(notes.size(), 1);
        QCOMPARE(notes.front()->toPlainText(), QStringLiteral("Hello\nworld"));

        const QRect box = canvas->mapFromScene(notes.front()->sceneBoundingRect()).boundingRect();
        QVERIFY(box.width() > 30 && box.height() > 30);
        QTRY_VERIFY_WITH_TIMEOUT(whitePixelsOnScreen(view, box) > 20, 5000);

        QTest::keyClick(view, Qt::Key_Z, Qt::ControlModifier);
        QVERIFY(notesOn(canvas->scene).isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(whitePixelsOnScreen(view, box), 0, 5000);
    }

    // T then Escape leaves nothing on the board and nothing to undo.
    void escapeOnAnEmptyNoteLeavesNothing()
    {
        QTest::keyClick(view, Qt::Key_T);
        QVERIFY(canvas->textInEdit);
        QTest::keyClick(view, Qt::Key_Escape);
        QVERIFY(notesOn(canvas->scene).isEmpty());
        QCOMPARE(canvas->undoStack->count(), 0);
    }

    // Ctrl+Z while typing a new note records the typing and takes it back at once: the
    // note is gone, and redo brings it back.
    void ctrlZWhileTypingUndoesIt()
    {
        QTest::keyClick(view, Qt::Key_T);
        typeText(QStringLiteral("abc"));
        QTest::keyClick(view, Qt::Key_Z, Qt::ControlModifier);
        QVERIFY(!canvas->textInEdit);
        QVERIFY(notesOn(canvas->scene).isEmpty());
        QCOMPARE(canvas->undoStack->count(), 1);
        QCOMPARE(canvas->undoStack->index(), 0);
        QTest::keyClick(view, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(notesOn(canvas->scene).size(), 1);
        QCOMPARE(notesOn(canvas->scene).front()->toPlainText(), QStringLiteral("abc"));
    }

    // Ctrl+N, which has no menu row, makes a note at the pointer too.
    void ctrlNCreatesANote()
    {
        QTest::keyClick(view, Qt::Key_N, Qt::ControlModifier);
        QVERIFY(canvas->textInEdit);
        typeText(QStringLiteral("n"));
        QTest::keyClick(view, Qt::Key_Return);
        QCOMPARE(canvas->undoStack->text(canvas->undoStack->count() - 1), QStringLiteral("Import 1 image(s)"));
    }

    // A double-click on a note edits it at the clicked place.
    void doubleClickEditsWhereClicked()
    {
        auto *note = new MovableTextItem(QStringLiteral("abcdef"));
        canvas->addItem(note);
        const QPointF itemPoint(note->boundingRect().center().x(), 7);
        const int place = note->positionAt(itemPoint);
        QVERIFY(place > 0 && place < 6);
        QTest::mouseDClick(view, Qt::LeftButton, Qt::NoModifier, canvas->mapFromScene(note->mapToScene(itemPoint)));
        QCOMPARE(canvas->textInEdit, note);
        QCOMPARE(note->caretPos, place);
        typeText(QStringLiteral("X"));
        QTest::keyClick(view, Qt::Key_Return);
        QCOMPARE(note->toPlainText(), QStringLiteral("abcdef").insert(place, QLatin1Char('X')));
        QCOMPARE(canvas->undoStack->text(canvas->undoStack->count() - 1), QStringLiteral("Edit text"));
    }

    // A locked board refuses T and says so in the toast.
    void lockedBoardRefusesT()
    {
        canvas->toggleCanvasLockAction();
        canvas->lockToastShownMs = -1;
        QTest::keyClick(view, Qt::Key_T);
        QVERIFY(!canvas->textInEdit);
        QVERIFY(notesOn(canvas->scene).isEmpty());
        QTRY_VERIFY(window->toast->isVisible());
        QVERIFY2(window->toast->text().contains(QStringLiteral("locked")), qPrintable(window->toast->text()));
    }

    // With one image selected, T makes a title centred above it, in its rotation.
    void titleCentredAboveTheSelectedImage()
    {
        auto *image = new MovableImageItem(corvana::test::solidImage(QSize(300, 200)));
        image->setPos(-150, -50);
        canvas->addItem(image);
        image->setSelected(true);
        QTest::keyClick(view, Qt::Key_T);
        MovableTextItem *title = canvas->textInEdit;
        QVERIFY(title);
        typeText(QStringLiteral("Title"));
        QTest::keyClick(view, Qt::Key_Return);
        QCOMPARE(title->host, static_cast<QGraphicsItem *>(image));
        const QRectF box = image->mapFromItem(title, title->boundingRect()).boundingRect();
        QVERIFY(std::abs(box.center().x() - image->boundingRect().center().x()) < 0.01);
        QVERIFY(box.bottom() <= image->boundingRect().top() + 0.01);
        // On screen: white title text just above the image.
        const QRect onScreen = canvas->mapFromScene(title->sceneBoundingRect()).boundingRect();
        QTRY_VERIFY_WITH_TIMEOUT(whitePixelsOnScreen(view, onScreen) > 5, 5000);
    }

    // A typed note with a web address shows it in the link blue. A click on the link
    // badge switches the links off: the blue leaves the screen and the text stays; undo
    // and redo bring it back and take it away again. Saved and opened again, the note
    // keeps its links off, on screen too.
    void linkBadgeRecoloursTheLinksOnScreen()
    {
        QTest::keyClick(view, Qt::Key_T);
        typeText(QStringLiteral("see www.example.com"));
        QTest::keyClick(view, Qt::Key_Return);
        QList<MovableTextItem *> notes = notesOn(canvas->scene);
        QCOMPARE(notes.size(), 1);
        MovableTextItem *note = notes.front();
        canvas->scene->clearSelection();
        // A click on "see", before the link, selects the note.
        QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier,
                          canvas->mapFromScene(note->mapToScene(QPointF(4, note->boundingRect().center().y()))));
        QVERIFY(note->isSelected());
        QCOMPARE(note->links().size(), 1);
        QList<QRect> links = linkAreasOnScreen(canvas, note);
        const QRect box = canvas->mapFromScene(note->sceneBoundingRect()).boundingRect();
        QTRY_VERIFY_WITH_TIMEOUT(linkBluePixelsOnScreen(view, links) > 30, 5000);

        QVERIFY(canvas->selectionFrame.hasLinkBadge);
        const QPoint badge = canvas->selectionFrame.linkBadgeCenter(canvas->viewportTransform()).toPoint();
        QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, badge);
        QVERIFY(!note->linksEnabled);
        QCOMPARE(canvas->undoStack->text(canvas->undoStack->count() - 1), QStringLiteral("Toggle Text Links"));
        QTRY_COMPARE_WITH_TIMEOUT(linkBluePixelsOnScreen(view, links), 0, 5000);
        QVERIFY(whitePixelsOnScreen(view, box) > 20);

        QTest::keyClick(view, Qt::Key_Z, Qt::ControlModifier);
        QVERIFY(note->linksEnabled);
        QTRY_VERIFY_WITH_TIMEOUT(linkBluePixelsOnScreen(view, links) > 30, 5000);
        QTest::keyClick(view, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        QVERIFY(!note->linksEnabled);
        QTRY_COMPARE_WITH_TIMEOUT(linkBluePixelsOnScreen(view, links), 0, 5000);

        QTemporaryDir folder;
        const QString project = folder.filePath(QStringLiteral("links.crv"));
        QVERIFY(window->writeProject(project));
        canvas->undoStack->setClean();
        window->openFilePath(project);
        QTRY_VERIFY_WITH_TIMEOUT(!canvas->loadSession, 60000);
        notes = notesOn(canvas->scene);
        QCOMPARE(notes.size(), 1);
        note = notes.front();
        QVERIFY(!note->linksEnabled);
        QCOMPARE(note->links().size(), 1);
        links = linkAreasOnScreen(canvas, note);
        const QRect reopened = canvas->mapFromScene(note->sceneBoundingRect()).boundingRect();
        QTRY_VERIFY_WITH_TIMEOUT(whitePixelsOnScreen(view, reopened) > 20, 5000);
        QCOMPARE(linkBluePixelsOnScreen(view, links), 0);
    }

    // Without a web browser, a click on a note's link and Help > Documentation each say
    // so in a toast instead of doing nothing.
    void noWebBrowserIsSaidInAToast()
    {
        NoWebBrowser none;
        auto *note = new MovableTextItem(QStringLiteral("www.example.com"));
        canvas->addItem(note);
        const QList<QRect> links = linkAreasOnScreen(canvas, note);
        QCOMPARE(links.size(), 1);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Unable to detect a web browser")));
        // A toast of an earlier step (the lock's) must not pass for the answer.
        window->toast->hide();
        QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, links.front().center());
        // The click opens the link once the double-click interval has passed.
        QTRY_VERIFY_WITH_TIMEOUT(window->toast->isVisible(), QApplication::doubleClickInterval() + 5000);
        QCOMPARE(window->toast->text(), QStringLiteral("No web browser found to open https://www.example.com"));

        window->toast->hide();
        QMenu *help = corvana::test::openMenuBarMenu(window->menuBar(), QStringLiteral("Help"));
        QVERIFY(help);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Unable to detect a web browser")));
        QVERIFY(corvana::test::clickMenuRow(help, QStringLiteral("Documentation")));
        QTRY_VERIFY(window->toast->isVisible());
        QVERIFY2(window->toast->text().startsWith(QStringLiteral("No web browser found to open https://")),
                 qPrintable(window->toast->text()));
    }

    // An image dragged together with its selected title: the title follows its host once,
    // keeps its automatic place, and the move is one entry for the image alone. The image
    // is turned, so that the title's place is never exactly the drag's own arithmetic.
    void imageDraggedWithItsSelectedTitleMovesItOnce()
    {
        auto *image = new MovableImageItem(corvana::test::solidImage(QSize(240, 160)));
        image->setPos(-200, -60);
        image->setRotation(15);
        canvas->addItem(image);
        MovableTextItem *title = makeTitle(image, QStringLiteral("Title"));
        QVERIFY(title);

        // A click on the image, then Shift and a click on the title: both selected.
        const QPoint onImage = canvas->mapFromScene(image->mapToScene(QPointF(120, 100)));
        QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, onImage);
        QTest::mouseClick(view, Qt::LeftButton, Qt::ShiftModifier,
                          canvas->mapFromScene(title->sceneBoundingRect().center()));
        QVERIFY(image->isSelected());
        QVERIFY(title->isSelected());
        const QPointF titleStart = title->scenePos();
        const QRectF titleBox = title->sceneBoundingRect();
        const int entries = canvas->undoStack->count();

        const QPoint delta(150, 110);
        corvana::test::drag(view, Qt::LeftButton, Qt::NoModifier, onImage, onImage + delta, 5);
        QCOMPARE(canvas->undoStack->count(), entries + 1);
        QCOMPARE(canvas->undoStack->text(entries), QStringLiteral("Move 1 item(s)"));
        QVERIFY(!title->userPositioned);
        QVERIFY2(QLineF(title->scenePos(), titleStart + QPointF(delta)).length() < 1e-6,
                 qPrintable(QStringLiteral("title at %1, %2").arg(title->scenePos().x()).arg(title->scenePos().y())));
        // On screen: the title where one drag put it, nothing where a second would have.
        canvas->scene->clearSelection();
        canvas->updateSelectionOverlays();
        const QRect once = canvas->mapFromScene(titleBox.translated(QPointF(delta))).boundingRect();
        const QRect twice = canvas->mapFromScene(titleBox.translated(QPointF(delta) * 2)).boundingRect();
        QTRY_VERIFY_WITH_TIMEOUT(whitePixelsOnScreen(view, once) > 5, 5000);
        QCOMPARE(whitePixelsOnScreen(view, twice), 0);

        canvas->performUndo();
        QVERIFY(QLineF(title->scenePos(), titleStart).length() < 1e-6);
        QVERIFY(!title->userPositioned);
    }

    // A note typed with T over a group, on the X keyboard and pointer, joins the group,
    // whose frame grows to hold it as typed: on screen beside the note's end, and as the
    // extent saved in the project. Undo takes the note out and the frame back, redo
    // brings both again; the note edited longer grows the frame again, and undoing that
    // edit gives the frame of the shorter note back.
    void noteTypedOverAGroupGrowsItsFrame()
    {
        using corvana::test::xdotool;
        QVERIFY2(xdotool({QStringLiteral("version")}), "xdotool is needed for the X keyboard");
        auto *image = new MovableImageItem(corvana::test::solidImage(QSize(200, 150)));
        image->setPos(-100, -75);
        canvas->addItem(image);
        canvas->scene->clearSelection();
        image->setSelected(true);
        canvas->groupSelected();
        GroupItem *group = GroupItem::fromItem(image->parentItem());
        QVERIFY(group);
        const QRectF bare = group->extent;
        QVERIFY(!bare.isNull());
        canvas->scene->clearSelection();

        // The extent holds the note's box with the margin of 20 (Qt's fuzzy comparison).
        const auto holds = [&](MovableTextItem *note) {
            const QRectF needed = group->mapRectFromItem(note, note->boundingRect()).adjusted(-20, -20, 20, 20);
            return group->extent.adjusted(-1e-6, -1e-6, 1e-6, 1e-6).contains(needed);
        };
        const auto sameRect = [](const QRectF &a, const QRectF &b) {
            return QLineF(a.topLeft(), b.topLeft()).length() < 1e-6
                && QLineF(a.bottomRight(), b.bottomRight()).length() < 1e-6;
        };
        // The group's fill over the board at the view point: bluer than the bare board.
        const auto groupShownAt = [&](QPoint at) {
            return corvana::test::screenPixel(view, at).blue() >= canvas->canvasColor.blue() + 8;
        };
        // Ten units right of the note's end, half-way down it: inside the grown frame only.
        // (The selection frame is put away first: its handles are blue too.)
        const auto besideEnd = [&](MovableTextItem *note) {
            canvas->scene->clearSelection();
            canvas->updateSelectionOverlays();
            const QRectF box = note->sceneBoundingRect();
            return canvas->mapFromScene(QPointF(box.right() + 10, box.center().y()));
        };
        // The saved extent, read back from the project file.
        QTemporaryDir folder;
        const auto savedExtent = [&]() {
            const QString project = folder.filePath(QStringLiteral("group.crv"));
            if (!window->writeProject(project))
                return QRectF();
            const QJsonObject g =
                corvana::test::readManifest(project).value(QStringLiteral("groups")).toArray().at(0).toObject();
            return QRectF(g.value(QStringLiteral("ext_x")).toDouble(), g.value(QStringLiteral("ext_y")).toDouble(),
                          g.value(QStringLiteral("ext_w")).toDouble(), g.value(QStringLiteral("ext_h")).toDouble());
        };

        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        canvas->setFocus();
        QTRY_VERIFY(canvas->hasFocus());
        QVERIFY(corvana::test::xPointerTo(view, canvas->mapFromScene(QPointF(-60, 60))));
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("t")}));
        QTRY_VERIFY(canvas->textInEdit);
        MovableTextItem *note = canvas->textInEdit;
        QCOMPARE(note->parentItem(), group);
        const QString typed = QStringLiteral("a long note over the group");
        QVERIFY(xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("15"), typed}));
        QTRY_COMPARE(note->toPlainText(), typed);
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Return")}));
        QTRY_VERIFY(!canvas->textInEdit);
        QCOMPARE(canvas->undoStack->text(canvas->undoStack->count() - 1), QStringLiteral("Add Text to Group"));
        QVERIFY2(note->sceneBoundingRect().right() > image->sceneBoundingRect().right() + 40,
                 "the note reaches past the image");

        QTRY_VERIFY(holds(note));
        const QRectF typedExtent = group->extent;
        const QPoint beside = besideEnd(note);
        QTRY_VERIFY_WITH_TIMEOUT(groupShownAt(beside), 5000);
        QVERIFY(sameRect(savedExtent(), typedExtent));

        // Undo: the note leaves the group and the board, the frame is as it was.
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+z")}));
        QTRY_VERIFY(!note->scene());
        QTRY_VERIFY(sameRect(group->extent, bare));
        QTRY_VERIFY_WITH_TIMEOUT(!groupShownAt(beside), 5000);
        QVERIFY(sameRect(savedExtent(), bare));
        // Redo: both come back.
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+shift+z")}));
        QTRY_COMPARE(note->parentItem(), group);
        QTRY_VERIFY(sameRect(group->extent, typedExtent));
        QCOMPARE(besideEnd(note), beside);
        QTRY_VERIFY_WITH_TIMEOUT(groupShownAt(beside), 5000);
        QVERIFY(sameRect(savedExtent(), typedExtent));

        // A double-click edits the note; typed longer at its end, it grows the frame.
        canvas->scene->clearSelection();
        const QPoint onNote = canvas->mapFromScene(note->sceneBoundingRect().center());
        QVERIFY(corvana::test::xPointerTo(view, onNote));
        QVERIFY(xdotool({QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"),
                         QStringLiteral("--delay"), QStringLiteral("60"), QStringLiteral("1")}));
        QTRY_COMPARE(canvas->textInEdit, note);
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("End")}));
        QVERIFY(xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("15"),
                         QStringLiteral(" and more")}));
        QTRY_COMPARE(note->toPlainText(), typed + QStringLiteral(" and more"));
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Return")}));
        QTRY_VERIFY(!canvas->textInEdit);
        QTRY_VERIFY(holds(note));
        const QPoint besideLonger = besideEnd(note);
        QTRY_VERIFY_WITH_TIMEOUT(groupShownAt(besideLonger), 5000);
        QVERIFY(sameRect(savedExtent(), group->extent));
        // Undoing the edit gives the shorter note's frame back.
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+z")}));
        QTRY_COMPARE(note->toPlainText(), typed);
        QTRY_VERIFY(sameRect(group->extent, typedExtent));
        canvas->scene->clearSelection();
        canvas->updateSelectionOverlays();
        QTRY_VERIFY_WITH_TIMEOUT(!groupShownAt(besideLonger), 5000);
    }

    // With smart guides on, an image dragged next to a neighbour snaps to it, and not to
    // its own title, which moves with it: the gap of 4 pixels closes on screen.
    void smartGuidesIgnoreTheDraggedImagesTitle()
    {
        const QColor orange(200, 80, 40);
        const QColor blue(40, 80, 200);
        auto *image = new MovableImageItem(corvana::test::solidImage(QSize(200, 150), orange));
        image->setPos(-300, -75);
        canvas->addItem(image);
        auto *neighbour = new MovableImageItem(corvana::test::solidImage(QSize(200, 150), blue));
        neighbour->setPos(0, -75);
        canvas->addItem(neighbour);
        QVERIFY(makeTitle(image, QStringLiteral("Title")));
        canvas->smartGuides.setEnabled(true);

        const QPoint from = canvas->mapFromScene(QPointF(-200, 0));
        QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, from);
        QCOMPARE(canvas->scene->selectedItems(), QList<QGraphicsItem *>{image});
        // 96 pixels to the right leaves the image's right edge 4 pixels short of the
        // neighbour's left edge: within the 8 pixels guides snap across.
        corvana::test::drag(view, Qt::LeftButton, Qt::NoModifier, from, from + QPoint(96, 0), 4);
        canvas->smartGuides.setEnabled(false);
        QCOMPARE(image->sceneBoundingRect().right(), neighbour->sceneBoundingRect().left());
        canvas->scene->clearSelection();
        canvas->updateSelectionOverlays();
        WAIT_FOR_SCREEN_WITHIN(view, canvas->mapFromScene(QPointF(-2, 0)), orange, 12);
        WAIT_FOR_SCREEN_WITHIN(view, canvas->mapFromScene(QPointF(2, 0)), blue, 12);
    }
};

CORVANA_TEST_MAIN(TestTextUserPathGl)
#include "tst_textuserpath_gl.moc"
