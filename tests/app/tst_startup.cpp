#include "TestMain.h"

#include "app/FramelessDialog.h"
#include "app/Startup.h"
#include "transfer/DecodeBudget.h"
#include "widgets/LoadingPill.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QImageReader>
#include <QPixmapCache>
#include <QSurfaceFormat>
#include <QTemporaryDir>

namespace {

// Fontconfig sees only DejaVu in this process, not the Roboto that the system may have
// installed too, so that every Roboto face found here is one the program registered.
// Set before main, as fontconfig reads its configuration when the font database starts.
struct SystemFontsWithoutRoboto
{
    QTemporaryDir dir;
    SystemFontsWithoutRoboto()
    {
        const QString config = dir.filePath(QStringLiteral("fonts.conf"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return;
        file.write(QStringLiteral("<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n"
                                  "<fontconfig><dir>/usr/share/fonts/truetype/dejavu</dir>"
                                  "<cachedir>%1</cachedir></fontconfig>\n")
                       .arg(dir.filePath(QStringLiteral("cache")))
                       .toUtf8());
        file.close();
        qputenv("FONTCONFIG_FILE", config.toLocal8Bit());
    }
};
const SystemFontsWithoutRoboto systemFontsWithoutRoboto;

void ensureEmbeddedFonts()
{
    if (!QFontDatabase::families().contains(QStringLiteral("Roboto")))
        Startup::registerEmbeddedFonts();
}

// The face a request for `font` gets, as family, style name and italic flag.
QString faceOf(const QFont &font)
{
    const QFontInfo info(font);
    return QStringLiteral("%1 %2%3").arg(info.family(), info.styleName(), info.italic() ? QStringLiteral(" (italic)")
                                                                                       : QString());
}

} // namespace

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

    // Each weight of the embedded set, upright and italic, finds the Roboto face nearest
    // to it (Debian's Thin, Light, Regular and Bold; 350 lies midway and takes the lighter).
    void everyEmbeddedWeightFindsItsFace_data()
    {
        QTest::addColumn<int>("weight");
        QTest::addColumn<bool>("italic");
        QTest::addColumn<QString>("face");
        const QList<QPair<int, QString>> weights = {{100, "Thin"},  {200, "Thin"},    {300, "Light"},
                                                    {325, "Light"}, {350, "Light"},   {375, "Regular"},
                                                    {400, "Regular"}, {700, "Bold"}};
        for (const auto &[weight, style] : weights) {
            QTest::addRow("%d", weight) << weight << false << QStringLiteral("Roboto %1").arg(style);
            const QString italicStyle = style == QLatin1String("Regular") ? QStringLiteral("Italic")
                                                                          : style + QStringLiteral(" Italic");
            QTest::addRow("%d italic", weight) << weight << true
                                               << QStringLiteral("Roboto %1 (italic)").arg(italicStyle);
        }
    }
    void everyEmbeddedWeightFindsItsFace()
    {
        QFETCH(int, weight);
        QFETCH(bool, italic);
        QFETCH(QString, face);
        ensureEmbeddedFonts();
        QFont font(QStringLiteral("Roboto"));
        font.setWeight(QFont::Weight(weight));
        font.setItalic(italic);
        QCOMPARE(faceOf(font), face);
    }

    // Widgets that ask for Roboto, through their font or their style sheet, draw with it.
    void widgetsAskingForRobotoGetIt()
    {
        ensureEmbeddedFonts();
        FramelessDialog dialog;
        dialog.ensurePolished();
        QCOMPARE(QFontInfo(dialog.font()).family(), QStringLiteral("Roboto"));

        QWidget parent;
        LoadingPill pill(&parent);
        auto *label = pill.findChild<QLabel *>();
        QVERIFY(label);
        label->ensurePolished(); // its style sheet asks for 'Roboto' at weight 500
        QCOMPARE(QFontInfo(label->font()).family(), QStringLiteral("Roboto"));
        QCOMPARE(QFontInfo(label->font()).italic(), false);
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
        QCOMPARE(QImageReader::allocationLimit(), Startup::imageAllocationLimitMB(ramBudgetBytes()));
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
