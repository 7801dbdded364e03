#include "commands/AnimationCommands.h"

#include "canvas/ImageCanvas.h"
#include "commands/CommandText.h"
#include "items/AnimatedImageItem.h"
#include "items/MovableImageItem.h"
#include "project/ProgressOverlay.h"
#include "project/UserInputBlocker.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QFileInfo>
#include <QGraphicsScene>
#include <QKeyEvent>
#include <QObject>

#include <cmath>

namespace {

// How long an extraction runs before the progress overlay shows (ms): shorter ones never
// flash it.
constexpr qint64 kOverlayDelayMs = 100;
// How long a finished extraction waits for the GPU viewport to show the stills (ms).
constexpr int kReadyFrameTimeoutMs = 10000;
// Scene units between the animation's bottom edge and the row of stills, and between two
// neighbouring stills.
constexpr double kRowOffset = 20.0;
constexpr int kStillGap = 10;

// Swallows the user's input application-wide while the stills are built, so that no click
// or key can change the board under the extraction; an Escape press (swallowed as well)
// asks for the whole batch to be cancelled. Paint, timer and every other event pass.
class ExtractionInputGuard : public QObject
{
public:
    ExtractionInputGuard()
    {
        if (QCoreApplication *app = QCoreApplication::instance())
            app->installEventFilter(this);
    }
    ~ExtractionInputGuard() override
    {
        if (QCoreApplication *app = QCoreApplication::instance())
            app->removeEventFilter(this);
    }

    bool cancelled = false;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::Wheel:
        case QEvent::ShortcutOverride:
        case QEvent::ContextMenu:
        case QEvent::InputMethod:
        case QEvent::TabletMove:
        case QEvent::TabletPress:
        case QEvent::TabletRelease:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
            return true;
        case QEvent::KeyRelease:
            // The board hears of a key let go meanwhile once the extraction is over.
            UserInputBlocker::noteDroppedKeyEvent(event);
            return true;
        case QEvent::KeyPress:
            UserInputBlocker::noteDroppedKeyEvent(event);
            if (static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape)
                cancelled = true;
            return true;
        default:
            return QObject::eventFilter(watched, event);
        }
    }
};

// Half away from zero, at least 1.
int roundedSide(double length)
{
    return qMax(1, int(std::round(length)));
}

} // namespace

ExtractGifFramesCommand::ExtractGifFramesCommand(ImageCanvas *canvasIn, AnimatedImageItem *item,
                                                 QUndoCommand *parent)
    : MemoryAwareUndoCommand(parent)
    , canvas(canvasIn)
{
    // QUndoCommand lists a child with its parent on construction: only the first child of
    // a batch clears the selection when the batch is redone, so that every still of the
    // batch ends up selected.
    clearsSelection = !parent || parent->childCount() == 1;
    if (item) {
        frames = item->frames;
        pos = item->pos();
        scale = item->scale();
        rotation = item->rotation();
        QSize size = item->fullSize;
        if (size.isEmpty() && !frames.isEmpty())
            size = frames.first().size();
        width = size.width();
        height = size.height();
        current = item->currentFrame;
        sourcePath = item->sourcePath;
    }
    setText(countedText("Extract %1 GIF frames", std::size_t(frames.size())));
}

ExtractGifFramesCommand::~ExtractGifFramesCommand()
{
    if (!owns)
        return;
    for (MovableImageItem *item : created)
        delete item;
}

void ExtractGifFramesCommand::releaseMemory()
{
    frames.clear();
}

qint64 ExtractGifFramesCommand::memoryBytes() const
{
    qint64 total = 0;
    for (const QImage &frame : frames)
        total += imageBytes(frame);
    return total;
}

QSize ExtractGifFramesCommand::stillSize() const
{
    return QSize(roundedSide(width * scale), roundedSide(height * scale));
}

