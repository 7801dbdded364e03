/*
 * Checks a text item from its document to its raster: how plain text and HTML go in, how wrapping
 * and preferences shape the box, what a copy takes along and what renderToImage draws. Content
 * tests read back the document, the caret and the content serial, and some count contentChanged
 * signals as well. Raster tests look for light ink on a dark box or compare the ink with a
 * reference line. Since glyph sizes depend on the font, most expected sizes are taken from the
 * item's own boundingRect.
 */
#include "TestMain.h"

#include "TextSpacing.h"
#include "dialogs/TextPreferences.h"
#include "items/MovableTextItem.h"

#include <QPainter>
#include <QSignalSpy>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

class TestMovableTextItem : public QObject
{
    Q_OBJECT
private slots:
    void isATextItemWithoutPixels()
    {
        MovableTextItem item(QStringLiteral("note"));
        QVERIFY(item.isTextItem());
        QVERIFY(!item.isAnimated());
        QVERIFY(item.pixels.isNull());
        QCOMPARE(item.toPlainText(), QStringLiteral("note"));
        QVERIFY(item.flags() & QGraphicsItem::ItemIsFocusable);
    }

    void emptyNoteHasTheMinimumBox()
    {
        MovableTextItem item{QString()};
        // 25 is also the least wrap width the item accepts, so an empty note is as wide as the
        // narrowest wrapped one.
        QCOMPARE(item.boundingRect().width(), 25.0);
        QCOMPARE(item.boundingRect().height(), item.textDocument()->size().height() + 6);
    }

    // A text is too long to lay out by its UTF-8 bytes, not by its UTF-16 length: scripts
    // of two, three and four bytes a character pass the limit with far fewer characters
    // than it counts. Each shows its beginning, a whole character last, and keeps the rest.
    void longTextIsMeasuredInUtf8Bytes_data()
    {
        // The repeats are worked out from the limit, so the rows stay just past it if it changes.
        // Rounding down and adding one always passes it; the row without the added one is topped
        // up in the test.
        QTest::addColumn<QString>("unit");
        QTest::addColumn<int>("repeats");
        // 400,000 CJK characters: 1,200,000 bytes.
        QTest::newRow("CJK") << QStringLiteral("\u4e2d") << 400000;
        // One byte past the limit, in characters of three bytes (and one of one).
        QTest::newRow("CJK one byte over") << QStringLiteral("\u6f22") << int(MovableTextItem::kMaxLaidOutTextBytes / 3);
        // Accented Latin of two bytes a character.
        QTest::newRow("accented") << QStringLiteral("\u00e9") << int(MovableTextItem::kMaxLaidOutTextBytes / 2) + 1;
        // Emoji: two UTF-16 units, four bytes.
        QTest::newRow("emoji") << QStringLiteral("\U0001F600") << int(MovableTextItem::kMaxLaidOutTextBytes / 4) + 1;
    }
    void longTextIsMeasuredInUtf8Bytes()
    {
        QFETCH(QString, unit);
        QFETCH(int, repeats);
        QString text = unit.repeated(repeats);
        if (text.toUtf8().size() <= MovableTextItem::kMaxLaidOutTextBytes)
            text += QStringLiteral("ab"); // the one-byte-over row
        QVERIFY(text.toUtf8().size() > MovableTextItem::kMaxLaidOutTextBytes);
        // Guards the point of the test: counted in UTF-16 units each text is within the limit, so
        // an item that measured size() would lay it out whole and fail below.
        QVERIFY(text.size() <= MovableTextItem::kMaxLaidOutTextBytes);
        MovableTextItem item{QString()};
        item.setLongPlainText(text);
        QCOMPARE(item.wholeText(), text);
        // The margin of 100 leaves room for the closing notice about the characters not shown.
        QVERIFY2(item.toPlainText().size() < MovableTextItem::kShownLongTextChars + 100,
                 qPrintable(QString::number(item.toPlainText().size())));
        // The notice follows a blank line, and the repeated unit holds no line break, so the part
        // before the first blank line is exactly the beginning that is shown.
        const QString shown = item.toPlainText().section(QStringLiteral("\n\n"), 0, 0);
        QVERIFY(text.startsWith(shown));
        // A high surrogate at the end would mean that an emoji was cut in half. The other scripts
        // here need a single UTF-16 unit a character and cannot fail this way.
        QVERIFY(!shown.isEmpty() && !shown.back().isHighSurrogate());
        QVERIFY(item.toPlainText().endsWith(QStringLiteral("more character(s) not shown]")));
        // A short text of the same script is laid out whole.
        MovableTextItem shorter{QString()};
        // A thousand units are at most 4000 bytes. The 400,000 characters of the first row are
        // within the limit as a count, so the limit is far above that.
        shorter.setLongPlainText(unit.repeated(1000));
        QCOMPARE(shorter.toPlainText(), unit.repeated(1000));
        QCOMPARE(shorter.wholeText(), unit.repeated(1000));
    }

