#include "TestMain.h"

#include "app/Startup.h"

#include <QFontDatabase>
#include <QImageReader>
#include <QPixmapCache>
#include <QSurfaceFormat>
#include <QTemporaryDir>

class TestStartup : public QObject
{
    Q_OBJECT
private slots:
    void surfaceFormatAsksForInstancingCapableGl()
    {
        const QSurfaceFormat format = QSurfaceFormat::defaultFormat();
        QVERIFY(format.majorVersion() > 3 || (format.majorVersion() == 3 && format.minorVersion() >= 3));
        QCOMPARE(format.swapInterval(), 0);
    }
    void sixteenRobotoFacesRegister()
    {
        QCOMPARE(Startup::registerEmbeddedFonts(), 16);
        QVERIFY(QFontDatabase::families().contains(QStringLiteral("Roboto")));
    }
    void settingsUseTheProgramsStore()
    {
        QCOMPARE(QCoreApplication::organizationName(), QStringLiteral("Quiltane"));
        QCOMPARE(QCoreApplication::applicationName(), QStringLiteral("Corvana"));
    }

    void widgetsRhiBackendKeepsTheUsersChoice_data()
    {
        QTest::addColumn<QByteArray>("before"); // "<unset>" for no variable at all
        QTest::addColumn<QByteArray>("after");
        QTest::newRow("set by the user") << QByteArray("vulkan") << QByteArray("vulkan");
        QTest::newRow("opengl by the user") << QByteArray("opengl") << QByteArray("opengl");
        QTest::newRow("empty") << QByteArray("") << QByteArray("opengl");
        QTest::newRow("unset") << QByteArray("<unset>") << QByteArray("opengl");
    }
    void widgetsRhiBackendKeepsTheUsersChoice()
    {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, after);
        if (before == "<unset>")
            qunsetenv("QT_WIDGETS_RHI_BACKEND");
        else
            qputenv("QT_WIDGETS_RHI_BACKEND", before);
        Startup::configureWidgetsRhiBackend();
        QCOMPARE(qgetenv("QT_WIDGETS_RHI_BACKEND"), after);
        qunsetenv("QT_WIDGETS_RHI_BACKEND");
    }

    void imageLimitsFollowTheDecodeBudget()
    {
        Startup::configureImageLimits();
        // Never "no limit": a hostile file must not make the reader allocate without bound.
        QVERIFY(QImageReader::allocationLimit() > 0);
        QVERIFY(QImageReader::allocationLimit() >= 1536); // the budget is at least 1.5 GiB
        QCOMPARE(QPixmapCache::cacheLimit(), 2097152);
        QCOMPARE(Startup::imageAllocationLimitMB(qint64(3) * 1024 * 1024 * 1024), 3072);
        QCOMPARE(Startup::imageAllocationLimitMB(0), 1);
    }

    void firstDocumentIsAnExistingFileOnly()
    {
        QTemporaryDir dir;
        const QString project = dir.filePath(QStringLiteral("board.crv"));
        QFile file(project);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        const QString folder = dir.filePath(QStringLiteral("folder.crv"));
        QVERIFY(QDir().mkpath(folder));

        const QString program = QStringLiteral("corvana");
        QCOMPARE(Startup::firstDocumentPath({program, project}), project);
        QCOMPARE(Startup::firstDocumentPath({program, project, QStringLiteral("ignored")}), project);
        QVERIFY(Startup::firstDocumentPath({program}).isEmpty());
        QVERIFY(Startup::firstDocumentPath({program, dir.filePath(QStringLiteral("missing.crv"))}).isEmpty());
        QVERIFY(Startup::firstDocumentPath({program, folder}).isEmpty()); // a folder is no project
    }
};

CORVANA_TEST_MAIN(TestStartup)
#include "tst_startup.moc"
