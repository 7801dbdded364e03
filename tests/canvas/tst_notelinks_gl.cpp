// Links of a note in a shown main window, clicked with the X pointer and read from the X
// screen: file names in the note's text stay plain text, show no link colour and open
// nothing when clicked, while a web address beside them is a link that a click opens.
// A flipped note takes the X pointer where its mirrored text is drawn: the caret of a
// click, a drag's selection, a double click's word and a link all lie under the pointer.

#include "TestMain.h"
#include "ShownMainWindow.h"

#include "OpenedUrls.h"
#include "ScreenPixels.h"
#include "XInput.h"
#include "app/MainWindow.h"
#include "canvas/ImageCanvas.h"
#include "items/MovableTextItem.h"

#include <QAbstractTextDocumentLayout>
#include <QGraphicsScene>
#include <QScreen>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QUndoStack>

#include <algorithm>
#include <cmath>
#include <memory>

using namespace corvana::test;

namespace {

const QString kText = QStringLiteral("use pose.jpg and face.png, see example.com");
constexpr int kPoseStart = 4;
constexpr int kPoseEnd = 12; // "pose.jpg"
constexpr int kAddressStart = 31;
constexpr int kAddressEnd = 42; // "example.com"
const QColor kNoteBackground(30, 30, 30);

// `p` turned over about the centre of the note's box on its flipped axes: where the
// flipped note shows its own point.
QPointF drawnPoint(const MovableTextItem *note, QPointF p)
{
    const QPointF c = note->boundingRect().center();
    return QPointF(note->flippedH ? 2 * c.x() - p.x() : p.x(), note->flippedV ? 2 * c.y() - p.y() : p.y());
}

// The item point between the characters before and at text position `pos`, half-way down
// its line; `charMiddle`: in the middle of the character at `pos` instead.
QPointF textPoint(const MovableTextItem *note, int pos, bool charMiddle = false)
{
    const QTextBlock block = note->document->findBlock(pos);
    const int inBlock = pos - block.position();
    const QTextLine line = block.layout()->lineForTextPosition(inBlock);
    const double x = charMiddle ? (line.cursorToX(inBlock) + line.cursorToX(inBlock + 1)) / 2 : line.cursorToX(inBlock);
    return QPointF(x, block.layout()->position().y() + line.y() + line.height() / 2);
}

} // namespace

class TestNoteLinksGl : public QObject
{
    Q_OBJECT

    std::unique_ptr<MainWindow> window;
    ImageCanvas *canvas = nullptr;
    QWidget *view = nullptr;

