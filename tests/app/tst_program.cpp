// The program itself, started as a child process the way a user starts it.
#include "TestMain.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace {

// Qt writes this debug line when the main window's backing store is first flushed, that
// is once start-up has shown the window (enabled through QT_LOGGING_RULES below).
const QString kWindowShownLine = QStringLiteral("Check for forced use of QRhi");

class ProgramRun
{
public:
    explicit ProgramRun(const QString &logFile, const QStringList &arguments = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("qt.qpa.backingstore.debug=true"));
        env.insert(QStringLiteral("CORVANA_LOG_FILE"), logFile);
        // The child's leak report would only repeat what the test suite checks in-process.
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        process.setProcessEnvironment(env);
        process.setProgram(qEnvironmentVariable("CORVANA_EXECUTABLE"));
        process.setArguments(arguments);
        process.start();
    }
    ~ProgramRun()
    {
        process.kill();
        process.waitForFinished(10000);
    }
    QString standardError()
    {
        m_stderr += QString::fromLocal8Bit(process.readAllStandardError());
        return m_stderr;
    }
    QProcess process;

private:
    QString m_stderr;
};

QString readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

class TestProgram : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY2(QFileInfo(qEnvironmentVariable("CORVANA_EXECUTABLE")).isExecutable(),
                 "CORVANA_EXECUTABLE must name the built program");
    }

    void startsAndWritesEveryMessageToTheLogFile()
    {
        QTemporaryDir dir;
        const QString log = dir.filePath(QStringLiteral("corvana.log"));
        ProgramRun run(log);
        QVERIFY(run.process.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(readFile(log).contains(kWindowShownLine), 60000);
        QCOMPARE(run.process.state(), QProcess::Running);
        const QStringList lines = readFile(log).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        const QRegularExpression form(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}\\.\\d{3} \\S"));
        for (const QString &line : lines)
            QVERIFY2(form.match(line).hasMatch(), qPrintable(line));
        // With the file in force nothing goes to the default output.
        QVERIFY(!run.standardError().contains(kWindowShownLine));
    }

    void logFileInAMissingFolderStillLetsTheProgramStart()
    {
        QTemporaryDir dir;
        const QString log = dir.filePath(QStringLiteral("missing/corvana.log"));
        ProgramRun run(log);
        QVERIFY(run.process.waitForStarted());
        // Messages take Qt's default route, and the window comes up.
        QTRY_VERIFY_WITH_TIMEOUT(run.standardError().contains(kWindowShownLine), 60000);
        QCOMPARE(run.process.state(), QProcess::Running);
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("missing"))));
    }

    // Started with no display at all (no DISPLAY, no Wayland), on Qt's default platform
    // or on xcb by name: one line says so on stderr, the exit status is 1, and no crash
    // report is written.
    void noDisplaySaysSoAndExitsWithoutACrashReport_data()
    {
        QTest::addColumn<QString>("platform");
        QTest::newRow("default platform") << QString();
        QTest::newRow("xcb") << QStringLiteral("xcb");
    }
    void noDisplaySaysSoAndExitsWithoutACrashReport()
    {
        QFETCH(QString, platform);
        QTemporaryDir home;
        QVERIFY(home.isValid());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "XDG_SESSION_TYPE", "QT_QPA_PLATFORM",
                                 "CORVANA_LOG_FILE"})
            env.remove(QString::fromLatin1(name));
        if (!platform.isEmpty())
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
        for (const char *name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
            env.insert(QString::fromLatin1(name), home.filePath(QString::fromLatin1(name)));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path()); // no Wayland socket in it
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(qEnvironmentVariable("CORVANA_EXECUTABLE"), QStringList());
        QVERIFY(process.waitForStarted());
        QVERIFY(process.waitForFinished(60000));
        const QString err = QString::fromLocal8Bit(process.readAllStandardError());
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QVERIFY2(process.exitCode() == 1, qPrintable(err));
        QVERIFY2(err.contains(QStringLiteral("no display could be opened (DISPLAY is not set)")), qPrintable(err));
        QVERIFY2(!err.contains(QStringLiteral("crashed")), qPrintable(err));
        const QDir crashes(home.filePath(QStringLiteral("XDG_STATE_HOME/Corvana/crashes")));
        QVERIFY2(!crashes.exists() || crashes.isEmpty(), qPrintable(crashes.entryList().join(QLatin1Char(' '))));
    }
};

CORVANA_TEST_MAIN(TestProgram)
#include "tst_program.moc"
