// Image separation: labelling on the CPU (runs of opaque pixels joined into components)
// and on the GPU (a label map), the parts of either, merging overlapping parts, and the
// background-colour method.

#include "commands/ImageSeparation.h"

#include "render/RhiShim.h"
#include "transfer/DecodeBudget.h"

#include <QFile>
#include <QRect>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <unordered_map>

namespace {

QImage toRgba(const QImage &image)
{
    return image.format() == QImage::Format_RGBA8888 ? image : image.convertToFormat(QImage::Format_RGBA8888);
}

bool offsetBefore(const ImagePart &a, const ImagePart &b)
{
    if (a.offset.y() != b.offset.y())
        return a.offset.y() < b.offset.y();
    return a.offset.x() < b.offset.x();
}

// ---- CPU labelling ----

// One run of opaque pixels in a row: pixels x0 .. x1 - 1; `start` is the index of x0.
struct Run
{
    qint64 start = 0;
    qint32 x0 = 0;
    qint32 x1 = 0;
};

qint64 findRoot(std::vector<qint64> &parent, qint64 i)
{
    while (parent[std::size_t(i)] != i) {
        // Path halving: every other node on the way points to its grandparent.
        parent[std::size_t(i)] = parent[std::size_t(parent[std::size_t(i)])];
        i = parent[std::size_t(i)];
    }
    return i;
}

// The earlier run stays the root, so a component's root is its first run in row order
// and its label is its first pixel, whatever order the joins come in.
void unite(std::vector<qint64> &parent, qint64 a, qint64 b)
{
    a = findRoot(parent, a);
    b = findRoot(parent, b);
    if (a == b)
        return;
    if (a < b)
        parent[std::size_t(b)] = a;
    else
        parent[std::size_t(a)] = b;
}

// The runs of an image's pixels with alpha above the threshold, in row order and left
// to right, each with its component's label: the index of the component's first pixel
// in row order. Throws std::bad_alloc when the runs do not fit in memory.
struct LabelledRuns
{
    std::vector<Run> runs;
    std::vector<qint64> labels; // one per run
};

LabelledRuns labelRuns(const QImage &image, int alphaThreshold)
{
    const qint64 w = image.width();
    const qint64 h = image.height();
    LabelledRuns labelled;
    std::vector<Run> &runs = labelled.runs;
    std::vector<qint64> parent;
    qint64 previousBegin = 0;
    qint64 previousEnd = 0;
    for (qint64 y = 0; y < h; ++y) {
        const uchar *row = image.constScanLine(int(y));
        const qint64 begin = qint64(runs.size());
        qint64 x = 0;
        while (x < w) {
            while (x < w && row[x * 4 + 3] <= alphaThreshold)
                ++x;
            if (x >= w)
                break;
            const qint64 x0 = x;
            while (x < w && row[x * 4 + 3] > alphaThreshold)
                ++x;
            parent.push_back(qint64(runs.size()));
            runs.push_back({y * w + x0, qint32(x0), qint32(x)});
        }
        const qint64 end = qint64(runs.size());
        // Runs of the row above that share a column with a run of this row touch it
        // (4-connectivity: a diagonal contact is no contact, and x1 is one past a
        // run's last pixel).
        qint64 i = previousBegin;
        qint64 j = begin;
        while (i < previousEnd && j < end) {
            const Run &above = runs[std::size_t(i)];
            const Run &here = runs[std::size_t(j)];
            if (above.x0 < here.x1 && here.x0 < above.x1)
                unite(parent, i, j);
            if (above.x1 < here.x1)
                ++i;
            else
                ++j;
        }
        previousBegin = begin;
        previousEnd = end;
    }
    labelled.labels.resize(runs.size());
    for (qint64 r = 0; r < qint64(runs.size()); ++r)
        labelled.labels[std::size_t(r)] = runs[std::size_t(findRoot(parent, r))].start;
    return labelled;
}

// The parts of labelled pixels, one per label with at least `smallest` pixels.
// `forEachRun(visit)` calls visit(label, y, x0, x1) for the runs of pixels [x0, x1) of row
// y that share a label (-1 for none), rows in order and left to right. The parts' bytes
// are checked against the decode budget before any is allocated. Throws std::bad_alloc.
template <typename ForEachRun>
std::vector<ImagePart> partsOfRuns(const QImage &image, int smallest, SeparationReport *report,
                                   const ForEachRun &forEachRun)
{
    struct Component
    {
        qint64 count = 0;
        qint64 left = 0;
        qint64 top = 0;
        qint64 right = 0; // inclusive
        qint64 bottom = 0;
        int part = -1; // index among the kept parts
    };
    std::vector<Component> components;
    std::unordered_map<qint64, std::size_t> componentOf;
    // Neighbouring runs mostly share their label, so the table is asked once per change
    // of label, not once per run.
    qint64 lastLabel = -1;
    std::size_t lastComponent = 0;
    forEachRun([&](qint64 label, qint64 y, qint64 x0, qint64 x1) {
        if (label < 0)
            return;
        if (label != lastLabel) {
            const auto [it, added] = componentOf.try_emplace(label, components.size());
            if (added)
                components.push_back({});
            lastLabel = label;
            lastComponent = it->second;
        }
        Component &component = components[lastComponent];
        if (component.count == 0) {
            component.left = x0;
            component.top = y;
            component.right = x1 - 1;
            component.bottom = y;
        } else {
            component.left = std::min(component.left, x0);
            component.right = std::max(component.right, x1 - 1);
            component.bottom = y; // rows come in order
        }
        component.count += x1 - x0;
    });

    // Every kept part is held at once: their bytes together must fit the budget.
    qint64 bytes = 0;
    int kept = 0;
    for (Component &component : components) {
        if (component.count < smallest) {
            if (report)
                ++report->droppedSpecks;
            continue;
        }
        component.part = kept++;
        bytes += (component.right - component.left + 1) * (component.bottom - component.top + 1) * 4;
    }
    if (!fitsDecodeBudget(bytes)) {
        if (report)
            report->overBudget = true;
        return {};
    }
    std::vector<ImagePart> parts(static_cast<std::size_t>(kept));
    for (const Component &component : components) {
        if (component.part < 0)
            continue;
        ImagePart &part = parts[std::size_t(component.part)];
        part.image = QImage(int(component.right - component.left + 1), int(component.bottom - component.top + 1),
                            QImage::Format_RGBA8888);
        if (part.image.isNull())
            return {};
        part.image.fill(Qt::transparent);
        part.offset = QPoint(int(component.left), int(component.top));
    }

    lastLabel = -1;
    forEachRun([&](qint64 label, qint64 y, qint64 x0, qint64 x1) {
        if (label < 0)
            return;
        if (label != lastLabel) {
            lastLabel = label;
            lastComponent = componentOf.at(label);
        }
        const Component &component = components[lastComponent];
        if (component.part < 0)
            return;
        QImage &target = parts[std::size_t(component.part)].image;
        uchar *to = target.scanLine(int(y - component.top)) + (x0 - component.left) * 4;
        std::memcpy(to, image.constScanLine(int(y)) + x0 * 4, std::size_t((x1 - x0) * 4));
    });

    std::sort(parts.begin(), parts.end(), offsetBefore);
    return parts;
}

// ---- GPU labelling ----

constexpr quint32 kNoLabel = 0xFFFFFFFFu;
constexpr qint64 kWorkGroupSize = 256;
// Merge passes the GPU may run before the CPU takes over. After the first frame every
// merge pass is followed by a flattening pass, so a component's trees stay shallow and a
// few dozen passes settle even long spirals; the bound only ends a labelling that will
// not settle.
constexpr int kMaxMergePasses = 1024;

// The shader's parameter block (std140: eight 32-bit words).
struct SeparateParams
{
    quint32 width = 0;
    quint32 height = 0;
    quint32 alphaThreshold = 0;
    quint32 pass = 0;      // 0 initialise, 1 merge, 2 flatten
    quint32 flagIndex = 0; // merge passes: the slot of the change flags they report into
    quint32 rowInvocations = 0; // invocations per row of the dispatch grid
    quint32 reserved0 = 0;
    quint32 reserved1 = 0;
};
static_assert(sizeof(SeparateParams) == 32, "std140 block of eight words");

QString &shaderResourcePath()
{
    static QString path = QStringLiteral(":/shaders/src/shaders/separate.comp.qsb");
    return path;
}

QShader loadSeparationShader()
{
    QFile file(shaderResourcePath());
    if (!file.open(QIODevice::ReadOnly))
        return QShader();
    return QShader::fromSerialized(file.readAll());
}

// The labels make sense as a partition of the opaque pixels: transparent pixels are
// unlabelled, every label is an opaque pixel at or before the pixel that carries it and
// labels itself, and 4-neighbouring opaque pixels share their label. A GPU result that
// fails this (a buffer the driver could not hold, a pass that never ran) is not used.
bool labelsHoldTogether(const QImage &image, const std::vector<quint32> &labels, int threshold)
{
    const qint64 w = image.width();
    const qint64 h = image.height();
    const auto opaqueAt = [&](const uchar *row, qint64 x) { return row[x * 4 + 3] > threshold; };
    for (qint64 y = 0; y < h; ++y) {
        const uchar *row = image.constScanLine(int(y));
        const uchar *below = y + 1 < h ? image.constScanLine(int(y + 1)) : nullptr;
        for (qint64 x = 0; x < w; ++x) {
            const qint64 i = y * w + x;
            const quint32 label = labels[std::size_t(i)];
            if (!opaqueAt(row, x)) {
                if (label != kNoLabel)
                    return false;
                continue;
            }
            if (label == kNoLabel || qint64(label) > i || labels[label] != label)
                return false;
            if (x + 1 < w && opaqueAt(row, x + 1) && labels[std::size_t(i + 1)] != label)
                return false;
            if (below && opaqueAt(below, x) && labels[std::size_t(i + w)] != label)
                return false;
        }
    }
    return true;
}

template <typename T>
std::unique_ptr<T> owned(T *resource)
{
    return std::unique_ptr<T>(resource);
}

} // namespace

