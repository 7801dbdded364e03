// Dialogs and menus over a shown main window on xcb, driven by keys and mouse clicks:
// after every file dialog and message box, cancelled or accepted, a zoom by the wheel
// shows on the screen (read back from the X server), and the window has not gained
// native child windows (the GPU viewport is not shown any more below a native ancestor).
// With real X input (xdotool) and no window manager (the tests run without one): a menu
// row in a submenu runs once and every menu closes, off the screen too; the rows the
// arrow keys reach light up, and Return runs the lit one; every dialog has the keyboard
// while it is open, and however it closes, the board has it back without a click (also
// after each of several properties panels closes); the Import dialog's file-type list
// shows every filter whole, and its "Folder:" bar names the folder shown however the
// folder changes.
#include "TestMain.h"

#include "GlDriverPin.h"
#include "MenuInput.h"
#include "ModalDialogs.h"
#include "ScreenPixels.h"
#include "ShownMainWindow.h"
#include "XInputScript.h"

#include "app/MainWindow.h"
#include "app/OptionsMenuAction.h"
#include "app/OptionsMenuWidget.h"
#include "app/StyleSheets.h"
#include "canvas/FindController.h"
#include "canvas/ImageCanvas.h"
#include "dialogs/ImageMetadataStore.h"
#include "dialogs/ImagePropertiesDialog.h"
#include "items/AnnotationItem.h"
#include "items/MovableImageItem.h"
#include "render/RhiViewport.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QKeyEvent>
#include <QListView>
#include <QLineEdit>
#include <QGraphicsScene>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScreen>
#include <QSignalSpy>
#include <QSettings>
#include <QTemporaryDir>
#include <QToolButton>
#include <QUndoStack>
#include <QTimer>
#include <QUuid>
#include <QWindow>

#include <functional>
#include <memory>

using namespace corvana::test;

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

// The screen's pixels in the global rectangle, read from the X server.
QImage grabScreen(const QRect &global)
{
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, global.x(), global.y(), global.width(), global.height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

// Points down the left edge of a menu's rectangle (global), inside `within`: what the
// menu covers there while it is shown, and the board shows again once it is gone.
QList<QPoint> menuEdgeSamples(const QRect &menu, const QRect &within)
{
    QList<QPoint> points;
    for (int y = menu.top() + 12; y < menu.bottom() - 12; y += 16) {
        const QPoint point(menu.left() + 4, y);
        if (within.contains(point))
            points.append(point);
    }
    return points;
}

// How many of the sample points show (nearly) the colour they have in `reference`.
int samplesMatching(const QImage &reference, const QRect &referenceArea, const QImage &shot, const QRect &shotArea,
                    const QList<QPoint> &points)
{
    int matching = 0;
    for (const QPoint &point : points) {
        // Tight: the menus' background is only a few levels lighter than the board's.
        if (nearColour(reference.pixelColor(point - referenceArea.topLeft()), shot.pixelColor(point - shotArea.topLeft()),
                       3))
            ++matching;
    }
    return matching;
}

// The hover colour of a menu row, drawn over its body.
const QColor kRowLitColour(0, 120, 215);

// Whether the screen shows the row lit: a point of the body left of the label.
bool rowLitOnScreen(OptionsMenuWidget *row)
{
    return nearColour(screenPixel(row, QPoint(12, row->height() / 2)), kRowLitColour, 24);
}

// Notes the window of the widget that each key press of one key from the X keyboard
// reaches.
class KeyPressWatch : public QObject
{
public:
    explicit KeyPressWatch(int key)
        : key(key)
    {
        qApp->installEventFilter(this);
    }
    ~KeyPressWatch() override { qApp->removeEventFilter(this); }

    QPointer<QWidget> reached;
    int count = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress && event->spontaneous() && watched->isWidgetType()
            && static_cast<QKeyEvent *>(event)->key() == key) {
            reached = static_cast<QWidget *>(watched)->window();
            ++count;
        }
        return false;
    }

