/*
 * Opens, drives and closes a real main window whose board is drawn by the GPU viewport.
 * openShownMainWindow builds the window and leaves the waiting to showWithGpuBoard;
 * closeShownMainWindow takes it down again.
 */
#include "ShownMainWindow.h"

#include "app/MainWindow.h"
#include "canvas/ImageCanvas.h"
#include "GlDriverPin.h"
#include "render/RhiViewport.h"

#include <QUndoStack>

#include <QTest>

namespace corvana::test {

bool showWithGpuBoard(MainWindow &window, const QRect &geometry)
{
    window.setGeometry(geometry);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) {
        qWarning("the main window was never exposed");
        return false;
    }
    window.activateWindow();
    ImageCanvas *canvas = window.canvas;
    if (!canvas->rhiViewport) {
        qWarning("the canvas made no GPU viewport on xcb");
        return false;
    }
    // qWaitFor keeps processing events while it polls, for at most 10 s.
    if (!QTest::qWaitFor([canvas] { return canvas->rhiViewport->rhi() != nullptr; }, 10000)) {
        qWarning("the GPU viewport never got its rendering backend");
        return false;
    }
    return true;
}

bool openShownMainWindow(std::unique_ptr<MainWindow> &window, ImageCanvas *&canvas, QWidget *&view)
{
    // The three out parameters are set before the window is shown, so they are filled in even when
    // the result is false.
    window = std::make_unique<MainWindow>();
    canvas = window->canvas;
    view = canvas->viewport();
    return showWithGpuBoard(*window);
}

void closeShownMainWindow(std::unique_ptr<MainWindow> &window)
{
    // The history is cleared while the canvas still exists; an empty pointer is accepted.
    if (window)
        window->canvas->undoStack->clear();
    window.reset();
    pinLoadedGlDrivers();
}

void resetBoardView(ImageCanvas *canvas, QPointF centre)
{
    canvas->setTransform(QTransform());
    canvas->centerOn(centre);
    canvas->setFocus();
}

void typeText(QWidget *target, const QString &text)
{
    for (const QChar c : text)
        QTest::keyClick(target, c.toLatin1());
}

} // namespace corvana::test
