// The long-lived GPU objects of the viewport: buffers, samplers, the white texture,
// binding sets and the six graphics pipelines, with the shader packs they use.

#include "render/RhiViewport.h"

#include "render/RhiResourceCheck.h"
#include "render/QuadUniforms.h"
#include "render/RhiShim.h"

#include <QFile>

namespace {

// Bytes of the other uniform blocks (std140): mat4 at 0, then vec4s at 64, 80, 96, 112.
constexpr int kGroupUniformBytes = 128;
// The matrix takes 64 bytes and the two vec4s, a pulse's colour and its params, 16 each: 64 + 2 x
// 16 = 96.
constexpr int kPulseUniformBytes = 96;
constexpr int kGradientUniformBytes = 96;

// A vertex is four floats, 16 bytes, so this holds 65536 / 16 = 4096 vertices.
constexpr int kInitialVertexBytes = 65536;
// The slot numbers of the overlays (1 to 4) and slot 0, which the background-removal quads use,
// index into these, so a new fixed slot must stay below this count.
constexpr int kQuadSlots = 10;   // fixed slots of the quad uniform buffer
constexpr int kGroupSlots = 8;
// A starting size: emitSpawnPulses enlarges the buffer when more pulses are alive at once.
constexpr int kPulseSlots = 16;
constexpr int kGridDotBytes = 576;        // 36 vertices x 16 bytes
// Room for 8192 / 8 = 1024 dots.
constexpr int kGridInstanceBytes = 8192;  // 8 bytes per dot offset

// How a pipeline's output meets the pixels already drawn. The type is local to this file, so
// makePipeline takes it as an int.
enum Blend { StraightAlpha, Premultiplied, Opaque };

const auto kVertexAndFragment = QRhiShaderResourceBinding::VertexStage | QRhiShaderResourceBinding::FragmentStage;

// Takes the pointer by reference so that the member itself becomes null. A second release is then
// harmless, and null can stand for "not available" in the checks elsewhere.
template <typename T>
void deleteAndClear(T *&object)
{
    delete object;
    object = nullptr;
}

} // namespace

// Reads a compiled shader pack from the application's resources. A missing pack gives an invalid
// QShader instead of stopping the program; makePipeline tests for that and makes no pipeline.
QShader RhiViewport::loadShader(const QString &name) const
{
    QFile file(QStringLiteral(":/shaders/src/shaders/") + name);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning("RhiViewport: shader pack %s is missing", qPrintable(name));
        return QShader();
    }
    return QShader::fromSerialized(file.readAll());
}

// Creates a buffer, or returns null when the GPU object cannot be made, so callers test the result
// before binding it. The caller owns the buffer. Type and usage are QRhi enum values passed as
// ints.
QRhiBuffer *RhiViewport::makeBuffer(int type, int usage, int size, const char *what)
{
    QRhiBuffer *buffer = rhiInstance->newBuffer(QRhiBuffer::Type(type), QRhiBuffer::UsageFlags(usage), size);
    if (!checkRhiCreate(buffer->create(), what))
        deleteAndClear(buffer);
    return buffer;
}

// Binds one texture for the quad shaders: the uniform block at 0 and the texture at 1. The sets
// share the layout of quadBindings, so the quad pipelines can draw with each of them. Returns null
// if an ingredient is missing or creation fails. The caller owns the set but the texture stays a
// separate object, to be deleted on its own.
QRhiShaderResourceBindings *RhiViewport::makeItemBindings(QRhiTexture *texture, QRhiSampler *sampler)
{
    if (!rhiInstance || !texture || !sampler || !quadUniformBuffer)
        return nullptr;
    QRhiShaderResourceBindings *bindings = rhiInstance->newShaderResourceBindings();
    // The range covers a single slot; the dynamic offset given at draw time picks which one, so
    // one set serves all the colour slots.
    bindings->setBindings({
        QRhiShaderResourceBinding::uniformBufferWithDynamicOffset(0, kVertexAndFragment, quadUniformBuffer,
                                                                  kQuadUniformBytes),
        QRhiShaderResourceBinding::sampledTexture(1, QRhiShaderResourceBinding::FragmentStage, texture, sampler),
    });
    if (!checkRhiCreate(bindings->create(), "item texture bindings"))
        deleteAndClear(bindings);
    return bindings;
}

