// Hostile and careless input, fed to the shown main window the way a user feeds it:
// files imported through the board's import, dropped as a real drop on the board, pasted
// from the clipboard with Ctrl+V, or opened as the command line opens a document. For each
// input the benchmark reports how long the window could not answer (the longest gap of a
// 20 ms timer on the GUI thread, from the input until it has settled: refused with its
// message or placed) and how far the peak resident set (VmHWM) grew over the empty board's,
// next to the decode budget. Each input runs in a process of its own, so that its peak is
// its own; its files are made beforehand by yet another process (in a temporary folder),
// so that making them leaves no trace in the measured peak.
//
// Usage: bench_hostile [CASE...] (all cases without arguments). A case passes when the
// window answered within 2 s and the peak grew by at most the budget plus 500 MB.
#include "AnimationFixtures.h"
#include "BeeBoards.h"
#include "FifoWatch.h"
#include "LocalHttpServer.h"
#include "ModalDialogs.h"
#include "ProjectFiles.h"
#include "ShownMainWindow.h"
#include "StallMeter.h"
#include "TestImages.h"
#include "app/MainWindow.h"
#include "app/Startup.h"
#include "canvas/ImageCanvas.h"
#include "items/AnimatedImageItem.h"
#include "items/MovableImageItem.h"
#include "items/MovableTextItem.h"
#include "platform/SystemMemory.h"
#include "project/CrvFragment.h"
#include "project/ProgressOverlay.h"
#include "transfer/DecodeBudget.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QGraphicsScene>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <cstdio>
#include <memory>

using namespace corvana::test;

