// The text format bar on the canvas, driven by real clicks on the bar and its colour
// popovers, with notes selected (not edited): where the bar shows and stands, bold and
// clear formatting as one entry per changed note (none when nothing changed), text
// colour previews that Escape undoes exactly, background colours and their one entry,
// the title alignment, the lock, and notes leaving the board during a preview.

#include "TestMain.h"

#include "BoardFixtures.h"
#include "canvas/ImageCanvas.h"
#include "dialogs/TextPreferences.h"
#include "items/MovableTextItem.h"
#include "widgets/ColorPickerPopover.h"
#include "widgets/TextFormatBar.h"

#include <QGraphicsScene>
#include <QLineEdit>
#include <QPointer>
#include <QSettings>
#include <QSignalSpy>
#include <QTextBlock>
#include <QTextDocument>
#include <QToolButton>
#include <QUndoStack>

#include <memory>
#include <set>

namespace {

QToolButton *barButton(TextFormatBar *bar, const QString &tip)
{
    for (QToolButton *b : bar->findChildren<QToolButton *>())
        if (b->property("tipText").toString() == tip)
            return b;
    return nullptr;
}

void typeHex(ColorPickerPopover *popover, const QString &text)
{
    auto *hex = popover->findChild<QLineEdit *>();
    QTest::keyClick(hex, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(hex, text);
    QTest::keyClick(hex, Qt::Key_Return);
}

void clickOutside(ColorPickerPopover *popover)
{
    QTest::mouseClick(popover->windowHandle(), Qt::LeftButton, {}, QPoint(-30, popover->height() + 30));
}

// The font weights and the text colours of every non-empty fragment of the note.
std::set<int> weights(const MovableTextItem *note)
{
    std::set<int> found;
    for (QTextBlock block = note->textDocument()->begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it)
            if (it.fragment().isValid() && it.fragment().length() > 0)
                found.insert(it.fragment().charFormat().fontWeight());
    return found;
}
std::set<QRgb> colours(const MovableTextItem *note)
{
    std::set<QRgb> found;
    for (QTextBlock block = note->textDocument()->begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it)
            if (it.fragment().isValid() && it.fragment().length() > 0)
                found.insert(it.fragment().charFormat().foreground().color().rgb());
    return found;
}

QTextCharFormat colourFormat(const QColor &c)
{
    QTextCharFormat f;
    f.setForeground(c);
    return f;
}

} // namespace

class TestCanvasTextFormat : public QObject
{
    Q_OBJECT

    std::unique_ptr<ImageCanvas> canvas;
    TextFormatBar *bar = nullptr;

    // A registered note at the scene point, scale 1.
    MovableTextItem *addNote(const QString &text, QPointF at)
    {
        auto *note = new MovableTextItem(text);
        note->setPos(at);
        canvas->addItem(note);
        return note;
    }
    void select(const QList<QGraphicsItem *> &items)
    {
        canvas->scene->clearSelection();
        for (QGraphicsItem *item : items)
            item->setSelected(true);
    }
    ColorPickerPopover *openPopover(const QString &tip)
    {
        QTest::mouseClick(barButton(bar, tip), Qt::LeftButton);
        ColorPickerPopover *popover = bar->openPopover();
        if (!popover || !QTest::qWaitForWindowExposed(popover))
            return nullptr;
        return popover;
    }

private slots:
    void init()
    {
        QSettings().clear();
        canvas = std::make_unique<ImageCanvas>();
        canvas->resize(1000, 700);
        canvas->show();
        QVERIFY(QTest::qWaitForWindowExposed(canvas.get()));
        canvas->setViewState(0, 0, 1.0);
        bar = canvas->textFormatBar;
        QVERIFY(bar);
        QCOMPARE(bar->parentWidget(), canvas->viewport());
    }
    void cleanup()
    {
        canvas->undoStack->clear();
        canvas.reset();
    }

