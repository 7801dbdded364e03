// Dialogs over a shown main window on xcb, driven by keys and mouse clicks: after every
// file dialog and message box, cancelled or accepted, a zoom by the wheel shows on the
// screen (read back from the X server), and the window has not gained native child
// windows (the GPU viewport is not shown any more below a native ancestor).
#include "TestMain.h"

#include "GlDriverPin.h"
#include "ModalDialogs.h"

#include "app/MainWindow.h"
#include "app/OptionsMenuAction.h"
#include "app/StyleSheets.h"
#include "canvas/ImageCanvas.h"
#include "items/MovableImageItem.h"
#include "render/RhiViewport.h"

#include <QFileDialog>
#include <QGraphicsScene>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QUndoStack>

#include <memory>

using namespace corvana::test;

// Runs a checking helper and leaves the test function when it failed.
#define RETURN_ON_FAILURE(call)                                                          \
    do {                                                                                \
        call;                                                                           \
        if (QTest::currentTestFailed())                                                 \
            return;                                                                     \
    } while (false)

namespace {

// The board image's colour, found nowhere else in the window.
const QColor kImageColour(40, 210, 90);

// Widgets of the window that are not windows themselves yet have a native window.
QStringList nativeChildren(QWidget *window)
{
    QStringList found;
    for (QWidget *widget : window->findChildren<QWidget *>()) {
        if (widget->isWindow())
            continue;
        if (widget->testAttribute(Qt::WA_NativeWindow) || widget->internalWinId() != 0)
            found.append(QString::fromLatin1(widget->metaObject()->className()));
    }
    return found;
}

MovableImageItem *boardImage(MainWindow &window)
{
    for (QGraphicsItem *item : window.canvas->scene->items()) {
        if (auto *image = dynamic_cast<MovableImageItem *>(item))
            return image;
    }
    return nullptr;
}

// Where the view puts the board image, clipped to the canvas's viewport, in global
// pixels.
QRect expectedImageRect(MainWindow &window)
{
    ImageCanvas *canvas = window.canvas;
    MovableImageItem *image = boardImage(window);
    if (!image)
        return QRect();
    const QRect inView = canvas->mapFromScene(image->sceneBoundingRect()).boundingRect();
    const QRect clipped = inView.intersected(canvas->viewport()->rect());
    return QRect(canvas->viewport()->mapToGlobal(clipped.topLeft()), clipped.size());
}

// The bounding box, in global pixels, of the image's colour inside the canvas's viewport
// on the screen (the X server's root window, not the widget).
QRect imageRectOnScreen(MainWindow &window)
{
    QWidget *viewport = window.canvas->viewport();
    const QRect area(viewport->mapToGlobal(QPoint(0, 0)), viewport->size());
    const QImage shot = QGuiApplication::primaryScreen()
                            ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
                            .toImage()
                            .convertToFormat(QImage::Format_RGB32);
    int left = shot.width(), top = shot.height(), right = -1, bottom = -1;
    for (int y = 0; y < shot.height(); ++y) {
        const QRgb *row = reinterpret_cast<const QRgb *>(shot.constScanLine(y));
        for (int x = 0; x < shot.width(); ++x) {
            if (std::abs(qRed(row[x]) - kImageColour.red()) <= 6 && std::abs(qGreen(row[x]) - kImageColour.green()) <= 6
                && std::abs(qBlue(row[x]) - kImageColour.blue()) <= 6) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    if (right < 0)
        return QRect();
    return QRect(QPoint(left, top) + area.topLeft(), QPoint(right, bottom) + area.topLeft());
}

// The screen shows the image where the view puts it, within a few pixels (the edges of
// a scaled image are blended, the selection frame covers a line of them). `seen` gets
// the image's rectangle on the screen.
bool screenShowsImage(MainWindow &window, QRect *seen, QString *detail)
{
    const QRect expected = expectedImageRect(window);
    *seen = imageRectOnScreen(window);
    const auto text = [](const QRect &r) {
        return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
    };
    *detail = QStringLiteral("expected at %1, on screen at %2").arg(text(expected), text(*seen));
    if (expected.isEmpty() || seen->isEmpty())
        return false;
    const int slack = 4;
    return std::abs(seen->left() - expected.left()) <= slack && std::abs(seen->top() - expected.top()) <= slack
        && std::abs(seen->right() - expected.right()) <= slack
        && std::abs(seen->bottom() - expected.bottom()) <= slack;
}

// One notch of the mouse wheel over the middle of the board.
void wheelOverBoard(MainWindow &window, int delta)
{
    QWidget *viewport = window.canvas->viewport();
    const QPointF at(viewport->width() / 2.0, viewport->height() / 2.0);
    QWheelEvent wheel(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QSpontaneKeyEvent::setSpontaneous(&wheel);
    QApplication::sendEvent(viewport, &wheel);
}

// No window manager runs in the tests: the window is given the focus itself.
bool activate(QWidget &window)
{
    window.activateWindow();
    return QTest::qWaitForWindowActive(&window, 20000); // generous: CI machines may be busy
}

void clickButtonLabelled(QWidget *dialog, const QString &label)
{
    for (QPushButton *button : dialog->findChildren<QPushButton *>()) {
        if (button->isVisible() && button->text().remove(QLatin1Char('&')) == label) {
            QTest::mouseClick(button, Qt::LeftButton);
            return;
        }
    }
    QFAIL(qPrintable(QStringLiteral("no button ") + label));
}

// Opens the File menu with the mouse and clicks its row labelled `label`.
void clickFileMenuRow(MainWindow &window, const QString &label)
{
    QMenuBar *bar = window.menuBar();
    QAction *file = nullptr;
    for (QAction *top : bar->actions()) {
        if (top->text() == QLatin1String("&File"))
            file = top;
    }
    QVERIFY(file && file->menu());
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(file).center());
    QMenu *menu = file->menu();
    QTRY_VERIFY(menu->isVisible());
    for (QAction *action : menu->actions()) {
        auto *row = qobject_cast<OptionsMenuAction *>(action);
        if (!row || row->label() != label)
            continue;
        const QPoint centre = menu->actionGeometry(row).center();
        QWidget *target = menu->childAt(centre);
        QVERIFY(target);
        QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(menu, centre));
        return;
    }
    QFAIL(qPrintable(QStringLiteral("no File menu row ") + label));
}

} // namespace

class TestDialogsGl : public QObject
{
    Q_OBJECT

