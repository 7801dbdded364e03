// Editing a note in place with real key and mouse events sent to a view showing it, and
// the real system clipboard.
#include "TestMain.h"

#include "PointerEvents.h"
#include "items/MovableTextItem.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QImage>
#include <QMimeData>
#include <QPainter>
#include <QShortcut>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

#include <atomic>
#include <functional>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using corvana::test::sendMouse;

namespace {

// A shown, active view with one note in edit at the scene origin.
struct EditedNote
{
    // Declared before the view and the note because members go in reverse order: the view is
    // destroyed first, then the scene, which deletes the note it took over in addItem(). Nothing
    // here deletes the note itself.
    QGraphicsScene scene;
    QGraphicsView view;
    MovableTextItem *note = nullptr;

    explicit EditedNote(const QString &text)
    {
        view.setScene(&scene);
        view.resize(600, 400);
        note = new MovableTextItem(text);
        scene.addItem(note);
        // A fixed scene rect, smaller than the view and pinned to its top left corner, keeps the
        // mapping from item points to viewport pixels still while the note grows. Without it the
        // scene rect would follow the items and a pixel worked out before an edit could miss its
        // character afterwards.
        scene.setSceneRect(-20, -20, 560, 360);
        view.setAlignment(Qt::AlignLeft | Qt::AlignTop);
        view.show();
        view.activateWindow();
        // An item has the keyboard focus only while its scene is active, which needs an active
        // window. Key delivery and the focus checks of the tests depend on this wait.
        QVERIFY(QTest::qWaitForWindowActive(&view));
        // The point (0, 0) puts the caret at the end of the text, so typing appends. Tests that
        // need another place set caretPos themselves after construction.
        note->beginEditing(QPointF(0, 0));
    }

    // The viewport pixel of an item point.
    QPoint at(QPointF itemPoint) const { return view.mapFromScene(note->mapToScene(itemPoint)); }
    // The item point in the middle of the character at `pos` on its line.
    QPointF charPoint(int pos) const
    {
        // Goes from document position to paragraph to laid out line, since QTextLayout counts from
        // the start of its own block. In "first line\nfoo_bar9 baz\nlast" position 25 lies in the
        // block starting at 24, so the layout is asked about offset 1, the "a".
        const QTextBlock block = note->document->findBlock(pos);
        const QTextLine line = block.layout()->lineForTextPosition(pos - block.position());
        // The x of the caret before and after the character; their mean is its middle. A click
        // there is about equally near both caret places, which is why tests accept either `pos` or
        // `pos + 1`.
        const double x1 = line.cursorToX(pos - block.position());
        const double x2 = line.cursorToX(pos - block.position() + 1);
        // A line's y is relative to its block, so the block's own offset in the document is added.
        // The result is used as an item point with no further shift, and it ignores any flip of
        // the note.
        const double y = block.layout()->position().y() + line.y() + line.height() / 2;
        return QPointF((x1 + x2) / 2, y);
    }
    // The viewport pixel in the middle of the character at `pos` on its line.
    QPoint atChar(int pos) const { return at(charPoint(pos)); }
    QWidget *viewport() const { return view.viewport(); }
    // Keys go to the view, which hands them to the scene's focus item; mouse events go to the
    // viewport instead. QTest offers a key press to matching shortcuts first, which the shortcut
    // test relies on.
    void key(int key, Qt::KeyboardModifiers mods = Qt::NoModifier) { QTest::keyClick(&view, Qt::Key(key), mods); }
    QString selected() const
    {
        if (!note->hasSelection())
            return QString();
        // The anchor stays where the selection began, so a selection made leftwards has its end
        // before its anchor. Ordering the two gives mid() a start and a positive length: ends 2
        // and 1 in "abc" become mid(1, 1), "b".
        const int from = std::min(note->selectionAnchor, note->selectionEnd);
        const int to = std::max(note->selectionAnchor, note->selectionEnd);
        return note->plainText.mid(from, to - from);
    }
};

// The character format of the character at `pos` (the one after the position).
QTextCharFormat formatAt(const MovableTextItem *note, int pos)
{
    // QTextCursor::charFormat() reports the character before the cursor, hence the step of one.
    // For position 2 of "xBold" the cursor stands at 3 and reads the "o". `pos` must name an
    // existing character, or the cursor cannot be set there.
    QTextCursor cursor(note->document);
    cursor.setPosition(pos + 1);
    return cursor.charFormat();
}

// Watches a FIFO from a second thread: whoever opens it for reading is let through at
// once (an empty write end, closed), and counted. A FIFO nobody writes to would
// otherwise block its reader for good.
class FifoWatch
{
public:
    explicit FifoWatch(const QString &path)
        : m_path(path.toLocal8Bit())
    {
        // The FIFO is made before the thread starts, so the thread's first open already finds it.
        // If mkfifo() fails, the opens in the loop fail too, as they do not create a file, and
        // created() tells the test.
        m_ok = ::mkfifo(m_path.constData(), 0600) == 0;
        m_thread = std::thread([this] {
            while (!m_stop.load()) {
                // Opening a FIFO for writing with O_NONBLOCK fails at once while no reader has it
                // open, so a valid descriptor means somebody is reading. Without the flag this
                // thread would itself block here and never see m_stop.
                const int fd = ::open(m_path.constData(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0) {
                    // Counts polls that found a reader, not distinct readers: one that stays open
                    // over several rounds is counted again. Only a comparison with 0 has an exact
                    // meaning.
                    m_opens.fetch_add(1);
                    ::close(fd);
                }
                ::usleep(1000);
            }
        });
    }
    ~FifoWatch()
    {
        // The flag has to be set before join(), or the loop would never end. The join has to
        // happen before the members go, because the thread uses them through `this` and destroying
        // a joinable std::thread ends the program.
        m_stop.store(true);
        m_thread.join();
    }
    bool created() const { return m_ok; }
    int opens() const { return m_opens.load(); }

private:
    QByteArray m_path;
    bool m_ok = false;
    // Atomic because the test's thread and the polling thread both touch them: m_stop is written
    // by the destructor and read in the loop, m_opens the other way round.
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_opens{0};
    std::thread m_thread;
};

// HTML naming a FIFO, /dev/zero and a real image file as image, background and style
// sheet, and carrying one image inline as a data: URL.
QString hostileHtml(const QString &fifo, const QString &imageFile, const QString &dataImage)
{
    // The FIFO is named both as a bare path and as a file: URL, as the two may be resolved
    // differently. The letters A to E stand between the images, so a test can tell that the text
    // around them survived.
    return QStringLiteral("<html><head><link rel=\"stylesheet\" type=\"text/css\" href=\"%1\"/>"
                          "<link rel=\"stylesheet\" type=\"text/css\" href=\"/dev/zero\"/></head>"
                          "<body style=\"background-image:url(/dev/zero)\">"
                          "<p>A<img src=\"%1\" width=\"8\" height=\"8\"/>B<img src=\"/dev/zero\"/>"
                          "<img src=\"file://%1\"/>"
                          "C<img src=\"file://%2\"/>D<img src=\"%3\"/>E</p></body></html>")
        .arg(fifo, imageFile, dataImage);
}

// Pixels of the note rendered at scale 1 whose colour is exactly `color`.
int pixelsOf(MovableTextItem *note, QColor color)
{
    // Rendering lays out and paints the note, which is when a document asks for its images. RGB32
    // drops the alpha channel, so each pixel compares as opaque with the opaque colour given;
    // blended edge pixels do not match and are not counted.
    const QImage image = note->renderToImage(1.0).convertToFormat(QImage::Format_RGB32);
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            count += image.pixelColor(x, y) == color ? 1 : 0;
    }
    return count;
}

} // namespace