// Builds one pipeline, or returns null. The bindings passed as `layout` fix the shape of the
// resources; a draw may use another set of the same shape. Since null bindings or an invalid
// shader end here, an earlier failure in initialize or loadShader carries through as a missing
// pipeline.
QRhiGraphicsPipeline *RhiViewport::makePipeline(const char *what, const QShader &vertex, const QShader &fragment,
                                                QRhiShaderResourceBindings *layout, int blend, bool instancedGrid)
{
    if (!layout || !vertex.isValid() || !fragment.isValid()) {
        // Sends the missing ingredient through the same check as a failed create(), under this
        // pipeline's name.
        checkRhiCreate(false, what);
        return nullptr;
    }
    QRhiGraphicsPipeline *pipeline = rhiInstance->newGraphicsPipeline();
    pipeline->setTopology(QRhiGraphicsPipeline::Triangles);
    // Triangles may wind either way: a grip cap, for instance, sweeps clockwise or anticlockwise,
    // and a mirroring transform reverses the order of the corners.
    pipeline->setCullMode(QRhiGraphicsPipeline::None);
    // Without a depth test the order of the draw commands alone decides what lies on top.
    pipeline->setDepthTest(false);
    pipeline->setDepthWrite(false);
    // Must equal the sample count of the render target, or the pipeline cannot be used in its
    // pass.
    pipeline->setSampleCount(effectiveSampleCount());

    QRhiGraphicsPipeline::TargetBlend target;
    if (blend == Opaque) {
        target.enable = false;
    } else {
        target.enable = true;
        // Premultiplied colours already contain their alpha, and multiplying again would darken
        // them. White at half alpha arrives as 0.5 there and is added as it is, while straight
        // white arrives as 1 and becomes 1 x 0.5.
        target.srcColor = blend == Premultiplied ? QRhiGraphicsPipeline::One : QRhiGraphicsPipeline::SrcAlpha;
        target.dstColor = QRhiGraphicsPipeline::OneMinusSrcAlpha;
        target.opColor = QRhiGraphicsPipeline::Add;
        // Alpha is weighted by One in both blended modes, to give true coverage: 0.5 over 0.5
        // yields 0.5 + 0.5 x 0.5 = 0.75. With SrcAlpha it would be 0.25 + 0.25 = 0.5.
        target.srcAlpha = QRhiGraphicsPipeline::One;
        target.dstAlpha = QRhiGraphicsPipeline::OneMinusSrcAlpha;
        target.opAlpha = QRhiGraphicsPipeline::Add;
    }
    pipeline->setTargetBlends({target});
    pipeline->setShaderStages({{QRhiShaderStage::Vertex, vertex}, {QRhiShaderStage::Fragment, fragment}});

    // Every vertex is four floats: x, y in widget pixels, then u, v (or the local
    // position of a pulse). The grid adds one dot offset per instance.
    QRhiVertexInputLayout inputs;
    if (instancedGrid) {
        // Binding 0 steps 16 bytes per vertex through the dot's shape, binding 1 steps 8 bytes per
        // instance through the offsets, so one stored dot is drawn at many places.
        inputs.setBindings({{4 * sizeof(float)}, {2 * sizeof(float), QRhiVertexInputBinding::PerInstance}});
        inputs.setAttributes({{0, 0, QRhiVertexInputAttribute::Float2, 0},
                              {0, 1, QRhiVertexInputAttribute::Float2, 2 * sizeof(float)},
                              {1, 2, QRhiVertexInputAttribute::Float2, 0}});
    } else {
        inputs.setBindings({{4 * sizeof(float)}});
        inputs.setAttributes({{0, 0, QRhiVertexInputAttribute::Float2, 0},
                              {0, 1, QRhiVertexInputAttribute::Float2, 2 * sizeof(float)}});
    }
    pipeline->setVertexInputLayout(inputs);
    pipeline->setShaderResourceBindings(layout);
    // The pipeline is tied to the format of this pass, so targetPass has to be set before
    // pipelines are made.
    pipeline->setRenderPassDescriptor(targetPass);
    if (!checkRhiCreate(pipeline->create(), what))
        deleteAndClear(pipeline);
    return pipeline;
}

