// Fuzz target: any bytes as the manifest row of a project file.
//
// A project written once by the project writer (four stored images, notes, nested groups)
// with three damaged image rows added (see addDamagedRows) is copied for every input, its manifest row replaced by the input, and then the file
// goes through what a user does with it: opened by the blocking loader, opened again by
// the progressive loader (waiting until its decodes are applied), and saved with Ctrl+S,
// whose incremental update reads the manifest on disk to decide which rows stay.

#include "FuzzSupport.h"

#include "canvas/ImageCanvas.h"
#include "project/CrvFormat.h"
#include "project/CrvLoadSession.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <cstdio>
#include <cstdlib>

namespace {

ImageCanvas *canvas = nullptr;
QString templatePath;
QString workPath;

// Puts the input in the manifest row as stored bytes, exactly as a damaged file could hold them.
bool replaceManifest(const QString &path, const QByteArray &bytes)
{
    const QString name = QStringLiteral("fuzz_manifest_writer");
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery query(db);
            query.exec(QStringLiteral("PRAGMA synchronous = OFF"));
            query.prepare(QStringLiteral("UPDATE manifest SET data = ? WHERE id = 1"));
            query.bindValue(0, bytes);
            ok = query.exec();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

void openProgressivelyAndWait(const QString &path)
{
    if (!openProgressive(path, canvas))
        return;
    if (CrvLoadSession *session = canvas->loadSession) {
        QEventLoop loop;
        QObject::connect(session, &CrvLoadSession::finished, &loop, &QEventLoop::quit);
        // finished may already have been emitted; the canvas then forgot the session.
        if (canvas->loadSession == session)
            loop.exec();
    }
    // The finished session is deleted later: let that happen now.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    corvana::fuzz::startApplication(argc, argv, 256);
    canvas = corvana::fuzz::board();
    templatePath = corvana::fuzz::scratchFolder() + QStringLiteral("/template.crv");
    workPath = corvana::fuzz::scratchFolder() + QStringLiteral("/work.crv");
    if (!corvana::fuzz::writeSeedProject(canvas, templatePath) || corvana::fuzz::addDamagedRows(templatePath).isEmpty()) {
        std::fprintf(stderr, "fuzz_manifest: the template project could not be written\n");
        std::abort();
    }
    canvas->clearCanvas();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QFile::remove(workPath);
    if (!QFile::copy(templatePath, workPath) || !replaceManifest(workPath, QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)))) {
        std::fprintf(stderr, "fuzz_manifest: cannot prepare %s\n", qPrintable(workPath));
        std::abort();
    }
    CrvFormat::load(workPath, canvas, {});
    openProgressivelyAndWait(workPath);
    CrvFormat::save(workPath, canvas, {}, nullptr);
    canvas->clearCanvas();
    return 0;
}
