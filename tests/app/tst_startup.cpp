#include "TestMain.h"

#include "app/Startup.h"

#include <QFontDatabase>
#include <QSurfaceFormat>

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
};

CORVANA_TEST_MAIN(TestStartup)
#include "tst_startup.moc"