    // Shown above the selected notes only; 8 px above their joint box, 50 px high.
    void theBarFollowsTheSelectedNotes()
    {
        QVERIFY(bar->isHidden());
        MovableTextItem *a = addNote(QStringLiteral("first"), QPointF(-200, 0));
        MovableTextItem *b = addNote(QStringLiteral("second"), QPointF(100, 60));
        auto *image = new MovableImageItem(corvana::test::solidImage(QSize(50, 50)));
        image->setPos(-300, -300);
        canvas->addItem(image);

        select({image});
        QVERIFY(bar->isHidden());
        select({a, b, image});
        QVERIFY(bar->isVisible());
        QCOMPARE(bar->height(), 50);
        const QRectF joint = a->sceneBoundingRect().united(b->sceneBoundingRect());
        const QPoint top = canvas->mapFromScene(QPointF(joint.center().x(), joint.top()));
        QCOMPARE(bar->geometry().bottom() + 1 + 8, top.y());
        QVERIFY(qAbs(bar->geometry().center().x() + 0.5 - top.x()) <= 1);

        // The view scrolls: the bar goes along.
        const QPoint before = bar->pos();
        canvas->panBy(QPoint(37, 21));
        QCOMPARE(bar->pos(), before + QPoint(37, 21));
        // A zoom about the bar's text keeps it above it.
        canvas->zoomAt(top, 1.15);
        const QPoint zoomedTop = canvas->mapFromScene(QPointF(joint.center().x(), joint.top()));
        QCOMPARE(bar->geometry().bottom() + 1 + 8, zoomedTop.y());

        canvas->scene->clearSelection();
        QVERIFY(bar->isHidden());
    }

    // At the top of the view the bar stays at y 0; at the right edge it stays inside.
    void theBarIsClampedAtTheTopAndRight_data()
    {
        QTest::addColumn<QPoint>("noteAt"); // viewport pixels of the note's top-left
        QTest::addColumn<QString>("edge");
        QTest::newRow("top") << QPoint(400, 10) << "top";
        QTest::newRow("right") << QPoint(970, 300) << "right";
        QTest::newRow("top right") << QPoint(975, 5) << "both";
    }
    void theBarIsClampedAtTheTopAndRight()
    {
        QFETCH(QPoint, noteAt);
        QFETCH(QString, edge);
        MovableTextItem *note = addNote(QStringLiteral("edge"), canvas->mapToScene(noteAt));
        select({note});
        QVERIFY(bar->isVisible());
        if (edge != QLatin1String("right"))
            QCOMPARE(bar->y(), 0);
        if (edge != QLatin1String("top"))
            QCOMPARE(bar->geometry().right() + 1, canvas->viewport()->width());
    }

    // Bold on three selected notes, one already bold: one "Format Text" entry holding one
    // command per changed note; undo gives the HTML back exactly; un-bolding through the
    // bar gives weight 200.
    void boldIsOneEntryPerChangedNote()
    {
        MovableTextItem *a = addNote(QStringLiteral("alpha"), QPointF(-300, 0));
        MovableTextItem *b = addNote(QStringLiteral("beta"), QPointF(0, 0));
        MovableTextItem *c = addNote(QStringLiteral("gamma"), QPointF(300, 0));
        QTextCharFormat bold;
        bold.setFontWeight(700);
        c->mergeFormatAll(bold);
        const QString htmlA = a->toHtml();
        const QString htmlB = b->toHtml();
        const QString htmlC = c->toHtml();
        select({a, b, c});
        // Whichever note the bar was filled from, it now shows regular text.
        bar->setFormatState(false, false, false, false, Qt::white, QColor(10, 10, 10));

        QTest::mouseClick(barButton(bar, QStringLiteral("Bold")), Qt::LeftButton);
        QCOMPARE(canvas->undoStack->count(), 1);
        QCOMPARE(canvas->undoStack->text(0), QStringLiteral("Format Text"));
        QCOMPARE(canvas->undoStack->command(0)->childCount(), 2);
        for (MovableTextItem *note : {a, b, c})
            QCOMPARE(weights(note), std::set<int>{700});
        QCOMPARE(c->toHtml(), htmlC);
        QVERIFY(barButton(bar, QStringLiteral("Bold"))->isChecked()); // synced from the notes

        canvas->undoStack->undo();
        QCOMPARE(a->toHtml(), htmlA);
        QCOMPARE(b->toHtml(), htmlB);
        QCOMPARE(c->toHtml(), htmlC);
        canvas->undoStack->redo();
        QCOMPARE(weights(a), std::set<int>{700});

        // The bar shows bold now: a click un-bolds all three to the bar's light weight.
        QVERIFY(barButton(bar, QStringLiteral("Bold"))->isChecked());
        QTest::mouseClick(barButton(bar, QStringLiteral("Bold")), Qt::LeftButton);
        QCOMPARE(canvas->undoStack->count(), 2);
        QCOMPARE(canvas->undoStack->command(1)->childCount(), 3);
        for (MovableTextItem *note : {a, b, c})
            QCOMPARE(weights(note), std::set<int>{200});
    }

