#include "platform/NativeFileNames.h"

#include <QSet>
#include <QUrl>

#include <cerrno>
#include <dirent.h>
#include <sys/stat.h>

// Named, not anonymous: the unity build joins this file with others.
namespace native_names {

constexpr char16_t kEscapeBase = 0xDC00; // + the byte (0x80..0xFF)

bool isEscape(char16_t c)
{
    return c >= kEscapeBase + 0x80 && c <= kEscapeBase + 0xFF;
}

// Whether the character at `i` stands for an escaped byte: a low surrogate of the escape
// range that is not the second half of a pair.
bool isEscapeAt(const QString &path, qsizetype i)
{
    return isEscape(path.at(i).unicode()) && !(i > 0 && path.at(i - 1).isHighSurrogate());
}

// The length of the valid UTF-8 sequence at `at` and its code point, or 0 when the bytes
// there are no valid UTF-8 (overlong forms, surrogates and values past U+10FFFF included).
int utf8SequenceAt(const QByteArray &bytes, qsizetype at, char32_t *code)
{
    const auto byte = [&bytes](qsizetype i) { return quint8(bytes.at(i)); };
    const quint8 lead = byte(at);
    if (lead < 0x80) {
        *code = lead;
        return 1;
    }
    int length = 0;
    char32_t value = 0;
    char32_t least = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        value = lead & 0x1F;
        least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        value = lead & 0x0F;
        least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        value = lead & 0x07;
        least = 0x10000;
    } else {
        return 0;
    }
    if (at + length > bytes.size())
        return 0;
    for (int i = 1; i < length; ++i) {
        const quint8 next = byte(at + i);
        if ((next & 0xC0) != 0x80)
            return 0;
        value = (value << 6) | (next & 0x3F);
    }
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    *code = value;
    return length;
}

void appendCodePoint(QString &out, char32_t code)
{
    if (code >= 0x10000) {
        out.append(QChar(QChar::highSurrogate(code)));
        out.append(QChar(QChar::lowSurrogate(code)));
    } else {
        out.append(QChar(char16_t(code)));
    }
}

bool isValidUtf8(const QByteArray &bytes)
{
    char32_t code = 0;
    for (qsizetype at = 0; at < bytes.size();) {
        const int length = utf8SequenceAt(bytes, at, &code);
        if (length == 0)
            return false;
        at += length;
    }
    return true;
}

// A folder already walked, by device and inode (bind mounts can make loops).
struct FolderId
{
    dev_t device;
    ino_t inode;
    bool operator==(const FolderId &other) const { return device == other.device && inode == other.inode; }
};
size_t qHash(const FolderId &id, size_t seed = 0)
{
    return qHashMulti(seed, quint64(id.device), quint64(id.inode));
}

// Deep enough for any real tree; a deeper one ends here rather than exhausting the stack.
constexpr int kMaxFolderDepth = 256;

// Calls `visit(path, info)` for each entry of the folder whose name `wanted` takes and
// that stat finds (links followed), in the order the file system lists them. Hidden
// entries (and "." and "..") are skipped, as the file managers hide them.
template<typename Wanted, typename Visit>
void forEachEntry(const QByteArray &folder, Wanted wanted, Visit visit)
{
    DIR *dir = ::opendir(folder.constData());
    if (!dir)
        return;
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name.isEmpty() || name.startsWith('.') || !wanted(name))
            continue;
        const QByteArray path = folder.endsWith('/') ? folder + name : folder + '/' + name;
        struct stat info = {};
        if (::stat(path.constData(), &info) != 0)
            continue; // a broken link, or gone meanwhile
        visit(path, info);
    }
    ::closedir(dir);
}

void walkFolder(const QByteArray &folder, int depth, QSet<FolderId> &seen, QStringList &files)
{
    const auto any = [](const QByteArray &) { return true; };
    forEachEntry(folder, any, [&](const QByteArray &path, const struct stat &info) {
        if (S_ISREG(info.st_mode)) {
            files.append(pathFromNativeBytes(path));
        } else if (S_ISDIR(info.st_mode) && depth < kMaxFolderDepth) {
            struct stat link = {};
            if (::lstat(path.constData(), &link) != 0 || S_ISLNK(link.st_mode))
                return; // links to folders are not followed
            const FolderId id{info.st_dev, info.st_ino};
            if (seen.contains(id))
                return;
            seen.insert(id);
            walkFolder(path, depth + 1, seen, files);
        }
    });
}

} // namespace native_names

