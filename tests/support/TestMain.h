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

#define CORVANA_TEST_MAIN(TestObject)                                                  \
    int main(int argc, char **argv)                                                     \
    {                                                                                   \
        const QString corvanaTestRoot = corvana::test::isolateEnvironment();           \
        corvana::test::prepareApplication();                                           \
        int corvanaTestResult = 0;                                                      \
        {                                                                               \
            QApplication app(argc, argv);                                               \
            corvana::test::configureApplicationObject(app);                            \
            TestObject tc;                                                              \
            QTEST_SET_MAIN_SOURCE_PATH                                                  \
            corvanaTestResult = QTest::qExec(&tc, argc, argv);                         \
        }                                                                               \
        corvana::test::removeIsolatedEnvironment(corvanaTestRoot);                      \
        return corvanaTestResult;                                                       \
    }