// Makes the buffers, samplers, white texture and binding sets, once until releaseResources clears
// the flag. Pipelines are left to makePipelines, which needs the bindings made here.
void RhiViewport::initialize(QRhiCommandBuffer *cb)
{
    if (initialised || !rhiInstance)
        return;
    // Set before anything is created, so an object that fails stays null and is not retried on
    // each call.
    initialised = true;
    qCInfo(lcZoomPerf, "rhi backend %s, gpu %s", rhiInstance->backendName(),
           rhiInstance->driverInfo().deviceName.constData());

    QRhi *rhi = rhiInstance;
    // Dynamic offsets must be multiples of the device's alignment, so slots are spaced by the
    // rounded-up size, not the block's own.
    quadUniformStride = rhi->ubufAligned(kQuadUniformBytes);
    vertexBuffer = makeBuffer(QRhiBuffer::Dynamic, QRhiBuffer::VertexBuffer, kInitialVertexBytes, "vertex buffer");
    quadUniformBuffer = makeBuffer(QRhiBuffer::Dynamic, QRhiBuffer::UniformBuffer, kQuadSlots * quadUniformStride,
                                   "quad uniform buffer");

    // Clamping keeps linear filtering from mixing in the opposite edge of a texture. This sampler
    // ignores mip levels; mipSampler below also blends between them.
    plainSampler = rhi->newSampler(QRhiSampler::Linear, QRhiSampler::Linear, QRhiSampler::None,
                                   QRhiSampler::ClampToEdge, QRhiSampler::ClampToEdge, QRhiSampler::Repeat);
    if (!checkRhiCreate(plainSampler->create(), "plain sampler"))
        deleteAndClear(plainSampler);
    mipSampler = rhi->newSampler(QRhiSampler::Linear, QRhiSampler::Linear, QRhiSampler::Linear,
                                 QRhiSampler::ClampToEdge, QRhiSampler::ClampToEdge, QRhiSampler::Repeat);
    if (!checkRhiCreate(mipSampler->create(), "mip sampler"))
        deleteAndClear(mipSampler);

    // Solid shapes sample this 1 x 1 opaque white texel, so they take their slot's colour.
    whiteTexture = rhi->newTexture(QRhiTexture::RGBA8, QSize(1, 1), 1);
    if (checkRhiCreate(whiteTexture->create(), "white texture")) {
        QImage white(1, 1, QImage::Format_RGBA8888);
        white.fill(Qt::white);
        QRhiResourceUpdateBatch *batch = rhi->nextResourceUpdateBatch();
        batch->uploadTexture(whiteTexture, white);
        // The upload is recorded in the command buffer here, which has to happen outside a render
        // pass.
        cb->resourceUpdate(batch);
    } else {
        deleteAndClear(whiteTexture);
    }
    // Null if the white texture, the sampler or the uniform buffer failed, and then no quad or
    // grid pipeline is made either.
    quadBindings = makeItemBindings(whiteTexture, plainSampler);

    groupUniformStride = rhi->ubufAligned(kGroupUniformBytes);
    groupUniformBuffer = makeBuffer(QRhiBuffer::Dynamic, QRhiBuffer::UniformBuffer, kGroupSlots * groupUniformStride,
                                    "group uniform buffer");
    // Without the buffer the bindings stay null, which makes makePipeline refuse the group
    // pipeline. The pulse and gradient blocks below follow the same pattern.
    if (groupUniformBuffer) {
        groupBindings = rhi->newShaderResourceBindings();
        groupBindings->setBindings({QRhiShaderResourceBinding::uniformBufferWithDynamicOffset(
            0, kVertexAndFragment, groupUniformBuffer, groupUniformStride)});
        if (!checkRhiCreate(groupBindings->create(), "group bindings"))
            deleteAndClear(groupBindings);
    }

    pulseUniformStride = rhi->ubufAligned(kPulseUniformBytes);
    // With an alignment of 256, for example, the 96 bytes become a stride of 256 and the buffer 16
    // x 256 = 4096 bytes; a 17th pulse needs 4352 and makes emitSpawnPulses grow it.
    pulseUniformBuffer = makeBuffer(QRhiBuffer::Dynamic, QRhiBuffer::UniformBuffer, kPulseSlots * pulseUniformStride,
                                    "pulse uniform buffer");
    if (pulseUniformBuffer) {
        pulseBindings = rhi->newShaderResourceBindings();
        pulseBindings->setBindings({QRhiShaderResourceBinding::uniformBufferWithDynamicOffset(
            0, kVertexAndFragment, pulseUniformBuffer, pulseUniformStride)});
        if (!checkRhiCreate(pulseBindings->create(), "pulse bindings"))
            deleteAndClear(pulseBindings);
    }

    gradientUniformBuffer = makeBuffer(QRhiBuffer::Dynamic, QRhiBuffer::UniformBuffer,
                                       rhi->ubufAligned(kGradientUniformBytes), "gradient uniform buffer");
    if (gradientUniformBuffer) {
        gradientBindings = rhi->newShaderResourceBindings();
        // There is a single gradient block, so this binding needs no dynamic offset.
        gradientBindings->setBindings(
            {QRhiShaderResourceBinding::uniformBuffer(0, kVertexAndFragment, gradientUniformBuffer)});
        if (!checkRhiCreate(gradientBindings->create(), "gradient bindings"))
            deleteAndClear(gradientBindings);
    }

    // Must match kGridDotBytes: 36 vertices of 16 bytes are 576.
    gridDotCount = 36;
    gridDotBuffer = makeBuffer(QRhiBuffer::Dynamic, QRhiBuffer::VertexBuffer, kGridDotBytes, "grid dot buffer");
    gridInstanceBuffer =
        makeBuffer(QRhiBuffer::Dynamic, QRhiBuffer::VertexBuffer, kGridInstanceBytes, "grid instance buffer");
    // releaseResources deletes the pipelines but leaves this mask alone; clearing it here lets
    // them be built again on the new bindings.
    pipelinesTried = 0;
}

