// Image separation's labelling on one 6000 x 4000 RGBA image of many parts (filled
// rectangles and ellipses of every size and alpha, touching, apart and as specks) against
// one convertToFormat of the same pixels (RGBA8888 to premultiplied ARGB32) in the same
// run:
// - the CPU labelling as the separation runs it (separateByAlphaCpu: the runs of opaque
//   pixels joined into components, and the parts cut from them). Target: at most 6x.
// - the CPU label map of eight bytes per pixel (labelByAlphaCpu), printed beside.
// - the compute shader's label map (labelByAlphaGpu, on an OpenGL QRhi of its own),
//   checked against the CPU's. Target: at most 6x on a GPU; on a software rasteriser
//   (llvmpipe), where the canvas labels on the CPU anyway, printed without a target.
// Best of five runs for the CPU, of two for the GPU.
//
// Needs a display for OpenGL (run under xvfb-run -a); use a Release build. Without a
// QRhi that computes, only the CPU figures are printed. Prints "met" or "missed".

#include "app/Startup.h"
#include "commands/ImageSeparation.h"
#include "render/RhiShim.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QOffscreenSurface>
#include <QPainter>
#include <QRandomGenerator>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr QSize kImage(6000, 4000);
constexpr int kShapes = 30000;
constexpr int kCpuRuns = 5;
constexpr int kGpuRuns = 2;
constexpr double kLabellingTarget = 6.0;

QImage manyPartsImage()
{
    QImage image(kImage, QImage::Format_RGBA8888);
    image.fill(Qt::transparent);
    QRandomGenerator random(17);
    QPainter painter(&image);
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < kShapes; ++i) {
        const QRect rect(random.bounded(kImage.width()), random.bounded(kImage.height()), 1 + random.bounded(30),
                         1 + random.bounded(30));
        const QColor colour(random.bounded(256), random.bounded(256), random.bounded(256), 1 + random.bounded(255));
        if (i % 2) {
            painter.setBrush(colour);
            painter.drawEllipse(rect);
        } else {
            painter.fillRect(rect, colour);
        }
    }
    return image;
}

void keepBest(qint64 &slot, qint64 value)
{
    slot = slot < 0 ? value : std::min(slot, value);
}

const char *verdict(double ratio)
{
    return ratio <= kLabellingTarget ? "met" : "missed";
}

} // namespace

int main(int argc, char **argv)
{
    Startup::configureDefaultSurfaceFormat();
    QApplication app(argc, argv);

    const QImage image = manyPartsImage();
    const double total = double(kImage.width()) * kImage.height();

    qint64 convertBest = -1;
    qint64 separateBest = -1;
    qint64 mapBest = -1;
    std::vector<qint64> cpuLabels;
    std::size_t partCount = 0;
    for (int run = 0; run < kCpuRuns; ++run) {
        QElapsedTimer timer;
        timer.start();
        const QImage converted = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        keepBest(convertBest, timer.nsecsElapsed());
        if (converted.isNull()) {
            std::fprintf(stderr, "the conversion failed\n");
            return 1;
        }

        timer.restart();
        const std::vector<ImagePart> parts = separateByAlphaCpu(image, 0, 4);
        keepBest(separateBest, timer.nsecsElapsed());
        partCount = parts.size();

        cpuLabels.clear();
        timer.restart();
        cpuLabels = labelByAlphaCpu(image, 0);
        keepBest(mapBest, timer.nsecsElapsed());
        if (cpuLabels.size() != std::size_t(total)) {
            std::fprintf(stderr, "the CPU labelling failed\n");
            return 1;
        }
        if (run == 0) {
            const std::vector<ImagePart> mapParts = extractParts(image, cpuLabels, kImage.width(), kImage.height(), 4);
            const bool same = mapParts.size() == parts.size()
                && std::equal(parts.begin(), parts.end(), mapParts.begin(), [](const ImagePart &a, const ImagePart &b) {
                                  return a.offset == b.offset && a.image == b.image;
                              });
            if (!same) {
                std::fprintf(stderr, "the parts of the label map differ from the separation's\n");
                return 1;
            }
        }
    }

    const double ms = 1e-6;
    const double separateRatio = double(separateBest) / double(convertBest);
    std::printf("%dx%d RGBA, %d shapes, %zu parts of 4 pixels or more\n", kImage.width(), kImage.height(), kShapes,
                partCount);
    std::printf("convertToFormat:           %8.1f ms (best of %d)\n", convertBest * ms, kCpuRuns);
    std::printf("CPU labelling and parts:   %8.1f ms  (%.2fx, target <= %.0fx: %s)\n", separateBest * ms,
                separateRatio, kLabellingTarget, verdict(separateRatio));
    std::printf("CPU label map (8 B/pixel): %8.1f ms  (%.2fx)\n", mapBest * ms, double(mapBest) / double(convertBest));

    QRhiGles2InitParams params;
    params.format = QSurfaceFormat::defaultFormat();
    std::unique_ptr<QOffscreenSurface> surface(QRhiGles2InitParams::newFallbackSurface(params.format));
    params.fallbackSurface = surface.get();
    std::unique_ptr<QRhi> rhi(QRhi::create(QRhi::OpenGLES2, &params));
    if (!rhi || !rhi->isFeatureSupported(QRhi::Compute)) {
        std::printf("GPU label map:             no QRhi with compute here\n");
        return 0;
    }
    const bool hardware = gpuLabellingPreferred(rhi.get());
    qint64 gpuBest = -1;
    SeparationReport report;
    for (int run = 0; run < kGpuRuns; ++run) {
        report = SeparationReport();
        QElapsedTimer timer;
        timer.start();
        const std::vector<qint64> gpuLabels = labelByAlphaGpu(rhi.get(), image, 0, &report);
        keepBest(gpuBest, timer.nsecsElapsed());
        if (!report.ranOnGpu || gpuLabels != cpuLabels) {
            std::fprintf(stderr, "the GPU labels differ from the CPU's\n");
            return 1;
        }
    }
    const double gpuRatio = double(gpuBest) / double(convertBest);
    std::printf("GPU label map:             %8.1f ms  (%.2fx, %d merge passes, %s, best of %d)", gpuBest * ms, gpuRatio,
                report.gpuMergePasses, rhi->driverInfo().deviceName.constData(), kGpuRuns);
    if (hardware)
        std::printf(" target <= %.0fx: %s\n", kLabellingTarget, verdict(gpuRatio));
    else
        std::printf(" no target on a software rasteriser\n");
    return 0;
}
