// A QRhi on the Null backend with the objects the atlas and texture code bind (plain
// sampler, quad uniform buffer), for logic tests without a display. Null readbacks
// are constant: tests check bookkeeping, never pixels.
#pragma once

class QRhi;
class QRhiBuffer;
class QRhiResourceUpdateBatch;
class QRhiSampler;

class NullRhi
{
public:
    NullRhi();
    ~NullRhi();
    NullRhi(const NullRhi &) = delete;
    NullRhi &operator=(const NullRhi &) = delete;

    QRhiResourceUpdateBatch *batch();
    // Runs the batch in an offscreen frame.
    void submit(QRhiResourceUpdateBatch *batch);

    QRhi *rhi = nullptr;
    QRhiSampler *sampler = nullptr;
    QRhiBuffer *uniformBuffer = nullptr;
};
