// Character formats of a note: what typed text gets after a format was chosen, the bold
// toggle on a selection, the state the format bar reads, clearing, and the preference
// weight. Typing goes through real key events on a shown view of the note's scene.

#include "TestMain.h"

#include "dialogs/TextPreferences.h"
#include "items/MovableTextItem.h"

#include <QGraphicsScene>
#include <QGraphicsView>
#include <QSignalSpy>
#include <QTextCursor>
#include <QTextDocument>

#include <memory>

namespace {

const QColor kRed(220, 30, 30);
const QColor kGreen(30, 200, 60);

// A note in a scene shown in an active view, editing with the caret at the end of its
// text, so that key clicks on the view reach it.
struct EditedNote
{
    QGraphicsScene scene;
    QGraphicsView view{&scene};
    MovableTextItem *note = nullptr;

    explicit EditedNote(const QString &text, TextPreferences *prefs = nullptr)
    {
        note = new MovableTextItem(text);
        if (prefs)
            note->setTextPreferences(prefs);
        scene.addItem(note);
        view.resize(400, 200);
        view.show();
        view.activateWindow();
    }
    bool ready()
    {
        if (!QTest::qWaitForWindowActive(&view))
            return false;
        note->beginEditing(QPointF(0, 0));
        return note->editing && note->hasFocus();
    }
    void type(const QString &text) { QTest::keyClicks(&view, text); }
    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) { QTest::keyClick(&view, key, modifiers); }

    // The format of the character at `pos` of the note's text.
    QTextCharFormat formatAt(int pos) const
    {
        QTextCursor cursor(note->textDocument());
        cursor.setPosition(pos + 1); // the format of the character before the cursor
        return cursor.charFormat();
    }
    // Gives the characters [from, to) the format `format` (merged).
    void paint(int from, int to, const QTextCharFormat &format)
    {
        QTextCursor cursor(note->textDocument());
        cursor.setPosition(from);
        cursor.setPosition(to, QTextCursor::KeepAnchor);
        cursor.mergeCharFormat(format);
        note->syncPlainText();
        note->notifyChanged();
    }
};

QTextCharFormat colour(const QColor &c)
{
    QTextCharFormat f;
    f.setForeground(c);
    return f;
}

QTextCharFormat weight(int w)
{
    QTextCharFormat f;
    f.setFontWeight(w);
    return f;
}

} // namespace

