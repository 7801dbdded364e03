// Dragging 20 edited photos out of the window.
//
// Measured: the time from the mouse move that leaves the board's viewport (an item drag
// begun by a press on one of the selected photos) until the system drag starts, with the
// staging files written; against encoding the same pixels as PNG on all cores
// (QtConcurrent over the global pool), measured in the same run. Target: at most 1.15x.
// Edited photos hold no current file bytes, so every one of them is encoded.
//
// Runs without a display (QT_QPA_PLATFORM=offscreen is set when none is given); the
// offscreen platform's drag returns as soon as it starts, which ends the measurement.
// The staging folders go to a temporary cache folder removed at the end.
// Usage: bench_dragout [--runs N]  (default 3; the median run is reported)

#include "BenchPhotos.h"

#include "canvas/ImageCanvas.h"
#include "items/MovableImageItem.h"
#include "transfer/CanvasDragExport.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QGraphicsScene>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr QSize kPhoto(2400, 1800);
constexpr int kCount = 20;
constexpr double kTarget = 1.15;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

int stagingCount()
{
    return int(QDir(CanvasDragExport::dragOutFolder()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

void sendMouse(QWidget *target, QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, QPointF(pos), QPointF(target->mapToGlobal(pos)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

// One drag out of the selected photos; the milliseconds from the leaving move until the
// drag started (-1 when no drag-out happened).
double dragOutOnce(ImageCanvas &canvas, MovableImageItem *pressed)
{
    QDir(CanvasDragExport::dragOutFolder()).removeRecursively();
    QWidget *vp = canvas.viewport();
    const QPoint at = canvas.mapFromScene(pressed->sceneBoundingRect().center());
    sendMouse(vp, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
    sendMouse(vp, QEvent::MouseMove, at + QPoint(10, 5), Qt::NoButton, Qt::LeftButton);
    if (!canvas.dragOutCandidate) {
        std::fprintf(stderr, "the press did not begin an item drag\n");
        sendMouse(vp, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
        return -1;
    }
    const QPoint outside(vp->width() + 40, at.y());
    const int before = stagingCount();
    QElapsedTimer timer;
    timer.start();
    sendMouse(vp, QEvent::MouseMove, outside, Qt::NoButton, Qt::LeftButton);
    // The drag starts from a zero-delay shot once the move is handled.
    while (stagingCount() == before && timer.elapsed() < 120000)
        QCoreApplication::processEvents();
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    sendMouse(vp, QEvent::MouseButtonRelease, outside, Qt::LeftButton, Qt::NoButton);
    return stagingCount() == before ? -1 : ms;
}

double encodeAllOnce(const std::vector<QImage> &images)
{
    QElapsedTimer timer;
    timer.start();
    const QList<QByteArray> encoded =
        QtConcurrent::blockingMapped<QList<QByteArray>>(images, [](const QImage &image) {
            QByteArray bytes;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            image.save(&buffer, "PNG");
            return bytes;
        });
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    if (encoded.size() != int(images.size()))
        std::fprintf(stderr, "baseline encoded %d of %d\n", int(encoded.size()), int(images.size()));
    return ms;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir cache;
    qputenv("XDG_CACHE_HOME", QFile::encodeName(cache.path()));
    QApplication app(argc, argv);
    int runs = 3;
    const QStringList args = app.arguments();
    const int at = int(args.indexOf(QStringLiteral("--runs")));
    if (at >= 0 && at + 1 < args.size())
        runs = std::max(1, args.at(at + 1).toInt());

    ImageCanvas canvas;
    canvas.resize(1200, 800);
    canvas.setTransform(QTransform::fromScale(0.02, 0.02));

    // Edited photos: cropped by a few pixels, so their file bytes no longer match.
    std::vector<QImage> edited;
    std::vector<MovableImageItem *> items;
    double x = 0;
    for (int i = 0; i < kCount; ++i) {
        const QByteArray jpeg = benchPhotoJpeg(kPhoto, i + 1);
        auto *item = new MovableImageItem(QImage::fromData(jpeg));
        item->setEncodedSource(jpeg, QStringLiteral("jpg"));
        item->setSourceImage(item->pixels.copy(4, 4, kPhoto.width() - 8, kPhoto.height() - 8));
        item->setPos(x, 0);
        x += kPhoto.width() + 100;
        canvas.addItem(item);
        item->setSelected(true);
        edited.push_back(item->pixels);
        items.push_back(item);
    }
    canvas.centerOn(items.front()->sceneBoundingRect().center());

    std::vector<double> drags;
    std::vector<double> encodes;
    for (int r = 0; r < runs; ++r) {
        drags.push_back(dragOutOnce(canvas, items.front()));
        encodes.push_back(encodeAllOnce(edited));
    }
    const double drag = median(drags);
    const double encode = median(encodes);
    const double ratio = encode > 0 && drag > 0 ? drag / encode : 0.0;
    const bool met = drag > 0 && ratio <= kTarget;
    std::printf("drag-out of %d edited photos %dx%d, median of %d runs, %d threads\n", kCount, kPhoto.width(),
                kPhoto.height(), runs, QThreadPool::globalInstance()->maxThreadCount());
    std::printf("leaving the viewport to drag start %8.1f ms   PNG encode on all cores %8.1f ms   ratio %5.2fx "
                "(target %.2fx) %s\n",
                drag, encode, ratio, kTarget, met ? "met" : "missed");
    canvas.clearCanvas();
    return met ? 0 : 1;
}
