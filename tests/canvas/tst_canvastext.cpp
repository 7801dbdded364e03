// Text on the board, typed in place: T makes a note under the pointer (or a title above
// the one selected image), keys go into it, and the finished edit is one undo entry. A
// double-click edits a note where it was clicked; the wrap handle and the link badge of
// the selection frame change a selected note, each as one entry; link clicks wait for
// the double-click interval. Undo, redo, removal and clearing end an edit or a wrap drag
// cleanly. Driven by real key and mouse events on a shown canvas.

#include "TestMain.h"

#include "BoardItemKinds.h"
#include "app/ShortcutManager.h"
#include "canvas/ImageCanvas.h"
#include "commands/GroupCommands.h"
#include "items/GroupItem.h"
#include "items/MovableTextItem.h"

#include <QDesktopServices>
#include <QGraphicsScene>
#include <QSettings>
#include <QSignalSpy>
#include <QUndoStack>
#include <QUrl>

#include <memory>

namespace {

constexpr int L = Qt::LeftButton;

void mouse(ImageCanvas &canvas, QEvent::Type type, QPoint pos, int button, int buttons, int modifiers = 0)
{
    QWidget *vp = canvas.viewport();
    QMouseEvent event(type, QPointF(pos), QPointF(vp->mapToGlobal(pos)), Qt::MouseButton(button),
                      Qt::MouseButtons(buttons), Qt::KeyboardModifiers(modifiers));
    QApplication::sendEvent(vp, &event);
}

void click(ImageCanvas &canvas, QPoint pos)
{
    mouse(canvas, QEvent::MouseButtonPress, pos, L, L);
    mouse(canvas, QEvent::MouseButtonRelease, pos, L, Qt::NoButton);
}

// Press, release, double-click, release: what the window system sends for a double-click.
void doubleClick(ImageCanvas &canvas, QPoint pos)
{
    click(canvas, pos);
    mouse(canvas, QEvent::MouseButtonDblClick, pos, L, L);
    mouse(canvas, QEvent::MouseButtonRelease, pos, L, Qt::NoButton);
}

void type(ImageCanvas &canvas, const QString &text)
{
    for (const QChar c : text)
        QTest::keyClick(&canvas, c.toLatin1());
}

QList<MovableTextItem *> texts(QGraphicsScene *scene)
{
    QList<MovableTextItem *> found;
    for (QGraphicsItem *item : scene->items()) {
        if (auto *text = dynamic_cast<MovableTextItem *>(item))
            found.append(text);
    }
    return found;
}

KindItem *addImage(ImageCanvas &canvas, QPointF pos, QSize size = QSize(400, 200))
{
    auto *item = new KindItem(KindItem::Still, size);
    item->setPos(pos);
    canvas.addItem(item);
    return item;
}

// A registered note holding `text`, its top-left at the scene point, selected alone.
MovableTextItem *addNote(ImageCanvas &canvas, const QString &text, QPointF pos)
{
    auto *note = new MovableTextItem(text);
    note->setPos(pos);
    canvas.addItem(note);
    canvas.scene->clearSelection();
    note->setSelected(true);
    canvas.updateSelectionOverlays();
    return note;
}

QPoint viewportPoint(ImageCanvas &canvas, const MovableTextItem *note, QPointF itemPoint)
{
    return canvas.mapFromScene(note->mapToScene(itemPoint));
}

} // namespace

class TestCanvasText : public QObject
{
    Q_OBJECT

