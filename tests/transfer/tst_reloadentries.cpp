// What the undo entry of a reload from source puts back: its texts, a formatted note's
// look, a cold image that has no pixels to take, and a side without pixels on a shown
// image.

#include "TestMain.h"

#include "TestImages.h"
#include "canvas/ImageCanvas.h"
#include "commands/ReloadItemCommand.h"
#include "items/MovableImageItem.h"
#include "items/MovableTextItem.h"

#include <QGraphicsScene>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QTextDocument>
#include <QUndoStack>

using corvana::test::EncodedPattern;
using corvana::test::losslessPattern;

namespace {

// Opening for writing truncates, so a second call on the same path replaces the old content. The
// result is true only if the open worked and every byte was accepted. The file closes on return,
// before the caller goes on to reload it.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// QTextCursor::charFormat() reports the character before the cursor, so position 1 reads the first
// character. The text must have at least one.
bool firstCharacterBold(const MovableTextItem *text)
{
    QTextCursor cursor(text->textDocument());
    cursor.setPosition(1);
    return cursor.charFormat().fontWeight() >= QFont::Bold;
}

} // namespace

// The slots share no state. The note test goes through the canvas's own reload, while the two
// image tests build their entry by hand to leave out pixels a side would otherwise carry.
class TestReloadEntries : public QObject
{
    Q_OBJECT
private slots:
    void theEntryIsNamedForItsItemCount_data()
    {
        // QFETCH finds columns by name and type, so both must match the test function below.
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("text");
        QTest::newRow("one") << 1 << "Reload from Source";
        QTest::newRow("two") << 2 << "Reload 2 Items from Source";
        QTest::newRow("five") << 5 << "Reload 5 Items from Source";
    }

    void theEntryIsNamedForItsItemCount()
    {
        QFETCH(int, count);
        QFETCH(QString, text);
        std::vector<ReloadItemCommand::Entry> entries(static_cast<size_t>(count));
        // Only the constructor runs here: the command is never pushed, undone or redone, so a null
        // canvas and unfilled entries are enough to check the text.
        ReloadItemCommand command(nullptr, std::move(entries));
        QCOMPARE(command.text(), text);
    }

    // A bold note reloaded from its file and undone is bold again, with its text.
    void undoingANoteReloadBringsItsFormatsBack()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("note.txt");
        QVERIFY(writeFile(path, "bold words"));
        ImageCanvas canvas;
        auto *text = new MovableTextItem(QStringLiteral("bold words"));
        QTextCursor all(text->textDocument());
        all.select(QTextCursor::Document);
        QTextCharFormat bold;
        bold.setFontWeight(QFont::Bold);
        all.mergeCharFormat(bold);
        text->syncPlainText();
        text->sourcePath = path;
        canvas.addItem(text);
        QVERIFY(firstCharacterBold(text));
        // The note's tail loses its format by hand; the file brings new words.
        QTextCursor tail(text->textDocument());
        // Position 5 is just past "bold ", so the selection to the end covers "words". Without
        // KeepAnchor nothing would be selected and the merge would leave those letters bold.
        tail.setPosition(5);
        tail.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        QTextCharFormat plain;
        plain.setFontWeight(QFont::Normal);
        tail.mergeCharFormat(plain);
        text->syncPlainText();
        // Taken while the note mixes bold and normal text, so an undo that restored one format for
        // the whole note would fail the comparison.
        const QString htmlBefore = text->toHtml();
        QVERIFY(writeFile(path, "other words"));

        // Leaves the note as the sole selected item, since the reload works on the selection.
        canvas.scene->clearSelection();
        text->setSelected(true);
        canvas.reloadSelectedFromSource();
        QCOMPARE(canvas.undoStack->count(), 1);
        QCOMPARE(text->toPlainText(), QStringLiteral("other words"));

        canvas.performUndo();
        QCOMPARE(text->toPlainText(), QStringLiteral("bold words"));
        QVERIFY(firstCharacterBold(text));
        QTextCursor last(text->textDocument());
        // The position after the tenth character reads the final "s", which must come back normal
        // while the first letter is bold.
        last.setPosition(text->toPlainText().size());
        QVERIFY(last.charFormat().fontWeight() < QFont::Bold);
        QCOMPARE(text->toHtml(), htmlBefore);

        canvas.performRedo();
        QCOMPARE(text->toPlainText(), QStringLiteral("other words"));
    }

    // A side without pixels on a cold image keeps its levels and installs the bytes; the
    // image stays cold.
    void aColdImageWithoutPixelsTakesOnlyTheBytes()
    {
        ImageCanvas canvas;
        const EncodedPattern pattern = losslessPattern(QSize(300, 200), 1);
        auto *item = new MovableImageItem(pattern.pixels);
        item->setEncodedSource(pattern.png, QStringLiteral("png"));
        item->bytesVerified = true;
        item->buildMipsSync();
        // Checked here because the later checks that the image stays cold would mean nothing if it
        // had never gone cold.
        QVERIFY(item->makeCold(1));
        canvas.addItem(item);

        // The same pixels in another encoding: the bytes and format differ between the sides,
        // while the size stays 300 x 200.
        const QByteArray otherBytes = corvana::test::encodeImage(pattern.pixels, "bmp");
        std::vector<ReloadItemCommand::Entry> entries(1);
        entries.front().item = item;
        entries.front().oldBytes = otherBytes;
        entries.front().oldFormat = QStringLiteral("bmp");
        // The new side equals what the item already holds, so the item matches the entry's redone
        // state before the first undo.
        entries.front().newBytes = pattern.png;
        entries.front().newFormat = QStringLiteral("png");
        canvas.pushUndoCommand(new ReloadItemCommand(&canvas, std::move(entries)));
        QVERIFY(item->cold);

        canvas.performUndo();
        QVERIFY(item->cold);
        QCOMPARE(item->fullSize, QSize(300, 200));
        QCOMPARE(item->encodedBytes, otherBytes);
        QCOMPARE(item->encodedFormat, QStringLiteral("bmp"));
        canvas.performRedo();
        QVERIFY(item->cold);
        QCOMPARE(item->encodedBytes, pattern.png);
    }

    // A side without pixels never empties a shown image.
    void aShownImageKeepsItsPixelsWhenASideHasNone()
    {
        ImageCanvas canvas;
        const QImage pixels = corvana::test::patternImage(QSize(40, 30), 4);
        auto *item = new MovableImageItem(pixels);
        canvas.addItem(item);
        std::vector<ReloadItemCommand::Entry> entries(1);
        entries.front().item = item;
        // Only the new side gets pixels. The entry holds no copy of the first pattern, so the last
        // comparison needs both the push and the undo to leave the item's own pixels in place.
        entries.front().newImage = corvana::test::patternImage(QSize(40, 30), 5);
        canvas.pushUndoCommand(new ReloadItemCommand(&canvas, std::move(entries)));
        canvas.performUndo();
        QCOMPARE(item->fullSize, QSize(40, 30));
        QCOMPARE(item->sourceImage(), pixels);
    }
};

CORVANA_TEST_MAIN(TestReloadEntries)
#include "tst_reloadentries.moc"
