// Reading a file that must be a plain file on disk. A path may name a FIFO, a socket or a
// device (a source path edited by hand, a file replaced since it was imported): opening
// such a thing for reading can block until some other process writes to it, or never
// end. The file is opened without blocking and checked on the open descriptor, so a
// path swapped between a check and the open cannot slip through. Paths are opened by their
// native bytes (platform/NativeFileNames), so names that are no valid UTF-8 are read too.
#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

enum class RegularFileRead
{
    Ok,         // the whole file is in the bytes
    Missing,    // cannot be opened (absent, no permission)
    NotRegular, // a folder, FIFO, socket or device: not read
    TooLarge,   // larger than the limit: not read
    Failed,     // a read error part-way
};

// Reads the whole file at `path` into *bytes when it is a regular file of at most
// `maxBytes` (links are followed). *bytes is empty unless the result is Ok.
RegularFileRead readRegularFile(const QString &path, qint64 maxBytes, QByteArray *bytes);

// Whether `path` names a regular file (links followed), found by stat without opening it: Ok, or
// Missing, NotRegular or Failed. For readers that take a path themselves (Qt's image and
// SVG readers): a FIFO or a device is refused before they open it.
RegularFileRead regularFileStatus(const QString &path);