// Builds the pipelines named by the bits of `kinds`, each tried once per initialize. A kind that
// fails keeps a null pipeline and is skipped from then on, so a missing shader pack is not looked
// up again each frame.
void RhiViewport::makePipelines(quint8 kinds)
{
    kinds &= quint8(~pipelinesTried);
    if (!kinds || !rhiInstance)
        return;
    pipelinesTried |= kinds;
    const auto shader = [this](const char *name) { return loadShader(QString::fromLatin1(name)); };
    if (kinds & (QuadKind | QuadPremultipliedKind | QuadOpaqueKind | GridKind)) {
        // Shared by the three quad kinds and the grid, so it is loaded once for whichever of them
        // are asked for.
        const QShader atlasFrag = shader("atlas.frag.qsb");
        if (kinds & (QuadKind | QuadPremultipliedKind | QuadOpaqueKind)) {
            const QShader atlasVert = shader("atlas.vert.qsb");
            if (kinds & QuadKind)
                quadPipeline = makePipeline("quad pipeline", atlasVert, atlasFrag, quadBindings, StraightAlpha, false);
            if (kinds & QuadPremultipliedKind)
                quadPipelinePremultiplied = makePipeline("premultiplied quad pipeline", atlasVert, atlasFrag,
                                                         quadBindings, Premultiplied, false);
            if (kinds & QuadOpaqueKind)
                quadPipelineOpaque =
                    makePipeline("opaque quad pipeline", atlasVert, atlasFrag, quadBindings, Opaque, false);
        }
        if (kinds & GridKind)
            gridPipeline =
                makePipeline("grid pipeline", shader("grid.vert.qsb"), atlasFrag, quadBindings, StraightAlpha, true);
    }
    if (kinds & GroupKind)
        groupPipeline = makePipeline("group pipeline", shader("group.vert.qsb"), shader("group.frag.qsb"),
                                     groupBindings, StraightAlpha, false);
    if (kinds & PulseKind)
        pulsePipeline = makePipeline("pulse pipeline", shader("spawnpulse.vert.qsb"), shader("spawnpulse.frag.qsb"),
                                     pulseBindings, StraightAlpha, false);
    if (kinds & GradientKind)
        gradientPipeline = makePipeline("gradient pipeline", shader("gradient.vert.qsb"), shader("gradient.frag.qsb"),
                                        gradientBindings, Opaque, false);
}