QString &separationShaderPathForTests()
{
    return shaderResourcePath();
}

std::vector<qint64> labelByAlphaCpu(const QImage &source, int alphaThreshold)
{
    const QImage image = toRgba(source);
    const qint64 w = image.width();
    const qint64 h = image.height();
    if (image.isNull() || w <= 0 || h <= 0)
        return {};
    try {
        const LabelledRuns labelled = labelRuns(image, alphaThreshold);
        std::vector<qint64> labels(std::size_t(w * h), -1);
        for (std::size_t r = 0; r < labelled.runs.size(); ++r) {
            const Run &run = labelled.runs[r];
            std::fill_n(labels.begin() + run.start, run.x1 - run.x0, labelled.labels[r]);
        }
        return labels;
    } catch (const std::bad_alloc &) {
        qWarning("ImageSeparation: no memory to label an image of %lld x %lld pixels", w, h);
        return {};
    }
}

bool gpuLabellingPreferred(QRhi *rhi)
{
    if (!rhi || !rhi->isFeatureSupported(QRhi::Compute) || !rhi->isFeatureSupported(QRhi::ReadBackNonUniformBuffer))
        return false;
    // Software rasterisers run compute shaders on the CPU, slower than the labelling here.
    const QRhiDriverInfo info = rhi->driverInfo();
    if (info.deviceType == QRhiDriverInfo::CpuDevice)
        return false;
    const QByteArray name = info.deviceName.toLower();
    return !(name.contains("llvmpipe") || name.contains("softpipe") || name.contains("swiftshader")
             || name.contains("lavapipe") || name.contains("swrast"));
}

