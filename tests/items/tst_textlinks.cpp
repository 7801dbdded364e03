// Links and find highlights of a note: which web addresses become links, the cache that
// follows typing, where a link can be hit, a click that opens it on the board (and a
// double-click that edits instead), and the find highlights.

#include "TestMain.h"

#include "OpenedUrls.h"
#include "canvas/ImageCanvas.h"
#include "items/MovableTextItem.h"

#include <QGraphicsScene>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextLayout>

#include <memory>

namespace {

// The spans as "start-end url" rows, for comparisons a reader can check by eye.
QStringList describe(const QList<LinkSpan> &spans)
{
    QStringList rows;
    for (const LinkSpan &s : spans)
        rows.append(QStringLiteral("%1-%2 %3").arg(s.start).arg(s.end).arg(s.url));
    return rows;
}

void mouse(ImageCanvas &canvas, QEvent::Type type, QPoint pos, Qt::MouseButtons buttons)
{
    QWidget *vp = canvas.viewport();
    QMouseEvent event(type, QPointF(pos), QPointF(vp->mapToGlobal(pos)), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(vp, &event);
}

// The x of text position `pos` (a single-block note) as the document's own layout puts it.
double xOf(const QTextDocument *doc, int pos)
{
    const QTextBlock block = doc->findBlock(pos);
    const QTextLine line = block.layout()->lineForTextPosition(pos - block.position());
    return line.cursorToX(pos - block.position());
}

} // namespace

class TestTextLinks : public QObject
{
    Q_OBJECT
private slots:
    void detection_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("spans");
        QTest::newRow("www address ending a sentence")
            << "Visit www.example.com. Then" << QStringList{"6-21 https://www.example.com"};
        QTest::newRow("two addresses, the second with path and query")
            << "See example.org and https://a.example.net/docs?page=2."
            << QStringList{"4-15 https://example.org", "20-53 https://a.example.net/docs?page=2"};
        QTest::newRow("in parentheses") << "(see test.io)" << QStringList{"5-12 https://test.io"};
        QTest::newRow("domain of an e-mail address") << "mail bob@example.com" << QStringList{};
        QTest::newRow("upper-case scheme kept as written")
            << "HTTPS://Example.COM/Path!" << QStringList{"0-24 HTTPS://Example.COM/Path"};
        QTest::newRow("unlisted top-level domain") << "notes.txt and host.foo" << QStringList{};
        QTest::newRow("listed co") << "host.co" << QStringList{"0-7 https://host.co"};
        QTest::newRow("unlisted domain with a scheme") << "http://host.foo" << QStringList{"0-15 http://host.foo"};
        QTest::newRow("unlisted domain with www") << "www.host.foo" << QStringList{"0-12 https://www.host.foo"};
        QTest::newRow("stops at a line break")
            << "www.example.com\nnext.org" << QStringList{"0-15 https://www.example.com", "16-24 https://next.org"};
        QTest::newRow("stops at quotes and brackets")
            << "<a href=\"www.x.com\">" << QStringList{"9-18 https://www.x.com"};
        QTest::newRow("empty") << QString() << QStringList{};