// Makes the pipelines this frame needs, judged from its draw commands. It has to run after the
// commands, overlays included, are gathered and before they are drawn.
void RhiViewport::makeFramePipelines()
{
    constexpr quint8 kEveryKind =
        QuadKind | QuadPremultipliedKind | QuadOpaqueKind | GroupKind | PulseKind | GradientKind | GridKind;
    if (pipelinesTried == kEveryKind)
        return;
    // The gradient has no draw command to be found by, so the frame's flag reports it.
    quint8 kinds = frame.gradientDrawn ? quint8(GradientKind) : quint8(0);
    for (const DrawCommand &command : geometry.commands) {
        if (command.grid)
            kinds |= GridKind;
        else if (command.group)
            kinds |= GroupKind;
        else if (command.pulse)
            kinds |= PulseKind;
        else if (command.premultiplied)
            kinds |= QuadPremultipliedKind;
        else if (command.opaque)
            kinds |= QuadOpaqueKind;
        else
            kinds |= QuadKind;
    }
    // Kinds tried earlier are dropped inside the call, on its own copy. The mask here still tells
    // whether the frame has opaque quads, so the fallback below is considered even when their
    // pipeline failed in an earlier frame.
    makePipelines(kinds);
    // An opaque quad whose own pipeline could not be made is drawn blended.
    if ((kinds & QuadOpaqueKind) && !quadPipelineOpaque)
        makePipelines(QuadKind);
}

// Frees the GPU objects and nulls their pointers, leaving the viewport ready for another
// initialize, for instance on a new QRhi.
void RhiViewport::releaseResources()
{
    for (ItemTexture &entry : itemTextures)
        releaseItemTexture(entry);
    itemTextures.clear();
    releaseAllTiles();
    atlas.releaseResources();
    // The preview textures go with the rest; the next frame makes them again.
    releaseBgRemovePreviewTextures();
    // emitBgRemovePreview uploads textures when the canvas's generation differs from the one seen.
    // If the old number stayed, the emptied list would count as current and the tint would be
    // missing until the next change.
    bgRemoveGenerationSeen = -1;

    deleteAndClear(groupPipeline);
    deleteAndClear(groupUniformBuffer);
    deleteAndClear(groupBindings);
    deleteAndClear(pulsePipeline);
    deleteAndClear(pulseUniformBuffer);
    deleteAndClear(pulseBindings);
    deleteAndClear(gradientPipeline);
    deleteAndClear(gradientUniformBuffer);
    deleteAndClear(gradientBindings);
    deleteAndClear(gridPipeline);
    deleteAndClear(gridDotBuffer);
    deleteAndClear(gridInstanceBuffer);
    gridDotRadius = 0;
    deleteAndClear(quadPipelinePremultiplied);
    deleteAndClear(quadPipelineOpaque);
    deleteAndClear(quadPipeline);
    deleteAndClear(plainSampler);
    deleteAndClear(mipSampler);
    deleteAndClear(vertexBuffer);
    deleteAndClear(quadUniformBuffer);
    deleteAndClear(quadBindings);
    deleteAndClear(whiteTexture);
    // Reopens the guard in initialize, which then rebuilds everything and resets the pipeline
    // mask.
    initialised = false;
}
