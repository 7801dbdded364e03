#include "app/Startup.h"

#include "transfer/DecodeBudget.h"

#include <QApplication>
#include <QFileInfo>
#include <QFontDatabase>
#include <QIcon>
#include <QImageReader>
#include <QPixmapCache>
#include <QResource>
#include <QSurfaceFormat>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>

// The fonts' resource object, which a static build keeps only when something refers to it.
static void initFontResources()
{
    Q_INIT_RESOURCE(corvana_fonts);
}

namespace {

// The handler in force before beginPlatformOpening (the log file's or Qt's default).
QtMessageHandler handlerBeforePlatform = nullptr;

void platformOpeningHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type != QtFatalMsg) {
        if (handlerBeforePlatform)
            handlerBeforePlatform(type, context, message);
        return;
    }
    // Qt would abort right after this handler returns, and the crash handler would take
    // that for a crash. The process holds nothing yet that could be lost.
    const QByteArray line = Startup::noDisplayMessage().toLocal8Bit() + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
    std::_Exit(1);
}

} // namespace

namespace Startup {

void beginPlatformOpening()
{
    handlerBeforePlatform = qInstallMessageHandler(platformOpeningHandler);
}

void endPlatformOpening()
{
    qInstallMessageHandler(handlerBeforePlatform);
    handlerBeforePlatform = nullptr;
}

QString noDisplayMessage()
{
    const QString display = qEnvironmentVariable("DISPLAY");
    const QString which = display.isEmpty() ? QStringLiteral("DISPLAY is not set")
                                            : QStringLiteral("DISPLAY is \"%1\"").arg(display);
    return QStringLiteral("Corvana cannot start: no display could be opened (%1). "
                          "Start it in a graphical session.")
        .arg(which);
}

void configureWidgetsRhiBackend()
{
    if (qEnvironmentVariableIsEmpty("QT_WIDGETS_RHI_BACKEND"))
        qputenv("QT_WIDGETS_RHI_BACKEND", "opengl");
}

void configureDefaultSurfaceFormat()
{
    QSurfaceFormat format = QSurfaceFormat::defaultFormat();
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setVersion(4, 3);
    format.setProfile(QSurfaceFormat::CompatibilityProfile);
    format.setSwapInterval(0);
    QSurfaceFormat::setDefaultFormat(format);
}

int imageAllocationLimitMB(qint64 decodeBudgetBytes)
{
    const qint64 mb = decodeBudgetBytes / (1024 * 1024);
    return int(qBound(qint64(1), mb, qint64(std::numeric_limits<int>::max())));
}

void configureImageLimits()
{
    // The allocation limit follows the process-wide decode budget, so every image that
    // fits the budget can be read and none beyond it makes the reader allocate without bound.
    QImageReader::setAllocationLimit(imageAllocationLimitMB(ramBudgetBytes()));
    QPixmapCache::setCacheLimit(2097152); // KB: 2 GiB
}

void configureApplicationNames(QCoreApplication &app)
{
    app.setOrganizationName(QString::fromLatin1(kOrganizationName));
    app.setApplicationName(QString::fromLatin1(kApplicationName));
}

void configureApplicationIdentity(QApplication &app)
{
    configureApplicationNames(app);
    app.setWindowIcon(QIcon(QString::fromLatin1(kWindowIconPath)));
}

int registerEmbeddedFonts()
{
    static const char *const faces[] = {
        ":/fonts/Roboto-100.ttf", ":/fonts/Roboto-200.ttf", ":/fonts/Roboto-300.ttf",
        ":/fonts/Roboto-325.ttf", ":/fonts/Roboto-350.ttf", ":/fonts/Roboto-375.ttf",
        ":/fonts/Roboto-400.ttf", ":/fonts/Roboto-700.ttf",
        ":/fonts/Roboto-Italic-100.ttf", ":/fonts/Roboto-Italic-200.ttf", ":/fonts/Roboto-Italic-300.ttf",
        ":/fonts/Roboto-Italic-325.ttf", ":/fonts/Roboto-Italic-350.ttf", ":/fonts/Roboto-Italic-375.ttf",
        ":/fonts/Roboto-Italic-400.ttf", ":/fonts/Roboto-Italic-700.ttf",
    };
    initFontResources();
    // Several weights are carried by the same face file (the nearest one there is). Adding
    // a copy of a face already added would only make the font database parse it again at
    // start-up and hold it twice: it adds no face a request could match.
    struct Added
    {
        QByteArrayView bytes;
        bool ok;
    };
    QList<Added> added;
    int registered = 0;
    for (const char *face : faces) {
        const QString path = QString::fromLatin1(face);
        const QResource resource(path);
        const QByteArrayView bytes = resource.isValid() && resource.compressionAlgorithm() == QResource::NoCompression
            ? QByteArrayView(reinterpret_cast<const char *>(resource.data()), resource.size())
            : QByteArrayView();
        const auto same = std::find_if(added.cbegin(), added.cend(),
                                       [&bytes](const Added &a) { return !bytes.isEmpty() && a.bytes == bytes; });
        const bool ok = same != added.cend() ? same->ok : QFontDatabase::addApplicationFont(path) >= 0;
        if (same == added.cend())
            added.append({bytes, ok});
        if (ok)
            ++registered;
    }
    return registered;
}

QString firstDocumentPath(const QStringList &arguments)
{
    if (arguments.size() < 2)
        return QString();
    const QFileInfo info(arguments.at(1));
    return info.isFile() ? arguments.at(1) : QString();
}

} // namespace Startup