MovableImageItem *ExtractGifFramesCommand::makeStill(int index) const
{
    const QSize size = stillSize();
    const int t = size.width();
    const int h = size.height();
    const int step = t + kStillGap;
    const double shownWidth = width * scale;
    const double shownHeight = height * scale;
    // The still of the frame that was shown sits centred under the animation.
    const double x0 = pos.x() + shownWidth / 2 - (current * step + t / 2.0);
    const double y = pos.y() + shownHeight + kRowOffset;

    const QImage &frame = frames.at(index);
    QImage image;
    if (frame.isNull()) {
        // A frame that did not decode still takes its place in the row, empty.
        image = QImage(t, h, QImage::Format_RGBA8888);
        image.fill(Qt::transparent);
    } else {
        image = frame.scaled(t, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    auto *still = new MovableImageItem(image);
    still->setPos(x0 + double(index) * step, y);
    still->setRotation(rotation);
    // Each still names the file it would be as a single frame: "clip_3.gif" beside
    // "clip.gif". An animation with no file behind it gives stills with none either.
    if (!sourcePath.isEmpty()) {
        const QFileInfo info(sourcePath);
        still->sourcePath = info.path() + QLatin1Char('/') + info.completeBaseName() + QLatin1Char('_')
                            + QString::number(index) + QLatin1Char('.') + info.suffix();
    }
    return still;
}

void ExtractGifFramesCommand::takeStillsOff()
{
    if (canvas) {
        for (MovableImageItem *item : created)
            canvas->removeItem(item);
    }
    owns = true;
}

bool ExtractGifFramesCommand::extractFrames(ImageCanvas *canvas,
                                            const std::vector<ExtractGifFramesCommand *> &commands,
                                            const std::function<qint64()> &clock)
{
    if (!canvas)
        return false;
    int total = 0;
    for (ExtractGifFramesCommand *command : commands) {
        total += command->frameCount();
        command->created.reserve(std::size_t(command->frameCount()));
    }

    canvas->scene->clearSelection();
    QElapsedTimer timer;
    timer.start();
    const auto elapsed = [&] { return clock ? clock() : timer.elapsed(); };
    const qint64 startMs = elapsed();
    ExtractionInputGuard guard;
    ProgressOverlay *overlay = canvas->progressOverlay;
    bool overlayShown = false;

    // New stills go above everything on the board, in frame order.
    double z = canvas->nextTopZValue();
    int made = 0;
    for (ExtractGifFramesCommand *command : commands) {
        for (int i = 0; i < command->frameCount() && !guard.cancelled; ++i) {
            MovableImageItem *still = command->makeStill(i);
            still->setZValue(z);
            z += 1.0;
            canvas->addItem(still);
            still->setSelected(true);
            command->created.push_back(still);
            ++made;

            if (overlayShown) {
                overlay->setValue(made);
            } else if (overlay && elapsed() - startMs >= kOverlayDelayMs) {
                overlay->start(commandText("Extracting frames... (Esc to cancel)"), total + 1);
                overlay->setValue(made);
                overlayShown = true;
            }
            // The overlay paints and an Escape press reaches the guard.
            QCoreApplication::processEvents();
        }
        if (guard.cancelled)
            break;
    }

    if (guard.cancelled) {
        for (ExtractGifFramesCommand *command : commands)
            command->takeStillsOff();
        canvas->updateViewport();
        if (overlayShown)
            overlay->finish();
        return false;
    }

    canvas->updateViewport();
    if (overlayShown) {
        overlay->setLabelText(commandText("Preparing canvas..."));
        overlay->setValue(total);
        canvas->waitForReadyFrame(kReadyFrameTimeoutMs);
        overlay->finish();
    } else {
        canvas->waitForReadyFrame(kReadyFrameTimeoutMs);
    }
    return true;
}

void ExtractGifFramesCommand::redoChange()
{
    if (pending) {
        // The stills were placed by extractFrames before the push.
        pending = false;
        return;
    }
    if (!canvas)
        return;
    if (clearsSelection)
        canvas->scene->clearSelection();
    for (MovableImageItem *item : created) {
        canvas->addItem(item);
        item->setSelected(true);
    }
    owns = false;
    canvas->updateViewport();
}

void ExtractGifFramesCommand::undoChange()
{
    takeStillsOff();
    if (canvas)
        canvas->updateViewport();
}