private:
    int key;
};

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
        RETURN_IF_FAILED(clickFileMenuRow(*window, QStringLiteral("New")));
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
        RETURN_IF_FAILED(boardDrawsAfter(*window, windows, QStringLiteral("import accepted")));

        // Open by its key on the changed board: the unsaved-changes message box, cancelled.
        QVERIFY(activate(*window));
        bool asked = false;
        whenModal<QMessageBox>([&](QMessageBox *box) {
            asked = true;
            QTest::keyClick(box, Qt::Key_Escape);
        });
        QTest::keyClick(window.get(), Qt::Key_O, Qt::ControlModifier);
        QVERIFY(asked);
        RETURN_IF_FAILED(boardDrawsAfter(*window, windows, QStringLiteral("message box cancelled")));

        // Save As from the File menu with the mouse, accepted.
        QVERIFY(activate(*window));
        whenModal<QFileDialog>([&](QFileDialog *dialog) { typeNameAndReturn(dialog, project); });
        RETURN_IF_FAILED(clickFileMenuRow(*window, QStringLiteral("Save As...")));
        QTRY_VERIFY(QFileInfo::exists(project));
        QTRY_VERIFY(window->canvas->undoStack->isClean());
        RETURN_IF_FAILED(boardDrawsAfter(*window, windows, QStringLiteral("save as accepted")));

        // Open, Save As and Import by their keys, each cancelled (Escape, Escape, the
        // Cancel button).
        QVERIFY(activate(*window));
        whenModal<QFileDialog>([](QFileDialog *dialog) { QTest::keyClick(dialog, Qt::Key_Escape); });
        QTest::keyClick(window.get(), Qt::Key_O, Qt::ControlModifier);
        RETURN_IF_FAILED(boardDrawsAfter(*window, windows, QStringLiteral("open cancelled")));

        QVERIFY(activate(*window));
        whenModal<QFileDialog>([](QFileDialog *dialog) { QTest::keyClick(dialog, Qt::Key_Escape); });
        QTest::keyClick(window.get(), Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
        RETURN_IF_FAILED(boardDrawsAfter(*window, windows, QStringLiteral("save as cancelled")));

        QVERIFY(activate(*window));
        whenModal<QFileDialog>([](QFileDialog *dialog) { clickButtonLabelled(dialog, QStringLiteral("Cancel")); });
        QTest::keyClick(window.get(), Qt::Key_I, Qt::ControlModifier);
        RETURN_IF_FAILED(boardDrawsAfter(*window, windows, QStringLiteral("import cancelled")));

        if (other) {
            // The other window's Open from its File menu with the mouse, cancelled.
            QVERIFY(activate(*other));
            whenModal<QFileDialog>([](QFileDialog *dialog) { QTest::keyClick(dialog, Qt::Key_Escape); });
            RETURN_IF_FAILED(clickFileMenuRow(*other, QStringLiteral("Open...")));
            RETURN_IF_FAILED(boardDrawsAfter(*window, windows, QStringLiteral("the other window's open cancelled")));
        }

        // Open by its key, accepted: the saved project comes back on the board.
        QVERIFY(activate(*window));
        whenModal<QFileDialog>([&](QFileDialog *dialog) { typeNameAndReturn(dialog, project); });
        QTest::keyClick(window.get(), Qt::Key_O, Qt::ControlModifier);
        QTRY_COMPARE(window->currentProjectPath(), project);
        QTRY_VERIFY(boardImage(*window));
        RETURN_IF_FAILED(boardDrawsAfter(*window, windows, QStringLiteral("open accepted")));
    }

    // A row deep in a menu, clicked with the X server's own pointer: the command runs
    // once and every menu of the chain closes. The screen shows the board again where
    // the first menu was, and no menu stays mapped with its enabled states of before.
    void menuRowClosesEveryMenu_data()
    {
        QTest::addColumn<bool>("contextMenu");
        QTest::addColumn<QStringList>("path");
        QTest::newRow("context menu: Transform > Flip Horizontal")
            << true << QStringList{QStringLiteral("Transform"), QStringLiteral("Flip Horizontal")};
        QTest::newRow("context menu: Transform > Stack > Left")
            << true << QStringList{QStringLiteral("Transform"), QStringLiteral("Stack"), QStringLiteral("Left")};
        QTest::newRow("menu bar: Transform > Stack > Left")
            << false << QStringList{QStringLiteral("Transform"), QStringLiteral("Stack"), QStringLiteral("Left")};
    }
    void menuRowClosesEveryMenu()
    {
        QFETCH(bool, contextMenu);
        QFETCH(QStringList, path);
        QVERIFY(xdotoolAvailable());
        RETURN_IF_FAILED(twoSelectedImages());
        ImageCanvas *canvas = window->canvas;
        const int entries = canvas->undoStack->count();
        const QRect area = window->frameGeometry();
        const QImage before = grabScreen(area);

        // Each menu as it opens; the first one's rectangle and its look on the screen.
        QList<QPointer<QMenu>> opened;
        QRect firstMenu;
        // True once the `count`th menu of the chain is the open popup.
        const auto menuOpened = [&](qsizetype count) {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            if (!menu || !menu->isVisible())
                return false;
            if (opened.size() == count - 1 && (opened.isEmpty() || opened.last() != menu)) {
                opened.append(menu);
                if (count == 1)
                    firstMenu = menu->geometry();
            }
            return opened.size() == count && opened.last() == menu;
        };
        // The first menu covers the board at most of its edge points (so the samples can
        // tell a mapped menu from the board).
        const auto firstMenuOnScreen = [&] {
            const QList<QPoint> points = menuEdgeSamples(firstMenu, area);
            return !points.isEmpty() && samplesMatching(before, area, grabScreen(area), area, points) < points.size() / 2;
        };
        const auto rowOfLastMenu = [&](const QString &label) {
            return [&opened, label]() -> QStringList {
                QMenu *menu = opened.isEmpty() ? nullptr : opened.last().data();
                QAction *row = menu ? findMenuRow(menu, label) : nullptr;
                if (!row || !row->isEnabled())
                    return {};
                return xdoClickAt(menuRowCentre(menu, row));
            };
        };

        QList<XInputScript::Step> steps;
        steps.append({QStringLiteral("pointer away from the menus"),
                      xdoMoveTo(canvas->viewport()->mapToGlobal(QPoint(canvas->viewport()->width() - 20, 20))),
                      nullptr});
        qsizetype next = 0;
        if (contextMenu) {
            const QPoint at = canvas->viewport()->mapToGlobal(QPoint(40, 40));
            steps.append({QStringLiteral("right click on the board"), xdoClickAt(at, 3), [&] { return menuOpened(1); }});
        } else {
            QMenuBar *bar = window->menuBar();
            QAction *title = findMenuBarTitle(bar, path.first());
            QVERIFY(title);
            steps.append({QStringLiteral("click on the menu bar's ") + path.first(),
                          xdoClickAt(bar->mapToGlobal(bar->actionGeometry(title).center())),
                          [&] { return menuOpened(1); }});
            next = 1;
        }
        for (qsizetype level = 2; next < path.size() - 1; ++next, ++level) {
            const bool deepest = next == path.size() - 2;
            steps.append({QStringLiteral("click on ") + path.at(next), {},
                          [&, deepest, level] { return menuOpened(level) && (!deepest || firstMenuOnScreen()); },
                          rowOfLastMenu(path.at(next))});
        }
        steps.append({QStringLiteral("click on ") + path.last() + QStringLiteral(", and every menu closes"), {},
                      [&] { return !QApplication::activePopupWidget() && canvas->undoStack->count() > entries; },
                      rowOfLastMenu(path.last())});
        XInputScript script;
        script.start(steps);
        QTRY_VERIFY_WITH_TIMEOUT(script.finished, 60000);
        QVERIFY2(script.failure.isEmpty(), qPrintable(script.failure));

        QCOMPARE(canvas->undoStack->count(), entries + 1);
        for (const QPointer<QMenu> &menu : std::as_const(opened))
            QVERIFY(!menu || !menu->isVisible());
        const QList<QPoint> points = menuEdgeSamples(firstMenu, area);
        QTRY_VERIFY2_WITH_TIMEOUT(samplesMatching(before, area, grabScreen(area), area, points) == points.size(),
                                  "the board does not show again where the first menu was", 5000);
    }

    // The View menu from the keyboard (Alt+V, Down, Down): each row the keys reach is lit
    // on the screen, and only that one; Return runs the lit row once and closes the menu.
    void keyboardLightsTheMenuRow()
    {
        QVERIFY(xdotoolAvailable());
        RETURN_IF_FAILED(twoSelectedImages());
        ImageCanvas *canvas = window->canvas;
        QAction *viewTitle = findMenuBarTitle(window->menuBar(), QStringLiteral("View"));
        QMenu *view = viewTitle ? viewTitle->menu() : nullptr;
        QVERIFY(view);
        const QStringList reached{QStringLiteral("Frame View"), QStringLiteral("Always on Top"),
                                  QStringLiteral("Shrink View to Selection")};
        QList<QAction *> rows;
        for (const QString &label : reached) {
            rows.append(findMenuRow(view, label));
            QVERIFY2(rows.last(), qPrintable(label));
        }
        // Every row of the menu, to see that Return runs one of them only.
        QList<std::shared_ptr<QSignalSpy>> ran;
        for (QAction *action : view->actions()) {
            if (auto *row = qobject_cast<OptionsMenuAction *>(action))
                ran.push_back(std::make_shared<QSignalSpy>(row, &OptionsMenuAction::activated));
        }
        QSignalSpy shrinkRan(qobject_cast<OptionsMenuAction *>(rows.last()), &OptionsMenuAction::activated);

        // Lit on the screen: exactly the row given, of the shown View menu.
        const auto onlyLit = [view](QAction *row) {
            return [view, row] {
                if (!view->isVisible() || view->activeAction() != row)
                    return false;
                for (QAction *action : view->actions()) {
                    OptionsMenuWidget *widget = menuRowWidget(view, action);
                    if (widget && rowLitOnScreen(widget) != (action == row))
                        return false;
                }
                return true;
            };
        };
        QList<XInputScript::Step> steps{
            {QStringLiteral("pointer away from the menus"),
             xdoMoveTo(canvas->viewport()->mapToGlobal(QPoint(canvas->viewport()->width() - 20,
                                                               canvas->viewport()->height() - 20))),
             nullptr},
            {QStringLiteral("Alt+V lights ") + reached.at(0), xdoKey(QStringLiteral("alt+v")), onlyLit(rows.at(0))},
            {QStringLiteral("Down lights ") + reached.at(1), xdoKey(QStringLiteral("Down")), onlyLit(rows.at(1))},
            {QStringLiteral("Down lights ") + reached.at(2), xdoKey(QStringLiteral("Down")), onlyLit(rows.at(2))},
            {QStringLiteral("Return runs ") + reached.at(2), xdoKey(QStringLiteral("Return")),
             [&] { return !view->isVisible() && shrinkRan.count() == 1; }},
        };
        XInputScript script;
        script.start(steps);
        QTRY_VERIFY_WITH_TIMEOUT(script.finished, 60000);
        QVERIFY2(script.failure.isEmpty(), qPrintable(script.failure));
        int runs = 0;
        for (const auto &spy : ran)
            runs += spy->count();
        QCOMPARE(runs, 1);
        QCOMPARE(shrinkRan.count(), 1);
    }

    // No window manager runs. Each dialog of the window, opened the way a user opens it
    // (its key, its menu row, the settings button of a menu row), has the keyboard: it is
    // the active window and a key typed on the X keyboard reaches it, not the board
    // behind. Closed in each of its ways, it gives the keyboard back to the board at
    // once: Ctrl+Z from the X keyboard undoes with no click first, and the board has the
    // focus, also when the focus was in the find field before the dialog opened.
    void everyDialogGivesTheKeysBack_data()
    {
        // How the dialog opens: xdotool keys ("ctrl+k"), a menu row ("Help/About
        // Corvana...") or the settings button of one ("Tools/Label Selection/settings"),
        // or "crop": C held while a drag cuts a selected shape, which asks how.
        QTest::addColumn<QString>("opener");
        QTest::addColumn<QString>("dialogClass");
        QTest::addColumn<QString>("title"); // empty: any
        // How it closes: "Escape", the label of a button, "cross" (its close cross), or
        // "typed": the board's image file typed as the file name and Return (its name's
        // completion list open as the dialog closes).
        QTest::addColumn<QString>("closer");
        // The title of the file dialog the closing opens in turn, closed by Escape.
        QTest::addColumn<QString>("next");
        // The board: "saved", "changed" (Open asks about the changes first) or "empty"
        // (Export has nothing to write).
        QTest::addColumn<QString>("board");
        // The find field has the focus before the dialog opens.
        QTest::addColumn<bool>("fromFindField");

        const QString file = QStringLiteral("QFileDialog");
        struct Dialog
        {
            const char *name;
            QString opener;
            QString dialogClass;
            QString title;
            QStringList closers;
            QString board = QStringLiteral("saved");
        };
        const QList<Dialog> dialogs{
            {"Import", QStringLiteral("ctrl+i"), file, QStringLiteral("Import"),
             {QStringLiteral("Escape"), QStringLiteral("Cancel"), QStringLiteral("typed")}},
            {"Open", QStringLiteral("ctrl+o"), file, QStringLiteral("Open Project"),
             {QStringLiteral("Escape"), QStringLiteral("Cancel")}},
            {"unsaved changes", QStringLiteral("ctrl+o"), QStringLiteral("QMessageBox"),
             QStringLiteral("Unsaved Changes"), {QStringLiteral("Escape"), QStringLiteral("Cancel")},
             QStringLiteral("changed")},
            {"Save As", QStringLiteral("ctrl+shift+s"), file, QStringLiteral("Save Project As"),
             {QStringLiteral("Escape"), QStringLiteral("Cancel")}},
            {"Export", QStringLiteral("ctrl+shift+e"), file, QStringLiteral("Select Export Directory"),
             {QStringLiteral("Escape"), QStringLiteral("Cancel")}},
            {"nothing to export", QStringLiteral("ctrl+shift+e"), QStringLiteral("QMessageBox"),
             QStringLiteral("Export Images"), {QStringLiteral("Escape"), QStringLiteral("OK")}, QStringLiteral("empty")},
            {"Preferences", QStringLiteral("ctrl+k"), QStringLiteral("PreferencesDialog"), QString(),
             {QStringLiteral("Escape"), QStringLiteral("Cancel"), QStringLiteral("OK")}},
            {"Preferences from its row", QStringLiteral("Edit/Preferences..."), QStringLiteral("PreferencesDialog"),
             QString(), {QStringLiteral("Escape"), QStringLiteral("Cancel")}},
            {"Shortcuts", QStringLiteral("shift+F1"), QStringLiteral("ShortcutsDialog"), QString(),
             {QStringLiteral("Escape"), QStringLiteral("cross")}},
            {"Shortcuts from its row", QStringLiteral("Help/Keyboard Shortcuts"), QStringLiteral("ShortcutsDialog"),
             QString(), {QStringLiteral("Escape"), QStringLiteral("cross")}},
            {"Image Properties", QStringLiteral("alt+Return"), QStringLiteral("ImagePropertiesDialog"), QString(),
             {QStringLiteral("Escape"), QStringLiteral("cross")}},
            {"About", QStringLiteral("Help/About Corvana..."), QStringLiteral("AboutDialog"), QString(),
             {QStringLiteral("Escape"), QStringLiteral("Close")}},
            {"Labeler", QStringLiteral("Tools/Label Selection/settings"), QStringLiteral("LabelerDialog"), QString(),
             {QStringLiteral("Escape"), QStringLiteral("Cancel"), QStringLiteral("OK"), QStringLiteral("cross")}},
            {"Round Corners", QStringLiteral("Image/Round Corners/settings"), QStringLiteral("QDialog"),
             QStringLiteral("Round Corners — Radius"),
             {QStringLiteral("Escape"), QStringLiteral("Cancel"), QStringLiteral("OK")}},
            {"Pack Densely", QStringLiteral("Transform/Pack Densely/settings"), QStringLiteral("QDialog"),
             QStringLiteral("Pack Densely — Mode"), {QStringLiteral("Escape"), QStringLiteral("Cancel"), QStringLiteral("OK")}},
            {"Crop Shapes", QStringLiteral("crop"), QStringLiteral("CropVectorDialog"), QString(),
             {QStringLiteral("Escape"), QStringLiteral("Cancel"), QStringLiteral("Make Pixel Copy"),
              QStringLiteral("Convert to Pixels")}},
            {"Tolerance", QStringLiteral("Image/Remove Background/settings"), QStringLiteral("QDialog"),
             QStringLiteral("Remove Background — Tolerance"),
             {QStringLiteral("Escape"), QStringLiteral("Cancel"), QStringLiteral("OK")}},
        };
        for (const Dialog &dialog : dialogs) {
            for (const QString &closer : dialog.closers) {
                QTest::addRow("%s, %s", dialog.name, qPrintable(closer))
                    << dialog.opener << dialog.dialogClass << dialog.title << closer << QString() << dialog.board
                    << false;
            }
        }
        // The answers of the unsaved-changes question that go on to a file dialog.
        QTest::newRow("unsaved changes, Discard, then Open")
            << QStringLiteral("ctrl+o") << QStringLiteral("QMessageBox") << QStringLiteral("Unsaved Changes")
            << QStringLiteral("Discard") << QStringLiteral("Open Project") << QStringLiteral("changed") << false;
        QTest::newRow("unsaved changes, Save, then Save As")
            << QStringLiteral("ctrl+o") << QStringLiteral("QMessageBox") << QStringLiteral("Unsaved Changes")
            << QStringLiteral("Save") << QStringLiteral("Save Project As") << QStringLiteral("changed") << false;
        // Qt gives the window back its last focused widget by itself; the board must win.
        QTest::newRow("Import from the find field, Escape")
            << QStringLiteral("ctrl+i") << file << QStringLiteral("Import") << QStringLiteral("Escape") << QString()
            << QStringLiteral("saved") << true;
        QTest::newRow("About from the find field, Close")
            << QStringLiteral("Help/About Corvana...") << QStringLiteral("AboutDialog") << QString()
            << QStringLiteral("Close") << QString() << QStringLiteral("saved") << true;
    }
    void everyDialogGivesTheKeysBack()
    {
        QFETCH(QString, opener);
        QFETCH(QString, dialogClass);
        QFETCH(QString, title);
        QFETCH(QString, closer);
        QFETCH(QString, next);
        QFETCH(QString, board);
        QFETCH(bool, fromFindField);
        QVERIFY(xdotoolAvailable());
        // A board without a file: Save asks for one.
        if (!window->currentProjectPath().isEmpty()) {
            window->canvas->undoStack->setClean();
            window->newFile();
            QVERIFY(window->currentProjectPath().isEmpty());
        }
        RETURN_IF_FAILED(twoSelectedImages());
        ImageCanvas *canvas = window->canvas;
        // The properties panel opens for an image with a record in the metadata store:
        // one image, with a uuid of its own, keeps the selection.
        const QList<QGraphicsItem *> selected = canvas->scene->selectedItems();
        auto *first = static_cast<MovableImageItem *>(selected.constFirst());
        for (QGraphicsItem *other : selected)
            other->setSelected(other == first);
        first->uuid = QUuid::createUuid();
        canvas->metadataStore.put(ImageMetadata::fromItem(first));
        if (board == QLatin1String("empty"))
            canvas->clearCanvas();
        // Entries to undo, one per row; saved unless the row wants changes.
        canvas->pushUndoCommand(new QUndoCommand(QStringLiteral("Change")));
        canvas->pushUndoCommand(new QUndoCommand(QStringLiteral("Change")));
        if (board != QLatin1String("changed"))
            canvas->undoStack->setClean();
        QVERIFY(canvas->undoStack->index() > 0);

        QPointer<QWidget> dialog;
        QPointer<QWidget> followUp;
        KeyPressWatch shift(Qt::Key_Shift);
        int index = 0;

        QList<XInputScript::Step> steps;
        // The pointer rests on the board, where keys typed without a focus window go.
        steps.append({QStringLiteral("pointer on the board"),
                      xdoMoveTo(canvas->viewport()->mapToGlobal(QPoint(60, canvas->viewport()->height() - 60))),
                      nullptr});
        if (fromFindField) {
            steps.append({QStringLiteral("Shift+F puts the focus in the find field"), xdoKey(QStringLiteral("shift+f")),
                          [canvas] {
                              QWidget *focus = QApplication::focusWidget();
                              return focus && qobject_cast<QLineEdit *>(focus) && canvas->isAncestorOf(focus)
                                  && QApplication::activeWindow() == canvas->window();
                          }});
        }
        const QStringList path = opener.split(QLatin1Char('/'));
        if (opener == QLatin1String("crop")) {
            auto *shape = new AnnotationItem(AnnotationItem::Rectangle);
            shape->setRect(QRectF(0, 0, 160, 100));
            shape->setPos(-260, -60);
            canvas->addItem(shape);
            canvas->scene->clearSelection();
            shape->setSelected(true);
            QWidget *view = canvas->viewport();
            const auto at = [&](QPointF scene) { return view->mapToGlobal(canvas->mapFromScene(scene)); };
            const QPoint from = at(QPointF(-240, -40));
            const QPoint to = at(QPointF(-160, 20));
            const QString x1 = QString::number(from.x()), y1 = QString::number(from.y());
            steps.append(opening({QStringLiteral("C held, a drag over the shape, C let go"),
                                  {QStringLiteral("keydown"), QStringLiteral("c"), QStringLiteral("mousemove"), x1, y1,
                                   QStringLiteral("mousedown"), QStringLiteral("1"), QStringLiteral("mousemove"),
                                   QString::number((from.x() + to.x()) / 2), QString::number((from.y() + to.y()) / 2),
                                   QStringLiteral("mousemove"), QString::number(to.x()), QString::number(to.y()),
                                   QStringLiteral("mouseup"), QStringLiteral("1"), QStringLiteral("keyup"),
                                   QStringLiteral("c")},
                                  activeWindowIs(dialogClass, title, &dialog)}));
        } else if (path.size() == 1) {
            steps.append(opening({QStringLiteral("open the dialog by ") + opener, xdoKey(opener),
                                  activeWindowIs(dialogClass, title, &dialog)}));
        } else {
            QMenuBar *bar = window->menuBar();
            QAction *titleAction = findMenuBarTitle(bar, path.at(0));
            QVERIFY(titleAction && titleAction->menu());
            QMenu *menu = titleAction->menu();
            QAction *row = findMenuRow(menu, path.at(1));
            QVERIFY2(row, qPrintable(path.at(1)));
            steps.append({QStringLiteral("click on ") + path.at(0),
                          xdoClickAt(bar->mapToGlobal(bar->actionGeometry(titleAction).center())),
                          [menu] { return menu->isVisible(); }});
            const bool settings = path.size() > 2;
            steps.append(opening({QStringLiteral("click on ") + path.mid(1).join(QLatin1Char(' ')), {},
                                  activeWindowIs(dialogClass, title, &dialog), [menu, row, settings]() -> QStringList {
                                      if (!settings)
                                          return xdoClickAt(menuRowCentre(menu, row));
                                      QToolButton *button = menuRowSettingsButton(menu, row);
                                      return button ? xdoClickAt(button->mapToGlobal(button->rect().center()))
                                                    : QStringList();
                                  }}));
        }
        steps.append(typedKeyReaches(shift, &dialog));
        // A typed file is imported once the dialog closes: the import is the entry to undo.
        const int beforeClosing = canvas->undoStack->index();
        const auto closed = closedOrHidden(&dialog);
        const auto closedAndDone = [&, closed] {
            return closed() && (closer != QLatin1String("typed") || canvas->undoStack->index() == beforeClosing + 1);
        };
        steps.append({QStringLiteral("close it by ") + closer, {}, closedAndDone, [&]() -> QStringList {
                          if (closer == QLatin1String("Escape"))
                              return xdoKey(closer);
                          if (closer == QLatin1String("typed"))
                              return {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"),
                                      QStringLiteral("--args"), QStringLiteral("1"), imagePath, QStringLiteral("sleep"),
                                      QStringLiteral("0.5"), QStringLiteral("key"), QStringLiteral("Return")};
                          const QPoint at = dialog ? closerCentre(dialog, closer) : QPoint();
                          return at.isNull() ? QStringList() : xdoClickAt(at);
                      }});
        if (!next.isEmpty()) {
            steps.append(
                opening({next + QStringLiteral(" opens with the keyboard"), {}, activeWindowIs(file(), next, &followUp)}));
            steps.append({QStringLiteral("Escape closes ") + next, xdoKey(QStringLiteral("Escape")), closedOrHidden(&followUp)});
        }
        steps.append({QStringLiteral("Ctrl+Z undoes, with no click first"), {},
                      [&] { return canvas->undoStack->index() == index - 1; }, [&] {
                          index = canvas->undoStack->index();
                          return xdoKey(QStringLiteral("ctrl+z"));
                      }});
        runDialogScript(steps, shift);
        if (fromFindField)
            canvas->findController->close();
    }

    // A question asked over the preferences (Reset All Shortcuts to Defaults) has the
    // keyboard while it is open; answered in any way, the preferences have it back, and
    // once they close the board has it.
    void questionOverPreferencesGivesTheKeysBack_data()
    {
        QTest::addColumn<QString>("closer");
        QTest::newRow("Escape") << QStringLiteral("Escape");
        QTest::newRow("No") << QStringLiteral("No");
        QTest::newRow("Yes") << QStringLiteral("Yes");
    }
    void questionOverPreferencesGivesTheKeysBack()
    {
        QFETCH(QString, closer);
        QVERIFY(xdotoolAvailable());
        RETURN_IF_FAILED(twoSelectedImages());
        ImageCanvas *canvas = window->canvas;
        canvas->pushUndoCommand(new QUndoCommand(QStringLiteral("Change")));
        canvas->undoStack->setClean();
        int index = 0;
        QPointer<QWidget> preferences;
        QPointer<QWidget> question;
        KeyPressWatch shift(Qt::Key_Shift);
        const auto buttonOf = [&](const QString &label) {
            return [&, label]() -> QStringList {
                const QPoint at = preferences ? closerCentre(preferences, label) : QPoint();
                return at.isNull() ? QStringList() : xdoClickAt(at);
            };
        };
        const QString resetAll = QStringLiteral("Reset All Shortcuts to Defaults");
        QList<XInputScript::Step> steps{
            {QStringLiteral("pointer on the board"),
             xdoMoveTo(canvas->viewport()->mapToGlobal(QPoint(60, canvas->viewport()->height() - 60))), nullptr},
            opening({QStringLiteral("Ctrl+K opens the preferences"), xdoKey(QStringLiteral("ctrl+k")),
                     activeWindowIs(QStringLiteral("PreferencesDialog"), QString(), &preferences)}),
            {QStringLiteral("click on the Shortcuts tab"), {}, nullptr, buttonOf(QStringLiteral("Shortcuts"))},
            opening({QStringLiteral("click on ") + resetAll, {},
                     activeWindowIs(QStringLiteral("QMessageBox"), QStringLiteral("Reset Shortcuts"), &question),
                     [&, resetAll]() -> QStringList {
                         // Scrolled into view as the user would scroll to it.
                         for (QAbstractButton *button : preferences->findChildren<QAbstractButton *>()) {
                             if (button->text() == resetAll && button->isVisible())
                                 preferences->findChild<QScrollArea *>()->ensureWidgetVisible(button);
                         }
                         return buttonOf(resetAll)();
                     }}),
            typedKeyReaches(shift, &question),
            {QStringLiteral("answer it by ") + closer, {},
             [&] { return closedOrHidden(&question)() && QApplication::activeWindow() == preferences; },
             [&]() -> QStringList {
                 if (closer == QLatin1String("Escape"))
                     return xdoKey(closer);
                 const QPoint at = question ? closerCentre(question, closer) : QPoint();
                 return at.isNull() ? QStringList() : xdoClickAt(at);
             }},
            typedKeyReaches(shift, &preferences),
            {QStringLiteral("Escape closes the preferences"), xdoKey(QStringLiteral("Escape")), closedOrHidden(&preferences)},
            {QStringLiteral("Ctrl+Z undoes, with no click first"), {},
             [&] { return canvas->undoStack->index() == index - 1; }, [&] {
                 index = canvas->undoStack->index();
                 return xdoKey(QStringLiteral("ctrl+z"));
             }},
        };
        runDialogScript(steps, shift);
    }

    // Six images selected and Alt+Return: six properties panels, right of the window (the
    // pointer, where it clicks, is over no window of the program once the panel under it
    // has gone). Closed one after the other, newest first, by `closer`: after each close a
    // key reaches the board (Ctrl+Z undoes) with no click first. A press activates the
    // panel it lands on, which the program may not have heard of when the press's
    // release closes it.
    void closingEachPropertiesPanelGivesTheKeysBack_data()
    {
        // "Close" (its button), "cross" (its own close cross), or "Escape" (after a click on
        // the panel's footer).
        QTest::addColumn<QString>("closer");
        QTest::newRow("Close buttons") << QStringLiteral("Close");
        QTest::newRow("close crosses") << QStringLiteral("cross");
        QTest::newRow("Escape") << QStringLiteral("Escape");
    }
    void closingEachPropertiesPanelGivesTheKeysBack()
    {
        QFETCH(QString, closer);
        QVERIFY(xdotoolAvailable());
        RETURN_IF_FAILED(twoSelectedImages());
        ImageCanvas *canvas = window->canvas;
        canvas->clearCanvas();
        QWidget *view = canvas->viewport();
        constexpr int kPanels = 6;
        for (int i = 0; i < kPanels; ++i) {
            QImage pixels(60, 40, QImage::Format_RGB32);
            pixels.fill(kImageColour);
            auto *item = new MovableImageItem(pixels);
            // Beyond the view's right edge, in two columns of three: the panels open
            // right of each image.
            item->setPos(canvas->mapToScene(QPoint(view->width() + 40 + (i % 2) * 480, 80 + (i / 2) * 300)));
            canvas->addItem(item);
            item->uuid = QUuid::createUuid();
            canvas->metadataStore.put(ImageMetadata::fromItem(item));
            item->setSelected(true);
        }
        QCOMPARE(canvas->selectedBoardItemCount(), kPanels);
        for (int i = 0; i <= kPanels; ++i)
            canvas->pushUndoCommand(new QUndoCommand(QStringLiteral("Change")));
        canvas->undoStack->setClean();

        QList<QPointer<QWidget>> panels;
        int index = 0;
        KeyPressWatch shift(Qt::Key_Shift);
        const QRect windowArea = window->frameGeometry();
        QList<XInputScript::Step> steps{
            {QStringLiteral("pointer on the board"), xdoMoveTo(view->mapToGlobal(QPoint(60, view->height() - 60))),
             nullptr},
            opening({QStringLiteral("Alt+Return opens six panels, the newest with the keyboard"),
                     xdoKey(QStringLiteral("alt+Return")),
                     [&] {
                         const QList<ImagePropertiesDialog *> open = ImagePropertiesDialog::openDialogs();
                         if (open.size() != kPanels || !open.constLast()->isVisible()
                             || QApplication::activeWindow() != open.constLast())
                             return false;
                         panels.clear();
                         for (ImagePropertiesDialog *panel : open)
                             panels.append(panel);
                         return true;
                     }}),
        };
        for (int i = kPanels - 1; i >= 0; --i) {
            const QString which = QStringLiteral("panel %1").arg(i + 1);
            if (closer == QLatin1String("Escape")) {
                steps.append({QStringLiteral("a click on the footer of ") + which + QStringLiteral(" activates it"), {},
                              [&, i] { return panels.value(i) && QApplication::activeWindow() == panels.value(i); },
                              [&, i]() -> QStringList {
                                  QWidget *panel = panels.value(i);
                                  return panel ? xdoClickAt(panel->mapToGlobal(QPoint(30, panel->height() - 28)))
                                               : QStringList();
                              }});
            }
            steps.append({QStringLiteral("close ") + which + QStringLiteral(" by ") + closer, {},
                          [&, i] { return !panels.value(i) || !panels.value(i)->isVisible(); },
                          [&, i, closer, windowArea]() -> QStringList {
                              QWidget *panel = panels.value(i);
                              if (!panel)
                                  return {};
                              if (closer == QLatin1String("Escape"))
                                  return xdoKey(closer);
                              const QPoint at = closerCentre(panel, closer);
                              // Away from the main window: keys would reach the window
                              // under the pointer while the focus is on the root window.
                              if (at.isNull() || windowArea.contains(at))
                                  return {};
                              return xdoClickAt(at);
                          }});
            steps.append({QStringLiteral("Ctrl+Z undoes after closing ") + which + QStringLiteral(", with no click first"),
                          {}, [&] { return canvas->undoStack->index() == index - 1; }, [&] {
                              index = canvas->undoStack->index();
                              return xdoKey(QStringLiteral("ctrl+z"));
                          }});
        }
        runDialogScript(steps, shift);
        QVERIFY(ImagePropertiesDialog::openDialogs().isEmpty());
    }

    // A window manager may pass the keyboard on as a closed dialog's window goes: openbox
    // gives it to the window focused before, with two properties panels open the other
    // panel. Here that panel takes the keyboard (as the window manager would hand it over)
    // right after the newest closed by its Close button: the board has the keys all the
    // same, Ctrl+Z undoing with no click first. The same move by a click on that panel
    // keeps it there.
    void keysStayWithTheBoardWhenTheOtherPanelIsHandedThemAfterAClose_data()
    {
        QTest::addColumn<bool>("clicked");
        QTest::newRow("handed over") << false;
        QTest::newRow("clicked") << true;
    }
    void keysStayWithTheBoardWhenTheOtherPanelIsHandedThemAfterAClose()
    {
        QFETCH(bool, clicked);
        QVERIFY(xdotoolAvailable());
        RETURN_IF_FAILED(twoSelectedImages());
        ImageCanvas *canvas = window->canvas;
        const QList<QGraphicsItem *> selected = canvas->scene->selectedItems();
        QCOMPARE(selected.size(), 2);
        for (QGraphicsItem *item : selected) {
            auto *image = static_cast<MovableImageItem *>(item);
            image->uuid = QUuid::createUuid();
            canvas->metadataStore.put(ImageMetadata::fromItem(image));
        }
        for (int i = 0; i < 2; ++i)
            canvas->pushUndoCommand(new QUndoCommand(QStringLiteral("Change")));
        const int before = canvas->undoStack->index();

        QPointer<QWidget> newest;
        QPointer<QWidget> other;
        // The hand-over as the newest goes, after the program's own return of the keys.
        struct HandOver : QObject
        {
            QPointer<QWidget> *to = nullptr;
            bool eventFilter(QObject *, QEvent *event) override
            {
                if (event->type() == QEvent::Hide && *to) {
                    QPointer<QWidget> target = *to;
                    QTimer::singleShot(0, target, [target] {
                        if (target && target->windowHandle())
                            target->windowHandle()->requestActivate();
                    });
                }
                return false;
            }
        } handOver;
        handOver.to = &other;
        KeyPressWatch shift(Qt::Key_Shift);
        QList<XInputScript::Step> steps{
            opening({QStringLiteral("Alt+Return opens two panels, the newest with the keyboard"),
                     xdoKey(QStringLiteral("alt+Return")),
                     [&] {
                         const QList<ImagePropertiesDialog *> open = ImagePropertiesDialog::openDialogs();
                         if (open.size() != 2 || QApplication::activeWindow() != open.constLast())
                             return false;
                         newest = open.constLast();
                         other = open.constFirst();
                         if (!clicked)
                             newest->installEventFilter(&handOver);
                         return true;
                     }}),
            {QStringLiteral("the newest closed by its Close button"), {},
             [&] { return !newest || !newest->isVisible(); },
             [&]() -> QStringList {
                 const QPoint at = newest ? closerCentre(newest, QStringLiteral("Close")) : QPoint();
                 return at.isNull() ? QStringList() : xdoClickAt(at);
             }},
        };
        if (clicked) {
            steps.append({QStringLiteral("a click on the other panel's footer activates it"), {},
                          [&] { return other && QApplication::activeWindow() == other; },
                          [&]() -> QStringList {
                              return other ? xdoClickAt(other->mapToGlobal(QPoint(30, other->height() - 28)))
                                           : QStringList();
                          }});
        } else {
            steps.append({QStringLiteral("the other panel is handed the keyboard, and the board takes it back"), {},
                          [&] {
                              return other && other->isVisible() && QApplication::activeWindow() == window.get()
                                  && canvas->hasFocus();
                          }});
        }
        steps.append({QStringLiteral("Ctrl+Z reaches ") + (clicked ? "the panel" : "the board"),
                      xdoKey(QStringLiteral("ctrl+z")), [&] {
                          // The panel takes the key without a word; the board undoes.
                          return clicked ? QApplication::activeWindow() == other
                                         : canvas->undoStack->index() == before - 1;
                      }});
        XInputScript script;
        script.start(steps);
        QTRY_VERIFY_WITH_TIMEOUT(script.finished, 120000);
        const QString failure = script.failure;
        const int after = canvas->undoStack->index();
        for (ImagePropertiesDialog *panel : ImagePropertiesDialog::openDialogs())
            panel->close();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QCOMPARE(after, clicked ? before : before - 1);
        QTRY_COMPARE(QApplication::activeWindow(), static_cast<QWidget *>(window.get()));
    }

    // The Import dialog's file-type list, opened with a click on its box: every filter
    // shows whole (the list is wider than the box where a filter needs it), and the list
    // stays on the screen.
    void importFileTypeListShowsEveryFilterWhole()
    {
        QVERIFY(xdotoolAvailable());
        RETURN_IF_FAILED(twoSelectedImages());
        ImageCanvas *canvas = window->canvas;
        QPointer<QWidget> dialog;
        QPointer<QComboBox> types;
        struct Row
        {
            QString text;
            int needed; // the text's width and the row's text margins
            int shown;  // the row's width in the list
        };
        QList<Row> rows;
        QRect list;
        int boxWidth = 0;
        const auto listShown = [&] {
            if (!types || !types->view()->isVisible())
                return false;
            QAbstractItemView *view = types->view();
            const QWindow *popup = view->window()->windowHandle();
            if (!popup || !popup->isExposed())
                return false;
            // What the list's rows leave around the text: the item delegate's margin on
            // each side.
            const int margin = view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
            rows.clear();
            for (int r = 0; r < types->count(); ++r) {
                const QString text = types->itemText(r);
                const QModelIndex at = view->model()->index(r, types->modelColumn(), view->rootIndex());
                rows.append({text, QFontMetrics(view->font()).horizontalAdvance(text) + 2 * margin,
                             view->visualRect(at).intersected(view->viewport()->rect()).width()});
            }
            list = view->window()->frameGeometry();
            boxWidth = types->width();
            return true;
        };
        KeyPressWatch shift(Qt::Key_Shift);
        QList<XInputScript::Step> steps{
            {QStringLiteral("pointer on the board"),
             xdoMoveTo(canvas->viewport()->mapToGlobal(QPoint(60, canvas->viewport()->height() - 60))), nullptr},
            opening({QStringLiteral("Ctrl+I opens the Import dialog"), xdoKey(QStringLiteral("ctrl+i")),
                     activeWindowIs(file(), QStringLiteral("Import"), &dialog)}),
            {QStringLiteral("a click on the file-type box opens its list"), {}, listShown, [&]() -> QStringList {
                 types = dialog ? dialog->findChild<QComboBox *>(QStringLiteral("fileTypeCombo")) : nullptr;
                 if (!types || !types->isVisible())
                     return {};
                 return xdoClickAt(types->mapToGlobal(types->rect().center()));
             }},
            {QStringLiteral("Escape closes the list"), xdoKey(QStringLiteral("Escape")),
             [&] { return types && !types->view()->isVisible(); }},
            {QStringLiteral("Escape closes the dialog"), xdoKey(QStringLiteral("Escape")), closedOrHidden(&dialog)},
        };
        runDialogScript(steps, shift);
        QVERIFY(rows.size() >= 2);
        QVERIFY2(rows.constFirst().text.contains(QLatin1String("*.svgz *.bee *.txt *.md *.log")),
                 qPrintable(rows.constFirst().text));
        const QRect screen = window->screen()->geometry();
        QVERIFY2(screen.contains(list), qPrintable(QStringLiteral("list at %1,%2 %3x%4")
                                                       .arg(list.x()).arg(list.y()).arg(list.width()).arg(list.height())));
        // The long filter needs more than the box: the list is wider than the box.
        QVERIFY2(rows.constFirst().needed > boxWidth,
                 qPrintable(QStringLiteral("box %1 wide, filter %2").arg(boxWidth).arg(rows.constFirst().needed)));
        for (const Row &row : std::as_const(rows)) {
            QVERIFY2(row.shown >= row.needed, qPrintable(QStringLiteral("\"%1\" needs %2 pixels, shown in %3")
                                                            .arg(row.text).arg(row.needed).arg(row.shown)));
        }
    }

    // The Import dialog's "Folder:" bar names the folder the dialog shows, however the
    // folder changes: a folder's name typed into the file name field and Return, a
    // double-click on a folder, the Back and Up buttons, a place in the sidebar. Its Go
    // button then stays in that folder.
    void folderBarFollowsTheShownFolder_data()
    {
        QTest::addColumn<QString>("way");
        QTest::addColumn<QString>("start");    // under the test's folder
        QTest::addColumn<QString>("expected"); // the folder shown after the way
        QTest::newRow("folder typed into the file name field") << "typed" << "base" << "base/inner";
        QTest::newRow("double-click on a folder") << "double-click" << "base" << "base/inner";
        QTest::newRow("back button after a typed folder") << "back" << "base" << "base";
        QTest::newRow("up button") << "up" << "base/inner" << "base";
        QTest::newRow("place in the sidebar") << "sidebar" << "base" << "elsewhere";
    }
    void folderBarFollowsTheShownFolder()
    {
        QFETCH(QString, way);
        QFETCH(QString, start);
        QFETCH(QString, expected);
        QVERIFY(xdotoolAvailable());
        RETURN_IF_FAILED(twoSelectedImages());
        for (const char *folder : {"base/inner", "elsewhere"})
            QVERIFY(QDir().mkpath(temp.filePath(QLatin1String(folder))));
        const QString startFolder = QDir::cleanPath(temp.filePath(start));
        const QString expectedFolder = QDir::cleanPath(temp.filePath(expected));
        QSettings().setValue(QStringLiteral("lastImportDir"), startFolder);
        QSettings().setValue(QStringLiteral("fileDialog/bookmarks"), QStringList{expectedFolder});
        ImageCanvas *canvas = window->canvas;
        QPointer<QWidget> dialog;
        const auto child = [&dialog](const char *name) -> QWidget * {
            return dialog ? dialog->findChild<QWidget *>(QLatin1String(name)) : nullptr;
        };
        const auto shownFolder = [&dialog]() -> QString {
            auto *model = dialog ? dialog->findChild<QFileSystemModel *>(QStringLiteral("qt_filesystem_model")) : nullptr;
            return model ? QDir::cleanPath(model->rootPath()) : QString();
        };
        const auto barText = [&]() -> QString {
            auto *bar = qobject_cast<QLineEdit *>(child("addressBarEdit"));
            return bar ? bar->text() : QString();
        };
        const auto centreOf = [&](const char *name) -> QStringList {
            QWidget *widget = child(name);
            if (!widget || !widget->isVisible() || !widget->isEnabled())
                return {};
            return xdoClickAt(widget->mapToGlobal(widget->rect().center()));
        };
        const auto shows = [&](const QString &folder) {
            return [&, folder] { return shownFolder() == folder; };
        };
        // The row of a folder in the list view, or of a URL in the sidebar.
        const auto rowCentre = [&](const char *viewName, const QModelIndex &index) -> QPoint {
            auto *view = qobject_cast<QAbstractItemView *>(child(viewName));
            if (!view || !index.isValid())
                return QPoint();
            const QRect rect = view->visualRect(index);
            return rect.isValid() ? view->viewport()->mapToGlobal(rect.center()) : QPoint();
        };
        const auto folderRow = [&](const QString &folder) -> QStringList {
            auto *model = dialog ? dialog->findChild<QFileSystemModel *>(QStringLiteral("qt_filesystem_model")) : nullptr;
            // The list or the detail view, whichever the dialog shows.
            QWidget *list = child("listView");
            const char *shown = list && list->isVisible() ? "listView" : "treeView";
            const QPoint at = model ? rowCentre(shown, model->index(folder)) : QPoint();
            if (at.isNull())
                return {};
            return xdoMoveTo(at) + QStringList{QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"),
                                                QStringLiteral("--delay"), QStringLiteral("60"), QStringLiteral("1")};
        };
        const auto sidebarRow = [&](const QString &folder) -> QStringList {
            auto *view = qobject_cast<QAbstractItemView *>(child("sidebar"));
            auto *files = qobject_cast<QFileDialog *>(dialog.data());
            if (!view || !files)
                return {};
            const int row = files->sidebarUrls().indexOf(QUrl::fromLocalFile(folder));
            const QPoint at = row < 0 ? QPoint() : rowCentre("sidebar", view->model()->index(row, 0));
            return at.isNull() ? QStringList() : xdoClickAt(at);
        };
        const QString inner = QDir::cleanPath(temp.filePath(QStringLiteral("base/inner")));
        const auto typeInner = [&] {
            return QList<XInputScript::Step>{
                {QStringLiteral("a click in the file name field"), {},
                 [&] { return child("fileNameEdit") && child("fileNameEdit")->hasFocus(); },
                 [&] { return centreOf("fileNameEdit"); }},
                // Ending with a slash, as a folder's name is completed: no completion list
                // stays open over the dialog.
                {QStringLiteral("the folder's name typed"),
                 {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), QStringLiteral("inner/")},
                 [&] { return qobject_cast<QLineEdit *>(child("fileNameEdit"))->text() == QLatin1String("inner/"); }},
                {QStringLiteral("Return opens the folder"), xdoKey(QStringLiteral("Return")), shows(inner)},
            };
        };

        KeyPressWatch shift(Qt::Key_Shift);
        QList<XInputScript::Step> steps{
            {QStringLiteral("pointer on the board"),
             xdoMoveTo(canvas->viewport()->mapToGlobal(QPoint(60, canvas->viewport()->height() - 60))), nullptr},
            opening({QStringLiteral("Ctrl+I opens the Import dialog"), xdoKey(QStringLiteral("ctrl+i")),
                     activeWindowIs(file(), QStringLiteral("Import"), &dialog)}),
            {QStringLiteral("the dialog shows its start folder"), {}, shows(startFolder)},
        };
        if (way == QLatin1String("typed")) {
            steps << typeInner();
        } else if (way == QLatin1String("double-click")) {
            steps << XInputScript::Step{QStringLiteral("the folder is listed"), {},
                                        [&] { return !folderRow(expectedFolder).isEmpty(); }};
            steps << XInputScript::Step{QStringLiteral("a double-click on the folder opens it"), {}, shows(expectedFolder),
                                        [&] { return folderRow(expectedFolder); }};
        } else if (way == QLatin1String("back")) {
            steps << typeInner();
            steps << XInputScript::Step{QStringLiteral("the Back button goes back"), {}, shows(expectedFolder),
                                        [&] { return centreOf("backButton"); }};
        } else if (way == QLatin1String("up")) {
            steps << XInputScript::Step{QStringLiteral("the Up button goes up"), {}, shows(expectedFolder),
                                        [&] { return centreOf("toParentButton"); }};
        } else {
            steps << XInputScript::Step{QStringLiteral("a click on the sidebar's place opens it"), {},
                                        shows(expectedFolder), [&] { return sidebarRow(expectedFolder); }};
        }
        QString barAfterWay;
        QString shownAfterGo;
        QString barAfterGo;
        int goClicks = 0;
        steps << XInputScript::Step{QStringLiteral("the folder bar is read"), {}, [&] {
                                        barAfterWay = barText();
                                        return true;
                                    }};
        // Going back, the dialog selects the folder it came from, and the file name field's
        // completion list may open over the dialog: Escape closes it, as a user would.
        steps << XInputScript::Step{QStringLiteral("no completion list stays open"), {},
                                    [] { return QApplication::activePopupWidget() == nullptr; }, [&]() -> QStringList {
                                        if (QApplication::activePopupWidget())
                                            return xdoKey(QStringLiteral("Escape"));
                                        return xdoMoveTo(dialog->mapToGlobal(dialog->rect().center()));
                                    }};
        // Go acts on its click at once: the folder is read once the click has come.
        steps << XInputScript::Step{QStringLiteral("a click on Go"), {}, [&] { return goClicks > 0; },
                                    [&]() -> QStringList {
                                        for (QPushButton *button : dialog->findChildren<QPushButton *>()) {
                                            if (button->text() != QLatin1String("Go") || !button->isVisible())
                                                continue;
                                            connect(button, &QPushButton::clicked, this, [&goClicks] { ++goClicks; });
                                            return xdoClickAt(button->mapToGlobal(button->rect().center()));
                                        }
                                        return {};
                                    }};
        steps << XInputScript::Step{QStringLiteral("the shown folder is read after Go"), {}, [&] {
                                        shownAfterGo = shownFolder();
                                        barAfterGo = barText();
                                        return true;
                                    }};
        steps << XInputScript::Step{QStringLiteral("Escape closes the dialog"), xdoKey(QStringLiteral("Escape")),
                                    closedOrHidden(&dialog)};
        runDialogScript(steps, shift);
        QCOMPARE(barAfterWay, QDir::toNativeSeparators(expectedFolder));
        QCOMPARE(shownAfterGo, expectedFolder);
        QCOMPARE(barAfterGo, QDir::toNativeSeparators(expectedFolder));
    }

