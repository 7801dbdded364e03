// File names as the file system holds them. On Linux a name is any string of bytes; Qt
// decodes names as UTF-8 and replaces bytes that are no valid UTF-8 (QFile::decodeName,
// QUrl::toLocalFile), so such a file cannot be opened through the QString Qt gives for
// it, and Qt's folder listings (QDir, QDirIterator, the file dialog's model) leave it
// out. Here such a name is carried in a QString with each byte that is not part of valid
// UTF-8 as one lone surrogate U+DC80..U+DCFF (the "surrogate escape" scheme); the
// program's own readers (platform/RegularFile) open by the bytes that gives back. Qt's
// file classes cannot open an escaped path: readers that hand a path to Qt read the
// bytes themselves instead.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

class QUrl;

// The path of the native bytes: UTF-8 decoded, every byte outside valid UTF-8 escaped.
QString pathFromNativeBytes(const QByteArray &bytes);
// The native bytes of a path: escaped bytes as they were, the rest as UTF-8.
QByteArray nativePathBytes(const QString &path);
// Whether the path holds escaped bytes (only the program's own readers can open it).
bool hasEscapedBytes(const QString &path);
// The path as it is shown to the user: every escaped byte as U+FFFD.
QString shownPath(const QString &path);
// Whether the path holds U+FFFD, the mark Qt leaves where it could not decode a name:
// such a path names no file that can be found again.
bool hasReplacedBytes(const QString &path);

// The local path of a file URL with the bytes its percent-encoding names, escaped where
// they are no valid UTF-8 ("file:///d/bad%FF.png"); QUrl::toLocalFile for the others.
QString localPathOfUrl(const QUrl &url);

// The file URL of a local path, escaped bytes percent-encoded as they are (QUrl's own
// fromLocalFile would encode them as U+FFFD and lose them).
QUrl urlOfLocalPath(const QString &path);

// What a path names, links followed, found by stat without opening it.
enum class PathKind
{
    Missing, // nothing there (or not reachable)
    File,    // a regular file
    Folder,
    Other, // a FIFO, a socket, a device
};
PathKind pathKind(const QString &path);

// Every regular file below `folder` (links to files followed, to folders not; hidden
// files and folders skipped; every folder once), in the order the file system lists
// them, descending into each subfolder where it is listed. Names that are no valid
// UTF-8 are escaped (see above), so no file is left out.
QStringList filesBelowFolder(const QString &folder);
// The regular files directly in `folder` whose names are no valid UTF-8, escaped: the
// files Qt's listings leave out.
QStringList escapedFilesInFolder(const QString &folder);
