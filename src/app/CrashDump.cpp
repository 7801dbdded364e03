/*
 * Prepares crash reporting for the running program and shows the message after a crash. Installing
 * the handler gives it a report path prefix, this executable's own path and a callback that stops
 * the hang watchdog. The notice mode is the other half: a process started with the notice switch
 * and a report path shows one message box.
 */
#include "app/CrashDump.h"

#include "app/HangWatchdog.h"
#include "app/Startup.h"
#include "platform/CrashSignals.h"
#include "platform/DumpFolders.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>

#include <cstring>

#include <unistd.h>

namespace {

// The five newest reports stay; older ones go at the next start.
constexpr int kKeptCrashDumps = 5;

void stopWatchdogOnCrash()
{
    // A crashed process that waits on its notice is not a hang.
    HangWatchdog::stopFromCrash();
}

} // namespace

QString crashDumpFolder()
{
    return localStateFolder() + QStringLiteral("/%1/crashes").arg(QLatin1String(Startup::kApplicationName));
}

void installCrashHandler()
{
    const QString folder = crashDumpFolder();
    // A folder that cannot be made leaves the handler in place: the crash then says that
    // no report could be saved.
    makePrivateFolder(folder);
    pruneDumpFiles(folder, kKeptCrashDumps);

    // Encoded to the file system's bytes here, since the setup takes plain C strings.
    const QByteArray prefix = QFile::encodeName(
        folder + QStringLiteral("/%1-%2").arg(QLatin1String(Startup::kApplicationName), QLatin1String(Startup::kVersion)));
    char executable[1024] = {};
    // readlink adds no terminator, so the last byte of the zeroed buffer is held back for it.
    const ssize_t n = ::readlink("/proc/self/exe", executable, sizeof executable - 1);
    // A result of 1023 bytes fills the space offered and may be cut short, so it counts as
    // failure; the longest path accepted is 1022 bytes.
    if (n <= 0 || n >= static_cast<ssize_t>(sizeof executable) - 1)
        executable[0] = '\0';

    CrashSignals::Setup setup;
    setup.dumpPrefix = prefix.constData();
    setup.noticeExecutable = executable;
    setup.applicationName = Startup::kApplicationName;
    setup.onCrash = stopWatchdogOnCrash;
    CrashSignals::install(setup);
}

QString crashNoticeText(const QString &path)
{
    const QString name = QString::fromLatin1(Startup::kApplicationName);
    if (path.isEmpty())
        return QCoreApplication::translate("CrashDump", "%1 has crashed unexpectedly.\n\n(A crash report could not be saved.)")
            .arg(name);
    // Both values go into one arg call, so a "%1" or "%2" inside the path is not replaced in turn.
    return QCoreApplication::translate("CrashDump",
                                       "%1 has crashed unexpectedly.\n\nA crash report was saved to:\n%2\n\n"
                                       "Please include this file when reporting the problem.")
        .arg(name, path);
}

// Returns false, with exitCode untouched, unless the arguments are exactly the switch and a path;
// true means the notice was shown and closed. exitCode may be null.
bool runCrashNoticeMode(int argc, char **argv, int *exitCode)
{
    if (argc != 3 || std::strcmp(argv[1], CrashSignals::kNoticeSwitch) != 0)
        return false;
    const QString path = QFile::decodeName(argv[2]);
    QApplication app(argc, argv);
    QMessageBox box(QMessageBox::Critical, QString::fromLatin1(Startup::kApplicationName), crashNoticeText(path),
                    QMessageBox::Ok);
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    box.exec();
    if (exitCode)
        *exitCode = 0;
    return true;
}