    // A format or clear that changes no note leaves no entry at all (no empty macro).
    void unchangedNotesLeaveNoEntry()
    {
        MovableTextItem *a = addNote(QStringLiteral("alpha"), QPointF(-300, 0));
        MovableTextItem *b = addNote(QStringLiteral("beta"), QPointF(0, 0));
        a->mergeFormatAll(colourFormat(QColor(220, 40, 40)));
        select({a, b});

        QTest::mouseClick(barButton(bar, QStringLiteral("Clear formatting")), Qt::LeftButton);
        QCOMPARE(canvas->undoStack->count(), 1);
        QCOMPARE(canvas->undoStack->text(0), QStringLiteral("Clear Formatting"));
        QCOMPARE(colours(a), std::set<QRgb>{qRgb(255, 255, 255)});
        QTest::mouseClick(barButton(bar, QStringLiteral("Clear formatting")), Qt::LeftButton);
        QCOMPARE(canvas->undoStack->count(), 1);

        // Bold asked for twice on notes that are bold already.
        bar->setFormatState(false, false, false, false, Qt::white, QColor(10, 10, 10));
        QTest::mouseClick(barButton(bar, QStringLiteral("Bold")), Qt::LeftButton);
        QCOMPARE(canvas->undoStack->count(), 2);
        bar->setFormatState(false, false, false, false, Qt::white, QColor(10, 10, 10));
        QTest::mouseClick(barButton(bar, QStringLiteral("Bold")), Qt::LeftButton);
        QCOMPARE(canvas->undoStack->count(), 2);
        QCOMPARE(canvas->undoStack->index(), 2);
    }

    // A text colour previewed on two selected notes and cancelled by Escape: their HTML
    // comes back exactly, no entry; the colour for new text follows every colour shown
    // and is not put back.
    void escapeRestoresTheHtmlExactly()
    {
        MovableTextItem *a = addNote(QStringLiteral("mixed formats here"), QPointF(-300, 0));
        MovableTextItem *b = addNote(QStringLiteral("second note"), QPointF(100, 0));
        QTextCharFormat bold;
        bold.setFontWeight(700);
        QTextCursor cursor(a->textDocument());
        cursor.setPosition(0);
        cursor.setPosition(5, QTextCursor::KeepAnchor);
        cursor.mergeCharFormat(bold);
        b->mergeFormatAll(colourFormat(QColor(30, 200, 90)));
        const QString htmlA = a->toHtml();
        const QString htmlB = b->toHtml();
        select({a, b});
        // The swatch the popover opens with, whichever note filled the bar.
        const QColor opening(90, 90, 200);
        bar->setFormatState(false, false, false, false, opening, QColor(10, 10, 10));

        QPointer<ColorPickerPopover> popover = openPopover(QStringLiteral("Text color"));
        QVERIFY(popover);
        typeHex(popover, QStringLiteral("D02030"));
        QCOMPARE(canvas->textPreferences->textColor(), QColor(0xd0, 0x20, 0x30));
        QCOMPARE(colours(a), std::set<QRgb>{qRgb(0xd0, 0x20, 0x30)});
        QCOMPARE(colours(b), std::set<QRgb>{qRgb(0xd0, 0x20, 0x30)});
        typeHex(popover, QStringLiteral("2040D0"));
        QCOMPARE(colours(b), std::set<QRgb>{qRgb(0x20, 0x40, 0xd0)});
        QTest::keyClick(popover, Qt::Key_Escape);
        QTRY_VERIFY(!popover);
        QCOMPARE(a->toHtml(), htmlA);
        QCOMPARE(b->toHtml(), htmlB);
        QCOMPARE(canvas->undoStack->count(), 0);
        QVERIFY(canvas->textColorPreview.empty());
        // Escape shows the opening colour again, the last colour the preference followed.
        QCOMPARE(canvas->textPreferences->textColor(), opening);
    }