    // The viewport rectangle of the note's text from `start` to `end` (one line).
    QRect textArea(MovableTextItem *note, int start, int end) const
    {
        const QList<QRectF> rects = note->linkRects(start, end);
        return rects.isEmpty() ? QRect() : canvas->mapFromScene(note->mapToScene(rects.front())).boundingRect();
    }
    // Pixels of the X screen in the viewport rectangle that show the link colour, a
    // clear blue (the text is light grey on the note's dark background).
    int linkBluePixels(const QRect &area) const
    {
        return countScreenPixels(view, area, [](QColor c) { return c.blue() > c.red() + 60 && c.blue() > 120; });
    }
    bool clickAt(QPoint at)
    {
        return xPointerTo(view, at) && xdotool({QStringLiteral("click"), QStringLiteral("1")});
    }
    bool doubleClickAt(QPoint at)
    {
        return xPointerTo(view, at)
            && xdotool({QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"), QStringLiteral("--delay"),
                        QStringLiteral("60"), QStringLiteral("1")});
    }
    bool dragFromTo(QPoint from, QPoint to)
    {
        if (!xPointerTo(view, from) || !xdotool({QStringLiteral("mousedown"), QStringLiteral("1")}))
            return false;
        QTest::qWait(40);
        for (int i = 1; i <= 3; ++i) {
            xPointerTo(view, from + (to - from) * i / 3);
            QTest::qWait(25);
        }
        return xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
    }
    // The viewport pixel where the note shows its item point.
    QPoint shownAt(const MovableTextItem *note, QPointF itemPoint) const
    {
        return canvas->mapFromScene(note->mapToScene(drawnPoint(note, itemPoint)));
    }
    // The X screen over the viewport rectangle.
    QImage shot(const QRect &area) const
    {
        const QPoint global = view->mapToGlobal(area.topLeft());
        return view->screen()->grabWindow(0, global.x(), global.y(), area.width(), area.height()).toImage();
    }
    // The leftmost column of `area` where the two shots differ; -1 when none does.
    static int firstChangedColumn(const QImage &before, const QImage &after, const QRect &area)
    {
        for (int x = 0; x < before.width(); ++x)
            for (int y = 0; y < before.height(); ++y) {
                const QColor a = before.pixelColor(x, y);
                const QColor b = after.pixelColor(x, y);
                if (std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) > 60)
                    return area.left() + x;
            }
        return -1;
    }
    // Types one letter with the X keyboard and waits for the note's text to become `wanted`.
    bool typeLetter(MovableTextItem *note, const QString &letter, const QString &wanted)
    {
        if (!xdotool({QStringLiteral("key"), letter}))
            return false;
        (void)QTest::qWaitFor([&] { return note->plainText == wanted; }, 5000);
        if (note->plainText != wanted)
            qWarning("the note holds \"%s\", wanted \"%s\"", qPrintable(note->plainText), qPrintable(wanted));
        return note->plainText == wanted;
    }
    // A note of `text` at the scene origin, at scale 1 on the board zoomed to 1.5, turned by
    // `rotation` and flipped by the board's own flip commands (as the selection), then
    // unselected and centred in the view, with the keys given to the board.
    MovableTextItem *noteInView(const QString &text, QColor background, double rotation = 0, bool flipH = false,
                                bool flipV = false)
    {
        canvas->setTransform(QTransform::fromScale(1.5, 1.5));
        MovableTextItem *note = canvas->addTextItemAt(text, QPointF());
        note->setScale(1);
        note->setRotation(rotation);
        note->setBackgroundColor(background);
        canvas->scene->clearSelection();
        if (flipH || flipV) {
            note->setSelected(true);
            if (flipH)
                canvas->flipHorizontal();
            if (flipV)
                canvas->flipVertical();
            canvas->scene->clearSelection();
        }
        canvas->centerOn(note);
        canvas->activateWindow();
        canvas->setFocus();
        return note;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(xdotool({QStringLiteral("version")}), "xdotool is needed for the X pointer");
        QVERIFY(openShownMainWindow(window, canvas, view));
    }

    void cleanupTestCase()
    {
        closeShownMainWindow(window);
    }

    // Whatever a test left, also when it failed half-way: no edit, an empty board, no zoom.
    void cleanup()
    {
        xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
        canvas->commitTextEdit();
        canvas->clearCanvas();
        canvas->undoStack->clear();
        canvas->setTransform(QTransform());
    }

    // "use pose.jpg and face.png, see example.com": the file names show in the note's
    // text colour and a click on one opens nothing; the address shows in the link colour
    // and a click on it opens it.
    void fileNamesAreNoLinks()
    {
        OpenedUrls opened;
        MovableTextItem *note = noteInView(kText, QColor(30, 30, 30));
        QTRY_VERIFY(canvas->hasFocus());
        QCOMPARE(note->links().size(), 1);

        const QRect pose = textArea(note, kPoseStart, kPoseEnd);
        const QRect address = textArea(note, kAddressStart, kAddressEnd);
        QVERIFY(view->rect().contains(pose) && view->rect().contains(address));
        QTRY_VERIFY_WITH_TIMEOUT(linkBluePixels(address) > 20, 5000);
        QCOMPARE(linkBluePixels(pose), 0);
        QCOMPARE(linkBluePixels(textArea(note, 17, 25)), 0); // "face.png"

        // A click on the file name selects the note and opens nothing, then or later.
        QVERIFY(clickAt(pose.center()));
        QTRY_VERIFY(note->isSelected());
        QVERIFY(canvas->linkToOpen.isEmpty());
        QVERIFY(!canvas->linkOpenTimer.isActive());
        QTest::qWait(QApplication::doubleClickInterval() + 300);
        QCOMPARE(opened.urls, QStringList());

        // The address beside it is a link that the same click opens.
        QVERIFY(clickAt(address.center()));
        QTRY_COMPARE_WITH_TIMEOUT(opened.urls, QStringList{QStringLiteral("https://example.com")},
                                  QApplication::doubleClickInterval() + 5000);
    }

    // A flipped note, also turned, edited with the X pointer and keyboard: a double click
    // starts editing with the caret at the gap drawn under the pointer, a click moves it
    // there, a drag selects the characters drawn under it, a double click selects the word
    // drawn there, and each letter typed lands there - on the screen too, where the text
    // changes from the pointer on (unturned notes; the mirrored letters grow to the right).
    void flippedNoteEditsWhereItIsDrawn_data()
    {
        QTest::addColumn<bool>("flipH");
        QTest::addColumn<bool>("flipV");
        QTest::addColumn<double>("rotation");
        QTest::newRow("horizontal") << true << false << 0.0;
        QTest::newRow("vertical") << false << true << 0.0;
        QTest::newRow("both, turned 90 degrees") << true << true << 90.0;
    }
    void flippedNoteEditsWhereItIsDrawn()
    {
        QFETCH(bool, flipH);
        QFETCH(bool, flipV);
        QFETCH(double, rotation);
        MovableTextItem *note = noteInView(QStringLiteral("abcd efgh\nijkl mnop"), kNoteBackground, rotation, flipH, flipV);
        QCOMPARE(note->flippedH, flipH);
        QCOMPARE(note->flippedV, flipV);
        QTRY_VERIFY(canvas->hasFocus());

        // A double click on the gap "ab|cd" starts editing there; "q" lands in it.
        const QPoint gap = shownAt(note, textPoint(note, 2));
        // The note shows where it stands (its box's corner, clear of the text).
        WAIT_FOR_SCREEN_WITHIN(view, shownAt(note, note->boundingRect().topLeft() + QPointF(2, 2)), kNoteBackground, 12);
        const QRect line = canvas->mapFromScene(note->mapToScene(QRectF(drawnPoint(note, textPoint(note, 0)), QSizeF())
                                                              .united(QRectF(drawnPoint(note, textPoint(note, 9)), QSizeF()))))
                               .boundingRect()
                               .adjusted(-30, -8, 30, 8);
        QVERIFY(doubleClickAt(gap));
        QTRY_VERIFY(note->editing);
        QTRY_COMPARE(note->caretPos, 2);
        QTest::qWait(100);
        const QImage before = shot(line);
        QVERIFY(typeLetter(note, QStringLiteral("q"), QStringLiteral("abqcd efgh\nijkl mnop")));
        if (rotation == 0) {
            QTest::qWait(150);
            const int changed = firstChangedColumn(before, shot(line), line);
            QVERIFY2(std::abs(changed - gap.x()) <= 4,
                     qPrintable(QStringLiteral("the text changed from x %1 on, the pointer was at %2").arg(changed).arg(gap.x())));
        }
        // (The presses that follow are far from each other: none makes a double click.)

        // A click on the gap "ijk|l" while editing; "z" lands in it.
        QVERIFY(clickAt(shownAt(note, textPoint(note, 14))));
        QTRY_COMPARE(note->caretPos, 14);
        QVERIFY(typeLetter(note, QStringLiteral("z"), QStringLiteral("abqcd efgh\nijkzl mnop")));

        // A drag from the gap "d |efg" to "efg|h" selects "efg"; "x" replaces it.
        QVERIFY(dragFromTo(shownAt(note, textPoint(note, 6)), shownAt(note, textPoint(note, 9))));
        QTRY_VERIFY(note->hasSelection());
        QCOMPARE(std::min(note->selectionAnchor, note->selectionEnd), 6);
        QCOMPARE(std::max(note->selectionAnchor, note->selectionEnd), 9);
        QVERIFY(typeLetter(note, QStringLiteral("x"), QStringLiteral("abqcd xh\nijkzl mnop")));

        // A double click on the "n" of "mnop" selects the word; "w" replaces it.
        QVERIFY(doubleClickAt(shownAt(note, textPoint(note, 16, true))));
        QTRY_VERIFY(note->hasSelection());
        QCOMPARE(std::min(note->selectionAnchor, note->selectionEnd), 15);
        QCOMPARE(std::max(note->selectionAnchor, note->selectionEnd), 19);
        QVERIFY(typeLetter(note, QStringLiteral("w"), QStringLiteral("abqcd xh\nijkzl w")));

        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
        QTRY_VERIFY(!note->editing);
        QCOMPARE(note->plainText, QStringLiteral("abqcd xh\nijkzl w"));
        QCOMPARE(note->flippedH, flipH);
        QCOMPARE(note->flippedV, flipV);
        QCOMPARE(note->rotation(), rotation);
        QTest::qWait(QApplication::doubleClickInterval()); // the next row's clicks stand alone
    }

    // A web address in a flipped note shows in the link colour where the mirrored text
    // draws it, and a click there opens it.
    void flippedNoteLinkOpensWhereItIsDrawn()
    {
        OpenedUrls opened;
        MovableTextItem *note = noteInView(kText, kNoteBackground, 0, true);
        QVERIFY(note->flippedH);
        QTRY_VERIFY(canvas->hasFocus());

        const QList<QRectF> rects = note->linkRects(kAddressStart, kAddressEnd);
        QCOMPARE(rects.size(), 1);
        const QRectF drawn = QRectF(drawnPoint(note, rects.front().topLeft()), drawnPoint(note, rects.front().bottomRight())).normalized();
        const QRect address = canvas->mapFromScene(note->mapToScene(drawn)).boundingRect();
        QVERIFY(view->rect().contains(address));
        QTRY_VERIFY_WITH_TIMEOUT(linkBluePixels(address) > 20, 5000);
        QVERIFY(clickAt(address.center()));
        QTRY_COMPARE_WITH_TIMEOUT(opened.urls, QStringList{QStringLiteral("https://example.com")},
                                  QApplication::doubleClickInterval() + 5000);
    }
};

CORVANA_TEST_MAIN(TestNoteLinksGl)
#include "tst_notelinks_gl.moc"