// QtTest runs the private slots as tests and pairs a slot with the one of the same name ending in
// `_data`, running it once per row. Notes are built anew in each test, but the clipboard is shared
// by them all, so a test that pastes first puts its own content there.
class TestTextEditing : public QObject
{
    Q_OBJECT
private slots:
    void typingInsertsAtTheCaret()
    {
        // Braces, because with parentheses this would declare a function instead of a note.
        EditedNote t{QString()};
        QSignalSpy changed(t.note, &MovableTextItem::contentChanged);
        QTest::keyClicks(&t.view, QStringLiteral("Hello"));
        t.key(Qt::Key_Return, Qt::ShiftModifier);
        QTest::keyClicks(&t.view, QStringLiteral("world"));
        QCOMPARE(t.note->plainText, QStringLiteral("Hello\nworld"));
        // Five letters, one line break and five letters: the caret ends at 11, and at least one
        // contentChanged is expected for each of these keys.
        QCOMPARE(t.note->caretPos, 11);
        QVERIFY(changed.size() >= 11);
        // Shift+Enter makes a real paragraph, not a line separator inside one block, so "\n" in
        // plainText matches a block boundary in the document.
        QCOMPARE(t.note->document->blockCount(), 2);
    }

    // While a note is in edit the blocks it shows keep their shaped glyphs between paints;
    // after every kind of edit it still draws exactly what the same note out of edit draws,
    // and once the edit ends no block keeps them.
    void shownBlocksKeepTheirGlyphsWhileEditing()
    {
        QString text;
        // arg() replaces both occurrences of %1, so the paragraphs differ and each holds a web
        // address. With the last line the note has 61 blocks, far more than the strip painted
        // below can show.
        for (int i = 0; i < 60; ++i)
            text += QStringLiteral("line %1 of the note, see www.example.com/%1 here\n").arg(i);
        text += QStringLiteral("last line");
        EditedNote t(text);
        MovableTextItem *note = t.note;
        // The last lines of the note, as the overlay shows the end of a long note.
        const QRectF box = note->boundingRect();
        // Taken once, before the edits, so that all the pictures compared cover the same item area
        // although the note's box changes.
        const QRectF shown(box.left(), box.bottom() - 120, box.width(), 120);
        const auto paint = [&] {
            // The caret is drawn only while editing, so it is switched off here; otherwise the
            // picture in edit and the one out of edit would differ by it.
            note->caretVisible = false;
            QImage image(shown.size().toSize(), QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            QPainter painter(&image);
            // Moves the strip to the image's origin while painting stays in item coordinates. The
            // clip, set after the translation, therefore takes the strip as it is and tells the
            // note which blocks are shown.
            painter.translate(-shown.topLeft());
            painter.setClipRect(shown);
            note->paintText(&painter);
            return image;
        };
        const auto keptBlocks = [&] {
            QList<int> kept;
            // A layout with its cache enabled is one that keeps its glyphs. Blocks are walked in
            // document order, so front() is the first kept block and back() the last.
            for (QTextBlock block = note->document->begin(); block.isValid(); block = block.next()) {
                if (block.layout()->cacheEnabled())
                    kept.append(block.blockNumber());
            }
            return kept;
        };
        const QList<std::function<void()>> edits{
            [&] { QTest::keyClicks(&t.view, QStringLiteral("abc")); },
            [&] { t.key(Qt::Key_Return); },
            [&] { QTest::keyClicks(&t.view, QStringLiteral("www.typed.org")); },
            [&] { t.key(Qt::Key_Backspace); },
            [&] { t.key(Qt::Key_Up); t.key(Qt::Key_Home); QTest::keyClicks(&t.view, QStringLiteral("front ")); },
            [&] { t.key(Qt::Key_Backspace); t.key(Qt::Key_Backspace); },
        };
        for (qsizetype i = 0; i < edits.size(); ++i) {
            // Painting before the edit fills the glyph caches. Only then can a glyph left over
            // from before the edit show up in the picture taken after it.
            paint();
            const QList<int> kept = keptBlocks();
            QVERIFY(!kept.isEmpty());
            QVERIFY(kept.size() < 12); // the shown blocks only
            QCOMPARE(kept.back(), note->document->blockCount() - 1);
            edits[i]();
            // Remembered because beginEditing(QPointF(0, 0)) below moves the caret to the end,
            // while the next step has to go on where this one stopped. The two Backspaces after
            // "front " depend on it.
            const int caret = note->caretPos;
            const QImage editing = paint();
            note->endEditing();
            QVERIFY(keptBlocks().isEmpty());
            // Out of edit no block keeps glyphs, so this picture is shaped afresh and serves as
            // the reference for the one taken in edit.
            QCOMPARE(paint(), editing);
            note->beginEditing(QPointF(0, 0));
            note->caretPos = caret;
        }
        // Shown elsewhere, the blocks no longer shown let their glyphs go.
        paint();
        const QRectF top(box.left(), box.top(), box.width(), 120);
        // The picture itself is not looked at; this paint only moves the shown area to the top of
        // the note.
        QImage image(top.size().toSize(), QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&image);
        painter.translate(-top.topLeft());
        painter.setClipRect(top);
        note->paintText(&painter);
        const QList<int> kept = keptBlocks();
        QVERIFY(!kept.isEmpty());
        QCOMPARE(kept.front(), 0);
        // The note has more than 60 blocks by now, so a last kept block below 12 shows that those
        // at the end were let go.
        QVERIFY(kept.back() < 12);
    }

    void tabInsertsFourSpacesAndKeepsTheFocus()
    {
        EditedNote t(QStringLiteral("ab"));
        t.note->caretPos = 1;
        t.key(Qt::Key_Tab);
        // The caret stood between "a" and "b"; four spaces move it from 1 to 5. Qt would normally
        // use Tab to move the focus on, so the note has to take the key itself, and Shift+Tab as
        // well, though that one changes nothing.
        QCOMPARE(t.note->plainText, QStringLiteral("a    b"));
        QCOMPARE(t.note->caretPos, 5);
        QVERIFY(t.note->hasFocus());
        t.key(Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(t.note->plainText, QStringLiteral("a    b"));
        QVERIFY(t.note->hasFocus());
    }

    void enterAndEscapeFinishTheEdit_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("finishes");
        QTest::newRow("Enter") << int(Qt::Key_Return) << int(Qt::NoModifier) << true;
        // The keypad sends Key_Enter and the main key Key_Return, so both need a row.
        QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << int(Qt::NoModifier) << true;
        QTest::newRow("Escape") << int(Qt::Key_Escape) << int(Qt::NoModifier) << true;
        QTest::newRow("Control+Enter") << int(Qt::Key_Return) << int(Qt::ControlModifier) << true;
        QTest::newRow("Shift+Enter") << int(Qt::Key_Return) << int(Qt::ShiftModifier) << false;
        // Shift decides: with it Enter breaks the line even if Control is held too.
        QTest::newRow("Shift+Control+Enter")
            << int(Qt::Key_Return) << int(Qt::ShiftModifier | Qt::ControlModifier) << false;
    }
    void enterAndEscapeFinishTheEdit()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(bool, finishes);
        EditedNote t(QStringLiteral("note"));
        QSignalSpy finished(t.note, &MovableTextItem::editingFinished);
        t.key(key, Qt::KeyboardModifiers(modifiers));
        QCOMPARE(finished.size(), finishes ? 1 : 0);
        // The caret starts at the end, so a line break lands after "note". The finishing keys must
        // leave the text untouched as well as send the signal.
        QCOMPARE(t.note->plainText, finishes ? QStringLiteral("note") : QStringLiteral("note\n"));
    }

