// Bringing a complete mip chain up to date after a part of its full-size level changed,
// without building the chain again: each smaller level is recomputed only where it
// covers a changed pixel. The result equals buildMipChain of the new full-size level.
#pragma once

#include "items/MipChain.h"

#include <QList>
#include <QRect>

// `chain` is a complete chain of an earlier version of `full` (same size, every level
// there); `changed` covers the pixels of `full` that differ (rectangles may overlap). Level 0 becomes `full`; the levels
// below are recomputed where they cover `changed` (in place, their storage reused), and
// the small levels after the first odd halving are built again from their parent. False,
// with `chain` left unusable, when the chain does not fit `full` or a level above
// `kMaxRebuiltSide` would have to be built whole; the caller then builds a new chain.
// Pure: safe on any thread, for a chain no other thread reads.
bool updateMipChainRegion(MipChain &chain, const QImage &full, const QList<QRect> &changed);

// Longest side of a level that may be built whole from its parent by the update.
constexpr int kMaxRebuiltSide = 2048;
