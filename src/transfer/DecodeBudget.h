// The decode memory budget: how many bytes of decoded pixels one image may need. Import,
// paste, the stored-image codec and board import ask before they decode, so that an
// image too large for the machine is refused instead of exhausting memory. Image readers
// also take it as their allocation limit.
#pragma once

#include <QSize>
#include <QtGlobal>

// Budget floor: 1.5 GiB, so that small machines still take ordinary large photos.
constexpr qint64 kMinRamBudgetBytes = 1610612736;

// The budget in bytes: max(physical memory x 3 / 16, 1.5 GiB), computed on the first call
// (thread-safe) and fixed for the life of the process. Any thread.
qint64 ramBudgetBytes();

// Whether an image of `size` with `frames` frames (0 counts as 1) fits ramBudgetBytes at
// 4 bytes per pixel. An empty size always fits. Any thread.
bool fitsRamBudget(QSize size, int frames);

// The budget for a machine with `totalPhysicalBytes` of memory (0 or less: unknown).
qint64 ramBudgetForTotal(qint64 totalPhysicalBytes);

// The test of fitsRamBudget against a given budget; the product is checked for overflow,
// and an overflowing product never fits.
bool fitsBudget(QSize size, int frames, qint64 budgetBytes);
