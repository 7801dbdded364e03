/*
 * Tests the breadcrumb ring from both ends: recordBreadcrumb puts a name in, and readBreadcrumbs
 * copies names out, newest first. The ring outlives each test, so a test looks only at the newest
 * entries or at names with its own prefix.
 */
#include "TestMain.h"

#include "app/HangWatchdog.h"

#include <thread>

class TestBreadcrumbs : public QObject
{
    Q_OBJECT
private slots:
    void namesAreCutAndCleaned()
    {
        recordBreadcrumb("cmd:say \"hi\"\tnow");
        const std::string longName(80, 'a');
        recordBreadcrumb(longName.c_str());
        // Null and empty names must leave no entry: the 80-letter name is still crumbs[0] below.
        recordBreadcrumb(nullptr);
        recordBreadcrumb("");
        HangWatchdog::Breadcrumb crumbs[6];
        const int n = HangWatchdog::readBreadcrumbs(crumbs, 6);
        QVERIFY(n >= 2);
        // The 80 letters are cut to 47.
        QCOMPARE(QByteArray(crumbs[0].name), QByteArray(47, 'a'));
        QCOMPARE(QByteArray(crumbs[1].name), QByteArray("cmd:say 'hi'?now"));
    }

    void ringKeepsTheSixNewest()
    {
        for (int i = 0; i < 10; ++i)
            recordBreadcrumb(QByteArray("press:") .append(QByteArray::number(i)).constData());
        // Room for eight shows that the limit of six is the ring's, not the array's.
        HangWatchdog::Breadcrumb crumbs[8];
        const int n = HangWatchdog::readBreadcrumbs(crumbs, 8);
        QCOMPARE(n, 6);
        QCOMPARE(QByteArray(crumbs[0].name), QByteArray("press:9"));
        QCOMPARE(QByteArray(crumbs[5].name), QByteArray("press:4"));
    }

    void readerNeverSeesAHalfWrittenName()
    {
        // One writer alternates two names of different letters while this thread reads:
        // a slot read while it is being rewritten must be skipped, never mixed.
        std::atomic<bool> done{false};
        std::thread writer([&done] {
            const std::string a = "writer-" + std::string(20, 'a');
            const std::string b = "writer-" + std::string(20, 'b');
            for (int i = 0; i < 200000; ++i)
                recordBreadcrumb((i & 1 ? a : b).c_str());
            done = true;
        });
        int checked = 0;
        while (!done) {
            HangWatchdog::Breadcrumb crumbs[6];
            const int n = HangWatchdog::readBreadcrumbs(crumbs, 6);
            for (int i = 0; i < n; ++i) {
                const QByteArray name(crumbs[i].name);
                // Entries of earlier tests, such as press:9, may still be in the ring.
                if (!name.startsWith("writer-"))
                    continue;
                // "writer-" is 7 characters and 20 letters follow, so a mixed name would count
                // fewer than 20 of its first letter.
                QCOMPARE(name.size(), 27);
                QCOMPARE(name.count(name.at(7)), 20);
                ++checked;
            }
        }
        writer.join();
        QVERIFY(checked > 0);
    }
};

CORVANA_TEST_MAIN(TestBreadcrumbs)
#include "tst_breadcrumbs.moc"
