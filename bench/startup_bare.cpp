// The bare Qt program bench_startup measures the program's start against: an application
// object and one shown QOpenGLWidget, nothing of Corvana linked in.
#include "BareGlWidget.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    BareGlWidget widget;
    widget.show();
    return app.exec();
}