QString pathFromNativeBytes(const QByteArray &bytes)
{
    QString path;
    path.reserve(bytes.size());
    char32_t code = 0;
    for (qsizetype at = 0; at < bytes.size();) {
        const int length = native_names::utf8SequenceAt(bytes, at, &code);
        if (length == 0) {
            path.append(QChar(char16_t(native_names::kEscapeBase + quint8(bytes.at(at)))));
            ++at;
            continue;
        }
        native_names::appendCodePoint(path, code);
        at += length;
    }
    return path;
}

QByteArray nativePathBytes(const QString &path)
{
    if (!hasEscapedBytes(path))
        return path.toUtf8();
    QByteArray bytes;
    bytes.reserve(path.size() * 3);
    qsizetype plainFrom = 0;
    for (qsizetype i = 0; i < path.size(); ++i) {
        if (!native_names::isEscapeAt(path, i))
            continue;
        bytes.append(QStringView(path).mid(plainFrom, i - plainFrom).toUtf8());
        bytes.append(char(path.at(i).unicode() - native_names::kEscapeBase));
        plainFrom = i + 1;
    }
    bytes.append(QStringView(path).mid(plainFrom).toUtf8());
    return bytes;
}

bool hasEscapedBytes(const QString &path)
{
    for (qsizetype i = 0; i < path.size(); ++i) {
        if (native_names::isEscapeAt(path, i))
            return true;
    }
    return false;
}

QString shownPath(const QString &path)
{
    if (!hasEscapedBytes(path))
        return path;
    QString shown = path;
    for (qsizetype i = 0; i < path.size(); ++i) {
        if (native_names::isEscapeAt(path, i))
            shown[i] = QChar(QChar::ReplacementCharacter);
    }
    return shown;
}

bool hasReplacedBytes(const QString &path)
{
    return path.contains(QChar(QChar::ReplacementCharacter));
}

QString localPathOfUrl(const QUrl &url)
{
    if (!url.isLocalFile())
        return url.toLocalFile();
    const QByteArray bytes = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    if (native_names::isValidUtf8(bytes) || !url.host().isEmpty())
        return url.toLocalFile();
    return pathFromNativeBytes(bytes);
}

QUrl urlOfLocalPath(const QString &path)
{
    if (!hasEscapedBytes(path))
        return QUrl::fromLocalFile(path);
    QUrl url;
    url.setScheme(QStringLiteral("file"));
    url.setPath(QString::fromLatin1(nativePathBytes(path).toPercentEncoding("/")), QUrl::TolerantMode);
    return url;
}

PathKind pathKind(const QString &path)
{
    const QByteArray native = nativePathBytes(path);
    struct stat info = {};
    if (native.isEmpty() || ::stat(native.constData(), &info) != 0)
        return PathKind::Missing;
    if (S_ISREG(info.st_mode))
        return PathKind::File;
    return S_ISDIR(info.st_mode) ? PathKind::Folder : PathKind::Other;
}

QStringList filesBelowFolder(const QString &folder)
{
    QStringList files;
    const QByteArray native = nativePathBytes(folder);
    struct stat info = {};
    if (native.isEmpty() || ::stat(native.constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        return files;
    QSet<native_names::FolderId> seen{native_names::FolderId{info.st_dev, info.st_ino}};
    native_names::walkFolder(native, 0, seen, files);
    return files;
}

QStringList escapedFilesInFolder(const QString &folder)
{
    QStringList files;
    const QByteArray native = nativePathBytes(folder);
    if (native.isEmpty())
        return files;
    // Only the names Qt cannot list are looked up.
    const auto escaped = [](const QByteArray &name) { return !native_names::isValidUtf8(name); };
    native_names::forEachEntry(native, escaped, [&files](const QByteArray &path, const struct stat &info) {
        if (S_ISREG(info.st_mode))
            files.append(pathFromNativeBytes(path));
    });
    return files;
}