    std::unique_ptr<ImageCanvas> canvas;
    QStringList openedUrls;

public slots:
    // Stands in for the desktop's browser.
    void openUrl(const QUrl &url) { openedUrls.append(url.toString()); }

private slots:
    void initTestCase()
    {
        QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "openUrl");
        registerCanvasKeys();
        canvas = std::make_unique<ImageCanvas>();
        canvas->resize(800, 600);
        canvas->show();
        canvas->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(canvas.get()));
    }

    void init()
    {
        canvas->setViewState(0, 0, 1.0);
        canvas->setFocus();
        QCursor::setPos(canvas->viewport()->mapToGlobal(QPoint(400, 300)));
        openedUrls.clear();
        QSettings().remove(QStringLiteral("title/alignment"));
    }

    void cleanup()
    {
        if (canvas->canvasLocked)
            canvas->toggleCanvasLockAction();
        canvas->clearCanvas();
        QVERIFY(!canvas->textInEdit);
        QCOMPARE(canvas->toolMode, int(ModeIdle));
    }

    void cleanupTestCase()
    {
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        canvas.reset();
    }

    // T, "Hello", Shift+Enter, "world", Enter: one note holding both lines, one entry
    // "Import 1 image(s)"; undo takes the note off the board, redo puts it back.
    void typedNoteIsOneImportEntry()
    {
        QTest::keyClick(canvas.get(), Qt::Key_T);
        QVERIFY(canvas->textInEdit);
        type(*canvas, QStringLiteral("Hello"));
        QTest::keyClick(canvas.get(), Qt::Key_Return, Qt::ShiftModifier);
        type(*canvas, QStringLiteral("world"));
        QCOMPARE(canvas->undoStack->count(), 0); // nothing recorded while typing
        QTest::keyClick(canvas.get(), Qt::Key_Return);

        QVERIFY(!canvas->textInEdit);
        QCOMPARE(canvas->undoStack->count(), 1);
        QCOMPARE(canvas->undoStack->text(0), QStringLiteral("Import 1 image(s)"));
        QList<MovableTextItem *> notes = texts(canvas->scene);
        QCOMPARE(notes.size(), 1);
        QCOMPARE(notes.front()->toPlainText(), QStringLiteral("Hello\nworld"));
        QVERIFY(!notes.front()->editing);
        // Centred on the pointer horizontally, standing on it, 24 px high per line.
        const QRectF onScreen = canvas->mapFromScene(notes.front()->sceneBoundingRect()).boundingRect();
        QVERIFY2(std::abs(onScreen.center().x() - 400) < 60, qPrintable(QString::number(onScreen.center().x())));

        canvas->undoStack->undo();
        QVERIFY(texts(canvas->scene).isEmpty());
        canvas->undoStack->redo();
        QCOMPARE(texts(canvas->scene).size(), 1);
    }

    // T then Escape leaves no note and no entry.
    void emptyNoteLeavesNothing()
    {
        QTest::keyClick(canvas.get(), Qt::Key_T);
        QCOMPARE(texts(canvas->scene).size(), 1);
        QTest::keyClick(canvas.get(), Qt::Key_Escape);
        QVERIFY(texts(canvas->scene).isEmpty());
        QCOMPARE(canvas->undoStack->count(), 0);
        QVERIFY(!canvas->textInEdit);
    }

    // A locked board refuses T with the lock toast and makes nothing.
    void lockedBoardRefusesText()
    {
        canvas->toggleCanvasLockAction();
        QSignalSpy toasts(canvas.get(), &ImageCanvas::undoToastRequested);
        QTest::keyClick(canvas.get(), Qt::Key_T);
        QVERIFY(texts(canvas->scene).isEmpty());
        QVERIFY(!canvas->textInEdit);
        QCOMPARE(toasts.count(), 1);
        QVERIFY(toasts.front().front().toString().contains(QStringLiteral("locked")));
    }

    // Locking the board during an edit records the edit first.
    void lockingCommitsTheEdit()
    {
        QTest::keyClick(canvas.get(), Qt::Key_T);
        type(*canvas, QStringLiteral("note"));
        canvas->toggleCanvasLockAction();
        QVERIFY(!canvas->textInEdit);
        QCOMPARE(canvas->undoStack->count(), 1);
        QCOMPARE(canvas->undoStack->text(0), QStringLiteral("Import 1 image(s)"));
    }

    // Typed over a group, the note joins it: the macro "Add Text to Group"; undo takes
    // the note out of the group and off the board.
    void noteOverGroupJoinsIt()
    {
        KindItem *image = addImage(*canvas, QPointF(-300, -250), QSize(600, 500));
        auto *group = new GroupItem(canvas.get());
        canvas->scene->addItem(group);
        group->addItem(image);
        group->relayoutNow();
        canvas->scene->clearSelection();

        QTest::keyClick(canvas.get(), Qt::Key_T);
        type(*canvas, QStringLiteral("inside"));
        QTest::keyClick(canvas.get(), Qt::Key_Enter);
        QCOMPARE(canvas->undoStack->count(), 1);
        QCOMPARE(canvas->undoStack->text(0), QStringLiteral("Add Text to Group"));
        QCOMPARE(canvas->undoStack->command(0)->childCount(), 2);
        MovableTextItem *note = texts(canvas->scene).value(0);
        QVERIFY(note);
        QCOMPARE(note->parentItem(), static_cast<QGraphicsItem *>(group));

        canvas->undoStack->undo();
        QVERIFY(texts(canvas->scene).isEmpty());
        QCOMPARE(group->memberImageItems().size(), size_t(1));
    }

    // With one image selected (and a note beside it), T makes a title of the image,
    // centred above it in the image's rotation; "right" from the settings aligns the
    // box's right edge with the image's.
    void titleAboveTheSelectedImage_data()
    {
        QTest::addColumn<QString>("alignment");
        QTest::newRow("centred by default") << QString();
        QTest::newRow("right") << QStringLiteral("right");
    }
    void titleAboveTheSelectedImage()
    {
        QFETCH(QString, alignment);
        if (!alignment.isEmpty())
            QSettings().setValue(QStringLiteral("title/alignment"), alignment);
        KindItem *image = addImage(*canvas, QPointF(-200, 0));
        image->setRotation(30);
        MovableTextItem *other = addNote(*canvas, QStringLiteral("beside"), QPointF(300, 300));
        canvas->scene->clearSelection();
        image->setSelected(true);
        other->setSelected(true);

        QTest::keyClick(canvas.get(), Qt::Key_T);
        MovableTextItem *title = canvas->textInEdit;
        QVERIFY(title);
        QVERIFY(title->isTitle);
        QCOMPARE(title->host, static_cast<QGraphicsItem *>(image));
        QCOMPARE(title->rotation(), 30.0);
        type(*canvas, QStringLiteral("Caption"));
        QTest::keyClick(canvas.get(), Qt::Key_Return);
        QCOMPARE(canvas->undoStack->text(0), QStringLiteral("Import 1 image(s)"));

        // In the image's own coordinates: above its top edge, centred or right-aligned.
        const QRectF box = image->mapFromItem(title, title->boundingRect()).boundingRect();
        const QRectF host = image->boundingRect();
        QVERIFY2(box.bottom() <= host.top() + 0.01, qPrintable(QString::number(box.bottom())));
        if (alignment == QLatin1String("right"))
            QVERIFY(std::abs(box.right() - host.right()) < 0.01);
        else
            QVERIFY(std::abs(box.center().x() - host.center().x()) < 0.01);
        QCOMPARE(title->titleAlignment, alignment.isEmpty() ? QStringLiteral("center") : alignment);
    }

    // A double-click on a note edits it at the clicked place; the typed text lands there
    // and the edit is one "Edit text" entry whose undo restores the HTML exactly.
    void doubleClickEditsAtTheClickedPlace()
    {
        MovableTextItem *note = addNote(*canvas, QStringLiteral("abcdef"), QPointF(-100, -50));
        const QString before = note->toHtml();
        // Between "abc" and "def": the caret of a hit test in the middle of the text.
        const int middle = note->positionAt(QPointF(note->boundingRect().center().x(), 7));
        QVERIFY(middle > 0 && middle < 6);
        doubleClick(*canvas, viewportPoint(*canvas, note, QPointF(note->boundingRect().center().x(), 7)));
        QCOMPARE(canvas->textInEdit, note);
        QCOMPARE(note->caretPos, middle);
        type(*canvas, QStringLiteral("X"));
        QTest::keyClick(canvas.get(), Qt::Key_Return);

        QCOMPARE(note->toPlainText(), QStringLiteral("abcdef").insert(middle, QLatin1Char('X')));
        QCOMPARE(canvas->undoStack->count(), 1);
        QCOMPARE(canvas->undoStack->text(0), QStringLiteral("Edit text"));
        canvas->undoStack->undo();
        QCOMPARE(note->toHtml(), before);
    }

    // An edit that changes nothing adds no entry.
    void unchangedEditAddsNothing()
    {
        MovableTextItem *note = addNote(*canvas, QStringLiteral("same"), QPointF(-100, -50));
        doubleClick(*canvas, viewportPoint(*canvas, note, note->boundingRect().center()));
        QCOMPARE(canvas->textInEdit, note);
        QTest::keyClick(canvas.get(), Qt::Key_Escape);
        QVERIFY(!canvas->textInEdit);
        QCOMPARE(canvas->undoStack->count(), 0);
    }

    // Dragging the wrap handle of a selected note is one "Adjust Text Wrap" entry that
    // switches wrapping on at the dragged width; undo puts the old state back.
    void wrapHandleDragIsOneEntry()
    {
        MovableTextItem *note = addNote(*canvas, QStringLiteral("one two three four five six"), QPointF(-150, 0));
        QVERIFY(canvas->selectionFrame.hasWrapHandle);
        const QPoint handle = canvas->mapFromScene(canvas->selectionFrame.wrapHandle);
        const double startRight = note->boundingRect().right();
        mouse(*canvas, QEvent::MouseButtonPress, handle, L, L);
        QCOMPARE(canvas->toolMode, int(ModeTextWrap));
        for (int dx = 10; dx <= 100; dx += 10)
            mouse(*canvas, QEvent::MouseMove, handle - QPoint(dx, 0), Qt::NoButton, L);
        mouse(*canvas, QEvent::MouseButtonRelease, handle - QPoint(100, 0), L, Qt::NoButton);

        QCOMPARE(canvas->toolMode, int(ModeIdle));
        QVERIFY(note->wrapEnabled);
        QVERIFY2(std::abs(note->boundingRect().right() - (startRight - 100)) < 1.0,
                 qPrintable(QString::number(note->boundingRect().right())));
        QCOMPARE(canvas->undoStack->count(), 1);
        QCOMPARE(canvas->undoStack->text(0), QStringLiteral("Adjust Text Wrap"));
        canvas->undoStack->undo();
        QVERIFY(!note->wrapEnabled);
    }

    // Escape during the wrap drag puts the note back exactly and records nothing; so do
    // undo (which then undoes the entry before) and taking the note off the board.
    void wrapDragEndedEarlyRestores_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::newRow("Escape") << QStringLiteral("escape");
        QTest::newRow("undo") << QStringLiteral("undo");
        QTest::newRow("note removed") << QStringLiteral("remove");
    }
    void wrapDragEndedEarlyRestores()
    {
        QFETCH(QString, ending);
        MovableTextItem *note = addNote(*canvas, QStringLiteral("one two three four five six"), QPointF(-150, 0));
        note->setWrapWidth(180);
        const QRectF box = note->boundingRect();
        const QString html = note->toHtml();
        const QPoint handle = canvas->mapFromScene(canvas->selectionFrame.wrapHandle);
        mouse(*canvas, QEvent::MouseButtonPress, handle, L, L);
        mouse(*canvas, QEvent::MouseMove, handle - QPoint(60, 0), Qt::NoButton, L);
        QVERIFY(note->wrapEnabled);

        if (ending == QLatin1String("escape")) {
            QTest::keyClick(canvas.get(), Qt::Key_Escape);
        } else if (ending == QLatin1String("undo")) {
            canvas->performUndo();
        } else {
            canvas->removeItem(note);
        }
        QCOMPARE(canvas->toolMode, int(ModeIdle));
        QVERIFY(!canvas->wrapDragItem);
        QVERIFY(!note->wrapEnabled);
        QCOMPARE(note->wrapWidth, 180.0);
        QCOMPARE(note->boundingRect(), box);
        QCOMPARE(note->toHtml(), html);
        mouse(*canvas, QEvent::MouseButtonRelease, handle - QPoint(60, 0), L, Qt::NoButton);
        QCOMPARE(canvas->undoStack->count(), 0);
        if (ending == QLatin1String("remove"))
            delete note;
    }

    // Text and wrap changed in one edit: the macro "Edit Text" holding both commands;
    // only the wrap changed within an edit: nothing.
    void textAndWrapInOneEditIsOneMacro()
    {
        MovableTextItem *note = addNote(*canvas, QStringLiteral("one two three four five six"), QPointF(-150, 0));
        doubleClick(*canvas, viewportPoint(*canvas, note, note->boundingRect().center()));
        QCOMPARE(canvas->textInEdit, note);
        canvas->updateSelectionOverlays();
        const QPoint handle = canvas->mapFromScene(canvas->selectionFrame.wrapHandle);
        mouse(*canvas, QEvent::MouseButtonPress, handle, L, L);
        mouse(*canvas, QEvent::MouseMove, handle - QPoint(80, 0), Qt::NoButton, L);
        mouse(*canvas, QEvent::MouseButtonRelease, handle - QPoint(80, 0), L, Qt::NoButton);
        QCOMPARE(canvas->textInEdit, note); // the handle does not end the edit
        QCOMPARE(canvas->undoStack->count(), 0);
        QTest::keyClick(canvas.get(), Qt::Key_End);
        type(*canvas, QStringLiteral("!"));
        QTest::keyClick(canvas.get(), Qt::Key_Return);

        QCOMPARE(canvas->undoStack->count(), 1);
        QCOMPARE(canvas->undoStack->text(0), QStringLiteral("Edit Text"));
        QCOMPARE(canvas->undoStack->command(0)->childCount(), 2);
        canvas->undoStack->undo();
        QVERIFY(!note->wrapEnabled);
        QCOMPARE(note->toPlainText(), QStringLiteral("one two three four five six"));
    }

    // Undo (and redo) while typing first record the typing, so undo takes it back.
    void undoWhileTypingUndoesTheTyping()
    {
        MovableTextItem *note = addNote(*canvas, QStringLiteral("base"), QPointF(-100, -50));
        doubleClick(*canvas, viewportPoint(*canvas, note, note->boundingRect().center()));
        QTest::keyClick(canvas.get(), Qt::Key_End);
        type(*canvas, QStringLiteral("123"));
        QCOMPARE(note->toPlainText(), QStringLiteral("base123"));
        canvas->performUndo();
        QVERIFY(!canvas->textInEdit);
        QCOMPARE(note->toPlainText(), QStringLiteral("base"));
        QCOMPARE(canvas->undoStack->count(), 1);
        QCOMPARE(canvas->undoStack->index(), 0);
        canvas->performRedo();
        QCOMPARE(note->toPlainText(), QStringLiteral("base123"));
    }

    // A note taken off the board during its edit, or a board cleared during one, ends
    // the edit without an entry; the format bar's colour preview forgets the note.
    void removalDuringEditEndsIt()
    {
        MovableTextItem *note = addNote(*canvas, QStringLiteral("gone"), QPointF(-100, -50));
        doubleClick(*canvas, viewportPoint(*canvas, note, note->boundingRect().center()));
        type(*canvas, QStringLiteral("x"));
        canvas->bgColorPreview.push_back({note, QColor()});
        canvas->textColorPreview.push_back({note, note->toHtml()});
        canvas->removeItem(note);
        QVERIFY(!canvas->textInEdit);
        QVERIFY(!note->editing);
        QVERIFY(canvas->bgColorPreview.empty());
        QVERIFY(canvas->textColorPreview.empty());
        QCOMPARE(canvas->undoStack->count(), 0);
        delete note;

        QTest::keyClick(canvas.get(), Qt::Key_T);
        type(*canvas, QStringLiteral("y"));
        canvas->clearCanvas();
        QVERIFY(!canvas->textInEdit);
        QVERIFY(texts(canvas->scene).isEmpty());
        QCOMPARE(canvas->undoStack->count(), 0);
    }

    // Focus leaving the note ends the edit after 100 ms, unless a popover holds it open.
    void focusLossCommitsUnlessHeld()
    {
        MovableTextItem *note = addNote(*canvas, QStringLiteral("focus"), QPointF(-100, -50));
        doubleClick(*canvas, viewportPoint(*canvas, note, note->boundingRect().center()));
        type(*canvas, QStringLiteral("a"));
        canvas->pauseTextEditCommit();
        canvas->scene->setFocusItem(nullptr);
        QTest::qWait(150);
        QCOMPARE(canvas->textInEdit, note);
        canvas->resumeTextEdit();
        QVERIFY(note->hasFocus());

        canvas->scene->setFocusItem(nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(!canvas->textInEdit, 1000);
        QCOMPARE(canvas->undoStack->text(0), QStringLiteral("Edit text"));
    }

    // A note with a web address shows the link badge; pressing it switches the links off
    // as one "Toggle Text Links" entry and the badge turns to its off look.
    void linkBadgeTogglesLinks()
    {
        MovableTextItem *note = addNote(*canvas, QStringLiteral("see www.example.com."), QPointF(-150, 0));
        QVERIFY(canvas->selectionFrame.hasLinkBadge);
        QVERIFY(canvas->selectionFrame.linksEnabled);
        const QPoint badge = canvas->selectionFrame.linkBadgeCenter(canvas->viewportTransform()).toPoint();
        click(*canvas, badge);
        QVERIFY(!note->linksEnabled);
        QCOMPARE(canvas->undoStack->count(), 1);
        QCOMPARE(canvas->undoStack->text(0), QStringLiteral("Toggle Text Links"));
        QVERIFY(canvas->selectionFrame.hasLinkBadge);
        QVERIFY(!canvas->selectionFrame.linksEnabled);
        QVERIFY(note->isSelected()); // the press did not reach the board
        canvas->undoStack->undo();
        QVERIFY(note->linksEnabled);
    }

    // A click on a link opens it once the double-click interval has passed; a
    // double-click on it edits the note instead and opens nothing.
    void linkClickWaitsForTheDoubleClickInterval()
    {
        MovableTextItem *note = addNote(*canvas, QStringLiteral("www.example.com."), QPointF(-150, 0));
        canvas->scene->clearSelection();
        const QList<QRectF> rects = note->linkRects(0, 15);
        QVERIFY(!rects.isEmpty());
        const QPoint onLink = viewportPoint(*canvas, note, rects.front().center());

        click(*canvas, onLink);
        QVERIFY(openedUrls.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(openedUrls, QStringList{QStringLiteral("https://www.example.com")},
                                  QApplication::doubleClickInterval() + 1000);

        openedUrls.clear();
        doubleClick(*canvas, onLink);
        QCOMPARE(canvas->textInEdit, note);
        QTest::qWait(QApplication::doubleClickInterval() + 50);
        QVERIFY(openedUrls.isEmpty());
    }
};

CORVANA_TEST_MAIN(TestCanvasText)
#include "tst_canvastext.moc"
