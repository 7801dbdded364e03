#include "app/Startup.h"

#include <QApplication>
#include <QMainWindow>

int main(int argc, char *argv[])
{
    Startup::configureDefaultSurfaceFormat();
    QApplication app(argc, argv);
    Startup::configureApplicationNames(app);
    Startup::registerEmbeddedFonts();
    QMainWindow window;
    window.resize(1280, 800);
    window.show();
    return app.exec();
}