    void longLinesWrapAtTenWords_data()
    {
        QTest::addColumn<int>("words");
        QTest::addColumn<bool>("wraps");
        QTest::newRow("ten words") << 10 << false;
        QTest::newRow("eleven words") << 11 << true;
    }
    void longLinesWrapAtTenWords()
    {
        QFETCH(int, words);
        QFETCH(bool, wraps);
        QStringList list;
        for (int i = 0; i < words; ++i)
            list.append(QStringLiteral("word%1").arg(i));
        MovableTextItem item{QString()};
        // Words are counted line by line. With the two words of the short line the ten-word row
        // holds twelve in all, and it still must not wrap.
        item.setPlainText(QStringLiteral("short line\n") + list.join(' '));
        // Measured before wrapping, since autoWrapLongLines changes the box.
        const double unwrapped = item.boundingRect().width();
        item.autoWrapLongLines();
        QCOMPARE(item.wrapEnabled, wraps);
        if (wraps) {
            QVERIFY(item.wrapWidth >= 25);
            QVERIFY(item.boundingRect().width() < unwrapped);
            // The wrap width is that of the whole box, not of the text inside it.
            QCOMPARE(item.boundingRect().width(), item.wrapWidth);
        }
    }

    void wrapWidthIsKeptSilentlyWhileWrappingIsOff()
    {
        MovableTextItem item(QStringLiteral("text"));
        QSignalSpy changed(&item, &MovableTextItem::contentChanged);
        item.setWrapWidth(10);
        // The 10 asked for is raised to the minimum of 25 and kept for later. With wrapping off
        // the look does not change, hence no signal.
        QCOMPARE(item.wrapWidth, 25.0);
        QCOMPARE(changed.size(), 0);
    }

    void paintPassesAreClampedToOneOrTwo_data()
    {
        QTest::addColumn<int>("asked");
        QTest::addColumn<int>("stored");
        QTest::newRow("0") << 0 << 1;
        QTest::newRow("2") << 2 << 2;
        QTest::newRow("5") << 5 << 2;
    }
    void paintPassesAreClampedToOneOrTwo()
    {
        QFETCH(int, asked);
        QFETCH(int, stored);
        MovableTextItem item(QStringLiteral("x"));
        item.setPaintPasses(asked);
        QCOMPARE(item.paintPasses, stored);
    }

