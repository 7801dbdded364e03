/*
 * Gives a test process its private home folders and picks which test of a batch executable runs.
 * The entry macro calls isolateEnvironment before the QApplication exists and removes the folder
 * after the application is destroyed, so Qt finds the new paths from its start to its end. In a
 * batch, static initialisers fill the registry through registerTest, runRegisteredTest remembers
 * the chosen name, and testProcessArguments puts that name in front of a child's arguments.
 */
#include "TestMain.h"

#include "app/Startup.h"

#include <QDir>
#include <QFileInfo>
#include <QMap>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace corvana::test {

QString isolateEnvironment()
{
    // mkdtemp overwrites the six X in place, so the pattern has to be a writable buffer and holds
    // the folder's real name afterwards.
    std::string pattern = "/tmp/corvana-test-XXXXXX";
    if (!mkdtemp(pattern.data()))
        qFatal("cannot create a temporary home for the test");
    const QString root = QString::fromLocal8Bit(pattern.c_str());
    const struct { const char *var; const char *sub; } folders[] = {
        {"HOME", "home"}, {"XDG_CONFIG_HOME", "config"}, {"XDG_DATA_HOME", "data"},
        {"XDG_CACHE_HOME", "cache"}, {"XDG_STATE_HOME", "state"}, {"XDG_RUNTIME_DIR", "runtime"},
    };
    for (const auto &f : folders) {
        const QString path = root + QLatin1Char('/') + QLatin1String(f.sub);
        QDir().mkpath(path);
        // Owner-only access matters for XDG_RUNTIME_DIR: Qt complains about a runtime folder with
        // wider permissions.
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        setenv(f.var, path.toLocal8Bit().constData(), 1);
    }
    return root;
}

void removeIsolatedEnvironment(const QString &root)
{
    // The prefix keeps the recursive delete away from an empty path or a folder made elsewhere.
    if (root.startsWith(QLatin1String("/tmp/corvana-test-")))
        QDir(root).removeRecursively();
}

void prepareApplication()
{
    Startup::configureDefaultSurfaceFormat();
}

void configureApplicationObject(QCoreApplication &app)
{
    Startup::configureApplicationNames(app);
}

namespace {
// Filled by static initialisers before main runs; only read afterwards.
QMap<QByteArray, TestEntry> &registeredTests()
{
    // Built on the first call, so registration works in whatever order the source files' static
    // initialisers run.
    static QMap<QByteArray, TestEntry> tests;
    return tests;
}

// The name the running test was started under in a batch executable; empty otherwise.
QByteArray runningTestName;
} // namespace

bool registerTest(const char *sourceFile, TestEntry entry)
{
    const QByteArray name = QFileInfo(QString::fromLocal8Bit(sourceFile)).completeBaseName().toLocal8Bit();
    if (registeredTests().contains(name)) {
        std::fprintf(stderr, "two tests named %s in one executable\n", name.constData());
        std::abort();
    }
    registeredTests().insert(name, entry);
    return true;
}

int runRegisteredTest(int argc, char **argv)
{
    // A name that is not registered yields a null entry, so a misspelt name ends in the same list
    // and exit code 2 as a missing one.
    const TestEntry entry = argc >= 2 ? registeredTests().value(QByteArray(argv[1])) : nullptr;
    if (!entry) {
        std::fprintf(stderr, "usage: %s TEST [Qt Test arguments]\ntests:\n", argc >= 1 ? argv[0] : "tests");
        for (auto it = registeredTests().cbegin(); it != registeredTests().cend(); ++it)
            std::fprintf(stderr, "  %s\n", it.key().constData());
        return 2;
    }
    runningTestName = argv[1];
    // The test sees the program's name followed by its own arguments.
    argv[1] = argv[0];
    // {batch, tst_x, -v2} with argc 3 becomes {batch, -v2} with argc 2.
    return entry(argc - 1, argv + 1);
}

QStringList testProcessArguments(const QStringList &arguments)
{
    if (runningTestName.isEmpty())
        return arguments;
    return QStringList{QString::fromLocal8Bit(runningTestName)} + arguments;
}

} // namespace corvana::test
