// The program itself, started as a child process the way a user starts it.
#include "TestMain.h"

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
};

CORVANA_TEST_MAIN(TestProgram)
#include "tst_program.moc"
