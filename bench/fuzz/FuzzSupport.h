// Shared by the fuzz targets and their seed writer: the process set-up every target runs
// once before its first input, and the seeds, all made by the program's own code (images
// encoded with Qt and libavif, a project written by the project writer).
#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QPair>
#include <QString>

class ImageCanvas;

namespace corvana::fuzz {

// Once per process: a private HOME and XDG folders (removed at exit), the offscreen
// platform, the program's image limits capped at `readerLimitMB`, the application
// object with the program's names, and a message handler that drops Qt's log unless
// CORVANA_FUZZ_LOG is set (hostile input makes the readers warn on every run).
void startApplication(int *argc, char ***argv, int readerLimitMB);

// Once per process, for the targets that paste, import or play what they read:
// startApplication with `limitMB` as the readers' limit, and the same limit as the decode
// budget of every ledger made afterwards, so an input is refused (as the program refuses
// one over its budget) rather than decoded at a size that only slows the search down.
void startDecodingTarget(int *argc, char ***argv, int limitMB);

// The board the targets work on: a canvas of 800 x 600 made on the first call and kept
// for the whole process. Each input clears it when done.
ImageCanvas *board();

// The private folder made by startApplication; scratch files of the targets go here.
QString scratchFolder();

// A small image with a gradient, stripes and partial transparency.
QImage patternImage(int width, int height, int seed);

// `image` encoded by Qt's writer for `format` ("png", "jpeg", "webp", ...).
QByteArray encodeWithQt(const QImage &image, const char *format, int quality = -1);

// A JPEG with an EXIF APP1 segment holding only the orientation tag (1 to 8).
QByteArray jpegWithOrientation(const QImage &image, int orientation);

// `image` as an AVIF still encoded by libavif; empty when no encoder is present.
QByteArray encodeAvif(const QImage &image);

// The stored-image seeds: one file per format the codec reads, named "<name>.<ext>".
QList<QPair<QString, QByteArray>> codecSeeds();

// Builds a board on `canvas` with still images of several formats (one of them EXIF
// rotated, greyscale and flipped), notes (one wrapped, one with its own background), and
// a group holding a nested group, and writes it with the project writer. True on success.
bool writeSeedProject(ImageCanvas *canvas, const QString &path);

// Adds the rows a damaged or hostile project may hold to the images table of the
// project at `path`, after its own rows: a truncated PNG, bytes that are no image, and a
// PNG header that claims 30000 x 30000 pixels with no pixel data. Returns their ids in
// that order; empty when they could not be added.
QList<int> addDamagedRows(const QString &path);

// A PNG signature and header chunk claiming `width` x `height` RGBA pixels, and nothing more.
QByteArray pngHeaderOnly(quint32 width, quint32 height);

// The manifest row of a project file as stored; empty when it cannot be read.
QByteArray readManifestRow(const QString &path);

} // namespace corvana::fuzz