std::vector<qint64> labelByAlphaGpu(QRhi *rhi, const QImage &source, int alphaThreshold, SeparationReport *report)
{
    if (!rhi || !rhi->isFeatureSupported(QRhi::Compute) || !rhi->isFeatureSupported(QRhi::ReadBackNonUniformBuffer))
        return {};
    const QImage image = toRgba(source);
    const qint64 w = image.width();
    const qint64 h = image.height();
    const qint64 n = w * h;
    // Labels are 32-bit words on the GPU (0xFFFFFFFF is "no label"), and QRhi sizes
    // buffers in int bytes.
    if (image.isNull() || n <= 0 || n * 4 > std::numeric_limits<int>::max())
        return {};

    // One invocation per pixel, in work groups of 256 along x; more groups than one
    // dimension holds go into further rows of groups.
    const qint64 groups = (n + kWorkGroupSize - 1) / kWorkGroupSize;
    qint64 maxGroups = rhi->resourceLimit(QRhi::MaxThreadGroupsPerDimension);
    if (maxGroups <= 0)
        maxGroups = 65535;
    const qint64 groupsX = std::min(groups, maxGroups);
    const qint64 groupsY = (groups + groupsX - 1) / groupsX;
    if (groupsY > maxGroups)
        return {};

    // Merge passes per frame: enough for the longer side's binary logarithm.
    const qint64 longer = std::max(w, h);
    int k = 0;
    while (longer >= 2 && (qint64(1) << k) < longer)
        ++k;
    const int passesPerFrame = std::clamp(k, 4, 32);

    const QShader shader = loadSeparationShader();
    if (!shader.isValid())
        return {};

    // Each compute pass of a frame reads its own slot of the parameter buffer (through a
    // dynamic offset): slot 0 initialises, then up to a merge and a flatten slot per pass.
    const int slotStride = rhi->ubufAligned(int(sizeof(SeparateParams)));
    const int slotCount = 1 + 2 * passesPerFrame;
    auto pixelBuffer = owned(rhi->newBuffer(QRhiBuffer::Immutable, QRhiBuffer::StorageBuffer, int(n * 4)));
    auto labelBuffer = owned(rhi->newBuffer(QRhiBuffer::Static, QRhiBuffer::StorageBuffer, int(n * 4)));
    auto flagBuffer = owned(rhi->newBuffer(QRhiBuffer::Static, QRhiBuffer::StorageBuffer, passesPerFrame * 4));
    auto paramBuffer = owned(rhi->newBuffer(QRhiBuffer::Dynamic, QRhiBuffer::UniformBuffer, slotStride * slotCount));
    if (!pixelBuffer->create() || !labelBuffer->create() || !flagBuffer->create() || !paramBuffer->create())
        return {};
    auto bindings = owned(rhi->newShaderResourceBindings());
    const auto stage = QRhiShaderResourceBinding::ComputeStage;
    bindings->setBindings({
        QRhiShaderResourceBinding::bufferLoad(0, stage, pixelBuffer.get()),
        QRhiShaderResourceBinding::bufferLoadStore(1, stage, labelBuffer.get()),
        QRhiShaderResourceBinding::uniformBufferWithDynamicOffset(2, stage, paramBuffer.get(),
                                                                  int(sizeof(SeparateParams))),
        QRhiShaderResourceBinding::bufferLoadStore(3, stage, flagBuffer.get()),
    });
    if (!bindings->create())
        return {};
    auto pipeline = owned(rhi->newComputePipeline());
    pipeline->setShaderStage(QRhiShaderStage(QRhiShaderStage::Compute, shader));
    pipeline->setShaderResourceBindings(bindings.get());
    if (!pipeline->create())
        return {};

    // The pixels as one packed array of 32-bit words (alpha in bits 24 to 31).
    QByteArray packed;
    const void *pixels = image.constBits();
    if (qint64(image.bytesPerLine()) != w * 4) {
        packed.resize(qsizetype(n * 4));
        for (qint64 y = 0; y < h; ++y)
            std::memcpy(packed.data() + y * w * 4, image.constScanLine(int(y)), std::size_t(w * 4));
        pixels = packed.constData();
    }

    SeparateParams params;
    params.width = quint32(w);
    params.height = quint32(h);
    params.alphaThreshold = quint32(std::clamp(alphaThreshold, 0, 255));
    params.rowInvocations = quint32(groupsX * kWorkGroupSize);
    const std::vector<quint32> clearedFlags(std::size_t(passesPerFrame), 0u);

    // Frames of merge passes until one pass changes nothing (its flag stays 0): then every
    // pixel reached its true root and every two neighbours share it, and the flatten pass
    // after it leaves each pixel labelled with its root.
    int mergePasses = 0;
    bool settled = false;
    bool firstFrame = true;
    while (!settled && mergePasses < kMaxMergePasses) {
        QRhiCommandBuffer *cb = nullptr;
        if (rhi->beginOffscreenFrame(&cb) != QRhi::FrameOpSuccess)
            return {};
        QRhiResourceUpdateBatch *batch = rhi->nextResourceUpdateBatch();
        if (firstFrame)
            batch->uploadStaticBuffer(pixelBuffer.get(), pixels);
        batch->uploadStaticBuffer(flagBuffer.get(), clearedFlags.data());
        std::vector<int> passSlots;
        const auto addPass = [&](int slot, quint32 pass, quint32 flagIndex) {
            params.pass = pass;
            params.flagIndex = flagIndex;
            batch->updateDynamicBuffer(paramBuffer.get(), slot * slotStride, int(sizeof(SeparateParams)), &params);
            passSlots.push_back(slot);
        };
        if (firstFrame) {
            // The first frame runs the plain schedule: initialise, every merge pass, one
            // flatten. Most images settle within it.
            addPass(0, 0, 0);
            for (int p = 0; p < passesPerFrame; ++p)
                addPass(1 + p, 1, quint32(p));
            addPass(1 + passesPerFrame, 2, 0);
        } else {
            // Later frames flatten after every merge pass: a component whose trees grew
            // deeper than a merge pass follows (a long spiral) then settles too.
            for (int p = 0; p < passesPerFrame; ++p) {
                addPass(1 + 2 * p, 1, quint32(p));
                addPass(2 + 2 * p, 2, 0);
            }
        }
        bool batchGiven = false;
        for (int slot : passSlots) {
            cb->beginComputePass(batchGiven ? nullptr : batch);
            batchGiven = true;
            cb->setComputePipeline(pipeline.get());
            const QRhiCommandBuffer::DynamicOffset offset(2, quint32(slot * slotStride));
            cb->setShaderResources(bindings.get(), 1, &offset);
            cb->dispatch(int(groupsX), int(groupsY), 1);
            cb->endComputePass();
        }
        QRhiBufferReadbackResult flagsRead;
        QRhiResourceUpdateBatch *readBatch = rhi->nextResourceUpdateBatch();
        readBatch->readBackBuffer(flagBuffer.get(), 0, passesPerFrame * 4, &flagsRead);
        cb->resourceUpdate(readBatch);
        // An offscreen frame has finished on the GPU when it ends.
        if (rhi->endOffscreenFrame() != QRhi::FrameOpSuccess || flagsRead.data.size() != passesPerFrame * 4)
            return {};
        firstFrame = false;
        const auto *flags = reinterpret_cast<const quint32 *>(flagsRead.data.constData());
        for (int p = 0; p < passesPerFrame && !settled; ++p) {
            ++mergePasses;
            settled = flags[p] == 0;
        }
    }
    if (!settled) {
        qWarning("ImageSeparation: GPU labelling did not settle in %d merge passes", mergePasses);
        return {};
    }

    QRhiCommandBuffer *cb = nullptr;
    if (rhi->beginOffscreenFrame(&cb) != QRhi::FrameOpSuccess)
        return {};
    QRhiBufferReadbackResult labelsRead;
    QRhiResourceUpdateBatch *readBatch = rhi->nextResourceUpdateBatch();
    readBatch->readBackBuffer(labelBuffer.get(), 0, int(n * 4), &labelsRead);
    cb->resourceUpdate(readBatch);
    if (rhi->endOffscreenFrame() != QRhi::FrameOpSuccess || labelsRead.data.size() != n * 4)
        return {};

    try {
        std::vector<quint32> words(static_cast<std::size_t>(n));
        std::memcpy(words.data(), labelsRead.data.constData(), std::size_t(n * 4));
        labelsRead.data = QByteArray();
        if (!labelsHoldTogether(image, words, alphaThreshold)) {
            qWarning("ImageSeparation: the GPU labels do not hold together; labelling on the CPU");
            return {};
        }
        std::vector<qint64> labels(static_cast<std::size_t>(n));
        for (qint64 i = 0; i < n; ++i) {
            const quint32 word = words[std::size_t(i)];
            labels[std::size_t(i)] = word == kNoLabel ? -1 : qint64(word);
        }
        if (report) {
            report->ranOnGpu = true;
            report->gpuMergePasses = mergePasses;
        }
        return labels;
    } catch (const std::bad_alloc &) {
        return {};
    }
}

