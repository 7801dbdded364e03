// The round trip of the save tests: a board written by the full writer, by the
// incremental writer over a file that holds an older board, or by the backup writer, then
// read back by either project loader and compared with the board that was written.
#pragma once

#include "BoardLoading.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <functional>

class ImageCanvas;

namespace corvana::test {

// The program's three project writers: CrvFormat::saveFull, CrvFormat::saveIncremental
// and the backup's CrvFormat::writeSnapshot.
enum class Save { Full, Incremental, Backup };

// The data rows of a round-trip test: every writer with either loader, in the int
// columns "save" and "loader", named "full, blocking", "full, progressive" and so on.
void addSaveRoundTripRows();

struct SaveRoundTrip
{
    // The written board as recordBoard saw it right after the save.
    QJsonObject before;
    // What went wrong, one line each: a writer or loader that failed, the problems the
    // load reported, and every difference between the written board and the loaded one
    // (boardDifferences without the view). Empty when the board came back whole.
    QStringList failures;
};

// Writes `source` to `file` with `save` and loads the file into the empty `target` with
// `loader`. The incremental writer updates a file that first holds `source` as it is when
// this is called: `change` then edits the board, so that the update has items to
// rewrite, add and drop; the other writers never run it. The backup writer names its
// SQLite connection `backupConnection`.
SaveRoundTrip runSaveRoundTrip(Save save, Loader loader, const QString &file, ImageCanvas &source,
                               ImageCanvas &target, const std::function<void()> &change,
                               const QString &backupConnection);

} // namespace corvana::test
