// Find over a board of 10,000 notes of which 1,000 hold the searched word once.
//
// Measured: the first search (walk, match list, highlights on every matching note,
// selection and view fitted to the first), and one step to the next match (the median
// of 50 steps).
// Baseline, same run: laying out the text of the 1,000 matching notes once, each in a
// document of its own with the note's font.
// Targets: the search at most 1.5 x the baseline; a step at most 0.05 x, since only the
// notes whose current occurrence changes are laid out again.
//
// Runs on any platform plugin; without one set it uses "offscreen".

#include "app/Startup.h"
#include "canvas/FindBar.h"
#include "canvas/FindController.h"
#include "canvas/ImageCanvas.h"
#include "items/MovableTextItem.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTextDocument>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int kNotes = 10000;
constexpr int kMatching = 1000;
constexpr int kSteps = 50;

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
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

    ImageCanvas canvas;
    canvas.resize(1200, 800);
    canvas.show();

    std::vector<MovableTextItem *> matching;
    for (int i = 0; i < kNotes; ++i) {
        const bool match = i % (kNotes / kMatching) == 0;
        const QString text = QStringLiteral("Reference note %1 about lighting and colour%2")
                                 .arg(i)
                                 .arg(match ? QStringLiteral(", see the needle study") : QString());
        auto *note = new MovableTextItem(text);
        note->setPos((i % 100) * 400.0, (i / 100) * 120.0);
        canvas.addItem(note);
        if (match)
            matching.push_back(note);
    }
    QApplication::processEvents();

    // The baseline lays out each matching note's text afresh in a document of its own
    // (a note's own change notification keeps its cached layout, which would measure
    // nothing).
    QElapsedTimer timer;
    timer.start();
    double laidOutHeight = 0;
    for (MovableTextItem *note : matching) {
        QTextDocument document;
        document.setDefaultFont(note->itemFont());
        document.setPlainText(note->toPlainText());
        laidOutHeight += document.size().height();
    }
    const double baselineMs = timer.nsecsElapsed() / 1e6;
    if (laidOutHeight <= 0)
        return 1;
    QApplication::processEvents();

    canvas.activateFind();
    FindController *find = canvas.findController;
    find->findBar()->field()->setText(QStringLiteral("needle"));
    timer.restart();
    find->onFindRequested(QStringLiteral("needle"));
    const double searchMs = timer.nsecsElapsed() / 1e6;
    if (int(find->matchList().size()) != kMatching) {
        std::printf("error: %d matches, expected %d\n", int(find->matchList().size()), kMatching);
        return 1;
    }
    QApplication::processEvents();

    std::vector<double> steps;
    for (int i = 0; i < kSteps; ++i) {
        timer.restart();
        find->onNextRequested();
        steps.push_back(timer.nsecsElapsed() / 1e6);
        QApplication::processEvents();
    }
    const double stepMs = median(steps);

    std::printf("baseline (lay out %d notes): %.2f ms\n", kMatching, baselineMs);
    std::printf("first search: %.2f ms = %.3f x baseline (target <= 1.5)\n", searchMs, searchMs / baselineMs);
    std::printf("one step (median of %d): %.3f ms = %.4f x baseline (target <= 0.05)\n", kSteps, stepMs,
                stepMs / baselineMs);
    return 0;
}
