// The text format bar in the shown main window while a note is typed into: it stands
// above the note, its bold and colour apply to what is typed next, clicking into its
// colour popover keeps the edit going (the focus comes back to the note when the popover
// closes), and on a title its "right" is one "Title Alignment" entry, the edit going on.

#include "TestMain.h"

#include "BoardFixtures.h"
#include "GlDriverPin.h"
#include "ShownMainWindow.h"
#include "app/MainWindow.h"
#include "canvas/ImageCanvas.h"
#include "items/MovableTextItem.h"
#include "widgets/ColorPickerParts.h"
#include "widgets/ColorPickerPopover.h"
#include "widgets/TextFormatBar.h"

#include <QGraphicsScene>
#include <QLineEdit>
#include <QPointer>
#include <QSettings>
#include <QTextBlock>
#include <QTextDocument>
#include <QToolButton>
#include <QUndoStack>

#include <memory>

namespace {

QToolButton *barButton(TextFormatBar *bar, const QString &tip)
{
    for (QToolButton *b : bar->findChildren<QToolButton *>())
        if (b->property("tipText").toString() == tip)
            return b;
    return nullptr;
}

// The character format of the note's last character.
QTextCharFormat lastCharFormat(const MovableTextItem *note)
{
    QTextCursor cursor(note->textDocument());
    cursor.movePosition(QTextCursor::End);
    return cursor.charFormat();
}

void clickOutside(ColorPickerPopover *popover)
{
    QTest::mouseClick(popover->windowHandle(), Qt::LeftButton, {}, QPoint(-30, popover->height() + 30));
}

} // namespace

class TestCanvasTextFormatGl : public QObject
{
    Q_OBJECT

    std::unique_ptr<MainWindow> window;
    ImageCanvas *canvas = nullptr;

    // A new note under the pointer at the viewport's centre, typed into with `text`.
    MovableTextItem *typeNewNote(const QString &text)
    {
        QCursor::setPos(canvas->viewport()->mapToGlobal(canvas->viewport()->rect().center()));
        canvas->setFocus();
        QTest::keyClick(canvas, Qt::Key_T);
        if (!canvas->textInEdit)
            return nullptr;
        QTest::keyClicks(canvas, text);
        return canvas->textInEdit;
    }

private slots:
    void init()
    {
        QSettings().clear();
        window = std::make_unique<MainWindow>();
        QVERIFY(corvana::test::showWithGpuBoard(*window));
        canvas = window->canvas;
        QTRY_VERIFY(window->isActiveWindow());
    }
    void cleanup()
    {
        canvas->undoStack->clear(); // nothing to ask about on close
        window.reset();
    }
    void cleanupTestCase() { corvana::test::pinLoadedGlDrivers(); }