class TestTextFormats : public QObject
{
    Q_OBJECT
private slots:
    // What the next typed characters look like after a choice made without a selection.
    void typedTextFollowsTheChoiceAndTheTextBeforeIt_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QColor>("textColour"); // invalid: the note's own white
        QTest::addColumn<QString>("choice");
        QTest::addColumn<int>("expectedWeight");
        QTest::addColumn<QColor>("expectedColour");
        QTest::newRow("bold in an empty note") << QString() << QColor() << "bold" << 700 << QColor(Qt::white);
        QTest::newRow("bold after regular text") << "plain" << QColor() << "bold" << 300 << QColor(Qt::white);
        QTest::newRow("red after white text") << "plain" << QColor() << "red" << 300 << kRed;
        QTest::newRow("red after green text") << "plain" << kGreen << "red" << 300 << kGreen;
        QTest::newRow("red in an empty note") << QString() << QColor() << "red" << 300 << kRed;
    }
    void typedTextFollowsTheChoiceAndTheTextBeforeIt()
    {
        QFETCH(QString, text);
        QFETCH(QColor, textColour);
        QFETCH(QString, choice);
        QFETCH(int, expectedWeight);
        QFETCH(QColor, expectedColour);

        EditedNote board(text);
        if (textColour.isValid())
            board.paint(0, int(text.size()), colour(textColour));
        QVERIFY(board.ready());
        QSignalSpy formatChanged(board.note, &MovableTextItem::formatChanged);
        if (choice == QLatin1String("bold"))
            board.note->setBold(true);
        else
            board.note->setTextColor(kRed);
        QCOMPARE(formatChanged.size(), 0); // nothing selected: only the typing format changed
        QCOMPARE(board.note->toPlainText(), text);

        board.type(QStringLiteral("xy"));
        QCOMPARE(board.note->toPlainText(), text + QStringLiteral("xy"));
        for (int i = int(text.size()); i < int(text.size()) + 2; ++i) {
            const QTextCharFormat typed = board.formatAt(i);
            QCOMPARE(typed.fontWeight(), expectedWeight);
            QCOMPARE(typed.foreground().color(), expectedColour);
        }
    }

    // A colour removed with Backspace is the colour of what is typed in its place.
    void deletedColourIsTypedAgain()
    {
        EditedNote board(QStringLiteral("abc"));
        board.paint(2, 3, colour(kRed));
        QVERIFY(board.ready());
        board.key(Qt::Key_Backspace);
        QCOMPARE(board.note->toPlainText(), QStringLiteral("ab"));
        board.type(QStringLiteral("d"));
        QCOMPARE(board.formatAt(2).foreground().color(), kRed);
        QCOMPARE(board.formatAt(1).foreground().color(), QColor(Qt::white));
    }

    // Ctrl+B on a selection whose last character is regular makes it bold; on one whose
    // last character is bold it makes the whole selection regular.
    void ctrlBFollowsTheLastSelectedCharacter()
    {
        EditedNote board(QStringLiteral("plain bold"));
        QVERIFY(board.ready());
        for (int i = 0; i < 4; ++i)
            board.key(Qt::Key_Left, Qt::ShiftModifier);
        QVERIFY(!board.note->formatState().bold);
        QSignalSpy formatChanged(board.note, &MovableTextItem::formatChanged);
        board.key(Qt::Key_B, Qt::ControlModifier);
        QCOMPARE(formatChanged.size(), 1);
        QCOMPARE(board.formatAt(5).fontWeight(), 300); // the space before "bold"
        for (int i = 6; i < 10; ++i)
            QCOMPARE(board.formatAt(i).fontWeight(), 700);

        board.key(Qt::Key_A, Qt::ControlModifier);
        QVERIFY(board.note->formatState().bold); // the last selected character is bold
        board.key(Qt::Key_B, Qt::ControlModifier);
        QCOMPARE(formatChanged.size(), 2);
        for (int i = 0; i < 10; ++i)
            QCOMPARE(board.formatAt(i).fontWeight(), 300);
        QVERIFY(!board.note->formatState().bold);
        QCOMPARE(board.note->toPlainText(), QStringLiteral("plain bold"));
    }

    // The state the format bar shows: the character before the caret, or the last
    // selected one.
    void formatStateReadsTheCaretOrTheSelectionEnd()
    {
        EditedNote board(QStringLiteral("ab"));
        QTextCharFormat styled;
        styled.setFontItalic(true);
        styled.setUnderlineStyle(QTextCharFormat::SingleUnderline);
        styled.setFontStrikeOut(true);
        styled.setForeground(kGreen);
        styled.setFontWeight(700);
        board.paint(1, 2, styled);
        QVERIFY(board.ready());

        TextFormatState atEnd = board.note->formatState();
        QVERIFY(atEnd.bold && atEnd.italic && atEnd.underline && atEnd.strikeOut);
        QCOMPARE(atEnd.textColor, kGreen);

        board.key(Qt::Key_Left);
        const TextFormatState afterA = board.note->formatState();
        QVERIFY(!afterA.bold && !afterA.italic && !afterA.underline && !afterA.strikeOut);
        QCOMPARE(afterA.textColor, QColor(Qt::white));

        board.key(Qt::Key_Right, Qt::ShiftModifier);
        QVERIFY(board.note->formatState().bold);
    }

    // The setters on a selection merge only their own property into it.
    void settersMergeTheirPropertyIntoTheSelection()
    {
        EditedNote board(QStringLiteral("abcd"));
        board.paint(0, 4, colour(kGreen));
        QVERIFY(board.ready());
        board.key(Qt::Key_Left);
        board.key(Qt::Key_Left, Qt::ShiftModifier);
        board.key(Qt::Key_Left, Qt::ShiftModifier); // "bc"
        QSignalSpy formatChanged(board.note, &MovableTextItem::formatChanged);
        const int serial = board.note->contentSerial();
        board.note->setItalic(true);
        board.note->setUnderline(true);
        board.note->setStrikeOut(true);
        board.note->setTextColor(kRed);
        QCOMPARE(formatChanged.size(), 4);
        QVERIFY(board.note->contentSerial() > serial);
        for (int i : {1, 2}) {
            const QTextCharFormat f = board.formatAt(i);
            QVERIFY(f.fontItalic());
            QCOMPARE(f.underlineStyle(), QTextCharFormat::SingleUnderline);
            QVERIFY(f.fontStrikeOut());
            QCOMPARE(f.foreground().color(), kRed);
            QCOMPARE(f.fontWeight(), 300);
        }
        for (int i : {0, 3}) {
            const QTextCharFormat f = board.formatAt(i);
            QVERIFY(!f.fontItalic());
            QVERIFY(!f.fontUnderline());
            QVERIFY(!f.fontStrikeOut());
            QCOMPARE(f.foreground().color(), kGreen);
        }
        board.note->setUnderline(false);
        QCOMPARE(board.formatAt(1).underlineStyle(), QTextCharFormat::NoUnderline);
        QVERIFY(!board.note->formatState().underline);
    }

    // Unbolding gives the preference weight, or 300 without preferences; a change of the
    // preference weight reaches plain text only, bold text stays bold.
    void preferenceWeightReachesPlainTextOnly_data()
    {
        QTest::addColumn<bool>("withPreferences");
        QTest::addColumn<int>("plainWeight");
        QTest::newRow("preferences of weight 375") << true << 375;
        QTest::newRow("no preferences") << false << 300;
    }
    void preferenceWeightReachesPlainTextOnly()
    {
        QFETCH(bool, withPreferences);
        QFETCH(int, plainWeight);
        TextPreferences prefs;
        EditedNote board(QStringLiteral("plain bold"), withPreferences ? &prefs : nullptr);
        board.paint(6, 10, weight(700));
        QVERIFY(board.ready());
        board.key(Qt::Key_A, Qt::ControlModifier);
        board.note->setBold(false);
        for (int i = 0; i < 10; ++i)
            QCOMPARE(board.formatAt(i).fontWeight(), plainWeight);

        board.paint(6, 10, weight(700));
        if (!withPreferences)
            return;
        prefs.setFontWeight(500);
        board.note->applyTextPreferences();
        for (int i = 0; i < 6; ++i)
            QCOMPARE(board.formatAt(i).fontWeight(), 500);
        for (int i = 6; i < 10; ++i)
            QCOMPARE(board.formatAt(i).fontWeight(), 700);
    }

    // "Normal" makes the selection white in the note's font even when the preference text
    // colour is another; without a selection it only sets what is typed next.
    void clearingFormattingGivesWhitePlainText()
    {
        TextPreferences prefs;
        prefs.setTextColor(kGreen);
        EditedNote board(QStringLiteral("abc"), &prefs);
        QTextCharFormat styled = weight(700);
        styled.setFontItalic(true);
        styled.setForeground(kRed);
        board.paint(0, 3, styled);
        QVERIFY(board.ready());

        QSignalSpy formatChanged(board.note, &MovableTextItem::formatChanged);
        const QString before = board.note->toHtml();
        board.note->clearFormatting(); // no selection
        QCOMPARE(formatChanged.size(), 0);
        QCOMPARE(board.note->toHtml(), before);
        board.key(Qt::Key_Home);
        board.type(QStringLiteral("x")); // at the start: the format of "a" follows, red bold
        QCOMPARE(board.formatAt(0).fontWeight(), 700);

        board.key(Qt::Key_End);
        board.key(Qt::Key_Left, Qt::ShiftModifier);
        board.key(Qt::Key_Left, Qt::ShiftModifier);
        board.note->clearFormatting();
        QCOMPARE(formatChanged.size(), 1);
        for (int i : {2, 3}) {
            const QTextCharFormat f = board.formatAt(i);
            QCOMPARE(f.foreground().color(), QColor(Qt::white));
            QCOMPARE(f.fontWeight(), int(board.note->itemFont().weight()));
            QVERIFY(!f.fontItalic());
        }
        QCOMPARE(board.formatAt(1).foreground().color(), kRed);

        board.note->clearFormattingAll();
        QCOMPARE(formatChanged.size(), 1);
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(board.formatAt(i).foreground().color(), QColor(Qt::white));
            QVERIFY(!board.formatAt(i).fontItalic());
        }
    }

    // The whole-note merge used for selected notes changes every character and emits no
    // formatChanged.
    void mergeIntoTheWholeNote()
    {
        MovableTextItem note(QStringLiteral("one\ntwo"));
        QSignalSpy changed(&note, &MovableTextItem::contentChanged);
        QSignalSpy formatChanged(&note, &MovableTextItem::formatChanged);
        QTextCharFormat underline;
        underline.setUnderlineStyle(QTextCharFormat::SingleUnderline);
        note.mergeFormatAll(underline);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(formatChanged.size(), 0);
        QTextCursor cursor(note.textDocument());
        for (int pos = 1; pos <= 7; ++pos) {
            if (pos == 4)
                continue; // the paragraph separator
            cursor.setPosition(pos);
            QVERIFY(cursor.charFormat().fontUnderline());
            QCOMPARE(cursor.charFormat().foreground().color(), QColor(Qt::white)); // kept
        }
    }

    // A position outside the text leaves the remembered format alone.
    void adoptingOutsideTheTextChangesNothing()
    {
        MovableTextItem note(QStringLiteral("ab"));
        note.setTextColor(kRed);
        for (int pos : {-1, 3, 100}) {
            note.adoptFormatAt(pos);
            QCOMPARE(note.pendingFormat.foreground().color(), kRed);
        }
        note.adoptFormatAt(0);
        QCOMPARE(note.pendingFormat.foreground().color(), QColor(Qt::white));
    }
};

CORVANA_TEST_MAIN(TestTextFormats)
#include "tst_textformats.moc"