    void rasterSizeStaysSaneAtAnyScale_data()
    {
        QTest::addColumn<double>("wrapWidth");
        QTest::addColumn<double>("scale");
        QTest::addColumn<QSize>("size");
        // The note would be far smaller than one pixel here, and at scale 0 it has no size at all.
        // Each side is held at 1, as a QImage with an empty side is null.
        QTest::newRow("tiny scale") << 0.0 << 1e-9 << QSize(1, 1);
        QTest::newRow("zero scale") << 0.0 << 0.0 << QSize(1, 1);
        // A box 1e6 wide at scale 1e4 would be 1e10 pixels: fitted into 16384.
        QTest::newRow("huge box and scale") << 1e12 << 1e4 << QSize(16384, -1);
    }
    void rasterSizeStaysSaneAtAnyScale()
    {
        QFETCH(double, wrapWidth);
        QFETCH(double, scale);
        QFETCH(QSize, size);
        MovableTextItem item(QStringLiteral("note"));
        // The width is set while wrapping is still off, so it is only clamped and stored; turning
        // wrapping on then brings it into the box.
        if (wrapWidth > 0) {
            item.setWrapWidth(wrapWidth);
            item.setWrapEnabled(true);
            QCOMPARE(item.wrapWidth, MovableTextItem::kMaxWrapWidth);
            QCOMPARE(item.boundingRect().width(), MovableTextItem::kMaxWrapWidth);
        }
        const QImage image = item.renderToImage(scale);
        QVERIFY(!image.isNull());
        QCOMPARE(image.width(), size.width());
        // A height of -1 in the row stands for any from 1 to 16384, because the height follows
        // from the font.
        if (size.height() > 0)
            QCOMPARE(image.height(), size.height());
        else
            QVERIFY(image.height() >= 1 && image.height() <= 16384);
    }

    void setHtmlKeepsTheCaretInsideTheText()
    {
        MovableTextItem item(QStringLiteral("a long first text"));
        QCOMPARE(item.caretPos, 0);
        item.caretPos = 12;
        item.setHtml(QStringLiteral("<p>short</p>"));
        QCOMPARE(item.plainText, QStringLiteral("short"));
        // Caret 12 lies past the end of "short" and is pulled back to its length, 5. Caret 2 is
        // inside "other" below and stays where it was.
        QCOMPARE(item.caretPos, 5);
        item.caretPos = 2;
        item.setHtml(QStringLiteral("<p>other</p>"));
        QCOMPARE(item.caretPos, 2);
    }

    void backgroundColourBumpsTheSerialSilently()
    {
        MovableTextItem item(QStringLiteral("x"));
        QSignalSpy changed(&item, &MovableTextItem::contentChanged);
        const int serial = item.contentSerial();
        item.setBackgroundColor(QColor(200, 0, 0));
        // The serial tells that the look has changed; the signal stays out because the text is the
        // same.
        QVERIFY(item.contentSerial() > serial);
        QCOMPARE(changed.size(), 0);
        const QImage image = item.renderToImage(1.0);
        // Row 1 in the middle of the width lies above the letters and away from the rounded
        // corners, so the plain background colour shows there.
        QCOMPARE(image.pixelColor(image.width() / 2, 1), QColor(200, 0, 0));
    }

    void replaceTextKeepsTheFirstCharactersLook()
    {
        MovableTextItem item(QStringLiteral("old"));
        QTextCursor cursor(item.document);
        cursor.select(QTextCursor::Document);
        QTextCharFormat green;
        green.setForeground(QColor(Qt::green));
        green.setFontItalic(true);
        cursor.mergeCharFormat(green);
        item.replaceText(QStringLiteral("new text"));
        QCOMPARE(item.plainText, QStringLiteral("new text"));
        // The caret ends behind the last of the eight characters of "new text".
        QCOMPARE(item.caretPos, 8);
        QTextCursor last(item.document);
        // charFormat() reports the character before the cursor, so position 8 reads the final "t".
        // The look must reach the end of the new text, not just its first letter.
        last.setPosition(8);
        QCOMPARE(last.charFormat().foreground().color(), QColor(Qt::green));
        QVERIFY(last.charFormat().fontItalic());
    }