    // A committed text colour: one "Format Text" entry with a command for each note whose
    // text changed (the note already in that colour has none).
    void committedTextColourIsOneEntryPerChangedNote()
    {
        MovableTextItem *a = addNote(QStringLiteral("red note"), QPointF(-300, 0));
        MovableTextItem *b = addNote(QStringLiteral("green note"), QPointF(100, 0));
        a->mergeFormatAll(colourFormat(QColor(220, 40, 40)));
        b->mergeFormatAll(colourFormat(QColor(30, 200, 90)));
        const QString htmlA = a->toHtml();
        select({a, b});
        bar->setFormatState(false, false, false, false, QColor(0, 0, 255), QColor(10, 10, 10));

        QPointer<ColorPickerPopover> popover = openPopover(QStringLiteral("Text color"));
        QVERIFY(popover);
        typeHex(popover, QStringLiteral("1EC85A"));
        clickOutside(popover);
        QTRY_VERIFY(!popover);
        QCOMPARE(canvas->undoStack->count(), 1);
        QCOMPARE(canvas->undoStack->text(0), QStringLiteral("Format Text"));
        QCOMPARE(canvas->undoStack->command(0)->childCount(), 1);
        QCOMPARE(colours(a), std::set<QRgb>{qRgb(30, 200, 90)});
        canvas->undoStack->undo();
        QCOMPARE(a->toHtml(), htmlA);
        QCOMPARE(colours(b), std::set<QRgb>{qRgb(30, 200, 90)});
    }

    // Background: trying colours and coming back to the notes' own adds nothing; a new
    // colour is one "Text Background Color" entry that undo takes back.
    void backgroundPickIsOneEntryAndARepickNone()
    {
        const QColor own(50, 60, 70);
        MovableTextItem *a = addNote(QStringLiteral("alpha"), QPointF(-300, 0));
        MovableTextItem *b = addNote(QStringLiteral("beta"), QPointF(100, 0));
        a->setBackgroundColor(own);
        b->setBackgroundColor(own);
        select({a, b});
        QCOMPARE(bar->backgroundColor(), own);

        QPointer<ColorPickerPopover> popover = openPopover(QStringLiteral("Background color (this item)"));
        QVERIFY(popover);
        typeHex(popover, QStringLiteral("FF0000"));
        QCOMPARE(a->bgColor, QColor(255, 0, 0));
        QCOMPARE(b->bgColor, QColor(255, 0, 0));
        typeHex(popover, QStringLiteral("323C46"));
        clickOutside(popover);
        QTRY_VERIFY(!popover);
        QCOMPARE(canvas->undoStack->count(), 0);
        QCOMPARE(a->bgColor, own);
        QCOMPARE(b->bgColor, own);
        QVERIFY(canvas->bgColorPreview.empty());

        popover = openPopover(QStringLiteral("Background color (this item)"));
        QVERIFY(popover);
        typeHex(popover, QStringLiteral("8020A0"));
        clickOutside(popover);
        QTRY_VERIFY(!popover);
        QCOMPARE(canvas->undoStack->count(), 1);
        QCOMPARE(canvas->undoStack->text(0), QStringLiteral("Text Background Color"));
        QCOMPARE(a->bgColor, QColor(0x80, 0x20, 0xa0));
        QCOMPARE(b->bgColor, QColor(0x80, 0x20, 0xa0));
        canvas->undoStack->undo();
        QCOMPARE(a->bgColor, own);
        QCOMPARE(b->bgColor, own);
    }

    // A note without its own background shows the preference background in the bar.
    void theBarShowsThePreferenceBackground()
    {
        canvas->textPreferences->setBackgroundColor(QColor(70, 20, 90));
        MovableTextItem *a = addNote(QStringLiteral("alpha"), QPointF(0, 0));
        select({a});
        QCOMPARE(bar->backgroundColor(), QColor(70, 20, 90));
    }