namespace {

constexpr qint64 kMB = 1000 * 1000;
constexpr qint64 kAnswerLimitMs = 2000;
constexpr qint64 kMemoryAllowance = 500 * kMB;
// A case that has not settled by then is reported as such (the window is left to it).
constexpr int kSettleTimeoutMs = 90000;
// After an input has settled the window runs this long more, so that work it left to
// workers or to later event-loop turns is measured too.
constexpr int kTailMs = 1000;

// How the input reaches the window. Web: the address of a body served on this machine,
// dropped as a browser drops an image's address; WebBytes: the same, the drag carrying the
// image's bytes as "image/png" too, as browsers drag images.
enum class Path { Import, Drop, Paste, Open, Web, WebBytes };

struct Case
{
    const char *name;
    Path path;
    const char *file;       // the file fed (in the case's folder); for pastes, the clipboard's content
    const char *pipe;       // a named pipe the run makes in the folder ("" for none)
    bool escapeAfterMoment; // the user presses Escape a moment after the progress shows
};

// In the order they are measured.
const Case kCases[] = {
    {"3-gif-import", Path::Import, "huge.gif", "", false},
    {"3-webp-import", Path::Import, "huge.webp", "", false},
    {"3-project-3-gifs", Path::Open, "gifs.crv", "", false},
    {"3-fragment-3-gifs", Path::Paste, "gifs.fragment", "", false},
    {"7-project-50k-shared", Path::Open, "shared.crv", "", false},
    {"1-pipe-png-import", Path::Import, "pic.png", "pic.png", false},
    {"1-pipe-txt-import", Path::Import, "note.txt", "note.txt", false},
    {"1-pipe-crv-import", Path::Import, "board.crv", "board.crv", false},
    {"1-pipe-png-drop", Path::Drop, "pic.png", "pic.png", false},
    {"1-pipe-txt-drop", Path::Drop, "note.txt", "note.txt", false},
    {"1-pipe-crv-drop", Path::Drop, "board.crv", "board.crv", false},
    {"1-svg-naming-pipe-drop", Path::Drop, "drawing.svg", "pipe.png", false},
    {"2-zero-link-drop", Path::Drop, "z.png", "", false},
    {"4-bee-zlib-bombs", Path::Open, "bombs.bee", "", false},
    {"4-bee-100k-notes-esc", Path::Open, "notes.bee", "", true},
    {"5-bee-50MB-note", Path::Open, "note.bee", "", false},
    {"5-paste-50MB-text", Path::Paste, "text.txt", "", false},
    {"5-fragment-200MB-text", Path::Paste, "text.fragment", "", false},
    {"6-fragment-200k-notes", Path::Paste, "notes.fragment", "", false},
    {"6-fragment-8M-point-stroke", Path::Paste, "stroke.fragment", "", false},
    {"6-fragment-rotation-1e20", Path::Paste, "turned.fragment", "", false},
    {"6-fragment-position-1e308", Path::Paste, "far.fragment", "", false},
    {"6-fragment-nested-200k", Path::Paste, "nested.fragment", "", false},
    {"6-html-10k-img", Path::Paste, "page.html", "", false},
    {"6-uri-list-100k-zero-pipes", Path::Paste, "files.uri-list", "pipe.png", false},
    {"8-project-footerless-tga", Path::Open, "tga.crv", "", false},
    // A PNG header followed by filler: 2 GB with its length stated, or without end.
    {"9-web-2GB-body-drop", Path::Web, "stated-2GB.png", "", false},
    {"9-web-endless-body-drop", Path::Web, "endless.png", "", false},
    // A 20000 x 20000 grey PNG of a few hundred kilobytes on the clipboard as image/png.
    {"10-png-20000-paste", Path::Paste, "big.png", "", false},
    // The same PNG served at the address of a drop, and one of 40000 x 40000 (6.4 GB of
    // pixels from 1.6 MB).
    {"10-web-png-20000-drop", Path::Web, "served.png", "", false},
    {"10-web-png-40000-drop", Path::Web, "bomb.png", "", false},
    // The 20000 x 20000 and 40000 x 40000 PNGs dragged out of a browser: their bytes beside
    // their address.
    {"10-png-20000-bytes-drop", Path::WebBytes, "dragged.png", "", false},
    {"10-png-40000-bytes-drop", Path::WebBytes, "dragged-bomb.png", "", false},
    // An animated PNG of 200 frames of 10000 x 10000.
    {"10-apng-200-frames-import", Path::Import, "frames.png", "", false},
    // 3000 pages of 8000 x 8000 sharing one strip.
    {"10-tiff-3000-pages-import", Path::Import, "pages.tif", "", false},
    // A header claiming 20000 x 20000 before 1.8 KB of random scan data.
    {"10-jpeg-damaged-import", Path::Import, "damaged.jpg", "", false},
};

// Import takes images, texts and BeeRef boards; a project among the files is passed
// over without a word (projects are opened, not imported), so for such a case the
// outcome is nothing at all once the import has returned.
bool passedOverByImport(const Case &c)
{
    return c.path == Path::Import && QString::fromLatin1(c.file).endsWith(QLatin1String(".crv"));
}

const Case *findCase(const QString &name)
{
    for (const Case &c : kCases) {
        if (name == QLatin1String(c.name))
            return &c;
    }
    return nullptr;
}

bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// A clipboard document of this program (as another window writes it) holding `data`.
bool writeFragment(const QString &path, const CrvSaveData &data)
{
    CrvFragment::Fragment fragment;
    fragment.instance = QUuid::createUuid();
    fragment.generation = 1;
    fragment.data = data;
    const QByteArray document = CrvFragment::encode(fragment);
    return !document.isEmpty() && writeBytes(path, document);
}

QString uuidText()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// A GIF of a few hundred bytes that a reader composes into 17 frames of `side` x `side`
// (8000: 4.4 GB of frames).
QByteArray hugeGif(int side = 8000)
{
    return tinyFramesOnLargeScreen(QSize(side, side), 17);
}

// ---- making the inputs (a process of its own) ----

bool makeInput(const Case &c, const QString &dir)
{
    const QString name = QLatin1String(c.name);
    const QString file = dir + '/' + QLatin1String(c.file);
    if (name == "3-gif-import")
        return writeBytes(file, hugeGif());
    if (name == "3-webp-import") {
        const QString gif = dir + QStringLiteral("/huge.gif");
        // gif2webp takes long over large screens: 5000 x 5000 (1.7 GB of frames).
        return writeBytes(gif, hugeGif(5000)) && gif2webpAnimation(gif) == file;
    }
    if (name == "3-project-3-gifs" || name == "3-fragment-3-gifs") {
        const QByteArray gif = hugeGif();
        if (name == "3-project-3-gifs") {
            QJsonArray gifs;
            QHash<int, QByteArray> rows;
            for (int i = 1; i <= 3; ++i) {
                gifs.append(QJsonObject{{"gif_id", i}, {"x", i * 300.0}, {"y", 0.0}, {"uuid", uuidText()}});
                rows.insert(i, gif);
            }
            return writeProjectFile(file, QJsonObject{{"version", 13}, {"items", QJsonArray()}, {"gifs", gifs}}, {},
                                    rows);
        }
        CrvSaveData data;
        for (int i = 0; i < 3; ++i) {
            CrvSaveData::GifRec rec;
            rec.id = i;
            rec.bytes = gif;
            rec.meta = QJsonObject{{"gif_id", i}, {"x", i * 300.0}, {"y", 0.0}};
            data.gifs.append(rec);
        }
        return writeFragment(file, data);
    }
    if (name == "7-project-50k-shared") {
        QJsonArray entries;
        for (int i = 0; i < 50000; ++i)
            entries.append(imageEntry(1, QPointF((i % 250) * 70, (i / 250) * 70), QSize(256, 256)));
        return writeProjectFile(file, QJsonObject{{"version", 13}, {"items", entries}},
                                {{1, encodeImage(patternImage(QSize(256, 256), 7), "png")}});
    }
    if (name == "1-svg-naming-pipe-drop") {
        return writeBytes(file, "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
                                "width=\"20\" height=\"20\"><image xlink:href=\"pipe.png\" width=\"20\" height=\"20\"/>"
                                "</svg>");
    }
    if (name.startsWith("1-"))
        return true; // the run makes the pipe
    if (name == "2-zero-link-drop")
        return QFile::link(QStringLiteral("/dev/zero"), file);
    if (name == "4-bee-zlib-bombs")
        return writeBeeBoard(file, zlibBombBoard(qsizetype(2) * 1024 * 1024 * 1024));
    if (name == "4-bee-100k-notes-esc" || name == "5-bee-50MB-note") {
        BeeFixtureBoard board;
        const bool many = name.startsWith("4-");
        const int count = many ? 100000 : 1;
        for (int i = 1; i <= count; ++i) {
            BeeFixtureRow note;
            note.id = i;
            note.type = QStringLiteral("text");
            note.archived = false;
            note.x = (i % 300) * 60;
            note.y = (i / 300) * 40;
            const QString text = many ? QStringLiteral("note %1").arg(i)
                                      : QStringLiteral("a line of a long note, 50 bytes of it in all ....\n")
                                            .repeated(int(50 * kMB / 50));
            note.data = QJsonObject{{"text", text}};
            board.rows.append(note);
        }
        return writeBeeBoard(file, board);
    }
    if (name == "5-paste-50MB-text")
        return writeBytes(file, QByteArray("plain words pasted from elsewhere, fifty bytes.\n\n").repeated(int(50 * kMB / 50)));
    if (name == "5-fragment-200MB-text") {
        CrvSaveData data;
        data.texts.append(QJsonObject{{"text", QString(QLatin1String("abcd ")).repeated(int(200 * kMB / 5))}});
        return writeFragment(file, data);
    }
    if (name == "6-fragment-200k-notes") {
        CrvSaveData data;
        for (int i = 0; i < 200000; ++i)
            data.texts.append(QJsonObject{{"text", "n"}, {"x", (i % 500) * 50.0}, {"y", (i / 500) * 30.0}});
        return writeFragment(file, data);
    }
    if (name == "6-fragment-8M-point-stroke") {
        QJsonArray points;
        for (int i = 0; i < 8000000; ++i)
            points.append(QJsonArray{i % 1000, (i / 1000) % 1000});
        CrvSaveData data;
        data.strokes.append(QJsonObject{{"points", points}});
        return writeFragment(file, data);
    }
    if (name == "6-fragment-rotation-1e20") {
        CrvSaveData data;
        data.texts.append(QJsonObject{{"text", "turned"}, {"rotation", 1e20}});
        return writeFragment(file, data);
    }
    if (name == "6-fragment-position-1e308") {
        CrvSaveData data;
        data.texts.append(QJsonObject{{"text", "far"}, {"x", 1e308}, {"y", -1e308}});
        return writeFragment(file, data);
    }
    if (name == "6-fragment-nested-200k") {
        // Another window's copy whose notes array is nested 200,000 deep (as CBOR arrays,
        // where the document holds its values).
        QByteArray document = CrvFragment::encode([] {
            CrvFragment::Fragment copy;
            copy.instance = QUuid::createUuid();
            copy.generation = 1;
            copy.data.texts.append(QJsonObject{{"text", "n"}});
            return copy;
        }());
        // One more pair in the root map, "deep", of the nested arrays: before the break of
        // a map of unstated length, else after the pairs of one of n < 23 pairs (0xa0 + n).
        const QByteArray deep = QByteArray("\x64" "deep") + QByteArray(200000, '\x81') + QByteArray(1, '\0');
        if (document.startsWith('\xbf') && document.endsWith('\xff')) {
            document.insert(document.size() - 1, deep);
        } else if (!document.isEmpty() && (quint8(document.at(0)) & 0xe0) == 0xa0
                   && (quint8(document.at(0)) & 0x1f) < 22) {
            document[0] = char(quint8(document.at(0)) + 1);
            document += deep;
        } else {
            return false;
        }
        return writeBytes(file, document);
    }
    if (name == "6-html-10k-img") {
        QByteArray html = "<html><body>";
        for (int i = 0; i < 10000; ++i)
            html += "<img src=\"https://images.example/" + QByteArray::number(i) + ".png\" alt=\"\">";
        return writeBytes(file, html + "</body></html>");
    }
    if (name == "6-uri-list-100k-zero-pipes") {
        // /dev/zero and a pipe named like an image (the run makes it), in turns.
        QByteArray list;
        const QByteArray pipe = QUrl::fromLocalFile(dir + QStringLiteral("/pipe.png")).toEncoded();
        for (int i = 0; i < 100000; ++i)
            list += (i % 2 ? pipe : QByteArray("file:///dev/zero")) + "\r\n";
        return writeBytes(file, list);
    }
    if (name == "8-project-footerless-tga") {
        QJsonObject entry = imageEntry(1, QPointF(0, 0), QSize(300, 200));
        entry.insert("source_format", "tga");
        return writeProjectFile(file, QJsonObject{{"version", 13}, {"items", QJsonArray{entry}}},
                                {{1, footerlessTga(QSize(300, 200))}});
    }
    if (name == "10-png-20000-paste" || name == "10-web-png-20000-drop" || name == "10-png-20000-bytes-drop")
        return writeBytes(file, pngBomb(QSize(20000, 20000), 0));
    if (name == "10-web-png-40000-drop" || name == "10-png-40000-bytes-drop")
        return writeBytes(file, pngBomb(QSize(40000, 40000), 0));
    if (name == "10-apng-200-frames-import")
        return writeBytes(file, apngBomb(QSize(10000, 10000), 200));
    if (name == "10-tiff-3000-pages-import")
        return writeBytes(file, multiPageTiff(QSize(8000, 8000), 3000));
    if (name == "10-jpeg-damaged-import")
        return writeBytes(file, jpegWithRandomScan(QSize(20000, 20000), 1800));
    // The other web bodies are made while they are sent.
    return c.path == Path::Web;
}

// ---- feeding one input to the shown window (a process of its own) ----

// What the window showed in answer.
struct Answer
{
    QStringList messages; // message boxes (answered with their default button)
    QStringList toasts;
    QString hint;
};

// Answers every message box that shows, noting its text.
void answerMessageBoxes(Answer *answer)
{
    whenModal<QMessageBox>([answer](QMessageBox *box) {
        answer->messages.append(box->text());
        box->accept();
        answerMessageBoxes(answer);
    });
}

QList<MovableImageItem *> boardItems(ImageCanvas *canvas)
{
    QList<MovableImageItem *> found;
    for (QGraphicsItem *item : canvas->scene->items()) {
        if (auto *board = dynamic_cast<MovableImageItem *>(item))
            found.append(board);
    }
    return found;
}

void dropOnBoard(ImageCanvas *canvas, const QMimeData *mime, QPoint pos)
{
    const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction;
    QDragEnterEvent enter(pos, actions, mime, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(canvas->viewport(), &enter);
    QDragMoveEvent move(pos, actions, mime, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(canvas->viewport(), &move);
    QDropEvent drop(QPointF(pos), actions, mime, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(canvas->viewport(), &drop);
}

QString firstLine(QString text, int max = 70)
{
    text.replace('\n', QStringLiteral(" / "));
    return text.size() > max ? text.left(max - 3) + QStringLiteral("...") : text;
}

int runInput(const Case &c, const QString &dir)
{
    const QString file = dir + '/' + QLatin1String(c.file);
    std::unique_ptr<FifoWatch> pipe;
    if (*c.pipe) {
        // Every reader that opens it sees its end at once, so a reader never hangs the
        // benchmark; whether the window opened it at all is reported (a check of the kind
        // of file may open it without waiting and without reading).
        pipe = std::make_unique<FifoWatch>(dir + '/' + QLatin1String(c.pipe), true);
        if (!pipe->created()) {
            std::printf("RESULT\t%s\tfailed to make the pipe\n", c.name);
            return 1;
        }
    }
    // The clipboard's content comes from another program, as a user's does: xclip serves
    // it over X (each read of it by the window is a transfer). Without xclip it is offered
    // by this process, in memory before the empty board's peak is taken.
    QString offeredType = QString::fromLatin1(CrvFragment::kMimeType);
    if (file.endsWith(QLatin1String(".txt")))
        offeredType = QStringLiteral("text/plain");
    else if (file.endsWith(QLatin1String(".html")))
        offeredType = QStringLiteral("text/html");
    else if (file.endsWith(QLatin1String(".uri-list")))
        offeredType = QStringLiteral("text/uri-list");
    else if (file.endsWith(QLatin1String(".png")))
        offeredType = QStringLiteral("image/png");
    QMimeData *offered = nullptr;
    std::unique_ptr<QProcess> xclip;
    const QString xclipProgram = QStandardPaths::findExecutable(QStringLiteral("xclip"));
    if (c.path == Path::Paste && xclipProgram.isEmpty()) {
        QFile in(file);
        if (!in.open(QIODevice::ReadOnly))
            return 1;
        offered = new QMimeData;
        if (offeredType == QLatin1String("text/plain"))
            offered->setText(QString::fromUtf8(in.readAll()));
        else
            offered->setData(offeredType, in.readAll());
    }

    std::unique_ptr<LocalHttpServer> server;
    QString address;
    if (c.path == Path::Web || c.path == Path::WebBytes) {
        server = std::make_unique<LocalHttpServer>();
        LocalHttpServer::Reply reply;
        reply.contentType = "image/png";
        QFile made(file);
        if (made.open(QIODevice::ReadOnly)) {
            // A body made beforehand is sent as it is, its length stated.
            reply.body = made.readAll();
        } else {
            reply.body = pngHeaderOnly(QSize(64, 64));
            const bool endless = QLatin1String(c.file).startsWith(QLatin1String("endless"));
            reply.generatedLength = endless ? -1 : 2000 * kMB;
            reply.sendLength = !endless;
        }
        const QString path = '/' + QLatin1String(c.file);
        server->setReply(path, reply);
        address = server->url(path);
    }

    std::unique_ptr<MainWindow> window;
    ImageCanvas *canvas = nullptr;
    QWidget *view = nullptr;
    if (!openShownMainWindow(window, canvas, view)) {
        std::printf("RESULT\t%s\tthe window did not show\n", c.name);
        return 1;
    }
    QTest::qWait(300);
    if (offered)
        QGuiApplication::clipboard()->setMimeData(offered);
    if (c.path == Path::Paste && !offered) {
        xclip = std::make_unique<QProcess>();
        xclip->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        xclip->start(xclipProgram, {QStringLiteral("-quiet"), QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                    QStringLiteral("-t"), offeredType, QStringLiteral("-i"), file});
        const bool offeredByXclip = xclip->waitForStarted() && QTest::qWaitFor([&offeredType] {
            const QMimeData *mime = QGuiApplication::clipboard()->mimeData();
            return !QGuiApplication::clipboard()->ownsClipboard() && mime && mime->hasFormat(offeredType);
        }, 60000);
        if (!offeredByXclip) {
            std::printf("RESULT\t%s\txclip did not offer the input\n", c.name);
            return 1;
        }
    }
    QTest::qWait(100);
    const ProcessMemory empty = queryProcessMemory();

    Answer answer;
    answerMessageBoxes(&answer);
    QObject::connect(canvas, &ImageCanvas::undoToastRequested, canvas,
                     [&answer](const QString &text) { answer.toasts.append(text); });
    QElapsedTimer clock;
    qint64 progressShownAt = -1;
    bool escaped = false;
    const auto settled = [&] {
        if (canvas->hintLabel && canvas->hintLabel->isVisible())
            answer.hint = canvas->hintLabel->text();
        const bool busy = canvas->boardBusy() || canvas->importRunning
                          || (canvas->progressOverlay && canvas->progressOverlay->isVisible());
        const bool answered = !answer.messages.isEmpty() || !answer.toasts.isEmpty() || !answer.hint.isEmpty()
                              || !boardItems(canvas).isEmpty() || passedOverByImport(c);
        return !busy && answered;
    };

    // When the progress first shows is noted for every case (work of more than about a
    // second shows it); the user's Escape comes as a key event while the build runs (it
    // may run its own event loop, so a timer watches for the progress).
    QTimer escapeWatch;
    escapeWatch.setInterval(10);
    QObject::connect(&escapeWatch, &QTimer::timeout, &escapeWatch, [&] {
        if (escaped || !canvas->progressOverlay || !canvas->progressOverlay->isVisible())
            return;
        if (progressShownAt < 0) {
            progressShownAt = clock.elapsed();
        } else if (c.escapeAfterMoment && clock.elapsed() - progressShownAt >= 1000) {
            escaped = true;
            QTest::keyClick(window.get(), Qt::Key_Escape);
        }
    });
    escapeWatch.start();
    StallMeter meter(20);
    clock.start();
    switch (c.path) {
    case Path::Import:
        canvas->importDroppedUrls({QUrl::fromLocalFile(file)}, QPointF());
        break;
    case Path::Drop: {
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(file)});
        dropOnBoard(canvas, &mime, QPoint(400, 300));
        break;
    }
    case Path::Web:
    case Path::WebBytes: {
        QMimeData mime;
        mime.setUrls({QUrl(address)});
        QFile dragged(file);
        if (c.path == Path::WebBytes && dragged.open(QIODevice::ReadOnly))
            mime.setData(QStringLiteral("image/png"), dragged.readAll());
        dropOnBoard(canvas, &mime, QPoint(400, 300));
        break;
    }
    case Path::Paste:
        view->setFocus();
        QTest::keyClick(canvas, Qt::Key_V, Qt::ControlModifier);
        break;
    case Path::Open:
        window->openFilePath(file);
        break;
    }
    const bool done = QTest::qWaitFor(settled, kSettleTimeoutMs);
    const qint64 settleMs = clock.elapsed();
    QTest::qWait(kTailMs);
    settled();
    const qint64 stallMs = meter.longestStallMs();
    const ProcessMemory after = queryProcessMemory();

    const QList<MovableImageItem *> items = boardItems(canvas);
    QStringList outcome;
    if (!done)
        outcome << QStringLiteral("NOT SETTLED in %1 s").arg(kSettleTimeoutMs / 1000);
    for (const QString &m : answer.messages)
        outcome << QStringLiteral("message \"%1\"").arg(firstLine(m));
    for (const QString &t : answer.toasts)
        outcome << QStringLiteral("toast \"%1\"").arg(firstLine(t));
    if (!answer.hint.isEmpty())
        outcome << QStringLiteral("hint \"%1\"").arg(firstLine(answer.hint));
    int framed = 0, shown = 0, placeholders = 0;
    for (MovableImageItem *item : items) {
        if (auto *animation = dynamic_cast<AnimatedImageItem *>(item))
            framed += animation->frames.isEmpty() ? 0 : 1;
        else if (!dynamic_cast<MovableTextItem *>(item))
            (item->pixels.isNull() ? placeholders : shown) += 1;
    }
    if (passedOverByImport(c))
        outcome << QStringLiteral("passed over (not an import)");
    outcome << QStringLiteral("%1 items placed").arg(items.size());
    if (framed)
        outcome << QStringLiteral("%1 animations with frames").arg(framed);
    if (shown || placeholders)
        outcome << QStringLiteral("%1 images with pixels, %2 without").arg(shown).arg(placeholders);
    if (c.escapeAfterMoment)
        outcome << (escaped ? QStringLiteral("Escape pressed") : QStringLiteral("no progress to cancel"));
    if (progressShownAt >= 0)
        outcome << QStringLiteral("progress shown at %1 s").arg(progressShownAt / 1000.0, 0, 'f', 1);
    else if (settleMs > 1000)
        outcome << QStringLiteral("no progress shown");
    if (pipe)
        outcome << (pipe->finish() ? QStringLiteral("pipe opened") : QStringLiteral("pipe not opened"));
    if (xclip)
        outcome << QStringLiteral("offered by xclip");
    std::printf("RESULT\t%s\t%lld\t%lld\t%lld\t%lld\t%lld\t%d\t%s\n", c.name, static_cast<long long>(stallMs),
                static_cast<long long>(after.peakRssBytes - empty.peakRssBytes),
                static_cast<long long>(empty.peakRssBytes), static_cast<long long>(empty.rssBytes),
                static_cast<long long>(settleMs), done ? 1 : 0, qPrintable(outcome.join("; ")));
    std::fflush(stdout);
    dropPendingPollers();
    if (xclip) {
        xclip->kill();
        xclip->waitForFinished();
    }
    // The process ends here: tearing a board of many items down is not what is measured.
    std::_Exit(0);
}

// ---- the parent: one child per case ----

int runParent(QStringList names)
{
    if (names.isEmpty()) {
        for (const Case &c : kCases)
            names << QLatin1String(c.name);
    }
    const qint64 budget = DecodeBudget::defaultLimit();
    std::printf("decode budget %.0f MB; PASS: window answered within %.1f s and peak grew by at most budget + %lld MB\n",
                double(budget) / kMB, kAnswerLimitMs / 1000.0, kMemoryAllowance / kMB);
    std::printf("%-28s %9s %10s %10s %7s  %s\n", "case", "stall s", "VmHWM+ MB", "budget MB", "result", "outcome");
    std::fflush(stdout);
    int missed = 0;
    for (const QString &name : names) {
        const Case *c = findCase(name);
        if (!c) {
            std::printf("%-28s unknown case\n", qPrintable(name));
            continue;
        }
        QTemporaryDir dir;
        QProcess make;
        make.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        make.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--make"), name, dir.path()});
        if (!make.waitForFinished(600000) || make.exitCode() != 0) {
            std::printf("%-28s could not make the input\n", qPrintable(name));
            continue;
        }
        QProcess run;
        run.setProcessChannelMode(QProcess::SeparateChannels);
        run.setStandardErrorFile(dir.filePath(QStringLiteral("run.log")));
        run.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--run"), name, dir.path()});
        const bool finished = run.waitForFinished(kSettleTimeoutMs + 60000);
        if (!finished) {
            run.kill();
            run.waitForFinished();
        }
        const QString out = QString::fromUtf8(run.readAllStandardOutput());
        QStringList fields;
        for (const QString &line : out.split('\n')) {
            if (line.startsWith(QLatin1String("RESULT\t")))
                fields = line.split('\t');
        }
        if (fields.size() < 9) {
            ++missed;
            std::printf("%-28s %9s %10s %10.0f %7s  %s\n", qPrintable(name), "-", "-", double(budget) / kMB, "MISS",
                        finished ? qPrintable("the run ended without a result: " + fields.join(' ') + out.right(200))
                                 : "killed: no result within the time allowed");
            std::fflush(stdout);
            continue;
        }
        const qint64 stallMs = fields.at(2).toLongLong();
        const qint64 grownBytes = fields.at(3).toLongLong();
        const bool settled = fields.at(7) == QLatin1String("1");
        const bool pass = settled && stallMs <= kAnswerLimitMs && grownBytes <= budget + kMemoryAllowance;
        missed += pass ? 0 : 1;
        std::printf("%-28s %9.2f %10.0f %10.0f %7s  %s (empty board: VmHWM %.0f MB, VmRSS %.0f MB; settled in %.1f s)\n",
                    qPrintable(name), stallMs / 1000.0, double(grownBytes) / kMB, double(budget) / kMB,
                    pass ? "PASS" : "MISS", qPrintable(fields.at(8)), fields.at(4).toDouble() / kMB,
                    fields.at(5).toDouble() / kMB, fields.at(6).toDouble() / 1000.0);
        std::fflush(stdout);
    }
    std::printf("%d of %lld missed\n", missed, static_cast<long long>(names.size()));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QStandardPaths::setTestModeEnabled(true);
    // As the program starts: the GPU viewport's surface and the image readers' allocation
    // limit, which follows the decode budget.
    Startup::configureWidgetsRhiBackend();
    Startup::configureDefaultSurfaceFormat();
    Startup::configureImageLimits();
    QApplication app(argc, argv);
    const QStringList arguments = app.arguments().mid(1);
    if (arguments.size() == 3 && (arguments.at(0) == "--make" || arguments.at(0) == "--run")) {
        const Case *c = findCase(arguments.at(1));
        if (!c)
            return 2;
        if (arguments.at(0) == "--make")
            return makeInput(*c, arguments.at(2)) ? 0 : 1;
        return runInput(*c, arguments.at(2));
    }
    return runParent(arguments);
}
