#include "project/ProjectPath.h"

#include <QDir>
#include <QFileInfo>

QString absoluteProjectPath(const QString &path)
{
    if (path.isEmpty())
        return {};
    // QFileInfo folds ".." by the letters (it would take "link/../x" for "x"), so the
    // folder part is handed to the file system as written.
    const QString written = QDir::isRelativePath(path) ? QDir::currentPath() + QLatin1Char('/') + path : path;
    const qsizetype slash = written.lastIndexOf(QLatin1Char('/'));
    const QString name = written.mid(slash + 1);
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return QDir::cleanPath(written);
    const QString folder = QFileInfo(written.left(qMax<qsizetype>(slash, 1))).canonicalFilePath();
    // A folder that is not there (yet) keeps its written name, tidied.
    if (folder.isEmpty())
        return QDir::cleanPath(written);
    return QDir::cleanPath(folder + QLatin1Char('/') + name);
}