        // A host link ends where its word ends: a file name whose extension starts with a
        // listed top-level domain is no link, whatever letter, digit, "_" or "-" follows;
        // the domain alone, before a path or before punctuation, still is.
        const QStringList domains{
            "com", "org", "net", "edu", "gov", "io", "co", "ai", "app", "dev", "info", "biz",
            "me", "tv", "xyz", "us", "uk", "ca", "de", "fr", "au", "jp", "cn", "ru",
            "nl", "eu", "in", "br", "it", "es", "online", "site", "tech", "store", "blog"};
        for (const QString &domain : domains) {
            for (const QString &after : {QStringLiteral("g"), QStringLiteral("Z"), QStringLiteral("7"),
                                         QStringLiteral("_x"), QStringLiteral("-x"), QStringLiteral("\u00e9")}) {
                const QString name = QStringLiteral("pose.") + domain + after;
                QTest::addRow("file name %s", qPrintable(name)) << QStringLiteral("use %1 here").arg(name) << QStringList{};
            }
            const QString host = QStringLiteral("example.") + domain;
            const QString url = QStringLiteral("https://") + host;
            QTest::addRow("%s at the end", qPrintable(host)) << host << QStringList{"0-" + QString::number(host.size()) + " " + url};
            QTest::addRow("%s with a path", qPrintable(host))
                << host + "/path" << QStringList{"0-" + QString::number(host.size() + 5) + " " + url + "/path"};
            QTest::addRow("%s before a full stop", qPrintable(host))
                << host + ". Next" << QStringList{"0-" + QString::number(host.size()) + " " + url};
        }
        QTest::newRow("file names in a sentence") << "use pose.jpg and face.png" << QStringList{};
        QTest::newRow("a pasted path") << "/home/me/refs/path1.jpg" << QStringList{};
        QTest::newRow("a Windows path") << "C:\\refs\\pose.jpeg" << QStringList{};
        QTest::newRow("upper-case file name") << "POSE.JPG" << QStringList{};
        QTest::newRow("file name beside an address")
            << "pose.jpg from example.co/path" << QStringList{"14-29 https://example.co/path"};
        QTest::newRow("address with a longer path") << "see example.co/refs/pose.jpg"
                                                    << QStringList{"4-28 https://example.co/refs/pose.jpg"};
        QTest::newRow("country domain after a listed one") << "shop.com.au." << QStringList{"0-11 https://shop.com.au"};
        QTest::newRow("trailing punctuation")
            << "(example.com), example.org; example.net! example.io?"
            << QStringList{"1-12 https://example.com", "15-26 https://example.org", "28-39 https://example.net",
                           "41-51 https://example.io"};
        QTest::newRow("e-mail addresses") << "mail bob@example.com or ann@pose.jpg." << QStringList{};
        QTest::newRow("e-mail address beside a link")
            << "bob@example.co, example.co" << QStringList{"16-26 https://example.co"};
    }
    void detection()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, spans);
        QCOMPARE(describe(MovableTextItem::detectLinks(text)), spans);
        // The note finds the same links in its own text.
        MovableTextItem note(text);
        QCOMPARE(describe(note.links()), spans);
    }

    // The cached links follow every edit exactly as a detection over the whole new text
    // would find them, although only the words around the edit are looked at again.
    void cachedLinksFollowEdits()
    {
        const QStringList pieces{QStringLiteral("www.a.com"), QStringLiteral(" "), QStringLiteral("x"),
                                 QStringLiteral("."), QStringLiteral("\n"), QStringLiteral("co"),
                                 QStringLiteral("@"), QStringLiteral("https://"), QStringLiteral("b.org/p"),
                                 QStringLiteral(")"), QStringLiteral("\t"), QStringLiteral("jpg"),
                                 QStringLiteral("-")};
        QRandomGenerator random(25);
        MovableTextItem note(QStringLiteral("start www.example.com. and test.io\nmore example.org here"));
        for (int step = 0; step < 600; ++step) {
            QString text = note.toPlainText();
            const int size = int(text.size());
            if (random.bounded(3) == 0 && size > 0) {
                const int at = int(random.bounded(size));
                text.remove(at, std::min(int(random.bounded(1, 12)), size - at));
            } else {
                text.insert(int(random.bounded(size + 1)), pieces.at(int(random.bounded(int(pieces.size())))));
            }
            note.setPlainText(text);
            QCOMPARE(describe(note.links()), describe(MovableTextItem::detectLinks(text)));
        }
    }

    // A link is hit inside its rectangles only, and only while links are on; a link wrapped
    // over two lines is hit on both.
    void linkHitAreas()
    {
        MovableTextItem note(QStringLiteral("go to www.example.com."));
        const QList<LinkSpan> &spans = note.links();
        QCOMPARE(spans.size(), 1);
        const QList<QRectF> rects = note.linkRects(spans[0].start, spans[0].end);
        QCOMPARE(rects.size(), 1);
        const QTextDocument *doc = note.textDocument();
        QVERIFY(qAbs(rects[0].left() - xOf(doc, 6)) < 0.01);
        QVERIFY(qAbs(rects[0].right() - xOf(doc, 21)) < 0.01);
        QCOMPARE(note.linkAt(rects[0].center()), QStringLiteral("https://www.example.com"));
        QCOMPARE(note.linkAt(QPointF(xOf(doc, 2), rects[0].center().y())), QString()); // on "to"
        QCOMPARE(note.linkAt(QPointF(xOf(doc, 21) + 2, rects[0].center().y())), QString()); // on the full stop
        QVERIFY(note.linkRects(5, 5).isEmpty());

        note.setLinksEnabled(false);
        QCOMPARE(note.links().size(), 1); // still found, but not active
        QCOMPARE(note.linkAt(rects[0].center()), QString());

        MovableTextItem wrapped(QStringLiteral("https://example.com/a/rather/long/path/that/cannot/fit"));
        wrapped.setWrapWidth(120);
        wrapped.setWrapEnabled(true);
        const QList<QRectF> parts = wrapped.linkRects(wrapped.links()[0].start, wrapped.links()[0].end);
        QVERIFY2(parts.size() >= 2, qPrintable(QString::number(parts.size())));
        for (const QRectF &part : parts) {
            QVERIFY(part.width() > 0);
            QCOMPARE(wrapped.linkAt(part.center()), wrapped.links()[0].url);
        }
    }

    // Links are drawn in the link blue, whole and only where they are, on every line they
    // reach; the rest of the text stays white. The colour is the note's display alone: it
    // never reaches the HTML, the copied fragment or the undo history.
    void linkColouring_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("wrap"); // 0: no wrapping
        QTest::addColumn<int>("editAt"); // where `inserted` goes after the first paint; -1: no edit
        QTest::addColumn<QString>("inserted");
        QTest::addColumn<bool>("linksOn");
        QTest::newRow("two links in a line") << "see www.a.com and b.org now" << 0.0 << -1 << QString() << true;
        QTest::newRow("link at a block's end") << "first line\nends with example.com" << 0.0 << -1 << QString()
                                               << true;
        QTest::newRow("link on the second line of a block")
            << "words words words words words words www.example.com/page more" << 160.0 << -1 << QString() << true;
        QTest::newRow("link across a line wrap")
            << "x https://example.com/a/rather/long/path/that/cannot/fit y" << 130.0 << -1 << QString() << true;
        QTest::newRow("typed before the link in its block")
            << "ab www.example.com cd\nnext test.io" << 0.0 << 0 << "zzz " << true;
        QTest::newRow("line break typed between two links")
            << "www.one.com and www.two.com" << 0.0 << 12 << "\n" << true;
        QTest::newRow("link typed at the end") << "plain words then" << 0.0 << 16 << " www.new.org" << true;
        QTest::newRow("link broken by a space") << "see www.example.com now" << 0.0 << 11 << " " << true;
        QTest::newRow("links off") << "see www.a.com and b.org now" << 0.0 << -1 << QString() << false;
    }
    void linkColouring()
    {
        QFETCH(QString, text);
        QFETCH(double, wrap);
        QFETCH(int, editAt);
        QFETCH(QString, inserted);
        QFETCH(bool, linksOn);
        MovableTextItem note(text);
        if (wrap > 0) {
            note.setWrapWidth(wrap);
            note.setWrapEnabled(true);
        }
        note.setLinksEnabled(linksOn);
        note.renderToImage(2.0);
        if (editAt >= 0) {
            QTextCursor cursor(note.textDocument());
            cursor.setPosition(editAt);
            cursor.insertText(inserted);
            note.syncPlainText();
            note.notifyChanged();
        }
        const int undoSteps = note.textDocument()->availableUndoSteps();
        const QImage image = note.renderToImage(2.0).convertToFormat(QImage::Format_ARGB32);

        // Image rectangles of the links' stretches of text.
        const QRectF box = note.boundingRect();
        QList<QRect> linkAreas;
        const QList<LinkSpan> spans = note.links();
        QVERIFY(!spans.isEmpty());
        for (const LinkSpan &span : spans) {
            for (const QRectF &r : note.linkRects(span.start, span.end))
                linkAreas.append(QRectF((r.topLeft() - box.topLeft()) * 2, r.size() * 2).toAlignedRect());
        }
        const auto isBlue = [](QRgb c) { return qBlue(c) > 150 && qBlue(c) > qRed(c) + 80; };
        const auto isWhite = [](QRgb c) { return qRed(c) > 200 && qGreen(c) > 200 && qBlue(c) > 200; };
        int whiteOutside = 0;
        QList<int> blueIn(linkAreas.size(), 0);
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QRgb c = image.pixel(x, y);
                bool inLink = false;
                for (qsizetype i = 0; i < linkAreas.size(); ++i) {
                    // A pixel at a link's side may be shared with the neighbouring glyph.
                    if (linkAreas[i].adjusted(-2, 0, 2, 0).contains(x, y))
                        inLink = true;
                    if (linkAreas[i].adjusted(2, 0, -2, 0).contains(x, y)) {
                        blueIn[i] += isBlue(c);
                        QVERIFY2(linksOn || !isBlue(c), qPrintable(QStringLiteral("blue at %1,%2").arg(x).arg(y)));
                        QVERIFY2(!linksOn || !isWhite(c), qPrintable(QStringLiteral("white at %1,%2").arg(x).arg(y)));
                    }
                }
                if (!inLink) {
                    whiteOutside += isWhite(c);
                    QVERIFY2(!isBlue(c), qPrintable(QStringLiteral("blue outside at %1,%2").arg(x).arg(y)));
                }
            }
        }
        QVERIFY(whiteOutside > 0);
        for (qsizetype i = 0; i < linkAreas.size(); ++i)
            QVERIFY2(linksOn == (blueIn[i] > 0), qPrintable(QString::number(i)));

        // Display only: the HTML, a copied fragment and the undo history know nothing of it.
        const QString html = note.toHtml();
        QVERIFY(!html.contains(QStringLiteral("#38a4f2"), Qt::CaseInsensitive));
        QTextCursor all(note.textDocument());
        all.select(QTextCursor::Document);
        QVERIFY(!QTextDocumentFragment(all).toHtml().contains(QStringLiteral("#38a4f2"), Qt::CaseInsensitive));
        note.setLinksEnabled(!linksOn);
        note.setLinksEnabled(linksOn);
        QCOMPARE(note.toHtml(), html);
        QCOMPARE(note.textDocument()->availableUndoSteps(), undoSteps);
    }

    // On the board: a plain click on a link opens it once the double-click interval has
    // passed; a double-click on it edits the note instead and opens nothing.
    void clickOpensDoubleClickEdits()
    {
        corvana::test::OpenedUrls opened;
        auto canvas = std::make_unique<ImageCanvas>();
        canvas->resize(800, 600);
        canvas->show();
        QVERIFY(QTest::qWaitForWindowExposed(canvas.get()));
        canvas->setViewState(0, 0, 1.0);
        auto *note = new MovableTextItem(QStringLiteral("www.example.com."));
        note->setPos(-50, -10);
        canvas->addItem(note);
        const QList<LinkSpan> &spans = note->links();
        QCOMPARE(spans.size(), 1);
        const QPoint onLink = canvas->mapFromScene(note->mapToScene(note->linkRects(spans[0].start, spans[0].end)[0].center()));

        mouse(*canvas, QEvent::MouseButtonPress, onLink, Qt::LeftButton);
        mouse(*canvas, QEvent::MouseButtonRelease, onLink, Qt::NoButton);
        QVERIFY(opened.urls.isEmpty()); // not at once: it may be the first of a double-click
        QTRY_COMPARE_WITH_TIMEOUT(opened.urls, QStringList{QStringLiteral("https://www.example.com")},
                                  QApplication::doubleClickInterval() + 2000);

        opened.urls.clear();
        mouse(*canvas, QEvent::MouseButtonPress, onLink, Qt::LeftButton);
        mouse(*canvas, QEvent::MouseButtonRelease, onLink, Qt::NoButton);
        mouse(*canvas, QEvent::MouseButtonDblClick, onLink, Qt::LeftButton);
        mouse(*canvas, QEvent::MouseButtonRelease, onLink, Qt::NoButton);
        QCOMPARE(canvas->textInEdit, note);
        QVERIFY(note->editing);
        QVERIFY(!canvas->linkOpenTimer.isActive()); // the first click's link is dropped
        QVERIFY(canvas->linkToOpen.isEmpty());

        // While the note is in edit a click places the caret and opens nothing.
        mouse(*canvas, QEvent::MouseButtonPress, onLink, Qt::LeftButton);
        mouse(*canvas, QEvent::MouseButtonRelease, onLink, Qt::NoButton);
        QVERIFY(!canvas->linkOpenTimer.isActive());
        QVERIFY(canvas->linkToOpen.isEmpty());
        QVERIFY(opened.urls.isEmpty());
    }

    // Every case-insensitive occurrence is highlighted, without overlaps: "aa" in "aaaa"
    // marks two matches, the current one (the second) in blue.
    void findHighlightsMarkNonOverlappingMatches()
    {
        MovableTextItem note(QStringLiteral("aaAa"));
        QSignalSpy changed(&note, &MovableTextItem::contentChanged);
        note.setFindHighlight(QStringLiteral("aa"), 1);
        QCOMPARE(changed.size(), 1);

        const QRectF box = note.boundingRect();
        QImage image(box.size().toSize() + QSize(2, 2), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter painter(&image);
            painter.translate(-box.topLeft());
            note.paintFindHighlights(&painter);
        }
        const QTextDocument *doc = note.textDocument();
        const double y = doc->size().height() / 2 - box.top();
        auto colourOf = [&](int character) {
            const double x = (xOf(doc, character) + xOf(doc, character + 1)) / 2 - box.left();
            return image.pixelColor(int(x), int(y));
        };
        auto isYellow = [](const QColor &c) { return c.alpha() > 100 && c.red() > 200 && c.blue() < 80; };
        auto isBlue = [](const QColor &c) { return c.alpha() > 100 && c.blue() > 200 && c.red() < 80; };
        QVERIFY(isYellow(colourOf(0)));
        QVERIFY(isYellow(colourOf(1)));
        QVERIFY(isBlue(colourOf(2)));
        QVERIFY(isBlue(colourOf(3)));

        // The same query and match change nothing; another letter case is another query.
        note.setFindHighlight(QStringLiteral("aa"), 1);
        QCOMPARE(changed.size(), 1);
        note.setFindHighlight(QStringLiteral("AA"), 1);
        QCOMPARE(changed.size(), 2);
        note.clearFindHighlight();
        note.clearFindHighlight();
        QCOMPARE(changed.size(), 3);
        QCOMPARE(note.findCurrent, -1);

        // Without a query nothing is painted.
        QImage blank(image.size(), QImage::Format_ARGB32_Premultiplied);
        blank.fill(Qt::transparent);
        QImage again = blank;
        {
            QPainter painter(&again);
            note.paintFindHighlights(&painter);
        }
        QCOMPARE(again, blank);
    }
};

CORVANA_TEST_MAIN(TestTextLinks)
#include "tst_textlinks.moc"
