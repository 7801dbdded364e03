#include "TestMain.h"

#include "app/Startup.h"

#include <QDir>

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace corvana::test {

QString isolateEnvironment()
{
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
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        setenv(f.var, path.toLocal8Bit().constData(), 1);
    }
    return root;
}

void removeIsolatedEnvironment(const QString &root)
{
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

} // namespace corvana::test