    void controlZReachesTheUndoShortcutWhileOtherShortcutsReachTheNote()
    {
        EditedNote t(QStringLiteral("abc"));
        int undos = 0;
        int selectAlls = 0;
        // Before a shortcut fires, Qt sends the focused widget a ShortcutOverride event, and
        // accepting it turns the key into an ordinary press. The note has to claim Control+A this
        // way but let Control+Z pass. The shortcuts are declared after `t`, so they are gone
        // before the view that is their parent.
        QShortcut undo(QKeySequence(Qt::CTRL | Qt::Key_Z), &t.view);
        QObject::connect(&undo, &QShortcut::activated, [&] { ++undos; });
        QShortcut selectAll(QKeySequence(Qt::CTRL | Qt::Key_A), &t.view);
        QObject::connect(&selectAll, &QShortcut::activated, [&] { ++selectAlls; });
        t.key(Qt::Key_Z, Qt::ControlModifier);
        t.key(Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(undos, 1);
        QCOMPARE(selectAlls, 0);
        QCOMPARE(t.selected(), QStringLiteral("abc"));
        // Control+Z must neither type a character nor undo anything in the note by itself.
        QCOMPARE(t.note->plainText, QStringLiteral("abc"));
        // Not editing: the board's shortcuts win.
        t.note->endEditing();
        t.key(Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(selectAlls, 1);
    }

    void caretKeys_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("caret");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("afterText");
        QTest::addColumn<int>("afterCaret");
        QTest::addColumn<QString>("afterSelection");
        // The modifiers travel as int, the type of their column, and are turned back into Qt flags
        // in the test.
        const int none = Qt::NoModifier;
        const int shift = Qt::ShiftModifier;
        // clang-format off
        QTest::newRow("Home in 2nd paragraph") << "one\ntwo" << 6 << int(Qt::Key_Home) << none << "one\ntwo" << 4 << "";
        QTest::newRow("Home at paragraph start") << "one\ntwo" << 4 << int(Qt::Key_Home) << none << "one\ntwo" << 4 << "";
        QTest::newRow("Home at 0") << "one\ntwo" << 0 << int(Qt::Key_Home) << none << "one\ntwo" << 0 << "";
        // End stops before the line break: "one" takes positions 0 to 2 and its "\n" is 3, so the
        // caret stays in the first paragraph.
        QTest::newRow("End in 1st paragraph") << "one\ntwo" << 1 << int(Qt::Key_End) << none << "one\ntwo" << 3 << "";
        QTest::newRow("Shift+End") << "one\ntwo" << 5 << int(Qt::Key_End) << shift << "one\ntwo" << 7 << "wo";
        QTest::newRow("Left") << "abc" << 2 << int(Qt::Key_Left) << none << "abc" << 1 << "";
        QTest::newRow("Left at 0") << "abc" << 0 << int(Qt::Key_Left) << none << "abc" << 0 << "";
        QTest::newRow("Shift+Left") << "abc" << 2 << int(Qt::Key_Left) << shift << "abc" << 1 << "b";
        QTest::newRow("Right at end") << "abc" << 3 << int(Qt::Key_Right) << none << "abc" << 3 << "";
        QTest::newRow("Shift+Right") << "abc" << 0 << int(Qt::Key_Right) << shift << "abc" << 1 << "a";
        QTest::newRow("Backspace") << "abc" << 2 << int(Qt::Key_Backspace) << none << "ac" << 1 << "";
        QTest::newRow("Backspace at 0") << "abc" << 0 << int(Qt::Key_Backspace) << none << "abc" << 0 << "";
        QTest::newRow("Delete") << "abc" << 1 << int(Qt::Key_Delete) << none << "ac" << 1 << "";
        QTest::newRow("Delete at end") << "abc" << 3 << int(Qt::Key_Delete) << none << "abc" << 3 << "";
        // Down keeps the column: offset 1 in "ab" becomes offset 1 in "cd", which starts at 3, so
        // 4. Up from 5, offset 2, gives 2 in the same way.
        QTest::newRow("Down to next paragraph") << "ab\ncd" << 1 << int(Qt::Key_Down) << none << "ab\ncd" << 4 << "";
        // On the last line Down leaves the caret alone rather than sending it to the end of the
        // text, and Up on the first line does not send it to 0.
        QTest::newRow("Down on last line") << "ab\ncd" << 4 << int(Qt::Key_Down) << none << "ab\ncd" << 4 << "";
        QTest::newRow("Up to previous paragraph") << "ab\ncd" << 5 << int(Qt::Key_Up) << none << "ab\ncd" << 2 << "";
        QTest::newRow("Up on first line") << "ab\ncd" << 1 << int(Qt::Key_Up) << none << "ab\ncd" << 1 << "";
        // The caret goes from 0 to 3, so the selection takes in the line break between the
        // paragraphs.
        QTest::newRow("Shift+Down") << "ab\ncd" << 0 << int(Qt::Key_Down) << shift << "ab\ncd" << 3 << "ab\n";
        QTest::newRow("Page Down does nothing") << "ab\ncd" << 1 << int(Qt::Key_PageDown) << none << "ab\ncd" << 1 << "";
        // clang-format on
    }
    void caretKeys()
    {
        QFETCH(QString, text);
        QFETCH(int, caret);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, afterText);
        QFETCH(int, afterCaret);
        QFETCH(QString, afterSelection);
        EditedNote t(text);
        // Set directly, with no selection yet, so a Shift key starts its selection from exactly
        // this position.
        t.note->caretPos = caret;
        t.key(key, Qt::KeyboardModifiers(modifiers));
        QCOMPARE(t.note->plainText, afterText);
        QCOMPARE(t.note->caretPos, afterCaret);
        QCOMPARE(t.selected(), afterSelection);
    }