    QTemporaryDir temp;
    QString imagePath;
    int zoomSteps = 0;
    // The window the dialogs are opened from, made first: the key registry is
    // process-wide (the program has one main window per process), so only the first
    // main window of the process gets key bindings; another one is driven by its menus.
    std::unique_ptr<MainWindow> window;

    // The board shows the image where the view puts it; one wheel notch (alternately in
    // and out, so the image stays smaller than the view) moves its edges on the screen to
    // where the new zoom puts them; no window has native children.
    void boardDrawsAfter(MainWindow &shown, const QList<MainWindow *> &windows, const QString &after)
    {
        QString detail;
        QRect before;
        QTRY_VERIFY2_WITH_TIMEOUT(screenShowsImage(shown, &before, &detail),
                                  qPrintable(after + QStringLiteral(": ") + detail), 5000);
        const double zoom = shown.canvas->transform().m11();
        const bool in = zoomSteps++ % 2 == 0;
        wheelOverBoard(shown, in ? 120 : -120);
        const double zoomed = shown.canvas->transform().m11();
        QVERIFY2(in ? zoomed > zoom * 1.1 : zoomed < zoom / 1.1, qPrintable(after));
        QRect seen;
        QTRY_VERIFY2_WITH_TIMEOUT(screenShowsImage(shown, &seen, &detail) && seen != before,
                                  qPrintable(after + QStringLiteral(", then the wheel: ") + detail), 5000);
        for (MainWindow *each : windows) {
            const QStringList natives = nativeChildren(each);
            QVERIFY2(natives.isEmpty(),
                     qPrintable(after + QStringLiteral(": native child windows: ") + natives.join(QStringLiteral(", "))));
        }
    }

private slots:
    void initTestCase()
    {
        QVERIFY(temp.isValid());
        imagePath = temp.filePath(QStringLiteral("board-image.png"));
        QImage image(160, 120, QImage::Format_RGB32);
        image.fill(kImageColour);
        QVERIFY(image.save(imagePath));
        qApp->setStyleSheet(appStyleSheet());
        window = std::make_unique<MainWindow>();
        window->setGeometry(20, 40, 900, 640);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QVERIFY2(window->canvas->rhiViewport, "no GPU viewport on xcb");
        QTRY_VERIFY_WITH_TIMEOUT(window->canvas->rhiViewport->rhi(), 10000);
    }
    void cleanupTestCase()
    {
        if (window)
            window->canvas->undoStack->setClean();
        window.reset();
        pinLoadedGlDrivers();
    }
    void init()
    {
        QSettings().clear();
        QSettings().setValue(QStringLiteral("lastImportDir"), temp.path());
        QFile::remove(temp.filePath(QStringLiteral("board.crv")));
        zoomSteps = 0;
    }
    void cleanup() { dropPendingPollers(); }

