// Export Images: writes the board's pictures into a folder the user picks, one file per
// item. An item that still holds the bytes of the file it came from is written as those
// bytes; any other is encoded (PNG when a pixel is translucent, else JPEG quality 95, or
// always PNG under "export/format" = "png"). Strokes, shapes and tables are written as
// PNGs of their own rendering at scale 1.
//
// Every name that reaches the disk is cleaned first: base names lose path separators and
// the characters file systems refuse, extensions must be a short lower-case alphanumeric
// word, and a target whose folder is not the chosen folder fails. Each file is written
// to a temporary file in the folder and renamed over its target only once complete, so a
// failed write never truncates a file that was there; only a target that the overwrite
// policy allowed to be replaced is ever replaced.
//
// Settings: "lastExportDir", "export/format", "export/overwritePolicy",
// "export/policyChosen". GUI thread only: encoding and writing happen inline.
#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

class MovableImageItem;
class QFileDialog;
class QGraphicsScene;
class QImage;
class QIODevice;
class QWidget;

namespace ImageExport {

struct Result
{
    // False when there was nothing to export, or the folder dialog or the overwrite
    // question was cancelled.
    bool ok = false;
    int exported = 0;   // files written
    int total = 0;      // items handled
    QString directory;  // the chosen folder (absolute)
    QStringList errors; // one "Failed to save: <file name>" per file not written
};

enum OverwritePolicy { Ask = 0, Overwrite = 1, Rename = 2 };

// One item's file, in export order.
struct ExportPlan
{
    MovableImageItem *item = nullptr;
    QString baseName;
    QString extension;  // without the dot
    QString targetPath; // empty when no free name was left: the item fails
    bool writeSourceBytes = false;
};

// The whole flow behind File > Export Images: collects the items, asks for the folder
// (and an optional name), plans, resolves conflicts and writes. Message boxes say when
// there is nothing to export; the caller reports the result.
Result exportImages(QGraphicsScene *scene, QWidget *parent);

// ---- steps of the flow, public for the preferences and for tests ----

// Selected items when any is, else every item; image items of every kind but text, in
// export order (bottom to top without a selection).
QList<MovableImageItem *> collectItems(QGraphicsScene *scene);

// The name field's text split into a base and an image-writer extension (see the rules
// in the source). `typed` has already lost forbidden characters and been trimmed.
void splitNameAndExtension(const QString &typed, QString *base, QString *extension);
// The typed name with / \ : * ? " < > | removed, trimmed.
QString cleanTypedName(const QString &text);

// Builds the plans of `items` for `folder` (no disk check yet). `typedBase` and
// `typedExtension` come from splitNameAndExtension (both may be empty).
QList<ExportPlan> planExports(const QList<MovableImageItem *> &items, const QString &folder,
                              const QString &typedBase, const QString &typedExtension, bool forcePng);

// Writes planned items into `folder`. `resolveConflicts` gets the existing targets and
// returns the policy to apply, or false to cancel (nothing written, ok false). Without a
// callback the stored policy applies as it is (Ask then counts as cancel).
using ConflictResolver = std::function<bool(const QStringList &existing, OverwritePolicy *policy)>;
Result exportItems(const QList<MovableImageItem *> &items, const QString &folder, const QString &typedBase,
                   const QString &typedExtension, const ConflictResolver &resolveConflicts);

// Counters already known to be taken, per base name and extension: lets a long batch of
// one name find its next counter without trying every earlier one again. Valid while
// paths are only ever added to the reserved set it goes with.
using CounterHints = QHash<QString, int>;

// "%1/%2.%3", or with a counter "%1/%2_%3.%4" (n right-justified to two digits) when the
// plain path is taken in `reserved`; empty when every counter up to 9999 is taken.
// The chosen path is added to `reserved`.
QString targetPath(const QString &folder, const QString &base, const QString &extension, QSet<QString> *reserved,
                   CounterHints *hints = nullptr);
// The first of the plain path and the counter paths (1 to 9999) neither in `reserved`
// nor on disk; empty when none is free. The result is added to `reserved`.
QString uniqueTargetPath(const QString &folder, const QString &base, const QString &extension,
                         QSet<QString> *reserved, CounterHints *hints = nullptr);

// The pixels an item's file is encoded from: vector kinds rendered at scale 1, images at
// full size (a cold image decoded for this call only and left cold), greyscale applied.
QImage exportPixels(MovableImageItem *item);
// "png" when `image` (as RGBA8888) has a pixel with alpha below 255, else "jpg".
QString autoExtension(const QImage &image);
// Encodes `image` for `extension` into `device` ("jpg": RGB32 at quality 95; otherwise
// the extension as the writer's format); false on failure.
bool encodeImage(const QImage &image, const QString &extension, QIODevice *device);

// ---- names ----

// Every \ / : * ? " < > | and control character U+0000..U+001F becomes "_", the result
// is trimmed; an empty result, "." and ".." become "image".
QString sanitizeFileName(const QString &name);
// `format` when it is a short (1 to 8 characters) lower-case alphanumeric word, else
// empty: only such words are used as file extensions.
QString cleanExtension(const QString &format);

// ---- overwrite policy settings ----

OverwritePolicy policyFromString(const QString &text);
QString policyToString(OverwritePolicy policy);
OverwritePolicy loadOverwritePolicy();
// Writes "export/overwritePolicy" and sets "export/policyChosen".
void saveOverwritePolicy(OverwritePolicy policy);
// "export/format" = "png": every re-encoded item becomes PNG.
bool forcePngFromSettings();

// The first-conflict question; stores its answer. Ask for any way of closing it.
OverwritePolicy choosePolicyFirstTime(QWidget *parent);
// "Confirm Overwrite" listing the existing files; false when cancelled, else *policy is
// Overwrite or Rename for this export.
bool confirmOverwrite(QWidget *parent, const QStringList &existing, OverwritePolicy *policy);
// The default conflict step: the stored policy once chosen, else the first-time
// question; Ask leads to confirmOverwrite.
bool resolveConflicts(QWidget *parent, const QStringList &existing, OverwritePolicy *policy);

// The text the main window shows for a result with errors: the first 10 errors, then
// "... and N more errors" when there are more.
QString errorSummary(const QStringList &errors);

} // namespace ImageExport
