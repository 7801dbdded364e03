// Typing at the end of a note as large as import lets a note be (1 MiB of text): 200
// characters, each a key press sent to the canvas while the note is in edit, followed by
// a synchronous repaint of the text overlay that shows it.
//
// Measured: for each character the time from the key press to the overlay painted, as
// median and worst.
// Baseline, same run: QTextCursor inserting the same characters at the end of a plain
// QTextDocument holding the same text, each followed by painting the document's visible
// part (the overlay's size, at the document's end) into an image.
// Target: median and worst within 2 x the baseline's.
//
// Runs on any platform plugin; without one set it uses "offscreen" (the overlay paints
// every note there, as it does a note in edit on screen).

#include "app/Startup.h"
#include "canvas/ImageCanvas.h"
#include "canvas/TextOverlayWidget.h"
#include "items/MovableTextItem.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QElapsedTimer>
#include <QGraphicsScene>
#include <QKeyEvent>
#include <QPainter>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int kTyped = 200;
constexpr double kTarget = 2.0;

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double worst(const std::vector<double> &v)
{
    return *std::max_element(v.begin(), v.end());
}

// Lines of prose (with a web address now and then, as notes hold them) up to just below
// the size import lays out whole.
QString largeNoteText()
{
    const QString line = QStringLiteral("Reference notes for the board, see www.example.com/page for the source %1\n");
    QString text;
    for (int i = 0; text.size() + line.size() + 8 < MovableTextItem::kMaxLaidOutTextBytes; ++i)
        text += line.arg(i, 6, 10, QLatin1Char('0'));
    text.chop(1);
    return text;
}

QChar typedChar(int i)
{
    return QLatin1Char(char('a' + i % 26));
}

} // namespace

int main(int argc, char **argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    Startup::configureDefaultSurfaceFormat();
    QApplication app(argc, argv);
    Startup::registerEmbeddedFonts();

    const QString text = largeNoteText();
    std::printf("note: %lld characters\n", qint64(text.size()));

    // ---- the board: a note in edit, its end in view ----
    ImageCanvas canvas;
    canvas.resize(1200, 800);
    canvas.show();
    canvas.activateWindow();
    QApplication::processEvents();
    auto *note = new MovableTextItem(QString());
    note->setPlainText(text);
    canvas.addItem(note);
    const QRectF box = note->sceneBoundingRect();
    canvas.setViewState(box.center().x(), box.bottom() - 300, 1.0);
    canvas.beginTextEdit(note, false, QPointF(0, 0));
    canvas.textOverlay->repaint();

    std::vector<double> board;
    QElapsedTimer timer;
    for (int i = 0; i < kTyped; ++i) {
        const QString s(typedChar(i));
        QKeyEvent press(QEvent::KeyPress, Qt::Key_A + i % 26, Qt::NoModifier, s);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_A + i % 26, Qt::NoModifier, s);
        timer.start();
        QApplication::sendEvent(&canvas, &press);
        canvas.textOverlay->repaint();
        board.push_back(double(timer.nsecsElapsed()) / 1e6);
        QApplication::sendEvent(&canvas, &release);
    }
    const bool typedAll = note->toPlainText().size() == text.size() + kTyped;
    canvas.commitTextEdit();

    // ---- baseline: a plain document and its visible part ----
    QTextDocument document;
    document.setPlainText(text);
    document.setDocumentMargin(0);
    QTextCursor cursor(&document);
    cursor.movePosition(QTextCursor::End);
    const QSize visible = canvas.textOverlay->size();
    QImage image(visible, QImage::Format_ARGB32_Premultiplied);
    // Laid out and painted once before timing, as the note is when typing starts.
    const auto paintVisible = [&] {
        const double bottom = document.documentLayout()->documentSize().height();
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::TextAntialiasing);
        painter.translate(0, visible.height() - bottom);
        document.drawContents(&painter, QRectF(0, bottom - visible.height(), visible.width(), visible.height()));
    };
    paintVisible();
    std::vector<double> plain;
    for (int i = 0; i < kTyped; ++i) {
        timer.start();
        cursor.insertText(QString(typedChar(i)));
        paintVisible();
        plain.push_back(double(timer.nsecsElapsed()) / 1e6);
    }

    const double boardMedian = median(board);
    const double boardWorst = worst(board);
    const double plainMedian = median(plain);
    const double plainWorst = worst(plain);
    std::printf("board, key to overlay painted: median %.3f ms, worst %.3f ms (key %d)\n", boardMedian, boardWorst,
                int(std::max_element(board.begin(), board.end()) - board.begin()));
    std::printf("baseline, QTextCursor + paint: median %.3f ms, worst %.3f ms (key %d)\n", plainMedian, plainWorst,
                int(std::max_element(plain.begin(), plain.end()) - plain.begin()));
    const double medianRatio = boardMedian / plainMedian;
    const double worstRatio = boardWorst / plainWorst;
    std::printf("ratio: median %.2f x, worst %.2f x (target within %.1f x)%s\n", medianRatio, worstRatio, kTarget,
                typedAll ? "" : "  [not every key reached the note]");
    return (typedAll && medianRatio <= kTarget && worstRatio <= kTarget) ? 0 : 1;
}