std::vector<ImagePart> extractParts(const QImage &source, const std::vector<qint64> &labels, qint64 width,
                                    qint64 height, int smallest, SeparationReport *report)
{
    const QImage image = toRgba(source);
    if (image.isNull() || width != image.width() || height != image.height()
        || qint64(labels.size()) < width * height)
        return {};
    // The runs of equal labels of each row.
    const auto forEachRun = [&](auto &&visit) {
        for (qint64 y = 0; y < height; ++y) {
            const qint64 *row = labels.data() + y * width;
            qint64 x = 0;
            while (x < width) {
                const qint64 label = row[x];
                qint64 end = x + 1;
                while (end < width && row[end] == label)
                    ++end;
                visit(label, y, x, end);
                x = end;
            }
        }
    };
    try {
        return partsOfRuns(image, smallest, report, forEachRun);
    } catch (const std::bad_alloc &) {
        qWarning("ImageSeparation: no memory for the parts of a %lld x %lld image", width, height);
        return {};
    }
}

std::vector<ImagePart> separateByAlphaCpu(const QImage &source, int alphaThreshold, int smallest,
                                          SeparationReport *report)
{
    const QImage image = toRgba(source);
    const qint64 w = image.width();
    const qint64 h = image.height();
    if (image.isNull() || w <= 0 || h <= 0)
        return {};
    // The parts come straight from the labelled runs: the same parts extractParts finds
    // in labelByAlphaCpu's map, without a map of eight bytes per pixel.
    try {
        const LabelledRuns labelled = labelRuns(image, alphaThreshold);
        const auto forEachRun = [&](auto &&visit) {
            for (std::size_t r = 0; r < labelled.runs.size(); ++r) {
                const Run &run = labelled.runs[r];
                visit(labelled.labels[r], (run.start - run.x0) / w, qint64(run.x0), qint64(run.x1));
            }
        };
        return partsOfRuns(image, smallest, report, forEachRun);
    } catch (const std::bad_alloc &) {
        qWarning("ImageSeparation: no memory to separate an image of %lld x %lld pixels", w, h);
        return {};
    }
}