private:
    static QString file() { return QStringLiteral("QFileDialog"); }

    // A key typed on the X keyboard (Shift) reaches the window noted in `target`.
    static XInputScript::Step typedKeyReaches(KeyPressWatch &watch, const QPointer<QWidget> *target)
    {
        return {QStringLiteral("a key typed on the X keyboard reaches the dialog"), {},
                [&watch, target] { return watch.count > 0 && watch.reached && watch.reached == *target; },
                [&watch] {
                    watch.count = 0;
                    watch.reached = nullptr;
                    return xdoKey(QStringLiteral("shift"));
                }};
    }

    // Runs the steps; the board's changes are then saved, and no dialog stays open for
    // the next test. Every step came true, and the board has the keyboard.
    void runDialogScript(const QList<XInputScript::Step> &steps, const KeyPressWatch &typed)
    {
        XInputScript script;
        script.start(steps);
        QTRY_VERIFY_WITH_TIMEOUT(script.finished, 120000);
        const QString typedInto = typed.reached ? QString::fromLatin1(typed.reached->metaObject()->className())
                                                : QStringLiteral("nothing");
        window->canvas->undoStack->setClean();
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (widget->isVisible() && widget != window.get() && widget->windowType() == Qt::Dialog) {
                if (auto *stuck = qobject_cast<QDialog *>(widget))
                    stuck->reject();
            }
        }
        const bool typing = script.failure.contains(QLatin1String("typed"));
        QVERIFY2(script.failure.isEmpty(),
                 qPrintable(script.failure + (typing ? QStringLiteral(" (Shift reached ") + typedInto + QLatin1Char(')')
                                                     : QString())));
        QCOMPARE(QApplication::activeWindow(), static_cast<QWidget *>(window.get()));
        QVERIFY(window->canvas->hasFocus());
    }

    // An empty board with two images, both selected, right of the board's middle (the
    // menus open over its left part); the window active and the board focused. The undo
    // history starts empty.
    void twoSelectedImages()
    {
        ImageCanvas *canvas = window->canvas;
        // Shrink View to Selection may have fitted the window to the images before.
        const QRect home(20, 40, 900, 640);
        if (window->geometry() != home) {
            window->setGeometry(home);
            QTRY_COMPARE(window->geometry(), home);
        }
        canvas->undoStack->setClean();
        canvas->clearCanvas();
        canvas->undoStack->clear();
        QVERIFY(activate(*window));
        resetBoardView(canvas, QPointF(0, 0));
        const QList<QPointF> places{QPointF(120, -200), QPointF(260, 40)};
        for (const QPointF &place : places) {
            QImage pixels(100, 80, QImage::Format_RGB32);
            pixels.fill(kImageColour);
            auto *item = new MovableImageItem(pixels);
            item->setPos(place);
            canvas->addItem(item);
            item->setSelected(true);
        }
        QCOMPARE(canvas->selectedBoardItemCount(), 2);
        QVERIFY(canvas->hasFocus());
    }
};

CORVANA_TEST_MAIN(TestDialogsGl)
#include "tst_dialogs_gl.moc"
