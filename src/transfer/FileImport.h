// Reading files for the board: which suffixes import takes, header probes that learn an
// image's size before any pixels are decoded, full decodes dispatched by suffix, and the
// reading of text files. Free functions without state; they touch no item or widget.
// The canvas's import verbs (ImageCanvasImport.cpp) and reload from source use them.
#pragma once

#include "items/AnimatedImageItem.h"
#include "platform/RegularFile.h"
#include "project/CrvCodec.h"

#include <QByteArray>
#include <QImage>
#include <QSet>
#include <QSize>
#include <QSizeF>
#include <QString>

class DecodeBudget;

// Lower-cased suffixes (QFileInfo::suffix) that import treats as images (17) and as text.
const QSet<QString> &imageSuffixes();
const QSet<QString> &textSuffixes();

// "svg" or "svgz".
bool isSvgSuffix(const QString &suffix);
// Suffixes read by Qt's image reader with EXIF orientation applied: every suffix but the
// program's own formats ("psd", "avif", "hdr", "exr") and SVG.
bool isQtReaderSuffix(const QString &suffix);
// isQtReaderSuffix of the path's lower-cased suffix. New image items store it as their
// EXIF-orientation flag: their pixels were decoded with the file's orientation applied.
bool isQtReaderFile(const QString &path);

// Header-level facts about an image file.
struct ImageProbe
{
    bool animated = false;
    QSize size;         // stored size (before EXIF rotation); invalid when unknown
    int frameCount = 1; // frames the decode budget must hold
    // Pages of a multi-page file (TIFF), counted up to kMaxCountedTiffPages: import takes
    // the first and names the others as left out.
    int pages = 1;
    double scale = 1.0; // item scale that shows a rasterised SVG at its natural size
    // The path is no regular file (a FIFO, a device, a folder): nothing was read from it,
    // and import refuses it.
    bool notRegular = false;
};

// Reads headers only (SVG: parses the document; AVIF: parses the container), never
// decodes pixels, so the budget check can refuse a file before anything is allocated.
// A path that is no regular file is not opened (notRegular). A path whose name is no
// valid UTF-8 (escaped, platform/NativeFileNames) is read whole by its bytes and probed
// from them.
ImageProbe probeImageFile(const QString &path);
// The same facts of encoded bytes (an AVIF container, else what Qt's reader finds in them).
ImageProbe probeImageData(const QByteArray &bytes);

// Longest side, in pixels, of an animated image the board accepts.
constexpr int kMaxAnimatedImageSide = 16384;
// The pixel bytes every frame of an animation of `probe`'s size takes (4 bytes a pixel);
// 0 when the size is unknown, the largest qint64 value when the product overflows.
qint64 animationFrameBytes(const ImageProbe &probe);

// Decodes the frames of each animation's bytes within one ledger: every animation gets
// its share (every frame its header tells, at 4 bytes a pixel) in list order before any
// is decoded, so which one is refused does not depend on timing; then they decode in
// parallel on workers, each frame counted against the animation's share (or against the
// ledger itself where the header told no size), and what a share did not use goes back.
// A refused animation comes back refusedByBudget without frames; empty bytes give an
// empty result. Returns once all are decoded; meanwhile a local event loop runs without
// user input, so the window paints and answers. GUI thread.
QList<DecodedAnimation> decodeAnimations(const QList<QByteArray> &encoded, DecodeBudget &ledger);

// The size an SVG is drawn at: natural size scaled so that its longer side is 2048 px,
// rounded half away from zero, each side at least 1.
QSize svgRenderSize(QSizeF natural);

// The program's own still formats, read from bytes by their lower-cased suffix: "psd",
// "hdr" and "exr".
bool isOwnDecoderSuffix(const QString &suffix);
// The size their header announces: "psd", "exr", anything else as Radiance; invalid when
// the header is refused.
QSize ownFormatImageSize(const QByteArray &bytes, const QString &suffix);
// Their whole image, decoded as decodeImageFile decodes their files: "psd", "exr",
// anything else as Radiance; null when the bytes do not decode.
QImage decodeOwnFormatBytes(const QByteArray &bytes, const QString &suffix);

// The whole image decoded by suffix ("psd": loadPsdImage; "hdr", "exr": loadHdrOrExrImage;
// "avif"; SVG; anything else Qt's reader, with stb for the TGA files Qt refuses); null
// when no reader can decode it.
QImage decodeImageFile(const QString &path, bool applyExifOrientation);

// Whether a JPEG's scans are too short to hold its image: its Huffman-coded frame has more
// 8 x 8 blocks than the bytes after its first scan header have bits, while every block
// takes at least one bit. The decoder would show such a file as its whole stated size,
// nearly all of it the grey it fills missing data with. False for anything else (other
// formats, lossless or arithmetic-coded JPEG, a height told after the scan).
bool jpegScanCannotHoldImage(const QByteArray &bytes);