    void upAndDownFollowWrappedLines()
    {
        EditedNote t(QStringLiteral("alpha beta gamma delta epsilon zeta eta theta iota kappa lambda"));
        t.note->setWrapWidth(80);
        t.note->setWrapEnabled(true);
        const QTextLayout *layout = t.note->document->begin().layout();
        // Guards the rest of the test: only with several wrapped lines does Down have a line of
        // the same paragraph to go to.
        QVERIFY(layout->lineCount() >= 3);
        t.note->caretPos = 1;
        t.key(Qt::Key_Down);
        const QTextLine second = layout->lineAt(1);
        QVERIFY(t.note->caretPos >= second.textStart());
        // The end counts as well, as the caret may stand after the line's last character. The
        // exact place depends on the font, so only the line is checked.
        QVERIFY(t.note->caretPos <= second.textStart() + second.textLength());
        // Home goes to the paragraph's start, not the wrapped line's.
        t.key(Qt::Key_Home);
        QCOMPARE(t.note->caretPos, 0);
    }

    void clickPlacesTheCaretWithoutSelection()
    {
        EditedNote t(QStringLiteral("hello world"));
        const QPoint p = t.atChar(6);
        sendMouse(t.viewport(), QEvent::MouseButtonPress, p, Qt::LeftButton, Qt::LeftButton);
        sendMouse(t.viewport(), QEvent::MouseButtonRelease, p, Qt::LeftButton, Qt::NoButton);
        // The "w" is character 6. Rounding to a whole pixel decides which side of its middle the
        // click falls on, so 6 and 7 are both right. A press and release without a move must leave
        // both selection ends at -1.
        QVERIFY(t.note->caretPos == 6 || t.note->caretPos == 7);
        QCOMPARE(t.note->selectionAnchor, -1);
        QCOMPARE(t.note->selectionEnd, -1);
        // The note in edit does not move under a drag: the drag selects.
        const QPointF before = t.note->pos();
        corvana::test::leftDrag(t.viewport(), t.at(QPointF(0.5, 5)), t.atChar(3), t.atChar(4), true);
        QCOMPARE(t.note->pos(), before);
        // The drag starts at the left edge and ends in the middle of the "o", so the selection is
        // "hell" or "hello", again by rounding.
        QVERIFY2(t.selected().startsWith(QStringLiteral("hell")), qPrintable(t.selected() + QLatin1Char('|') + QString::number(t.note->selectionAnchor) + QLatin1Char(',') + QString::number(t.note->selectionEnd)));
    }

