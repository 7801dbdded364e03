// Why a save failed: filled by the target pre-check and by the project writers.
#pragma once

#include <QString>

class QSqlError;

struct SaveError
{
    enum Kind : quint8 {
        None = 0,
        FolderMissing = 1,
        PathTooLong = 2,
        NoWriteAccess = 3,
        DiskFull = 4,
        Other = 5,
    };

    quint8 kind = None;
    // The SQLite (or file system) error text; empty when the kind came from the pre-check.
    QString message;
};

// The kind of an SQLite error by its primary result code (the low 8 bits of the native
// code): 13 disk full -> DiskFull; 3, 8, 14 -> NoWriteAccess; anything else -> Other.
// Does nothing when error is null.
void saveErrorFromSql(SaveError *error, const QSqlError &sqlError);
