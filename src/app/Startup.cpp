#include "app/Startup.h"

#include <QCoreApplication>
#include <QFontDatabase>
#include <QSurfaceFormat>

namespace Startup {

void configureDefaultSurfaceFormat()
{
    QSurfaceFormat format = QSurfaceFormat::defaultFormat();
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setVersion(4, 3);
    format.setProfile(QSurfaceFormat::CompatibilityProfile);
    format.setSwapInterval(0);
    QSurfaceFormat::setDefaultFormat(format);
}

void configureApplicationNames(QCoreApplication &app)
{
    app.setOrganizationName(QStringLiteral("Quiltane"));
    app.setApplicationName(QStringLiteral("Corvana"));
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
    int registered = 0;
    for (const char *face : faces) {
        if (QFontDatabase::addApplicationFont(QString::fromLatin1(face)) >= 0)
            ++registered;
    }
    return registered;
}

} // namespace Startup
