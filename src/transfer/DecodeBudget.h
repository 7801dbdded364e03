// The process-wide decode budget: how many bytes of decoded pixels one image may need.
// Import, paste, the stored-image codec and board import ask it before decoding, so an
// image too large for the machine is refused instead of exhausting memory.
// Safe to call from any thread.
#pragma once

#include <QSize>
#include <QtGlobal>

// max(total physical memory x 3 / 16, 1.5 GiB), computed once per process.
qint64 ramBudgetBytes();

// True when width x height x 4 x max(frames, 1) bytes fit the budget; an empty size fits.
bool fitsRamBudget(QSize size, int frames);
