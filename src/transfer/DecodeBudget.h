// The decode memory budget: how many bytes of decoded pixels the program may hold for
// what it decodes. Import, paste, the stored-image codec and board import ask before they
// decode, so that an image too large for the machine is refused instead of exhausting
// memory. Image readers also take it as their allocation limit.
//
// A project load or an import decodes many images at once; a DecodeBudget ledger bounds
// the sum of what such an operation decodes and keeps, not only each image alone.
#pragma once

#include <QMutex>
#include <QSize>
#include <QString>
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

// Whether a decoder may hold `bytes` at once (its result plus what it decodes through:
// planes, floats): at most DecodeBudget::defaultLimit(), which is ramBudgetBytes() unless
// a test or benchmark replaced it. The program's own decoders ask from the header alone,
// before they allocate anything. Any thread.
bool fitsDecodeBudget(qint64 bytes);

// How long the refusal hint of an image that does not fit stays on the canvas (ms).
constexpr int kTooLargeHintMs = 5000;
// "The image is too large - please reduce the size and try again", translated.
QString tooLargeImageHint();

// The pixel bytes one project load or one import may keep at once. The operation gives
// each image its share before decoding it, in board order: a share that does not fit
// beside the shares already given is refused, and that image is not decoded (it stays a
// placeholder of its size, or is not imported). Decoding then runs in parallel, each
// image bounded by its share. Lives as long as the operation. Thread-safe.
class DecodeBudget
{
public:
    // A ledger of `limitBytes` (defaultLimit() when not given).
    explicit DecodeBudget(qint64 limitBytes = defaultLimit());
    DecodeBudget(const DecodeBudget &) = delete;
    DecodeBudget &operator=(const DecodeBudget &) = delete;

    qint64 limit() const { return limitBytes; }
    // Takes `bytes` when they fit beside what is already taken and returns true; takes
    // nothing and returns false otherwise. A count of 0 or less always fits.
    bool take(qint64 bytes);
    // Returns bytes taken earlier (an image that kept less than its share, or was dropped).
    void giveBack(qint64 bytes);
    qint64 taken() const;
    // How many takes were refused.
    int refusals() const;

    // The limit new ledgers get: ramBudgetBytes(), unless replaced.
    static qint64 defaultLimit();
    // Replaces the limit of new ledgers for the rest of the process (tests and benchmarks
    // measure with a small one); 0 or less goes back to ramBudgetBytes(). Any thread.
    static void setDefaultLimit(qint64 bytes);

private:
    const qint64 limitBytes;
    mutable QMutex mutex;
    qint64 takenBytes = 0;
    int refusedCount = 0;
};
