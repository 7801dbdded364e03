// Shared pieces of the benchmarks that show a board or run their phases in child
// processes: the GL set-up before the application, a GUI-thread stall meter, showing a canvas until its first frame, the check
// that every image in view shows pixels, and the "key=value" lines a phase prints.
#pragma once

#include "canvas/ImageCanvas.h"
#include "items/MovableImageItem.h"
#include "render/RhiViewport.h"

#include <QCoreApplication>
#include <QString>
#include <QElapsedTimer>
#include <QGraphicsScene>
#include <QHash>
#include <QProcess>
#include <QSurfaceFormat>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cstdio>

// Largest gap between ticks of a 1 ms timer on the GUI thread, from start() on.
class StallMeter : public QObject
{
public:
    void start()
    {
        clock.start();
        last = 0;
        worst = 0;
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(1);
        connect(&timer, &QTimer::timeout, this, [this] { tick(); });
        timer.start();
    }
    void tick()
    {
        const double now = double(clock.nsecsElapsed()) / 1e6;
        worst = std::max(worst, now - last);
        last = now;
    }
    double stop()
    {
        tick();
        timer.stop();
        return worst;
    }

private:
    QTimer timer;
    QElapsedTimer clock;
    double last = 0;
    double worst = 0;
};

// Shows the canvas at `size` in a window of its own and waits for its first (empty) frame.
inline bool showCanvas(ImageCanvas &canvas, QSize size)
{
    canvas.resize(size);
    canvas.show();
    QElapsedTimer wait;
    wait.start();
    while (!(canvas.windowHandle() && canvas.windowHandle()->isExposed()) && wait.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (!canvas.rhiViewport)
        return false;
    bool drawn = false;
    QObject::connect(canvas.rhiViewport, &RhiViewport::frameRendered, &canvas, [&drawn] { drawn = true; });
    canvas.rhiViewport->update();
    while (!drawn && wait.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QObject::disconnect(canvas.rhiViewport, &RhiViewport::frameRendered, &canvas, nullptr);
    return drawn && canvas.rhiViewport->rhi();
}

// Every board item in view shows pixels (resident or the small levels of a cold image).
inline bool viewShowsAllPixels(ImageCanvas &canvas)
{
    const QRectF visible = canvas.mapToScene(canvas.viewport()->rect()).boundingRect();
    for (QGraphicsItem *item : canvas.scene->items(visible)) {
        auto *image = dynamic_cast<MovableImageItem *>(item);
        if (image && !image->cold && image->pixels.isNull())
            return false;
    }
    return true;
}

// Waits for a started phase child and reads the "key=value" lines it printed; says on
// stderr when the phase failed.
inline QHash<QString, double> finishedPhaseValues(QProcess &child, const QString &phase)
{
    child.waitForFinished(-1);
    QHash<QString, double> values;
    const QList<QByteArray> lines = child.readAllStandardOutput().split('\n');
    for (const QByteArray &line : lines) {
        const int eq = line.indexOf('=');
        if (eq > 0)
            values.insert(QString::fromLatin1(line.left(eq)), line.mid(eq + 1).toDouble());
    }
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        std::fprintf(stderr, "phase %s failed\n", qPrintable(phase));
    return values;
}

// The platform for a phase child that wants a GL viewport: the one asked for, else xcb
// under an X display, else offscreen (no GL). The parent process itself (not a phase
// child) runs offscreen. Also sets the default surface format (GL 4.3 compatibility, no
// vsync). Call before the QApplication is made.
inline QString prepareGlPhasePlatform(bool phaseChild)
{
    QString platform = qEnvironmentVariable("QT_QPA_PLATFORM");
    if (platform.isEmpty())
        platform = qEnvironmentVariableIsEmpty("DISPLAY") ? QStringLiteral("offscreen") : QStringLiteral("xcb");
    if (!phaseChild)
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QSurfaceFormat format;
    format.setVersion(4, 3);
    format.setProfile(QSurfaceFormat::CompatibilityProfile);
    format.setSwapInterval(0);
    QSurfaceFormat::setDefaultFormat(format);
    return platform;
}

// "met" or "missed", for the target lines.
inline const char *verdict(bool met)
{
    return met ? "met" : "missed";
}