// How many pages (image directories) a TIFF file holds, counted along their chain up to
// `limit` (a file of more gives `limit`); the chain ends at a directory outside the file
// or one already counted. 0 for anything that is not TIFF. Reads headers only.
int tiffPageCount(const QByteArray &bytes, int limit);
// Pages of a TIFF file counted at most: import takes the first page, and names how many
// it left out (beyond this many, as "more than").
constexpr int kMaxCountedTiffPages = 1000;
// The user's words for the pages of a `pages`-page file left out past its first ("N more
// page(s) left out", or "N or more" once the count reached kMaxCountedTiffPages).
QString pagesLeftOutText(int pages);

// The frame count an animated PNG's control chunk states (before the first image data);
// 0 for anything else. Qt's reader shows only the first frame of such a file.
int apngFrameCount(const QByteArray &bytes);

// An AVIF sequence, or Qt-readable data that holds more than one frame.
bool isAnimatedImageData(const QByteArray &bytes);

// Why an image file was not imported.
enum class ImportRefusal
{
    None,       // imported
    TooLarge,   // beyond the import's decode budget (alone or beside the files before it)
    Unreadable, // no reader could decode it (damaged, truncated, empty, unknown content)
    NotRegular, // a FIFO, a device or a folder: never read
    NameUnreadable, // its name is no valid UTF-8 and could not be kept (or its reader needs one)
};

// One image file read for import: what its new item is made of, or why it is refused.
// A plain value, made on a worker thread and handed to the GUI thread.
struct ImportedImageFile
{
    QString path;
    ImportRefusal refusal = ImportRefusal::None;
    // Full (RGBA8888 with its whole mip chain in `mips`) or cold (the levels that fit the
    // born-cold floor); empty when refused and for animations.
    CrvDecodedImage decoded;
    // More than one frame: every frame is decoded here, within the share of the import's
    // budget the probe's frames were given; the GUI thread makes the item of them.
    bool animated = false;
    DecodedAnimation animation;
    QByteArray bytes;             // the whole file, the item's encoded source (empty for SVG)
    QString format;               // the file's lower-cased suffix
    bool exifOrientation = false; // the pixels were decoded with the file's EXIF orientation
    double scale = 1.0;           // item scale from the probe (a rasterised SVG's natural size)
    // Imported, but the file ends before its image does (a JPEG cut short): what is
    // missing shows grey, and the user is told.
    bool truncated = false;
    // The file holds this many pages (ImageProbe::pages); only the first is imported, and
    // the user is told of the others.
    int pages = 1;
};

// Whether JPEG bytes end before their image does: no end-of-image marker follows the
// first scan. False for anything that is not JPEG.
bool isTruncatedJpeg(const QByteArray &bytes);

// The bytes an imported image of `probe`'s size keeps on the board (loadedImageBytes under
// the born-cold floor where the file would be made cold, else its full pixels and mip
// chain; an animation every frame, animationFrameBytes); 0 when the size is unknown.
qint64 importedImageBytes(const QString &path, const ImageProbe &probe, int bornColdFloor);

// Reads and decodes one image file for import; any thread (no item, no widget). Qt-readable
// images larger than a positive born-cold floor come back cold; the others in full, with
// their mip chain. `allowance` is the file's share of the import's decode budget (0
// refuses it unread); below 0 its size was unknown, and the pixels are kept only when
// `budget` can still take them. An animation (its sides at most kMaxAnimatedImageSide,
// its size known, its share given) comes back `animated` with its frames, each frame
// counted against its share before it is decoded; what the frames did not use goes back
// to `budget`. Only regular files are read. A file whose name is no valid UTF-8 is read by
// its bytes (escaped in `path`) and decoded from them; a path in which the name's bytes
// were already lost (U+FFFD in place of them) and that names nothing is refused
// NameUnreadable, not as a file that is gone.
ImportedImageFile readImageFileForImport(const QString &path, const ImageProbe &probe, int bornColdFloor,
                                         qint64 allowance, DecodeBudget *budget);

// Decodes one still image from encoded bytes (pasted or dropped data) as
// readImageFileForImport decodes a still file of the lower-cased `format` (a suffix, "png"
// for instance): cold above a positive born-cold floor, else in full with its mip chain,
// the file's EXIF orientation applied. Its share is taken from `budget` by the size its
// header tells before anything is decoded (what it does not keep goes back), else once
// decoded; a share that does not fit refuses it TooLarge, and bytes that do not decode
// (or a JPEG whose scan cannot hold its image) refuse it Unreadable. `path` stays empty.
// Any thread.
ImportedImageFile readImageBytesForImport(const QByteArray &bytes, const QString &format, int bornColdFloor,
                                          DecodeBudget &budget);

// Largest text file import reads: 1 MiB (a file of exactly this size is read).
constexpr qint64 kMaxTextFileBytes = 1048576;

// The text of a text file: byte-order mark honoured (UTF-8/16/32), else UTF-8, with
// Latin-1 when the bytes are not valid UTF-8; CR LF and lone CR become LF; trailing
// newlines removed. Null when the file cannot be read, is no regular file (a FIFO or a
// device is not opened for reading) or is over kMaxTextFileBytes; empty (not null) for an
// empty file. `why`, when given, tells which.
QString readTextFile(const QString &path, RegularFileRead *why = nullptr);
// The text of a text file's bytes, decoded and normalised as readTextFile does (any size).
QString decodeTextFileBytes(const QByteArray &bytes);
