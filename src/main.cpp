#include "app/Startup.h"
#include "canvas/ImageCanvas.h"

#include <QApplication>
#include <QMainWindow>

int main(int argc, char *argv[])
{
    Startup::configureDefaultSurfaceFormat();
    QApplication app(argc, argv);
    Startup::configureApplicationNames(app);
    Startup::registerEmbeddedFonts();
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Corvana"));
    window.setCentralWidget(new ImageCanvas(&window));
    window.resize(1280, 800);
    window.show();
    return app.exec();
}