    void doubleClickSelectsAWordAndTripleClickTheParagraph()
    {
        EditedNote t(QStringLiteral("first line\nfoo_bar9 baz\nlast"));
        const QPoint p = t.atChar(18); // the "r" of "bar9"
        sendMouse(t.viewport(), QEvent::MouseButtonPress, p, Qt::LeftButton, Qt::LeftButton);
        sendMouse(t.viewport(), QEvent::MouseButtonRelease, p, Qt::LeftButton, Qt::NoButton);
        // Qt reports a double click as press, release, double click, release, with the second
        // press replaced by the double click event; the test sends the same sequence.
        sendMouse(t.viewport(), QEvent::MouseButtonDblClick, p, Qt::LeftButton, Qt::LeftButton);
        sendMouse(t.viewport(), QEvent::MouseButtonRelease, p, Qt::LeftButton, Qt::NoButton);
        // An underscore ends a word here while a digit belongs to it, so "foo_" stays out.
        QCOMPARE(t.selected(), QStringLiteral("bar9"));
        // A third click right after, at the same place: the paragraph, without its "\n".
        sendMouse(t.viewport(), QEvent::MouseButtonPress, p, Qt::LeftButton, Qt::LeftButton);
        sendMouse(t.viewport(), QEvent::MouseButtonRelease, p, Qt::LeftButton, Qt::NoButton);
        QCOMPARE(t.selected(), QStringLiteral("foo_bar9 baz"));
        // The second paragraph starts at 11 and has 12 characters, so the caret is at its end, 23,
        // before the line break.
        QCOMPARE(t.note->caretPos, 23);
    }

    void thirdClickOutsideTheWindowIsAPlainClick()
    {
        EditedNote t(QStringLiteral("one two three"));
        const QPoint p = t.atChar(5);
        sendMouse(t.viewport(), QEvent::MouseButtonDblClick, p, Qt::LeftButton, Qt::LeftButton);
        sendMouse(t.viewport(), QEvent::MouseButtonRelease, p, Qt::LeftButton, Qt::NoButton);
        QCOMPARE(t.selected(), QStringLiteral("two"));
        // Far from the double click: a plain click, no selection.
        const QPoint q = t.atChar(10);
        // This press follows the double click at once, so only its distance can keep it from
        // counting as the third click. It lands in "three", a word away from "two".
        sendMouse(t.viewport(), QEvent::MouseButtonPress, q, Qt::LeftButton, Qt::LeftButton);
        sendMouse(t.viewport(), QEvent::MouseButtonRelease, q, Qt::LeftButton, Qt::NoButton);
        QVERIFY(!t.note->hasSelection());
    }