std::vector<ImagePart> separateByAlphaGpu(QRhi *rhi, const QImage &source, int alphaThreshold, int smallest,
                                          SeparationReport *report)
{
    const QImage image = toRgba(source);
    const std::vector<qint64> labels = labelByAlphaGpu(rhi, image, alphaThreshold, report);
    if (labels.empty())
        return separateByAlphaCpu(image, alphaThreshold, smallest, report);
    return extractParts(image, labels, image.width(), image.height(), smallest, report);
}

std::vector<ImagePart> mergeOverlappingParts(const QImage &source, const std::vector<ImagePart> &parts,
                                             SeparationReport *report)
{
    std::vector<QRect> rects;
    rects.reserve(parts.size());
    for (const ImagePart &part : parts)
        rects.emplace_back(part.offset, part.image.size());

    // Whole passes until one merges nothing. A pass sweeps the rectangles from the left:
    // each one is checked against the kept rectangles that reach its left edge, and
    // joins the first it shares a pixel with. Rectangles that grew may now overlap
    // others: the next pass finds them. Any order of merging ends in the same rectangles.
    bool merged = true;
    while (merged) {
        merged = false;
        std::sort(rects.begin(), rects.end(), [](const QRect &a, const QRect &b) { return a.left() < b.left(); });
        std::vector<QRect> kept;
        kept.reserve(rects.size());
        std::vector<std::size_t> reaching;
        for (const QRect &rect : rects) {
            reaching.erase(std::remove_if(reaching.begin(), reaching.end(),
                                          [&](std::size_t k) { return kept[k].right() < rect.left(); }),
                           reaching.end());
            bool joined = false;
            for (std::size_t k : reaching) {
                if (kept[k].intersects(rect)) {
                    kept[k] = kept[k].united(rect);
                    joined = true;
                    merged = true;
                    break;
                }
            }
            if (!joined) {
                reaching.push_back(kept.size());
                kept.push_back(rect);
            }
        }
        rects.swap(kept);
    }

    qint64 bytes = 0;
    for (const QRect &rect : rects)
        bytes += qint64(rect.width()) * rect.height() * 4;
    if (!fitsDecodeBudget(bytes)) {
        if (report)
            report->overBudget = true;
        return {};
    }
    const QImage image = toRgba(source);
    std::vector<ImagePart> result;
    result.reserve(rects.size());
    for (const QRect &rect : rects) {
        ImagePart part{image.copy(rect), rect.topLeft()};
        if (part.image.isNull())
            return {};
        result.push_back(std::move(part));
    }
    std::sort(result.begin(), result.end(), offsetBefore);
    return result;
}

