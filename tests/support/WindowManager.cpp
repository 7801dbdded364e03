#include "WindowManager.h"

#include <QFileInfo>
#include <QProcess>
#include <QStringList>

#include <csignal>
#include <cstdio>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace corvana::test {

namespace {

// Starts a program that ends with this process, also when the test ends without running
// its destructors (a crash, or QTest leaving through exit()). Its process id, or -1.
pid_t spawnTiedToThisProcess(const QStringList &args)
{
    std::vector<std::string> strings;
    for (const QString &arg : args)
        strings.push_back(arg.toStdString());
    std::vector<char *> argv;
    for (std::string &arg : strings)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent)
            ::_exit(1);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

} // namespace

QString WindowManagerSession::start(const QString &folder)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return QStringLiteral("no X display");
    // On a display that other tests share it would manage their windows too.
    if (qgetenv("CORVANA_OWN_DISPLAY") != "1")
        return QStringLiteral("a window manager needs a display of the test's own (CORVANA_OWN_DISPLAY=1)");
    // openbox runs the start-up command once it has taken the screen.
    const QString ready = folder + QStringLiteral("/openbox-ready");
    wm = spawnTiedToThisProcess(
        {QStringLiteral("openbox"), QStringLiteral("--sm-disable"), QStringLiteral("--startup"),
         QStringLiteral("touch ") + ready});
    if (wm <= 0)
        return QStringLiteral("openbox did not start");
    for (int waited = 0; !QFileInfo::exists(ready); waited += 10) {
        if (waited > 20000 || ::waitpid(wm, nullptr, WNOHANG) == wm)
            return QStringLiteral("openbox did not take the display");
        ::usleep(10000);
    }
    return QString();
}

void WindowManagerSession::stop()
{
    if (wm > 0) {
        ::kill(wm, SIGTERM);
        ::waitpid(wm, nullptr, 0);
        wm = -1;
    }
}

namespace {

// Set in the child process that runs a test's cases again under openbox.
const char kAgainUnderOpenboxVariable[] = "CORVANA_TEST_AGAIN_UNDER_OPENBOX";

// The application object made as every test makes it, and `run` executed with it.
int runInApplication(int argc, char **argv, const std::function<int(int, char **)> &run)
{
    prepareApplication();
    QApplication app(argc, argv);
    configureApplicationObject(app);
    return run(argc, argv);
}

} // namespace

bool underOpenbox()
{
    return qEnvironmentVariableIsSet(kAgainUnderOpenboxVariable);
}

void runAgainUnderOpenbox(const QStringList &functions, QByteArray *output)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kAgainUnderOpenboxVariable), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    // The child ends with this process: a hang is stopped by the test's own time limit.
    child.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    // The child's report goes to the log as it comes, so that a child still running when the
    // test's own time limit stops it has shown the case and step it was in.
    output->clear();
    QObject::connect(&child, &QProcess::readyRead, [&child, output] {
        const QByteArray chunk = child.readAll();
        output->append(chunk);
        std::fwrite(chunk.constData(), 1, size_t(chunk.size()), stderr);
        std::fflush(stderr);
    });
    child.start(QCoreApplication::applicationFilePath(), testProcessArguments(functions));
    QVERIFY(child.waitForStarted());
    // No limit of its own: the cases take minutes in the sanitizer build beside other work.
    QVERIFY(child.waitForFinished(-1));
    output->append(child.readAll());
    const bool passed = child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
    QVERIFY2(passed, "the run under openbox failed (its output is above)");
}

int runWithoutWindowManagerThenUnder(int argc, char **argv, const std::function<int(int, char **)> &run)
{
    if (underOpenbox())
        return runUnderWindowManager(argc, argv, run);
    const QString root = isolateEnvironment();
    const int result = runInApplication(argc, argv, run);
    removeIsolatedEnvironment(root);
    return result;
}

int runUnderWindowManager(int argc, char **argv, const std::function<int(int, char **)> &run)
{
    const QString root = isolateEnvironment();
    int result = 1;
    {
        WindowManagerSession session;
        const QString failure = session.start(root);
        if (!failure.isEmpty()) {
            std::fprintf(stderr, "%s\n", qPrintable(failure));
        } else {
            result = runInApplication(argc, argv, run);
        }
    }
    removeIsolatedEnvironment(root);
    return result;
}

} // namespace corvana::test
