// Paste of what other programs put on the clipboard, by Ctrl+V in a shown main window:
// an HTML table and tab-separated text become tables, plain text a note, PNG and 32-bit
// DIB data an image sourced "clipboard" (split into its parts by smart paste as a second
// entry), file lists are imported (files, not folders), and images too large for the
// decode budget are refused by the sizes they state, before anything is decoded. The
// address of an animation is downloaded while the board stays usable; a body too large
// for the decode budget is refused by its size.
#include "TestMain.h"

#include "AnimationFixtures.h"
#include "CountingMime.h"
#include "LocalHttpServer.h"
#include "DecodeThreadLog.h"
#include "TestImages.h"
#include "UndoHistory.h"
#include "app/MainWindow.h"
#include "items/AnimatedImageItem.h"
#include "canvas/ImageCanvas.h"
#include "items/MovableImageItem.h"
#include "items/MovableTextItem.h"
#include "items/TableItem.h"
#include "items/TableTextFormats.h"
#include "items/TextDocument.h"
#include "project/CrvFragment.h"
#include "transfer/ClipboardService.h"
#include "transfer/DecodeBudget.h"
#include "widgets/DownloadPill.h"

#include <QCborMap>
#include <QClipboard>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QGraphicsScene>
#include <QJsonObject>
#include <QLabel>
#include <QMimeData>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QUuid>
#include <QUndoStack>

#include <algorithm>
#include <functional>
#include <memory>

using namespace corvana::test;

namespace {

const QString kDibLayer = QStringLiteral("application/x-qt-windows-mime;value=\"Photoshop DIB Layer\"");

// A 32-bit BITMAPINFOHEADER DIB of the picture, rows stored bottom-up, each pixel the
// little-endian value of `pixel` (alpha in bits 24-31, then red, green, blue).
QByteArray dibOf(QSize size, const std::function<QRgb(int, int)> &pixel, bool headerOnly = false)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    out << quint32(40) << qint32(size.width()) << qint32(size.height()) << quint16(1) << quint16(32) << quint32(0)
        << quint32(0) << qint32(2835) << qint32(2835) << quint32(0) << quint32(0);
    if (headerOnly)
        return bytes;
    for (int y = size.height() - 1; y >= 0; --y) {
        for (int x = 0; x < size.width(); ++x)
            out << quint32(pixel(x, y));
    }
    return bytes;
}


// A picture whose colours never exceed their alpha (premultiplied data), and one whose
// colours do (straight alpha); alpha varies in both.
QRgb premultipliedPixel(int x, int y)
{
    const int a = 60 + (x * 13 + y * 7) % 190;
    return qRgba(a * x / 16, a / 2, a * y / 12, a);
}
QRgb straightPixel(int x, int y)
{
    return qRgba(250, 10 * x % 256, 20 * y % 256, x == 0 ? 255 : 40 + x * 9);
}

QImage pictureOf(QSize size, QImage::Format format, QRgb (*pixel)(int, int))
{
    QImage image(size, format);
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, pixel(x, y));
    }
    return image;
}

// A translucent picture (PNG keeps it exactly).
QImage translucentPattern(QSize size)
{
    QImage image = patternImage(size, 5).convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, (image.pixel(x, y) & 0x00ffffff) | (quint32((x * 11) % 256) << 24));
    }
    return image;
}

QString writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

} // namespace

class TestPaste : public QObject
{
    Q_OBJECT

    std::unique_ptr<MainWindow> window;
    ImageCanvas *canvas = nullptr;
    std::unique_ptr<QTemporaryDir> temp;

    // Where the pointer rests over the board (viewport pixels).
    const QPoint pointerAt{260, 190};

    QPointF pointerScenePos() const { return canvas->mapToScene(pointerAt); }

    void pressPaste()
    {
        QCursor::setPos(canvas->viewport()->mapToGlobal(pointerAt));
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        canvas->setFocus(Qt::OtherFocusReason);
        QTest::keyClick(window->windowHandle(), Qt::Key_V, Qt::ControlModifier);
    }