    // With a title among the selected notes the alignment row shows its alignment;
    // "right" is one "Title Alignment" entry and the next title's alignment; choosing
    // it again writes the setting and pushes nothing.
    void titleAlignmentFromTheBar()
    {
        auto *image = new MovableImageItem(corvana::test::solidImage(QSize(300, 200)));
        image->setPos(-150, 0);
        canvas->addItem(image);
        MovableTextItem *title = addNote(QStringLiteral("Title"), QPointF(-100, -40));
        title->attachTo(image);
        title->repositionTitle();
        MovableTextItem *free = addNote(QStringLiteral("free"), QPointF(300, 300));
        QVERIFY(title->isTitle);
        const QPointF centred = title->pos();

        select({free});
        QCOMPARE(bar->height(), 50);
        select({image, title, free});
        QCOMPARE(bar->height(), 100);
        QToolButton *right = barButton(bar, QStringLiteral("Align right"));
        QVERIFY(right->isVisible());
        QVERIFY(barButton(bar, QStringLiteral("Align center"))->isChecked());

        QTest::mouseClick(right, Qt::LeftButton);
        QCOMPARE(canvas->undoStack->count(), 1);
        QCOMPARE(canvas->undoStack->text(0), QStringLiteral("Title Alignment"));
        QCOMPARE(title->titleAlignment, QStringLiteral("right"));
        QCOMPARE(free->titleAlignment, QStringLiteral("center"));
        QVERIFY(title->pos().x() > centred.x());
        QCOMPARE(QSettings().value(QStringLiteral("title/alignment")).toString(), QStringLiteral("right"));

        QTest::mouseClick(right, Qt::LeftButton);
        QCOMPARE(canvas->undoStack->count(), 1);

        canvas->undoStack->undo();
        QCOMPARE(title->titleAlignment, QStringLiteral("center"));
        QCOMPARE(title->pos(), centred);
        QVERIFY(barButton(bar, QStringLiteral("Align center"))->isChecked());
    }

    // A locked board refuses the bar's changes to selected notes with the lock toast.
    void aLockedBoardRefusesTheBar()
    {
        MovableTextItem *a = addNote(QStringLiteral("alpha"), QPointF(0, 0));
        a->setBackgroundColor(QColor(50, 60, 70));
        select({a});
        const QString html = a->toHtml();
        canvas->toggleCanvasLockAction();
        QVERIFY(canvas->lockApplied);
        QSignalSpy toasts(canvas.get(), &ImageCanvas::undoToastRequested);
        // The bar stays for a selection made before the lock; its clicks change nothing.
        bar->show();
        bar->setFormatState(false, false, false, false, Qt::white, QColor(50, 60, 70));
        QTest::mouseClick(barButton(bar, QStringLiteral("Bold")), Qt::LeftButton);
        QCOMPARE(toasts.count(), 1);
        emit bar->bgColorPreviewed(QColor(255, 0, 0));
        emit bar->bgColorSelected(QColor(255, 0, 0));
        QCOMPARE(a->toHtml(), html);
        QCOMPARE(a->bgColor, QColor(50, 60, 70));
        QCOMPARE(canvas->undoStack->count(), 0);
    }

    // A note that leaves the board during a colour preview drops out of it: the cancel
    // restores the others and never touches the deleted note.
    void aLeavingNoteDropsOutOfThePreviews()
    {
        MovableTextItem *a = addNote(QStringLiteral("alpha"), QPointF(-300, 0));
        MovableTextItem *b = addNote(QStringLiteral("beta"), QPointF(100, 0));
        const QString htmlB = b->toHtml();
        select({a, b});
        emit bar->bgColorPreviewed(QColor(255, 0, 0));
        emit bar->colorPreviewed(QColor(0, 255, 0));
        QCOMPARE(canvas->bgColorPreview.size(), std::size_t(2));
        QCOMPARE(canvas->textColorPreview.size(), std::size_t(2));
        canvas->removeItem(a);
        delete a;
        QCOMPARE(canvas->bgColorPreview.size(), std::size_t(1));
        QCOMPARE(canvas->textColorPreview.size(), std::size_t(1));
        emit bar->bgColorPickCancelled();
        emit bar->colorPickCancelled();
        QVERIFY(!b->bgColor.isValid());
        QCOMPARE(b->toHtml(), htmlB);
    }
};

CORVANA_TEST_MAIN(TestCanvasTextFormat)
#include "tst_canvastextformat.moc"