    // A flipped note shows its text mirrored about the centre of its box: a click puts
    // the caret at the character drawn under the pointer, a drag selects what it is drawn
    // over, a double click selects the word drawn there, and so does the point editing
    // starts at. Rotated too, since the mirror works in the note's own coordinates.
    void flippedNoteTakesThePointerWhereTheTextIsDrawn_data()
    {
        QTest::addColumn<bool>("flipH");
        QTest::addColumn<bool>("flipV");
        QTest::addColumn<double>("rotation");
        for (double rotation : {0.0, 30.0}) {
            // Three mirrorings at two angles give six rows. %g writes the angles as 0 and 30 in
            // the row names.
            QTest::addRow("horizontal, %g degrees", rotation) << true << false << rotation;
            QTest::addRow("vertical, %g degrees", rotation) << false << true << rotation;
            QTest::addRow("both, %g degrees", rotation) << true << true << rotation;
        }
    }
    void flippedNoteTakesThePointerWhereTheTextIsDrawn()
    {
        QFETCH(bool, flipH);
        QFETCH(bool, flipV);
        QFETCH(double, rotation);
        EditedNote t(QStringLiteral("first line\nfoo_bar9 baz\nlast"));
        t.note->setPos(120, 60);
        t.note->setRotation(rotation);
        t.note->setFlippedH(flipH);
        t.note->setFlippedV(flipV);
        // The viewport pixel showing the middle of the character at `pos`: its item point
        // turned over about the box's centre on the flipped axes.
        const auto drawnChar = [&](int pos) {
            // Turning a point over about the centre c gives 2c - p: with the centre at 50, a
            // character at 10 is drawn at 90. The box is read on every call, and at() then adds
            // the note's position and rotation.
            const QPointF c = t.note->boundingRect().center();
            const QPointF p = t.charPoint(pos);
            return t.at(QPointF(flipH ? 2 * c.x() - p.x() : p.x(), flipV ? 2 * c.y() - p.y() : p.y()));
        };
        const auto click = [&](QPoint p) {
            sendMouse(t.viewport(), QEvent::MouseButtonPress, p, Qt::LeftButton, Qt::LeftButton);
            sendMouse(t.viewport(), QEvent::MouseButtonRelease, p, Qt::LeftButton, Qt::NoButton);
        };

        // "a" of "last", then "o" of "foo": the caret beside the character clicked.
        click(drawnChar(25));
        // With the flip ignored this would fail on either axis: turned sideways the point lies
        // beyond the short line "last", and turned upside down it lies on the first line.
        QVERIFY2(t.note->caretPos == 25 || t.note->caretPos == 26, QByteArray::number(t.note->caretPos));
        QVERIFY(!t.note->hasSelection());
        click(drawnChar(12));
        QVERIFY2(t.note->caretPos == 12 || t.note->caretPos == 13, QByteArray::number(t.note->caretPos));

        // A drag from "f" of "first" to "s": "firs" with or without its neighbours.
        corvana::test::leftDrag(t.viewport(), drawnChar(0), drawnChar(2), drawnChar(3), true);
        // Both ends fall in the middle of a character, so the anchor is 0 or 1 and the end 3 or 4.
        // That allows "ir", "fir", "irs" and "firs": always "ir", and at most four characters.
        QVERIFY2(t.selected().contains(QStringLiteral("ir")) && t.selected().size() <= 4 && !t.selected().contains(QLatin1Char(' ')),
                 qPrintable(t.selected()));

        // A double click on "r" of "bar9" (away from the last click) selects the word.
        QTest::qWait(QApplication::doubleClickInterval() + 50);
        const QPoint p = drawnChar(18);
        click(p);
        sendMouse(t.viewport(), QEvent::MouseButtonDblClick, p, Qt::LeftButton, Qt::LeftButton);
        sendMouse(t.viewport(), QEvent::MouseButtonRelease, p, Qt::LeftButton, Qt::NoButton);
        QCOMPARE(t.selected(), QStringLiteral("bar9"));

        // Editing started at a point: the caret at the character drawn there ("z" of "baz").
        t.note->endEditing();
        // Gives the pixel as a plain item point, still mirrored, so beginEditing() has to undo the
        // flip itself just as the mouse handling does.
        t.note->beginEditing(t.note->mapFromScene(t.view.mapToScene(drawnChar(21))));
        QVERIFY2(t.note->caretPos == 21 || t.note->caretPos == 22, QByteArray::number(t.note->caretPos));
    }

    void beginEditingPlacesTheCaretAtThePoint()
    {
        MovableTextItem note(QStringLiteral("hello world"));
        QGraphicsScene scene;
        scene.addItem(&note);
        const QTextLine line = note.document->begin().layout()->lineAt(0);
        // Half a unit left of the middle of the "w", character 6, in the coordinates of the text
        // line.
        const double x = (line.cursorToX(6) + line.cursorToX(7)) / 2 - 0.5;
        note.beginEditing(QPointF(x, line.height() / 2));
        QVERIFY(note.editing);
        QVERIFY(note.caretPos == 6 || note.caretPos == 7);
        // While in edit a drag has to select text, so the note gives up being movable and must get
        // the flag back when the edit ends.
        QVERIFY(!(note.flags() & QGraphicsItem::ItemIsMovable));
        note.endEditing();
        QVERIFY(note.flags() & QGraphicsItem::ItemIsMovable);
        QVERIFY(!note.editing);
        // The note lives on the stack and is declared before the scene. The scene goes first and
        // deletes the items it still holds, so the note has to be taken out before that.
        scene.removeItem(&note);
        // (0, 0) puts the caret at the end.
        note.beginEditing(QPointF(0, 0));
        // 11 is the length of "hello world". The point (0, 0) is thus a special case and not the
        // place of the first character; it works without a scene too.
        QCOMPARE(note.caretPos, 11);
    }