    std::vector<MovableImageItem *> boardItems() const
    {
        std::vector<MovableImageItem *> items;
        for (QGraphicsItem *item : canvas->scene->items()) {
            if (auto *board = dynamic_cast<MovableImageItem *>(item))
                items.push_back(board);
        }
        return items;
    }

    // What a user sees of each new item: "note:<text>", or "image:<source>:<w>x<h>" with
    // the file name of a file source; sorted.
    static QStringList describe(const std::vector<MovableImageItem *> &items)
    {
        QStringList lines;
        for (MovableImageItem *item : items) {
            if (auto *note = dynamic_cast<MovableTextItem *>(item)) {
                lines.append(QStringLiteral("note:") + note->wholeText());
            } else if (auto *table = dynamic_cast<TableItem *>(item)) {
                lines.append(QStringLiteral("table:%1x%2:%3")
                                 .arg(table->rowCount())
                                 .arg(table->columnCount())
                                 .arg(table->toPlainText().replace(QLatin1Char('\t'), QLatin1Char('|'))
                                          .replace(QLatin1Char('\n'), QLatin1Char('/'))));
            } else {
                const QFileInfo source(item->sourcePath);
                lines.append(QStringLiteral("image:%1:%2x%3")
                                 .arg(source.isAbsolute() ? source.fileName() : item->sourcePath)
                                 .arg(item->fullSize.width())
                                 .arg(item->fullSize.height()));
            }
        }
        lines.sort();
        return lines;
    }

    QStringList undoTexts() const { return corvana::test::undoTexts(*canvas->undoStack); }

    // The clipboard content of one kind of foreign data.
    QMimeData *foreignData(const QString &kind)
    {
        auto *mime = new QMimeData;
        if (kind == QLatin1String("plain text")) {
            mime->setText(QStringLiteral("  A quick note\n"));
        } else if (kind == QLatin1String("png")) {
            mime->setData(QStringLiteral("image/png"), encodeImage(translucentPattern(QSize(40, 30)), "png"));
        } else if (kind == QLatin1String("png from a web page")) {
            mime->setData(QStringLiteral("image/png"), encodeImage(translucentPattern(QSize(40, 30)), "png"));
            mime->setText(QStringLiteral("https://example.com/pictures/page.html"));
            // The address of an animation, whose download fails at once (nothing listens
            // there): the paste goes on to the image.
            mime->setHtml(QStringLiteral("<img src=\"http://127.0.0.1:1/pictures/cat.gif\">"));
        } else if (kind == QLatin1String("file list")) {
            const QString dir = temp->filePath(QStringLiteral("files"));
            // A folder named like an image file is still a folder.
            const QString folder = dir + QStringLiteral("/album.png");
            writeFile(folder + QStringLiteral("/c.png"), encodeImage(patternImage(QSize(12, 12), 3), "png"));
            mime->setUrls({QUrl::fromLocalFile(folder),
                           QUrl::fromLocalFile(writeFile(dir + QStringLiteral("/a.png"),
                                                         encodeImage(patternImage(QSize(30, 20), 1), "png"))),
                           QUrl::fromLocalFile(writeFile(dir + QStringLiteral("/notes.txt"), "a note from a file\n")),
                           QUrl::fromLocalFile(writeFile(dir + QStringLiteral("/b.jpg"),
                                                         encodeImage(patternImage(QSize(25, 15), 2), "jpg"))),
                           QUrl::fromLocalFile(writeFile(dir + QStringLiteral("/data.bin"), "not a picture")),
                           QUrl::fromLocalFile(dir + QStringLiteral("/missing.png")),
                           QUrl(QStringLiteral("https://example.com/remote.png"))});
        } else if (kind == QLatin1String("folder alone")) {
            const QString folder = temp->filePath(QStringLiteral("only/folder"));
            writeFile(folder + QStringLiteral("/d.png"), encodeImage(patternImage(QSize(12, 12), 4), "png"));
            mime->setUrls({QUrl::fromLocalFile(folder)});
            mime->setText(QStringLiteral("Pictures folder"));
        } else if (kind == QLatin1String("dib premultiplied")) {
            mime->setData(kDibLayer, dibOf(QSize(16, 12), premultipliedPixel));
        } else if (kind == QLatin1String("dib straight alpha")) {
            mime->setData(kDibLayer, dibOf(QSize(16, 12), straightPixel));
        } else if (kind == QLatin1String("dib opaque")) {
            // Alpha 255 everywhere says nothing: Qt's own reading of the data is taken.
            mime->setData(kDibLayer, dibOf(QSize(16, 12), [](int, int) { return qRgba(255, 0, 0, 255); }));
            mime->setImageData(patternImage(QSize(16, 12), 7));
        } else if (kind == QLatin1String("html table in capitals beside an image")) {
            mime->setHtml(QStringLiteral("<html><body><TABLE><TR><TD>a</TD><TD><b>b</b></TD></TR>"
                                         "<TR><TD>c</TD><TD></TD></TR></TABLE></body></html>"));
            mime->setText(QStringLiteral("a b c"));
            mime->setData(QStringLiteral("image/png"), encodeImage(patternImage(QSize(40, 30), 2), "png"));
        } else if (kind == QLatin1String("html without a table")) {
            mime->setHtml(QStringLiteral("<p>just <i>words</i></p>"));
            mime->setText(QStringLiteral("just words"));
        } else if (kind == QLatin1String("tab-separated text")) {
            mime->setText(QStringLiteral("one\ttwo"));
        } else if (kind == QLatin1String("spreadsheet rows")) {
            mime->setText(QStringLiteral("a\tb\r\nc\r\n"));
        } else if (kind == QLatin1String("fragment of another program")) {
            mime->setData(QStringLiteral("application/x-corvana-items-v2"),
                          QCborMap{{QStringLiteral("v"), 2}, {QStringLiteral("app"), QStringLiteral("Other")}}
                              .toCborValue()
                              .toCbor());
            mime->setText(QStringLiteral("fallback text"));
        }
        return mime;
    }

private slots:
    void initTestCase()
    {
        temp = std::make_unique<QTemporaryDir>();
        window = std::make_unique<MainWindow>();
        canvas = window->canvas;
        window->resize(1000, 700);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }

    void cleanupTestCase()
    {
        ClipboardService::instance()->clearClones();
        canvas->undoStack->clear();
        window.reset();
    }

    void init()
    {
        canvas->clearCanvas();
        canvas->hideHint();
        DecodeBudget::setDefaultLimit(0);
        // The split of a pasted image has its own test; the others see the paste alone.
        canvas->smartSplitPaste = false;
    }

    void foreignContent_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("board");
        QTest::addColumn<QStringList>("undo");
        QTest::addColumn<QImage>("pixels"); // of the pasted image, when there is one

        const QStringList pasteOne{QStringLiteral("Paste 1 item(s)")};
        const QImage translucent = translucentPattern(QSize(40, 30));
        QTest::newRow("plain text") << "plain text" << QStringList{"note:A quick note"} << pasteOne << QImage();
        QTest::newRow("png") << "png" << QStringList{"image:clipboard:40x30"} << pasteOne << translucent;
        QTest::newRow("png from a web page")
            << "png from a web page" << QStringList{"image:clipboard:40x30"} << pasteOne << translucent;
        QTest::newRow("file list") << "file list"
                                   << QStringList{"image:a.png:30x20", "image:b.jpg:25x15", "note:a note from a file"}
                                   << QStringList{"Import 1 image(s)", "Import 2 image(s)"} << QImage();
        // Nothing of the folder; the paste goes on to the text the file manager gave.
        QTest::newRow("folder alone") << "folder alone" << QStringList{"note:Pictures folder"} << pasteOne << QImage();
        QTest::newRow("dib premultiplied")
            << "dib premultiplied" << QStringList{"image:clipboard:16x12"} << pasteOne
            << pictureOf(QSize(16, 12), QImage::Format_ARGB32_Premultiplied, premultipliedPixel);
        QTest::newRow("dib straight alpha") << "dib straight alpha" << QStringList{"image:clipboard:16x12"} << pasteOne
                                            << pictureOf(QSize(16, 12), QImage::Format_ARGB32, straightPixel);
        QTest::newRow("dib opaque") << "dib opaque" << QStringList{"image:clipboard:16x12"} << pasteOne
                                    << patternImage(QSize(16, 12), 7);
        // Tables: HTML with a table wins over text and an image beside it; text with a tab
        // is a table, text without one a note.
        QTest::newRow("html table in capitals beside an image")
            << "html table in capitals beside an image" << QStringList{"table:2x2:a|b/c|/"} << pasteOne << QImage();
        QTest::newRow("html without a table")
            << "html without a table" << QStringList{"note:just words"} << pasteOne << QImage();
        QTest::newRow("tab-separated text") << "tab-separated text" << QStringList{"table:1x2:one|two/"} << pasteOne
                                            << QImage();
        QTest::newRow("spreadsheet rows") << "spreadsheet rows" << QStringList{"table:2x2:a|b/c|/"} << pasteOne
                                          << QImage();
        QTest::newRow("fragment of another program") << "fragment of another program"
                                                     << QStringList{"note:fallback text"} << pasteOne << QImage();
    }

    void foreignContent()
    {
        QFETCH(QString, kind);
        QFETCH(QStringList, board);
        QFETCH(QStringList, undo);
        QFETCH(QImage, pixels);

        // Another image is already there, high up the stack.
        auto *earlier = new MovableImageItem(patternImage(QSize(20, 20), 9));
        earlier->setZValue(7);
        canvas->addItem(earlier);

        QGuiApplication::clipboard()->setMimeData(foreignData(kind));
        pressPaste();
        // An address download goes on after the key; the paste ends with it.
        QTRY_VERIFY_WITH_TIMEOUT(canvas->webFetchers.isEmpty(), 20000);

        std::vector<MovableImageItem *> added = boardItems();
        added.erase(std::remove(added.begin(), added.end(), earlier), added.end());
        QCOMPARE(describe(added), board);
        QCOMPARE(undoTexts(), undo);

        if (added.size() == 1) {
            MovableImageItem *item = added.front();
            // Centred on the pointer, above the image that was there, selected.
            if (item->isTableItem()) {
                // A table is placed by half its size (its frame reaches past its cells).
                const QSizeF size = item->boundingRect().size();
                const QPointF middle = item->pos() + QPointF(size.width(), size.height()) / 2.0;
                QVERIFY(QLineF(middle, pointerScenePos()).length() < 1e-9);
            } else {
                QCOMPARE(item->sceneBoundingRect().center(), pointerScenePos());
            }
            QVERIFY(item->zValue() > earlier->zValue());
            QVERIFY(item->isSelected());
        }
        if (!pixels.isNull()) {
            QCOMPARE(added.size(), size_t(1));
            QCOMPARE(added.front()->sourceImage().convertToFormat(QImage::Format_ARGB32),
                     pixels.convertToFormat(QImage::Format_ARGB32));
        }
        // Imported files land above the image that was there too.
        for (MovableImageItem *item : added)
            QVERIFY2(item->zValue() > earlier->zValue(), qPrintable(item->sourcePath));
    }

    // Sizes are taken from the data's headers: an image beyond the decode budget is
    // refused with the hint before anything is decoded, and the text beside it is not
    // pasted either.
    void oversizedImageIsRefusedBeforeDecoding_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QByteArray>("bytes");
        // 16 MiB budget: a 2200 x 2200 image needs about 18.5 MiB.
        QTest::newRow("png") << "image/png" << pngBomb(QSize(2200, 2200));
        QTest::newRow("windows png") << "application/x-qt-windows-mime;value=\"PNG\"" << pngBomb(QSize(2200, 2200));
        QTest::newRow("dib header") << kDibLayer << dibOf(QSize(2200, 2200), {}, true);
    }

    void oversizedImageIsRefusedBeforeDecoding()
    {
        QFETCH(QString, format);
        QFETCH(QByteArray, bytes);
        DecodeBudget::setDefaultLimit(16 * 1024 * 1024);
        auto *mime = new QMimeData;
        mime->setData(format, bytes);
        mime->setText(QStringLiteral("caption"));
        QGuiApplication::clipboard()->setMimeData(mime);
        pressPaste();
        QVERIFY(canvas->hintLabel && canvas->hintLabel->isVisible());
        QCOMPARE(canvas->hintLabel->text(), tooLargeImageHint());
        QVERIFY(boardItems().empty());
        QCOMPARE(canvas->undoStack->count(), 0);
    }

    // A large image on the clipboard decodes on a worker (the decoder's own log line comes
    // from a thread other than the GUI thread), the window's event loop runs meanwhile
    // with the board counting as busy, and the image arrives whole as one paste.
    void aLargeImageDecodesOffTheGuiThread()
    {
        const QSize size(3000, 2000);
        auto *mime = new QMimeData;
        mime->setData(QStringLiteral("image/png"), pngBomb(size, 0x40));
        QGuiApplication::clipboard()->setMimeData(mime);
        // The decoding thread is held after its decode until the window's events have run
        // with the board busy, so the decode is still under way when they run however the
        // threads are scheduled.
        DecodeThreadLog decodeLog;
        decodeLog.holdDecodes();
        bool loopRanWhileBusy = false;
        QTimer watch;
        watch.setInterval(0);
        connect(&watch, &QTimer::timeout, this, [&] {
            if (!loopRanWhileBusy && canvas->boardBusy()) {
                loopRanWhileBusy = true;
                decodeLog.release();
            }
        });
        watch.start();
        pressPaste();
        QTRY_COMPARE(boardItems().size(), size_t(1));
        watch.stop();
        QVERIFY(loopRanWhileBusy);
        QVERIFY(!canvas->boardBusy());
        MovableImageItem *item = boardItems().front();
        QCOMPARE(item->fullSize, size);
        QCOMPARE(item->sourcePath, QStringLiteral("clipboard"));
        QCOMPARE(item->sceneBoundingRect().center(), pointerScenePos());
        QCOMPARE(undoTexts(), QStringList{QStringLiteral("Paste 1 item(s)")});
        QCOMPARE(item->sourceImage().pixel(2999, 1999), qRgb(0x40, 0x40, 0x40));
        QVERIFY(!canvas->hintLabel || !canvas->hintLabel->isVisible());
        QVERIFY(decodeLog.thread());
        QVERIFY(decodeLog.thread() != QThread::currentThread());
    }

    // An image offered in several formats is asked for in the first a reader takes, and in
    // no other: the program that owns the clipboard makes each format it is asked for and
    // sends it whole, megabytes of a large image each.
    void anImageIsAskedForInOneFormat_data()
    {
        QTest::addColumn<QStringList>("offered");
        QTest::addColumn<QString>("taken");
        QTest::newRow("png first") << QStringList{"image/bmp", "image/png", "image/jpeg", "image/tiff"}
                                   << QStringLiteral("image/png");
        QTest::newRow("no png") << QStringList{"image/bmp", "image/jpeg", "image/tiff"} << QStringLiteral("image/bmp");
    }

    void anImageIsAskedForInOneFormat()
    {
        QFETCH(QStringList, offered);
        QFETCH(QString, taken);
        const QImage image = patternImage(QSize(40, 30), 5);
        auto *mime = new CountingMime;
        for (const QString &type : offered)
            mime->setData(type, encodeImage(image, qPrintable(type.mid(6))));
        // Another program's data lists Qt's own image beside its image formats.
        mime->setImageData(image);
        QGuiApplication::clipboard()->setMimeData(mime);
        pressPaste();
        QTRY_COMPARE(boardItems().size(), size_t(1));
        QCOMPARE(boardItems().front()->fullSize, image.size());
        QCOMPARE(undoTexts(), QStringList{QStringLiteral("Paste 1 item(s)")});
        QCOMPARE(QStringList(mime->reads.keys()).filter(QStringLiteral("image/")), QStringList{taken});
    }

    // Board items from another window: three animations that each fit the budget alone.
    // Every frame counts against the paste's one budget, so the first two are pasted and
    // the third is refused with a hint that counts it.
    void fragmentAnimationsShareThePastesBudget()
    {
        // 200 x 200 frames hold 160,000 bytes each: three animations of three frames do
        // not fit 1 MiB together.
        const QByteArray gif = solidColourGifFrames(QSize(200, 200), {Qt::red, Qt::green, Qt::blue});
        CrvFragment::Fragment fragment;
        fragment.instance = QUuid::createUuid();
        fragment.generation = 1;
        for (int i = 0; i < 3; ++i) {
            CrvSaveData::GifRec rec;
            rec.id = i;
            rec.bytes = gif;
            rec.meta = QJsonObject{{"gif_id", i}, {"x", i * 300.0}, {"y", 0.0}};
            fragment.data.gifs.append(rec);
        }
        auto *mime = new QMimeData;
        mime->setData(QString::fromLatin1(CrvFragment::kMimeType), CrvFragment::encode(fragment));
        QGuiApplication::clipboard()->setMimeData(mime);
        DecodeBudget::setDefaultLimit(1024 * 1024);
        pressPaste();
        QTRY_COMPARE(canvas->undoStack->count(), 1);
        std::vector<AnimatedImageItem *> pasted;
        for (MovableImageItem *item : boardItems()) {
            if (auto *animation = dynamic_cast<AnimatedImageItem *>(item))
                pasted.push_back(animation);
        }
        QCOMPARE(pasted.size(), size_t(2));
        for (AnimatedImageItem *animation : pasted) {
            QCOMPARE(animation->frames.size(), 3);
            QCOMPARE(animation->encodedAnimation, gif);
        }
        // The hint counts what was left out.
        QVERIFY(canvas->hintLabel && canvas->hintLabel->isVisible());
        QCOMPARE(canvas->hintLabel->text(), QStringLiteral("1 animation(s) too large for the memory budget: left out"));
    }

    // Smart paste splits a pasted cut-out of separate shapes into one image per shape, as
    // an entry of its own after the paste's; undoing it gives the pasted image back.
    void smartPasteSplitsAsASecondEntry_data()
    {
        QTest::addColumn<bool>("smart");
        QTest::addColumn<QStringList>("undo");
        QTest::addColumn<QStringList>("board");
        QTest::newRow("on") << true << QStringList{"Paste 1 item(s)", "Separate Images (2 parts)"}
                            << QStringList{"image:clipboard:12x10", "image:clipboard:8x14"};
        QTest::newRow("off") << false << QStringList{"Paste 1 item(s)"} << QStringList{"image:clipboard:40x30"};
    }

    void smartPasteSplitsAsASecondEntry()
    {
        QFETCH(bool, smart);
        QFETCH(QStringList, undo);
        QFETCH(QStringList, board);
        QImage shapes(QSize(40, 30), QImage::Format_ARGB32);
        shapes.fill(Qt::transparent);
        for (int y = 2; y < 12; ++y) {
            for (int x = 3; x < 15; ++x)
                shapes.setPixelColor(x, y, QColor(200, 40, 40));
        }
        for (int y = 12; y < 26; ++y) {
            for (int x = 28; x < 36; ++x)
                shapes.setPixelColor(x, y, QColor(30, 90, 220, 180));
        }
        canvas->smartSplitPaste = smart;
        auto *mime = new QMimeData;
        mime->setData(QStringLiteral("image/png"), encodeImage(shapes, "png"));
        QGuiApplication::clipboard()->setMimeData(mime);
        pressPaste();
        QCOMPARE(undoTexts(), undo);
        QCOMPARE(describe(boardItems()), board);
        if (!smart)
            return;
        canvas->undoStack->undo();
        QCOMPARE(describe(boardItems()), QStringList{"image:clipboard:40x30"});
        QCOMPARE(boardItems().front()->sourceImage().convertToFormat(QImage::Format_ARGB32), shapes);
    }

    // A table larger than the readers build keeps its top rows, and the user is told.
    void oversizedTableIsCutWithAToast()
    {
        QString text;
        for (int row = 0; row < 20000; ++row)
            text += QStringLiteral("r%1\n").arg(row);
        text.replace(0, 2, QStringLiteral("r0\tx"));
        QGuiApplication::clipboard()->setText(text);
        QSignalSpy toasts(canvas, &ImageCanvas::undoToastRequested);
        pressPaste();
        const std::vector<MovableImageItem *> items = boardItems();
        QCOMPARE(items.size(), size_t(1));
        auto *table = dynamic_cast<TableItem *>(items.front());
        QVERIFY(table);
        QCOMPARE(qint64(table->rowCount()) * table->columnCount(), qint64(kMaxParsedTableCells));
        QCOMPARE(toasts.size(), 1);
        QVERIFY(toasts.front().front().toString().contains(QString::number(kMaxParsedTableCells)));
        QCOMPARE(undoTexts(), QStringList{"Paste 1 item(s)"});
    }

    // The address of an animation beside a still image (as a browser copies a GIF): the
    // address is downloaded while the board stays usable, and an animated body is pasted
    // sourced by the address; a still body or a failed download go on to the image, and
    // Cancel on the download pill pastes nothing.
    void animationAddressIsDownloaded_data()
    {
        QTest::addColumn<QString>("served");
        QTest::addColumn<QString>("board");
        QTest::newRow("animated") << "animated" << "animation:3 frames";
        QTest::newRow("still") << "still" << "image:clipboard:40x30";
        QTest::newRow("not found") << "missing" << "image:clipboard:40x30";
        QTest::newRow("cancelled while it runs") << "held" << "";
    }

    void animationAddressIsDownloaded()
    {
        QFETCH(QString, served);
        QFETCH(QString, board);
        LocalHttpServer server;
        LocalHttpServer::Reply reply;
        reply.contentType = "image/gif";
        const QSize size(24, 16);
        if (served == QLatin1String("still")) {
            reply.body = solidColourGif(size, Qt::red);
        } else {
            reply.body = solidColourGifFrames(size, {Qt::red, Qt::green, Qt::blue});
        }
        if (served == QLatin1String("held"))
            reply.holds = {0};
        if (served != QLatin1String("missing"))
            server.setReply(QStringLiteral("/anim/cat.gif"), reply);
        const QString address = server.url(QStringLiteral("/anim/cat.gif"));

        auto *mime = new QMimeData;
        mime->setData(QStringLiteral("image/png"), encodeImage(translucentPattern(QSize(40, 30)), "png"));
        mime->setHtml(QStringLiteral("<img src=\"%1\">").arg(address));
        QGuiApplication::clipboard()->setMimeData(mime);

        pressPaste();
        if (served == QLatin1String("held")) {
            // The request is being answered: the pill shows it, and its Cancel ends it.
            QTRY_COMPARE_WITH_TIMEOUT(server.heldCount(QStringLiteral("/anim/cat.gif")), 1, 10000);
            QTRY_VERIFY_WITH_TIMEOUT(canvas->downloadPill->isVisible(), 10000);
            QToolButton *cancel = canvas->downloadPill->cancelButton();
            QTest::mouseClick(cancel, Qt::LeftButton, Qt::NoModifier, cancel->rect().center());
            QVERIFY(canvas->webFetchers.isEmpty());
            QTRY_COMPARE_WITH_TIMEOUT(server.closedByClient(), 1, 10000);
            server.release(QStringLiteral("/anim/cat.gif"));
            QCoreApplication::processEvents();
            QVERIFY(boardItems().empty());
            QCOMPARE(undoTexts(), QStringList());
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(boardItems().size(), size_t(1), 10000);

        const std::vector<MovableImageItem *> items = boardItems();
        QStringList seen;
        if (auto *animation = dynamic_cast<AnimatedImageItem *>(items.front())) {
            seen = QStringList{QStringLiteral("animation:%1 frames").arg(animation->frames.size())};
            QCOMPARE(animation->sourcePath, address);
            QCOMPARE(animation->fullSize, size);
            QCOMPARE(animation->sceneBoundingRect().center(), pointerScenePos());
        } else {
            seen = describe(items);
        }
        QCOMPARE(seen, QStringList{board});
        QCOMPARE(undoTexts(), QStringList{"Paste 1 item(s)"});
        QCOMPARE(server.requestCount(QStringLiteral("/anim/cat.gif")), 1);
        QVERIFY(canvas->webFetchers.isEmpty());
    }

    // The pasted address of an animation whose server never stops sending: the download
    // ends once the body passes the most it may take, the hint names the address and that
    // size, and nothing is pasted (neither the still image beside it nor the address as a
    // note).
    void endlessAnimationAddressIsRefusedBySize()
    {
        // A budget of 8 MiB lets a download take 4 MiB.
        DecodeBudget::setDefaultLimit(8 << 20);
        LocalHttpServer server;
        LocalHttpServer::Reply reply;
        reply.contentType = "image/gif";
        reply.body = solidColourGifFrames(QSize(24, 16), {Qt::red, Qt::green}).left(13);
        reply.generatedLength = -1;
        reply.sendLength = false;
        server.setReply(QStringLiteral("/anim/endless.gif"), reply);
        const QString address = server.url(QStringLiteral("/anim/endless.gif"));

        auto *mime = new QMimeData;
        mime->setData(QStringLiteral("image/png"), encodeImage(translucentPattern(QSize(40, 30)), "png"));
        mime->setText(address);
        QGuiApplication::clipboard()->setMimeData(mime);

        pressPaste();
        QTRY_VERIFY_WITH_TIMEOUT(canvas->hintLabel->isVisible(), 20000);
        QCOMPARE(canvas->hintLabel->text(),
                 QStringLiteral("Couldn't download %1: the image is larger than 4.0 MB").arg(address));
        QVERIFY(canvas->webFetchers.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(server.closedByClient(), 1, 10000);
        QVERIFY2(server.bodyBytesSent(QStringLiteral("/anim/endless.gif")) < (64 << 20),
                 QByteArray::number(server.bodyBytesSent(QStringLiteral("/anim/endless.gif"))));
        QCoreApplication::processEvents();
        QVERIFY(boardItems().empty());
        QCOMPARE(undoTexts(), QStringList());
    }

    // While a table cell is edited, Paste (from the menu) puts the clipboard's text into
    // that cell; no new table or note is made of it.
    void pasteIntoTheCellInEdit()
    {
        auto *table = new TableItem(1, 2);
        canvas->addItem(table);
        canvas->beginTableCellEdit(table, 0, 1, QPointF());
        QVERIFY(table->isEditing());
        QGuiApplication::clipboard()->setText(QStringLiteral("left\tright"));
        canvas->pasteAtCursor();
        QCOMPARE(boardItems().size(), size_t(1));
        QCOMPARE(table->cellDocument(0, 1)->toPlainText(), QStringLiteral("left\tright"));
    }

    void lockedCanvasPastesNothing()
    {
        QGuiApplication::clipboard()->setText(QStringLiteral("words"));
        canvas->toggleCanvasLockAction();
        QVERIFY(canvas->lockApplied);
        QSignalSpy toasts(canvas, &ImageCanvas::undoToastRequested);
        pressPaste();
        canvas->toggleCanvasLockAction();
        QVERIFY(boardItems().empty());
        QCOMPARE(toasts.size(), 1);
    }
};

CORVANA_TEST_MAIN(TestPaste)
#include "tst_paste.moc"
