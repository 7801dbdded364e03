// The start-up baseline's window: one QOpenGLWidget of the program's default window size
// that clears itself to one colour, painted once. bench_startup_bare shows it with nothing
// else; bench_startup --bare shows it after some of the program's start-up steps.
#pragma once

#include <QColor>
#include <QOpenGLFunctions>
#include <QOpenGLWidget>

inline constexpr int kBareRed = 0x20, kBareGreen = 0x70, kBareBlue = 0xb0;

class BareGlWidget : public QOpenGLWidget, protected QOpenGLFunctions
{
public:
    BareGlWidget() { resize(1600, 900); }

protected:
    void initializeGL() override { initializeOpenGLFunctions(); }
    void paintGL() override
    {
        glClearColor(kBareRed / 255.0f, kBareGreen / 255.0f, kBareBlue / 255.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
    }
};