    void copiesBetweenNotesKeepFormats()
    {
        EditedNote source(QStringLiteral("plain "));
        QTextCursor cursor(source.note->document);
        cursor.movePosition(QTextCursor::End);
        QTextCharFormat bold;
        bold.setFontWeight(700);
        bold.setForeground(QColor(Qt::red));
        cursor.insertText(QStringLiteral("Bold"), bold);
        // The text went straight into the document, past the note's own editing, so plainText has
        // to be brought up to date before positions and selected() can be relied on.
        source.note->syncPlainText();
        source.note->caretPos = 6;
        source.key(Qt::Key_End, Qt::ShiftModifier);
        QCOMPARE(source.selected(), QStringLiteral("Bold"));
        source.key(Qt::Key_C, Qt::ControlModifier);
        const QMimeData *data = QGuiApplication::clipboard()->mimeData();
        // The note's own format carries the character formats, while the plain text beside it
        // serves other programs.
        QVERIFY(data->hasFormat(QStringLiteral("application/x-corvana-text-fragment")));
        QCOMPARE(data->text(), QStringLiteral("Bold"));

        EditedNote target(QStringLiteral("x"));
        target.key(Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(target.note->plainText, QStringLiteral("xBold"));
        QCOMPARE(target.note->caretPos, 5);
        // Position 2 is the "o" of the pasted "Bold"; the "x" typed before it is at 0.
        const QTextCharFormat pasted = formatAt(target.note, 2);
        QCOMPARE(pasted.fontWeight(), 700);
        QCOMPARE(pasted.foreground().color(), QColor(Qt::red));
        // The fragment joins the line at the caret; pasting must not open a paragraph of its own.
        QCOMPARE(target.note->document->blockCount(), 1);

        // Cut removes what it copies.
        source.key(Qt::Key_Home);
        source.key(Qt::Key_Right, Qt::ShiftModifier);
        source.key(Qt::Key_X, Qt::ControlModifier);
        QCOMPARE(source.note->plainText, QStringLiteral("lain Bold"));
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("p"));
    }

