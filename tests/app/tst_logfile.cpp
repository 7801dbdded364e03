/*
 * Checks that installLogFile sends Qt messages to a file as timestamped lines, and that
 * logFilePathFromEnvironment reads its path from CORVANA_LOG_FILE. The message handler is state of
 * the whole process, so init records the Qt Test handler and cleanup puts it back. The cases that
 * write a log install the file handler, log, restore the Qt Test handler and only then read the
 * file.
 */
#include "TestMain.h"

#include "app/LogFile.h"

#include <QRegularExpression>
#include <QTemporaryDir>

#include <thread>
#include <vector>

// A message logged under a named category lets the format case show that the category name stays
// out of the written line.
Q_LOGGING_CATEGORY(lcTest, "corvana.test")

class TestLogFile : public QObject
{
    Q_OBJECT
private:
    QtMessageHandler m_qtestHandler = nullptr;

    // An unopenable file gives an empty list, so the size checks of the callers fail before a line
    // is indexed. Empty parts are dropped because the newline after the last message would
    // otherwise count as one more line.
    static QStringList readLines(const QString &path)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
            return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

private slots:
    void init()
    {
        // Remember the test framework's handler so every case can give it back.
        m_qtestHandler = qInstallMessageHandler(nullptr);
        // qInstallMessageHandler returns the handler it replaces, so reading the current one means
        // installing null for a moment and putting it back at once.
        qInstallMessageHandler(m_qtestHandler);
    }
    void cleanup()
    {
        // A failed QVERIFY returns from the case early and skips its own restore, so the handler
        // is put back here as well.
        qInstallMessageHandler(m_qtestHandler);
    }

    void eachMessageIsOneTimeStampedLine()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("corvana.log"));
        QVERIFY(installLogFile(path));
        qWarning("first message");
        qCInfo(lcTest) << "second" << 2;
        // Restored before the checks, so that output of the test framework does not end up in the
        // file being examined.
        qInstallMessageHandler(m_qtestHandler);

        const QStringList lines = readLines(path);
        QCOMPARE(lines.size(), 2);
        // Local time in ISO 8601 with milliseconds, one blank, the message; no severity,
        // category or source location.
        const QRegularExpression form(QStringLiteral(
            "^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}\\.\\d{3} (.*)$"));
        const auto first = form.match(lines.at(0));
        const auto second = form.match(lines.at(1));
        QVERIFY2(first.hasMatch(), qPrintable(lines.at(0)));
        QVERIFY2(second.hasMatch(), qPrintable(lines.at(1)));
        QCOMPARE(first.captured(1), QStringLiteral("first message"));
        QCOMPARE(second.captured(1), QStringLiteral("second 2"));
    }

    void appendsToAnExistingFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("corvana.log"));
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("earlier line\n");
        }
        QVERIFY(installLogFile(path));
        qWarning("later line");
        qInstallMessageHandler(m_qtestHandler);
        const QStringList lines = readLines(path);
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines.at(0), QStringLiteral("earlier line"));
        QVERIFY(lines.at(1).endsWith(QStringLiteral(" later line")));
    }

    void linesStayWholeWhenEightThreadsLogAtOnce()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("threads.log"));
        QVERIFY(installLogFile(path));

        constexpr int kThreads = 8;
        constexpr int kLinesPerThread = 300;
        // Long messages make a torn write likely if lines were not serialised.
        const QString padding(200, QLatin1Char('x'));
        // The threads hold padding by reference, so they must be joined before this function
        // leaves its scope.
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([t, &padding] {
                for (int i = 0; i < kLinesPerThread; ++i)
                    qWarning().noquote() << QStringLiteral("thread %1 line %2 %3").arg(t).arg(i).arg(padding);
            });
        }
        for (std::thread &thread : threads)
            thread.join();
        qInstallMessageHandler(m_qtestHandler);

        const QStringList lines = readLines(path);
        // 8 threads with 300 lines each make 2400 lines; a lost line gives fewer, a split one
        // more.
        QCOMPARE(lines.size(), kThreads * kLinesPerThread);
        const QRegularExpression form(QStringLiteral(
            "^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}\\.\\d{3} thread (\\d) line (\\d+) x{200}$"));
        QSet<QString> seen;
        // Holds the line number expected next from each thread, starting at 0. Lines of different
        // threads may interleave freely.
        QList<int> nextLineOfThread(kThreads, 0);
        for (const QString &line : lines) {
            const auto match = form.match(line);
            QVERIFY2(match.hasMatch(), qPrintable(line.left(120)));
            const int thread = match.captured(1).toInt();
            const int index = match.captured(2).toInt();
            // Each thread's lines arrive in the order that thread wrote them.
            QCOMPARE(index, nextLineOfThread[thread]);
            ++nextLineOfThread[thread];
            seen.insert(match.captured(1) + QLatin1Char(':') + match.captured(2));
        }
        QCOMPARE(seen.size(), kThreads * kLinesPerThread);
    }

    void unopenableFileInstallsNothing_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("empty variable") << QString();
        QTest::newRow("folder that does not exist") << QStringLiteral("/nonexistent-corvana-folder/sub/log.txt");
    }
    void unopenableFileInstallsNothing()
    {
        QFETCH(QString, path);
        QVERIFY(!installLogFile(path));
        // The test framework's handler is still the one in force.
        const QtMessageHandler current = qInstallMessageHandler(nullptr);
        // Put back before the check, so that a failure is still reported through the test
        // framework.
        qInstallMessageHandler(current);
        QVERIFY(current == m_qtestHandler);
        QVERIFY(!QFileInfo::exists(path) || path.isEmpty());
    }

    void pathComesFromTheEnvironment()
    {
        qputenv("CORVANA_LOG_FILE", "/tmp/some log.txt");
        QCOMPARE(logFilePathFromEnvironment(), QStringLiteral("/tmp/some log.txt"));
        qunsetenv("CORVANA_LOG_FILE");
        QVERIFY(logFilePathFromEnvironment().isEmpty());
    }
};

// The class with Q_OBJECT is defined in this source file, so its moc output has to be included
// after it.
CORVANA_TEST_MAIN(TestLogFile)
#include "tst_logfile.moc"
