/*
 * Builds a Null-backend QRhi with a linear, edge-clamped sampler and a uniform buffer, and runs
 * each update batch in an offscreen frame of its own.
 */
#include "NullRhi.h"

#include "render/RhiShim.h"

NullRhi::NullRhi()
{
    QRhiNullInitParams params;
    rhi = QRhi::create(QRhi::Null, &params);
    sampler = rhi->newSampler(QRhiSampler::Linear, QRhiSampler::Linear, QRhiSampler::None,
                              QRhiSampler::ClampToEdge, QRhiSampler::ClampToEdge);
    sampler->create();
    // Ten slots of 96 bytes, each rounded up: with an alignment of 256 that is 2560 bytes.
    uniformBuffer = rhi->newBuffer(QRhiBuffer::Dynamic, QRhiBuffer::UniformBuffer, 10 * rhi->ubufAligned(96));
    uniformBuffer->create();
}

NullRhi::~NullRhi()
{
    // Resources go before the QRhi that created them.
    delete uniformBuffer;
    delete sampler;
    delete rhi;
}

QRhiResourceUpdateBatch *NullRhi::batch()
{
    return rhi->nextResourceUpdateBatch();
}

void NullRhi::submit(QRhiResourceUpdateBatch *batch)
{
    QRhiCommandBuffer *cb = nullptr;
    rhi->beginOffscreenFrame(&cb);
    cb->resourceUpdate(batch);
    rhi->endOffscreenFrame();
}