    void foreignHtmlPastesAsPlainText()
    {
        auto *data = new QMimeData;
        data->setHtml(QStringLiteral("<b style=\"color:#00ff00\">Big</b> <i>news</i>"));
        data->setText(QStringLiteral("Big news"));
        // The clipboard takes ownership of the data, so it is not deleted here.
        QGuiApplication::clipboard()->setMimeData(data);
        EditedNote t(QStringLiteral("> "));
        t.key(Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(t.note->plainText, QStringLiteral("> Big news"));
        // "> " takes positions 0 and 1, so 3 is inside "Big", which the HTML makes bold and green.
        // The pasted text has to come out white and of regular weight instead.
        const QTextCharFormat pasted = formatAt(t.note, 3);
        QVERIFY(pasted.fontWeight() < 600);
        QVERIFY(!pasted.fontItalic());
        QCOMPARE(pasted.foreground().color(), QColor(Qt::white));
    }

    void imageOnlyClipboardRemovesTheSelectionAndShrinksTheBox()
    {
        QImage image(8, 8, QImage::Format_RGB32);
        image.fill(Qt::blue);
        // An image with no text beside it: a paste then has nothing to insert, but still replaces
        // the selection, here by nothing.
        QGuiApplication::clipboard()->setImage(image);
        EditedNote t(QStringLiteral("Hello wonderful world"));
        const double before = t.note->boundingRect().width();
        t.note->caretPos = 5;
        t.key(Qt::Key_End, Qt::ShiftModifier);
        // Watching starts after the selection is made, so only the paste can account for the
        // signals and the higher serial. Selecting from 5 to the end leaves "Hello".
        QSignalSpy changed(t.note, &MovableTextItem::contentChanged);
        const int serial = t.note->contentSerial();
        t.key(Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(t.note->plainText, QStringLiteral("Hello"));
        QVERIFY(changed.size() >= 1);
        QVERIFY(t.note->contentSerial() > serial);
        QVERIFY(t.note->boundingRect().width() < before);
        // Nothing selected and nothing usable: nothing changes, nothing is announced.
        changed.clear();
        t.key(Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(t.note->plainText, QStringLiteral("Hello"));
        QCOMPARE(changed.size(), 0);
    }

    void pastedLongParagraphWraps()
    {
        QGuiApplication::clipboard()->setText(
            QStringLiteral("one two three four five six seven eight nine ten eleven twelve"));
        EditedNote t{QString()};
        t.key(Qt::Key_V, Qt::ControlModifier);
        // The test does not switch wrapping on, so pasting the long paragraph has to do it.
        QVERIFY(t.note->wrapEnabled);
    }

    void htmlNamingFilesReadsNothing_data()
    {
        QTest::addColumn<bool>("pasted");
        QTest::newRow("set") << false;
        QTest::newRow("pasted") << true;
    }
    void htmlNamingFilesReadsNothing()
    {
        QFETCH(bool, pasted);
        QTemporaryDir dir;
        const QString fifo = dir.filePath(QStringLiteral("pipe"));
        // Declared after the directory, so the polling thread is stopped and joined before the
        // directory and the FIFO in it are removed.
        FifoWatch watch(fifo);
        QVERIFY(watch.created());
        // A real image file beside it: a document that reads files would show it.
        const QString imageFile = dir.filePath(QStringLiteral("image.png"));
        QImage red(20, 20, QImage::Format_RGB32);
        red.fill(Qt::red);
        // The file has to exist and be readable, or finding no red pixels later would prove
        // nothing.
        QVERIFY(red.save(imageFile));
        QByteArray png;
        {
            QImage green(4, 4, QImage::Format_RGB32);
            green.fill(Qt::green);
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            green.save(&buffer, "PNG");
        }
        // The green picture travels inside the HTML itself, so it can be shown without opening a
        // file. It also shows that images are painted at all.
        const QString dataImage = QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64());
        const QString html = hostileHtml(fifo, imageFile, dataImage);

        EditedNote t(QStringLiteral("["));
        if (pasted) {
            auto *data = new QMimeData;
            data->setHtml(html);
            data->setText(QStringLiteral("ABCDE"));
            // With the note's own format offered beside it, the HTML is what gets pasted here,
            // unlike in foreignHtmlPastesAsPlainText(). The green pixels asked for below could not
            // come from the plain "ABCDE".
            data->setData(QStringLiteral("application/x-corvana-text-fragment"), QByteArray());
            QGuiApplication::clipboard()->setMimeData(data);
            t.key(Qt::Key_V, Qt::ControlModifier);
            QVERIFY(t.note->plainText.startsWith(QLatin1Char('[')));
        } else {
            t.note->setHtml(html);
        }
        // Laid out and painted: images are asked for then. The file's red never shows, the
        // inline green does.
        QCOMPARE(pixelsOf(t.note, Qt::red), 0);
        QVERIFY(pixelsOf(t.note, Qt::green) > 0);
        QVERIFY(t.note->plainText.contains(QLatin1Char('A')));
        QVERIFY(t.note->plainText.contains(QLatin1Char('E')));
        // Checked last, because the images are requested during the rendering in pixelsOf();
        // before it a count of 0 would say little.
        QCOMPARE(watch.opens(), 0);
    }

    void formatKeysActOnTheSelectionOnly()
    {
        EditedNote t(QStringLiteral("ab"));
        QTextCursor cursor(t.note->document);
        // Makes only the "b" bold, straight in the document. The spy is created after this, so the
        // counts below start with the keys.
        cursor.setPosition(1);
        cursor.setPosition(2, QTextCursor::KeepAnchor);
        QTextCharFormat bold;
        bold.setFontWeight(700);
        cursor.mergeCharFormat(bold);
        QSignalSpy formats(t.note, &MovableTextItem::formatChanged);
        // Without a selection nothing happens.
        t.key(Qt::Key_B, Qt::ControlModifier);
        // With only a caret Control+B changes nothing, neither the bold "b" beside it nor the
        // signal count.
        QCOMPARE(formats.size(), 0);
        QCOMPARE(formatAt(t.note, 1).fontWeight(), 700);
        // A selection ending in bold becomes regular as a whole.
        t.key(Qt::Key_A, Qt::ControlModifier);
        t.key(Qt::Key_B, Qt::ControlModifier);
        QCOMPARE(formats.size(), 1);
        // The end of the selection sets the direction: it is bold, so bold is switched off for all
        // of it, and 300 is the weight of regular text here. The "a", which was not bold, gets the
        // same weight.
        QCOMPARE(formatAt(t.note, 0).fontWeight(), 300);
        QCOMPARE(formatAt(t.note, 1).fontWeight(), 300);
        t.key(Qt::Key_I, Qt::ControlModifier);
        QVERIFY(formatAt(t.note, 0).fontItalic());
        t.key(Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
        QVERIFY(formatAt(t.note, 1).fontStrikeOut());
        // Control+S alone types nothing and formats nothing (its text is the control
        // character a keyboard gives with Control held).
        QTest::sendKeyEvent(QTest::Click, &t.view, Qt::Key_S, QString(QChar(0x13)), Qt::ControlModifier);
        QCOMPARE(t.note->plainText, QStringLiteral("ab"));
        // One signal each for bold, italic and strike-out; Control+S alone adds none.
        QCOMPARE(formats.size(), 3);
    }

    void focusLossWhileEditingIsReported()
    {
        EditedNote t(QStringLiteral("note"));
        QSignalSpy lost(t.note, &MovableTextItem::focusLost);
        t.note->clearFocus();
        // Still in edit, so losing the focus is reported once. After endEditing() the same loss
        // must leave the count at 1.
        QCOMPARE(lost.size(), 1);
        t.note->endEditing();
        t.note->setFocus();
        t.note->clearFocus();
        QCOMPARE(lost.size(), 1);
    }
};

// Supplies the program's entry point for this class. The moc file is included after it because the
// class with Q_OBJECT is defined in this source file and not in a header.
CORVANA_TEST_MAIN(TestTextEditing)
#include "tst_textediting.moc"
