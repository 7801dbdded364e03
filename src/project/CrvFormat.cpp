// The save entry point, the target pre-check and the loaders' row bookkeeping.

#include "project/CrvFormat.h"

#include "canvas/BoardOperationScope.h"
#include "canvas/ImageCanvas.h"
#include "items/MovableImageItem.h"
#include "project/CrvWriteSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>
#include <QTemporaryFile>

#include <unistd.h>

namespace {

// Windows' 260-character path limit, kept so that "-wal"/"-shm" companions of a project
// saved here still fit when the file moves to a Windows machine.
constexpr int kMaxPathUnits = 260;
// A save needs at least this much free space whatever the size of the old file.
constexpr qint64 kMinFreeBytes = 4194304;

int maxNameBytes(const QString &folder)
{
    const long limit = ::pathconf(QFile::encodeName(folder).constData(), _PC_NAME_MAX);
    return limit > 0 ? static_cast<int>(limit) : 255;
}

} // namespace

bool CrvFormat::save(const QString &path, QGraphicsView *view, const SaveProgressCallback &progress, SaveError *error)
{
    // The writers pump events through their progress reports: a second save or a load
    // started meanwhile could free the items being written.
    auto *canvas = qobject_cast<ImageCanvas *>(view);
    if (canvas && canvas->rejectIfBoardBusy()) {
        if (error) {
            error->kind = SaveError::Other;
            error->message = canvas->boardBusyText();
        }
        return false;
    }
    BoardOperationScope busy(canvas);
    if (QFileInfo::exists(path)) {
        SaveError incremental;
        if (saveIncremental(path, view, progress, &incremental)) {
            if (error)
                *error = incremental;
            return true;
        }
        // Without write access or disk space a rewrite cannot succeed either.
        if (incremental.kind == SaveError::NoWriteAccess || incremental.kind == SaveError::DiskFull) {
            if (error)
                *error = incremental;
            return false;
        }
    }
    return saveFull(path, view, progress, error);
}

int checkProjectWritable(const QString &path)
{
    const QFileInfo info(path);
    const QDir folder = info.dir();
    if (!folder.exists())
        return SaveError::FolderMissing;
    if (path.size() + 4 >= kMaxPathUnits)
        return SaveError::PathTooLong;
    // The writers add a temporary suffix and its journal to the file name.
    if (QFile::encodeName(info.fileName()).size() + crvwrite::kLongestNameSuffix > maxNameBytes(folder.absolutePath()))
        return SaveError::PathTooLong;
    {
        // A probe of its own, never a fixed name that could hit someone else's file.
        QTemporaryFile probe(folder.absoluteFilePath(QStringLiteral(".corvana-probe-XXXXXX")));
        if (!probe.open())
            return SaveError::NoWriteAccess;
    }
    if (info.exists() && !info.isWritable())
        return SaveError::NoWriteAccess;
    const QStorageInfo storage(folder.absolutePath());
    const qint64 needed = qMax(kMinFreeBytes, info.exists() ? info.size() : qint64(0));
    if (storage.isValid() && storage.bytesAvailable() < needed)
        return SaveError::DiskFull;
    return SaveError::None;
}

void rememberStoredImageRow(MovableImageItem *item, const QString &projectPath)
{
    if (item)
        crvwrite::markRowsWritten({{item, item->pixelGeneration}}, projectPath);
}