    void copyCarriesContentAndLookButNoHost()
    {
        MovableTextItem item(QStringLiteral("copied"));
        QTextCursor cursor(item.document);
        cursor.setPosition(0);
        // Bold covers only "cop", so that the copy has to carry formats character by character and
        // not one for the whole note.
        cursor.setPosition(3, QTextCursor::KeepAnchor);
        QTextCharFormat bold;
        bold.setFontWeight(700);
        cursor.mergeCharFormat(bold);
        item.setPaintPasses(2);
        item.setBackgroundColor(QColor(1, 2, 3));
        item.setLinksEnabled(false);
        item.titleAlignment = QStringLiteral("right");
        item.userPositioned = true;
        MovableTextItem copy(item);
        QCOMPARE(copy.plainText, QStringLiteral("copied"));
        QCOMPARE(copy.paintPasses, 2);
        QCOMPARE(copy.bgColor, QColor(1, 2, 3));
        QVERIFY(!copy.linksEnabled);
        QCOMPARE(copy.titleAlignment, QStringLiteral("right"));
        QVERIFY(copy.userPositioned);
        QVERIFY(!copy.isTitle);
        QVERIFY(copy.uuid != item.uuid);
        QTextCursor first(copy.document);
        // Position 1 reads the bold "c" before it, and position 5 below reads the "e", which lies
        // outside the bold part.
        first.setPosition(1);
        QCOMPARE(first.charFormat().fontWeight(), 700);
        first.setPosition(5);
        QVERIFY(first.charFormat().fontWeight() < 600);
    }

    void preferencesStyleTheNote()
    {
        // Declared before the item on purpose: applyTextPreferences() takes no argument and reads
        // these preferences through the item, and locals are destroyed in reverse order, so the
        // preferences outlive it.
        TextPreferences prefs;
        prefs.setTextColor(QColor(10, 200, 30));
        prefs.setFontWeight(500);
        prefs.setPadding(8);
        MovableTextItem item{QString()};
        const int serial = item.contentSerial();
        item.setTextPreferences(&prefs);
        QVERIFY(item.contentSerial() > serial);
        item.setPlainText(QStringLiteral("plain bold"));
        QTextCursor bold(item.textDocument());
        // Characters 6 to 9 of "plain bold" are the word "bold".
        bold.setPosition(6);
        bold.setPosition(10, QTextCursor::KeepAnchor);
        QTextCharFormat heavy;
        heavy.setFontWeight(700);
        bold.mergeCharFormat(heavy);

        // The note's own weight goes from 500 to 400. Text at the old base weight has to follow,
        // while the word made heavier by hand keeps its 700.
        prefs.setFontWeight(400);
        item.applyTextPreferences();
        const QTextBlock block = item.textDocument()->begin();
        QList<int> weights;
        // Walks the runs of equal format in the first block. Two are expected, "plain " at 400 and
        // "bold" at 700; a leftover 500 or a flattened 700 would show in the list.
        for (auto it = block.begin(); !it.atEnd(); ++it)
            weights.append(it.fragment().charFormat().fontWeight());
        QCOMPARE(weights, QList<int>({400, 700}));
        QCOMPARE(block.begin().fragment().charFormat().foreground().color(), QColor(10, 200, 30));
        // Padding 8: the box reaches 12 left of the text and 8 above it.
        QCOMPARE(item.boundingRect().top(), -8.0);
        QCOMPARE(item.boundingRect().left(), -12.0);
    }