    // While typing: the bar above the note; bold and a colour picked in the popover apply
    // to what is typed next; clicks into the popover keep the edit; one entry at the end.
    void theBarStylesTheNoteInEdit()
    {
        MovableTextItem *note = typeNewNote(QString());
        QVERIFY(note);
        TextFormatBar *bar = canvas->textFormatBar;
        QTRY_VERIFY(bar->isVisible());
        QCOMPARE(bar->height(), 50);

        // Bold in the empty note, then typed: bold.
        QTest::mouseClick(barButton(bar, QStringLiteral("Bold")), Qt::LeftButton);
        QCOMPARE(canvas->textInEdit, note);
        QTest::keyClicks(canvas, QStringLiteral("Hello big"));
        QCOMPARE(note->toPlainText(), QStringLiteral("Hello big"));
        QCOMPARE(lastCharFormat(note).fontWeight(), 700);
        QVERIFY(barButton(bar, QStringLiteral("Bold"))->isChecked());
        // The bar follows the growing note: 8 px above its top centre.
        const QRectF box = note->mapRectToScene(note->boundingRect());
        const QPoint top = canvas->mapFromScene(QPointF(box.center().x(), box.top()));
        QCOMPARE(bar->geometry().bottom() + 1 + 8, top.y());
        QVERIFY(qAbs(bar->geometry().center().x() + 0.5 - top.x()) <= 1);

        // The text colour popover: clicks into it keep the edit open past the focus-loss
        // delay; closing it gives the note its focus back.
        QTest::mouseClick(barButton(bar, QStringLiteral("Text color")), Qt::LeftButton);
        QPointer<ColorPickerPopover> popover = bar->openPopover();
        QVERIFY(popover);
        QVERIFY(QTest::qWaitForWindowExposed(popover));
        auto *square = popover->findChild<SvSquare *>();
        QVERIFY(square);
        QTest::mouseClick(square, Qt::LeftButton, {}, QPoint(square->width() - 1, 0));
        auto *hex = popover->findChild<QLineEdit *>();
        QTest::mouseClick(hex, Qt::LeftButton);
        QTest::keyClick(hex, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(hex, QStringLiteral("20C040"));
        QTest::keyClick(hex, Qt::Key_Return);
        QTest::qWait(300); // three times the focus-loss commit delay
        QCOMPARE(canvas->textInEdit, note);
        QCOMPARE(canvas->undoStack->count(), 0);
        clickOutside(popover);
        QTRY_VERIFY(!popover);
        QTRY_VERIFY(note->hasFocus());
        QCOMPARE(canvas->textInEdit, note);
        QTest::keyClicks(canvas, QStringLiteral("!"));
        QCOMPARE(note->toPlainText(), QStringLiteral("Hello big!"));
        QCOMPARE(lastCharFormat(note).foreground().color(), QColor(0x20, 0xc0, 0x40));

        QTest::keyClick(canvas, Qt::Key_Return);
        QVERIFY(!canvas->textInEdit);
        QCOMPARE(canvas->undoStack->count(), 1);
        QCOMPARE(canvas->undoStack->text(0), QStringLiteral("Import 1 image(s)"));
        // Still selected: the bar stays, filled from the note.
        QTRY_VERIFY(bar->isVisible());
    }

    // A title in edit shows the alignment row. On the title being created the choice is
    // part of its one "Import" entry (no entry of its own that could outlive an empty,
    // removed title); on an existing title "right" is one "Title Alignment" entry. The
    // typing goes on in the title either way.
    void alignsTheTitleInEdit()
    {
        auto *image = new MovableImageItem(corvana::test::solidImage(QSize(400, 240)));
        image->setPos(-200, -120);
        canvas->addItem(image);
        canvas->scene->clearSelection();
        image->setSelected(true);
        MovableTextItem *title = typeNewNote(QStringLiteral("Caption"));
        QVERIFY(title);
        QVERIFY(title->isTitle);
        TextFormatBar *bar = canvas->textFormatBar;
        QTRY_VERIFY(bar->isVisible());
        QCOMPARE(bar->height(), 100);
        QVERIFY(barButton(bar, QStringLiteral("Align center"))->isChecked());
        const double centredX = title->pos().x();

        QTest::mouseClick(barButton(bar, QStringLiteral("Align right")), Qt::LeftButton);
        QCOMPARE(canvas->undoStack->count(), 0);
        QCOMPARE(title->titleAlignment, QStringLiteral("right"));
        QVERIFY(title->pos().x() > centredX);
        QCOMPARE(canvas->textInEdit, title);
        QTRY_VERIFY(title->hasFocus());
        QTest::keyClicks(canvas, QStringLiteral("s"));
        QCOMPARE(title->toPlainText(), QStringLiteral("Captions"));
        QTest::keyClick(canvas, Qt::Key_Return);
        QCOMPARE(canvas->undoStack->count(), 1);
        QCOMPARE(canvas->undoStack->text(0), QStringLiteral("Import 1 image(s)"));
        const double rightX = title->pos().x();
        QCOMPARE(QSettings().value(QStringLiteral("title/alignment")).toString(), QStringLiteral("right"));

        // The same title edited again: the alignment is its own entry.
        canvas->beginTextEdit(title, false, QPointF());
        QCOMPARE(canvas->textInEdit, title);
        QTRY_VERIFY(bar->isVisible());
        QVERIFY(barButton(bar, QStringLiteral("Align right"))->isChecked());
        QTest::mouseClick(barButton(bar, QStringLiteral("Align center")), Qt::LeftButton);
        QCOMPARE(canvas->undoStack->count(), 2);
        QCOMPARE(canvas->undoStack->text(1), QStringLiteral("Title Alignment"));
        QCOMPARE(title->titleAlignment, QStringLiteral("center"));
        const double recentredX = title->pos().x();
        QVERIFY(recentredX < rightX);
        QCOMPARE(canvas->textInEdit, title);
        QTRY_VERIFY(title->hasFocus());
        QTest::keyClick(canvas, Qt::Key_Return);
        QCOMPARE(canvas->undoStack->count(), 2); // the text itself did not change
        canvas->undoStack->undo();
        QCOMPARE(title->titleAlignment, QStringLiteral("right"));
        QVERIFY(title->pos().x() > recentredX);
    }

    // A background picked while a new note is typed, the note then left empty: the note
    // goes without a trace and the history holds nothing naming it.
    void aBackgroundOnAnEmptiedNewNoteLeavesNoEntry()
    {
        MovableTextItem *note = typeNewNote(QStringLiteral("x"));
        QVERIFY(note);
        TextFormatBar *bar = canvas->textFormatBar;
        QTRY_VERIFY(bar->isVisible());
        QTest::mouseClick(barButton(bar, QStringLiteral("Background color (this item)")), Qt::LeftButton);
        QPointer<ColorPickerPopover> popover = bar->openPopover();
        QVERIFY(popover);
        QVERIFY(QTest::qWaitForWindowExposed(popover));
        auto *hex = popover->findChild<QLineEdit *>();
        QTest::keyClick(hex, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(hex, QStringLiteral("A03060"));
        QTest::keyClick(hex, Qt::Key_Return);
        QCOMPARE(note->bgColor, QColor(0xa0, 0x30, 0x60));
        clickOutside(popover);
        QTRY_VERIFY(!popover);
        QCOMPARE(canvas->undoStack->count(), 0);
        QTRY_VERIFY(note->hasFocus());
        QTest::keyClick(canvas, Qt::Key_Backspace);
        QTest::keyClick(canvas, Qt::Key_Return);
        QVERIFY(!canvas->textInEdit);
        QCOMPARE(canvas->undoStack->count(), 0);
        QVERIFY(canvas->selectedTextItems().empty());
        QTRY_VERIFY(bar->isHidden());
    }
};

CORVANA_TEST_MAIN(TestCanvasTextFormatGl)
#include "tst_canvastextformat_gl.moc"
