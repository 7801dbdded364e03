#include "ShownMainWindow.h"

#include "app/MainWindow.h"
#include "canvas/ImageCanvas.h"
#include "render/RhiViewport.h"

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
    if (!QTest::qWaitFor([canvas] { return canvas->rhiViewport->rhi() != nullptr; }, 10000)) {
        qWarning("the GPU viewport never got its rendering backend");
        return false;
    }
    return true;
}

} // namespace corvana::test
