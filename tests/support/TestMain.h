// Entry point for every test executable.
//
// Each test process gets a fresh, empty home and XDG folders so settings, caches and
// recovery files of one test never leak into another (the tests run as root on the
// developer's machine). The default surface format asks for OpenGL 4.3 compatibility
// before the application object exists, as the program itself does.
#pragma once

#include <QApplication>
#include <QtTest/QtTest>

namespace corvana::test {

// Points HOME and the XDG folders at a new temporary folder; returns its path.
QString isolateEnvironment();
// Removes the folder made by isolateEnvironment.
void removeIsolatedEnvironment(const QString &root);
// Application-wide set-up shared by all tests (names, surface format).
void prepareApplication();
void configureApplicationObject(QCoreApplication &app);

} // namespace corvana::test

// Several test files may be compiled together into one executable (a batch), to share the
// cost of compiling what they have in common. Each file's test then registers under its
// file's name, and the batch's main runs the one named by its first argument. A process
// still runs exactly one test, as a test executable of its own would.
namespace corvana::test {
using TestEntry = int (*)(int argc, char **argv);
// Registers the test of the given source file under its base name; returns true so that
// it can initialise a static.
bool registerTest(const char *sourceFile, TestEntry entry);
// Runs the test named by argv[1] with the remaining arguments; lists the tests without one.
int runRegisteredTest(int argc, char **argv);
// The arguments that start this same test again in a child process (of
// QCoreApplication::applicationFilePath()) with the given Qt Test arguments: in a batch
// executable the test's name comes first.
QStringList testProcessArguments(const QStringList &arguments);
} // namespace corvana::test

// In a batch the entry point is a function of the file's own, registered under the file's
// name; alone it is main.
#ifdef CORVANA_TEST_BATCH
#define CORVANA_TEST_ENTRY(TestObject) static int corvanaTestEntry_##TestObject(int argc, char **argv)
#define CORVANA_TEST_REGISTER(TestObject)                                        \
    static const bool corvanaTestRegistered_##TestObject =                       \
        ::corvana::test::registerTest(__FILE__, &corvanaTestEntry_##TestObject);
#else
#define CORVANA_TEST_ENTRY(TestObject) int main(int argc, char **argv)
#define CORVANA_TEST_REGISTER(TestObject)
#endif

// Runs a checking helper (a void function that checks with QVERIFY and the like) and
// leaves the calling test function when it failed.
#define RETURN_IF_FAILED(call)                                                           \
    do {                                                                                \
        call;                                                                           \
        if (QTest::currentTestFailed())                                                 \
            return;                                                                     \
    } while (false)

#define CORVANA_TEST_MAIN(TestObject)                                          \
    CORVANA_TEST_ENTRY(TestObject)                                             \
    {                                                                          \
        const QString corvanaTestRoot = ::corvana::test::isolateEnvironment(); \
        ::corvana::test::prepareApplication();                                 \
        int corvanaTestResult = 0;                                             \
        {                                                                      \
            QApplication app(argc, argv);                                      \
            ::corvana::test::configureApplicationObject(app);                  \
            TestObject tc;                                                     \
            QTEST_SET_MAIN_SOURCE_PATH                                         \
            corvanaTestResult = QTest::qExec(&tc, argc, argv);                 \
        }                                                                      \
        ::corvana::test::removeIsolatedEnvironment(corvanaTestRoot);           \
        return corvanaTestResult;                                              \
    }                                                                          \
    CORVANA_TEST_REGISTER(TestObject)