    void rasterShowsBoxAndText()
    {
        MovableTextItem item(QStringLiteral("WWWW"));
        const QImage tiny = item.renderToImage(0.0001);
        QCOMPARE(tiny.size(), QSize(1, 1));

        const QImage image = item.renderToImage(2.0);
        QCOMPARE(image.width(), int(std::ceil(item.boundingRect().width() * 2)));
        // The box corner pixel inside the rounding stays transparent; the middle shows
        // the dark box with white text strokes somewhere across the middle row.
        QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
        bool white = false;
        bool dark = false;
        // Where the strokes fall depends on the font, so the whole middle row is searched for one
        // light and one dark pixel instead of testing fixed places.
        const int y = image.height() / 2;
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = QColor::fromRgba(image.pixel(x, y));
            white |= c.red() > 200 && c.green() > 200 && c.blue() > 200;
            dark |= c.alpha() == 255 && c.red() < 30;
        }
        QVERIFY(white);
        QVERIFY(dark);
    }

    // Below scale 1 the raster holds the whole note made smaller (the merge of a note
    // shown small asks for this): the letter at the note's right end is in its last
    // fifth, as at scale 1.
    void rasterBelowOneHoldsTheWholeNote_data()
    {
        QTest::addColumn<double>("scale");
        QTest::newRow("100 %") << 1.0;
        QTest::newRow("50 %") << 0.5;
    }
    void rasterBelowOneHoldsTheWholeNote()
    {
        QFETCH(double, scale);
        // The forty spaces keep the two letters far apart. A raster that cropped the note instead
        // of shrinking it would lose the right-hand M and fail the last check.
        MovableTextItem item(QStringLiteral("M") + QString(40, QLatin1Char(' ')) + QStringLiteral("M"));
        const QImage image = item.renderToImage(scale).convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(image.width(), int(std::ceil(item.boundingRect().width() * scale)));
        QCOMPARE(image.height(), int(std::ceil(item.boundingRect().height() * scale)));
        // The ratio equals the scale, so the raster keeps the note's own size when drawn: at 50 %
        // it has half the pixels, each covering two units.
        QCOMPARE(image.devicePixelRatio(), scale);
        const auto inkIn = [&image](int fromX, int toX) {
            for (int y = 0; y < image.height(); ++y) {
                for (int x = fromX; x < toX; ++x) {
                    const QRgb c = image.pixel(x, y);
                    // Counts a pixel as ink only if it is nearly opaque and light in all three
                    // channels. The dark box fails on colour, the transparent corners on alpha,
                    // and strokes partly blended with the box still pass.
                    if (qAlpha(c) > 200 && qRed(c) > 120 && qGreen(c) > 120 && qBlue(c) > 120)
                        return true;
                }
            }
            return false;
        };
        const int fifth = image.width() / 5;
        QVERIFY(inkIn(0, fifth));
        // The empty middle shows that the threshold picks out letters and not the box; without
        // this the two other checks could pass on background alone.
        QVERIFY(!inkIn(2 * fifth, 3 * fifth));
        QVERIFY(inkIn(image.width() - fifth, image.width()));
    }

    // The raster the GPU draws of a note spaces its letters by the font's own advances:
    // the same columns of ink as QTextLayout gives the text at scale 1, to the pixel at
    // 100 % and scaled with the note at 400 %.
    void rasterKeepsTheFontsOwnSpacing_data()
    {
        QTest::addColumn<double>("scale");
        QTest::addColumn<int>("tolerance"); // image pixels
        // The tolerance is in image pixels, so 2 at 400 % is half a unit of the note, stricter
        // than the one unit allowed at 100 %.
        QTest::newRow("100 %") << 1.0 << 1;
        QTest::newRow("400 %") << 4.0 << 2;
    }
    void rasterKeepsTheFontsOwnSpacing()
    {
        QFETCH(double, scale);
        QFETCH(int, tolerance);
        const QString text = QStringLiteral("for the text with fine little letters");
        MovableTextItem item(text);
        // On black, like the reference, so that both inks cross the threshold alike.
        item.setBackgroundColor(Qt::black);
        const QImage raster = item.renderToImage(scale);

        QImage reference(raster.size(), QImage::Format_ARGB32_Premultiplied);
        // With the raster's pixel ratio the painter works in the note's units, so the same text
        // and positions serve both scales.
        reference.setDevicePixelRatio(scale);
        reference.fill(Qt::black);
        QPainter painter(&reference);
        // The raster's top-left is the box's; the text starts at the item's origin.
        painter.translate(-item.boundingRect().topLeft());
        // The font is read from the item's document, so a difference in the ink comes from the
        // spacing and not from another font or size.
        corvana::test::drawReferenceLine(&painter, text, corvana::test::firstCharacterFont(item.textDocument()),
                                         QPointF(0, 0));
        // Painting has to be finished before the pixels of the reference are read.
        painter.end();

        const QList<corvana::test::InkRun> wanted = corvana::test::lightInkRuns(reference);
        // Without a reference that falls into many runs the comparison would prove little: two
        // blank images would match as well.
        QVERIFY(wanted.size() > 20); // letters and words apart
        const QString mismatch
            = corvana::test::inkRunMismatch(corvana::test::lightInkRuns(raster), wanted, tolerance);
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    }
};

CORVANA_TEST_MAIN(TestMovableTextItem)
#include "tst_movabletextitem.moc"