std::vector<ImagePart> separateByBackground(const QImage &source, int tolerance, int smallest,
                                            SeparationReport *report)
{
    const QImage image = toRgba(source);
    const qint64 w = image.width();
    const qint64 h = image.height();
    if (image.isNull() || w <= 0 || h <= 0)
        return {};
    const auto pixelAt = [&](qint64 x, qint64 y) { return image.constScanLine(int(y)) + x * 4; };
    const auto within = [tolerance](const uchar *p, int r, int g, int b) {
        return std::abs(p[0] - r) <= tolerance && std::abs(p[1] - g) <= tolerance && std::abs(p[2] - b) <= tolerance;
    };

    // The border's colours, each counted into the first entry within the tolerance.
    struct ColourCount
    {
        int red = 0;
        int green = 0;
        int blue = 0;
        qint64 count = 0;
    };
    std::vector<ColourCount> colours;
    const auto countBorderPixel = [&](qint64 x, qint64 y) {
        const uchar *p = pixelAt(x, y);
        if (p[3] == 0)
            return;
        for (ColourCount &entry : colours) {
            if (within(p, entry.red, entry.green, entry.blue)) {
                ++entry.count;
                return;
            }
        }
        colours.push_back({p[0], p[1], p[2], 1});
    };
    // The border in the order seeds are taken too: top and bottom rows, then the left and
    // right columns between them.
    const auto forEachBorderPixel = [&](auto &&visit) {
        for (qint64 x = 0; x < w; ++x) {
            visit(x, 0);
            visit(x, h - 1);
        }
        for (qint64 y = 1; y < h - 1; ++y) {
            visit(0, y);
            visit(w - 1, y);
        }
    };
    forEachBorderPixel(countBorderPixel);
    qint64 borderOpaque = 0;
    for (const ColourCount &entry : colours)
        borderOpaque += entry.count;
    std::sort(colours.begin(), colours.end(),
              [](const ColourCount &a, const ColourCount &b) { return a.count > b.count; });
    // A background is the colour of most of the border. A photo's border passes through
    // many colours, and flooding any one of them only cuts holes into the picture.
    const auto flatBorder = [borderOpaque](const ColourCount &entry) { return 2 * entry.count >= borderOpaque; };
    colours.erase(std::find_if_not(colours.begin(), colours.end(), flatBorder), colours.end());
    if (colours.size() > 5)
        colours.resize(5);

    std::vector<ImagePart> best;
    try {
        std::vector<uchar> background;
        std::vector<qint64> queue;
        for (const ColourCount &candidate : colours) {
            background.assign(std::size_t(w * h), 0);
            queue.clear();
            const auto take = [&](qint64 x, qint64 y) {
                const qint64 i = y * w + x;
                if (background[std::size_t(i)])
                    return;
                const uchar *p = pixelAt(x, y);
                if (p[3] == 0 || !within(p, candidate.red, candidate.green, candidate.blue))
                    return;
                background[std::size_t(i)] = 1;
                queue.push_back(i);
            };
            forEachBorderPixel(take);
            // Breadth first from the seeds through opaque pixels near the candidate.
            for (std::size_t head = 0; head < queue.size(); ++head) {
                const qint64 i = queue[head];
                const qint64 x = i % w;
                const qint64 y = i / w;
                if (x > 0)
                    take(x - 1, y);
                if (x + 1 < w)
                    take(x + 1, y);
                if (y > 0)
                    take(x, y - 1);
                if (y + 1 < h)
                    take(x, y + 1);
            }
            QImage cleared = image.copy();
            if (cleared.isNull())
                return {};
            for (qint64 y = 0; y < h; ++y) {
                uchar *row = cleared.scanLine(int(y));
                const uchar *mask = background.data() + y * w;
                for (qint64 x = 0; x < w; ++x) {
                    if (mask[x])
                        row[x * 4 + 3] = 0;
                }
            }
            SeparationReport candidateReport;
            std::vector<ImagePart> parts = separateByAlphaCpu(cleared, 0, smallest, &candidateReport);
            if (candidateReport.overBudget) {
                if (report)
                    report->overBudget = true;
                return {};
            }
            // A background taken away leaves whole parts. Where it leaves more specks than
            // parts, the colour ran through the picture itself and would shred it.
            if (candidateReport.droppedSpecks > qint64(parts.size()))
                continue;
            // Among equal counts the more frequent border colour, tried first, wins.
            if (parts.size() >= 2 && parts.size() > best.size())
                best = std::move(parts);
        }
    } catch (const std::bad_alloc &) {
        qWarning("ImageSeparation: no memory to look for the background of a %lld x %lld image", w, h);
        return {};
    }
    return best;
}