    void boardKeepsDrawingAfterDialogs_data()
    {
        QTest::addColumn<bool>("secondWindow");
        QTest::newRow("one window") << false;
        QTest::newRow("a second window open") << true;
    }
    void boardKeepsDrawingAfterDialogs()
    {
        QFETCH(bool, secondWindow);
        // An empty board for this row: File > New (a row that failed half-way may have
        // left changes, which would be asked about).
        window->canvas->undoStack->setClean();
        QVERIFY(activate(*window));
        RETURN_ON_FAILURE(clickFileMenuRow(*window, QStringLiteral("New")));
        QTRY_VERIFY(!boardImage(*window));
        std::unique_ptr<MainWindow> other;
        QList<MainWindow *> windows{window.get()};
        if (secondWindow) {
            other = std::make_unique<MainWindow>();
            other->setGeometry(960, 40, 900, 640);
            other->show();
            QVERIFY(QTest::qWaitForWindowExposed(other.get()));
            windows.append(other.get());
        }
        QVERIFY(nativeChildren(window.get()).isEmpty());
        const QString image = QFileInfo(imagePath).fileName();
        const QString project = temp.filePath(QStringLiteral("board.crv"));

        // Import by its key, accepted: the image lands on the board.
        QVERIFY(activate(*window));
        whenModal<QFileDialog>([&](QFileDialog *dialog) { typeNameAndReturn(dialog, image); });
        QTest::keyClick(window.get(), Qt::Key_I, Qt::ControlModifier);
        QTRY_VERIFY(boardImage(*window));
        RETURN_ON_FAILURE(boardDrawsAfter(*window, windows, QStringLiteral("import accepted")));

        // Open by its key on the changed board: the unsaved-changes message box, cancelled.
        QVERIFY(activate(*window));
        bool asked = false;
        whenModal<QMessageBox>([&](QMessageBox *box) {
            asked = true;
            QTest::keyClick(box, Qt::Key_Escape);
        });
        QTest::keyClick(window.get(), Qt::Key_O, Qt::ControlModifier);
        QVERIFY(asked);
        RETURN_ON_FAILURE(boardDrawsAfter(*window, windows, QStringLiteral("message box cancelled")));

        // Save As from the File menu with the mouse, accepted.
        QVERIFY(activate(*window));
        whenModal<QFileDialog>([&](QFileDialog *dialog) { typeNameAndReturn(dialog, project); });
        RETURN_ON_FAILURE(clickFileMenuRow(*window, QStringLiteral("Save As...")));
        QTRY_VERIFY(QFileInfo::exists(project));
        QTRY_VERIFY(window->canvas->undoStack->isClean());
        RETURN_ON_FAILURE(boardDrawsAfter(*window, windows, QStringLiteral("save as accepted")));

        // Open, Save As and Import by their keys, each cancelled (Escape, Escape, the
        // Cancel button).
        QVERIFY(activate(*window));
        whenModal<QFileDialog>([](QFileDialog *dialog) { QTest::keyClick(dialog, Qt::Key_Escape); });
        QTest::keyClick(window.get(), Qt::Key_O, Qt::ControlModifier);
        RETURN_ON_FAILURE(boardDrawsAfter(*window, windows, QStringLiteral("open cancelled")));

        QVERIFY(activate(*window));
        whenModal<QFileDialog>([](QFileDialog *dialog) { QTest::keyClick(dialog, Qt::Key_Escape); });
        QTest::keyClick(window.get(), Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
        RETURN_ON_FAILURE(boardDrawsAfter(*window, windows, QStringLiteral("save as cancelled")));

        QVERIFY(activate(*window));
        whenModal<QFileDialog>([](QFileDialog *dialog) { clickButtonLabelled(dialog, QStringLiteral("Cancel")); });
        QTest::keyClick(window.get(), Qt::Key_I, Qt::ControlModifier);
        RETURN_ON_FAILURE(boardDrawsAfter(*window, windows, QStringLiteral("import cancelled")));

        if (other) {
            // The other window's Open from its File menu with the mouse, cancelled.
            QVERIFY(activate(*other));
            whenModal<QFileDialog>([](QFileDialog *dialog) { QTest::keyClick(dialog, Qt::Key_Escape); });
            RETURN_ON_FAILURE(clickFileMenuRow(*other, QStringLiteral("Open...")));
            RETURN_ON_FAILURE(boardDrawsAfter(*window, windows, QStringLiteral("the other window's open cancelled")));
        }

        // Open by its key, accepted: the saved project comes back on the board.
        QVERIFY(activate(*window));
        whenModal<QFileDialog>([&](QFileDialog *dialog) { typeNameAndReturn(dialog, project); });
        QTest::keyClick(window.get(), Qt::Key_O, Qt::ControlModifier);
        QTRY_COMPARE(window->currentProjectPath(), project);
        QTRY_VERIFY(boardImage(*window));
        RETURN_ON_FAILURE(boardDrawsAfter(*window, windows, QStringLiteral("open accepted")));
    }
};

CORVANA_TEST_MAIN(TestDialogsGl)
#include "tst_dialogs_gl.moc"
