// A board key held down while a dialog opens and let go inside the dialog, in the shown
// main window with real X input (xdotool) and the server's auto-repeat on: once the
// dialog has closed (each way it closes, a file chosen in the import dialog too) what the
// key held is over, as its release would have ended it - crop mode left without a cut (a
// drag on the board afterwards cuts nothing and the image is not dimmed on the screen,
// before the pointer moves), an opacity change committed as one undo entry (undo and redo
// reach both states, and moving the pointer changes nothing more), grid snapping and the
// Space pan hold gone. A key still down when the board gets the keys back (from a dialog,
// or from the window of another X client) keeps its mode: a drag crops, the pointer
// changes the opacity. A key let go in another client's window is over before the pointer
// acts on the board again, whether it moves there first or presses where it rests. The
// cases run without a window manager, and once more under openbox in a child process of
// the test.

#include "TestMain.h"

#include "BoardFixtures.h"
#include "ModalDialogs.h"
#include "ScreenPixels.h"
#include "ShownMainWindow.h"
#include "WindowManager.h"
#include "XAutoRepeat.h"
#include "XInput.h"
#include "XInputScript.h"
#include "app/MainWindow.h"
#include "canvas/ImageCanvas.h"
#include "items/MovableImageItem.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QGraphicsScene>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QUndoStack>
#include <QWindow>

#include <cstdio>

#include <cmath>
#include <functional>
#include <memory>

using namespace corvana::test;

namespace {

const QColor kRed(220, 40, 40);
const QSize kImageSize(200, 150);

// Set in the child process that only shows a window of its own: another X client, to
// which the keys can go.
const char kOtherClientVariable[] = "CORVANA_HOLDMODE_OTHER_CLIENT";

// The other client: a plain window away from the main window's place; its X window id
// is printed on a line of its own once the window is on the screen. It runs until killed.
int runOtherClient(int argc, char **argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Another program"));
    window.setGeometry(1300, 120, 400, 300);
    window.show();
    QTimer announce;
    QObject::connect(&announce, &QTimer::timeout, &window, [&] {
        if (!window.windowHandle() || !window.windowHandle()->isExposed())
            return;
        announce.stop();
        std::printf("%llu\n", static_cast<unsigned long long>(window.winId()));
        std::fflush(stdout);
    });
    announce.start(10);
    return app.exec();
}

// Gives the keyboard to the X window `id`: under a window manager by asking it to
// activate the window, without one by setting the X focus, as a window manager would.
QStringList xdoFocusWindow(WId id)
{
    return {underOpenbox() ? QStringLiteral("windowactivate") : QStringLiteral("windowfocus"),
            QString::number(quint64(id))};
}

// Notes the window that the releases of one key from the X keyboard reach.
class KeyReleaseWatch : public QObject
{
public:
    explicit KeyReleaseWatch(int key)
        : key(key)
    {
        qApp->installEventFilter(this);
    }
    ~KeyReleaseWatch() override { qApp->removeEventFilter(this); }

    QPointer<QWidget> reached;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::KeyRelease && event->spontaneous() && watched->isWidgetType()
            && static_cast<QKeyEvent *>(event)->key() == key && !static_cast<QKeyEvent *>(event)->isAutoRepeat())
            reached = static_cast<QWidget *>(watched)->window();
        return false;
    }

private:
    int key;
};

} // namespace

class TestHoldModeDialogsGl : public QObject
{
    Q_OBJECT

    std::unique_ptr<MainWindow> window;
    ImageCanvas *canvas = nullptr;
    QWidget *view = nullptr;
    std::unique_ptr<XAutoRepeatRate> repeatRate;
    MovableImageItem *image = nullptr;
    QString heldKeyName; // the key a case holds, let go in cleanup whatever happened
    QTemporaryDir importFolder; // holds the file chosen in the import dialog
    const QString importedName = QStringLiteral("small.png");
    QProcess otherClient;
    WId otherWindow = 0;

    QPoint onScreen(QPointF scenePoint) const { return view->mapToGlobal(canvas->mapFromScene(scenePoint)); }
    // The image as the screen shows it, left of its middle (where an imported image lands).
    QColor imageMiddleOnScreen() const
    {
        return screenPixel(view, canvas->mapFromScene(image->mapToScene(QPointF(40, 40))));
    }

    // The other client's window, started before the main window shows (a window
    // manager gives the keys to a new window).
    bool showOtherClient()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(kOtherClientVariable), QStringLiteral("1"));
        otherClient.setProcessEnvironment(environment);
        otherClient.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        otherClient.start(QCoreApplication::applicationFilePath(), testProcessArguments({}));
        if (!otherClient.waitForStarted())
            return false;
        QByteArray line;
        QTest::qWaitFor(
            [&] {
                line += otherClient.readAll();
                return line.contains('\n') || otherClient.state() == QProcess::NotRunning;
            },
            60000);
        otherWindow = WId(line.trimmed().toULongLong());
        return otherWindow != 0;
    }

    void endOtherClient()
    {
        if (otherClient.state() != QProcess::NotRunning) {
            otherClient.kill();
            otherClient.waitForFinished();
        }
        otherWindow = 0;
    }
    // The red drawn at `opacity` over the board's colour.
    QColor redAt(double opacity) const
    {
        const QColor board = canvas->canvasColor;
        const auto mix = [opacity](int over, int under) { return int(std::lround(opacity * over + (1 - opacity) * under)); };
        return QColor(mix(kRed.red(), board.red()), mix(kRed.green(), board.green()), mix(kRed.blue(), board.blue()));
    }

    // An idle board with one red 200 x 150 image at the origin, selected, in the middle
    // of the view; the board has the keys and the pointer rests right of the image.
    void freshBoard()
    {
        // A case that gave the keys to the other client gives them back.
        if (QApplication::activeWindow() != window.get())
            QVERIFY(xdotool(xdoFocusWindow(window->winId())));
        canvas->cancelActiveTool();
        if (canvas->gridSettings.visible)
            canvas->toggleGridAction();
        canvas->clearCanvas();
        canvas->undoStack->clear();
        image = new MovableImageItem(solidImage(kImageSize, kRed));
        canvas->addItem(image);
        image->setSelected(true);
        resetBoardView(canvas, QPointF(100, 75));
        QVERIFY(xPointerTo(view, canvas->mapFromScene(QPointF(320, 75))));
        QTRY_VERIFY(canvas->hasFocus() && QApplication::activeWindow() == window.get());
    }

    // What the board shows while the key is down.
    std::function<bool()> heldState(const QString &key) const
    {
        if (key == QLatin1String("c"))
            return [this] { return canvas->toolMode == ModeCrop; };
        if (key == QLatin1String("v"))
            return [this] { return canvas->toolMode == ModeOpacity; };
        if (key == QLatin1String("x"))
            return [this] { return canvas->snapToGridHeld; };
        return [this] { return canvas->spaceHeld; };
    }

    static int qtKey(const QString &key)
    {
        if (key == QLatin1String("space"))
            return Qt::Key_Space;
        return Qt::Key_A + (key.at(0).toLatin1() - 'a');
    }

    // A left-button drag on the board between two scene points, in a few moves.
    static QStringList dragArgs(QPoint from, QPoint to)
    {
        QStringList args{QStringLiteral("mousemove"), QString::number(from.x()), QString::number(from.y()),
                         QStringLiteral("mousedown"), QStringLiteral("1")};
        for (int i = 1; i <= 4; ++i) {
            const QPoint at = from + (to - from) * i / 4;
            args << QStringLiteral("mousemove") << QString::number(at.x()) << QString::number(at.y())
                 << QStringLiteral("sleep") << QStringLiteral("0.05");
        }
        args << QStringLiteral("mouseup") << QStringLiteral("1");
        return args;
    }

    // The middle of the row that lists `name` in the file dialog's list (global
    // coordinates); a null point when it is not shown.
    static QPoint fileRowCentre(QWidget *dialog, const QString &name)
    {
        for (auto *list : dialog->findChildren<QAbstractItemView *>()) {
            if (!list->isVisible() || !list->model()
                || (list->objectName() != QLatin1String("treeView") && list->objectName() != QLatin1String("listView")))
                continue;
            const QModelIndexList found =
                list->model()->match(list->model()->index(0, 0, list->rootIndex()), Qt::DisplayRole, name, 1,
                                     Qt::MatchExactly);
            if (found.isEmpty())
                continue;
            const QRect rect = list->visualRect(found.first());
            if (rect.isValid())
                return list->viewport()->mapToGlobal(rect.center());
        }
        return QPoint();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(xdotoolAvailable());
        // A repeat 150 ms after the press, then every 30 ms: the key repeats several times
        // before the dialog opens.
        repeatRate = std::make_unique<XAutoRepeatRate>(150, 30);
        QVERIFY(repeatRate->isSet());
        QVERIFY(showOtherClient());
        QVERIFY(openShownMainWindow(window, canvas, view));
        QTRY_VERIFY(window->isActiveWindow());
        // The import dialog opens in the folder of the file it offers.
        QVERIFY(importFolder.isValid());
        QVERIFY(solidImage(QSize(16, 16), QColor(40, 40, 220)).save(importFolder.filePath(importedName)));
        QSettings().setValue(QStringLiteral("lastImportDir"), importFolder.path());
    }

    void cleanupTestCase()
    {
        endOtherClient();
        if (window)
            closeShownMainWindow(window);
        repeatRate.reset();
    }

    void init()
    {
        freshBoard();
    }

    void cleanup()
    {
        dropPendingPollers();
        if (!heldKeyName.isEmpty())
            xdotool({QStringLiteral("keyup"), heldKeyName});
        heldKeyName.clear();
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (widget->isVisible() && widget != window.get() && widget->isWindow())
                widget->close();
        }
    }

    // The key goes down on the board (and repeats), the dialog opens by its keys, the key
    // is let go while the dialog has the keys, and the dialog closes by `closer`.
    void keyLetGoInADialog_data()
    {
        QTest::addColumn<QString>("key");    // xdotool's name of the held key
        QTest::addColumn<QString>("opener"); // the dialog's keys
        QTest::addColumn<QString>("dialogClass");
        QTest::addColumn<QString>("title");  // empty: any
        // "Escape", a button's label, "cross"; in the import dialog also "Return" (after
        // the file's name is typed) and "Open" (after the file's row is clicked)
        QTest::addColumn<QString>("closer");

        struct Dialog
        {
            const char *name;
            QString opener;
            QString dialogClass;
            QString title;
            QStringList closers;
        };
        const QList<Dialog> dialogs{
            {"Preferences", QStringLiteral("ctrl+k"), QStringLiteral("PreferencesDialog"), QString(),
             {QStringLiteral("Escape"), QStringLiteral("Cancel"), QStringLiteral("OK")}},
            {"Import", QStringLiteral("ctrl+i"), QStringLiteral("QFileDialog"), QStringLiteral("Import"),
             {QStringLiteral("Escape"), QStringLiteral("Cancel"), QStringLiteral("Return"), QStringLiteral("Open")}},
            {"Shortcuts", QStringLiteral("shift+F1"), QStringLiteral("ShortcutsDialog"), QString(),
             {QStringLiteral("Escape"), QStringLiteral("cross")}},
        };
        // Crop and opacity with every way each dialog closes, a file chosen in the import
        // dialog with crop only (the import is what differs, not the key); snapping and the
        // pan hold with Escape. Under openbox: crop and opacity, each dialog closed by
        // Escape, and crop with every way the import dialog closes.
        QStringList keys{QStringLiteral("c"), QStringLiteral("v")};
        if (!underOpenbox())
            keys << QStringLiteral("x") << QStringLiteral("space");
        for (const QString &key : std::as_const(keys)) {
            const bool everyCloser = !underOpenbox() && (key == QLatin1String("c") || key == QLatin1String("v"));
            for (const Dialog &dialog : dialogs) {
                QStringList closers = everyCloser ? dialog.closers : QStringList{QStringLiteral("Escape")};
                if (key != QLatin1String("c")) {
                    closers.removeAll(QStringLiteral("Return"));
                    closers.removeAll(QStringLiteral("Open"));
                } else if (underOpenbox() && dialog.closers.contains(QStringLiteral("Return"))) {
                    closers = dialog.closers;
                }
                for (const QString &closer : closers) {
                    QTest::addRow("%s held, %s, %s", qPrintable(key), dialog.name, qPrintable(closer))
                        << key << dialog.opener << dialog.dialogClass << dialog.title << closer;
                }
            }
        }
    }
    void keyLetGoInADialog()
    {
        QFETCH(QString, key);
        QFETCH(QString, opener);
        QFETCH(QString, dialogClass);
        QFETCH(QString, title);
        QFETCH(QString, closer);
        const int qt = qtKey(key);
        const std::function<bool()> held = heldState(key);
        KeyReleaseCounter repeats(canvas, qt);
        KeyReleaseWatch letGo(qt);
        QPointer<QWidget> dialog;
        const QPoint rest = onScreen(QPointF(320, 75));
        // Opacity: 90 pixels left of where the key went down, 0.3 off.
        const QPoint left = rest - QPoint(90, 0);
        heldKeyName = key;
        // The snap key snaps to the grid only while it is shown.
        if (key == QLatin1String("x"))
            canvas->toggleGridAction();

        QList<XInputScript::Step> steps{
            {QStringLiteral("pointer right of the image"), xdoMoveTo(rest), nullptr},
            {QStringLiteral("the key goes down and repeats"), {QStringLiteral("keydown"), key},
             [&] { return held() && repeats.count >= 3; }},
        };
        if (key == QLatin1String("v")) {
            steps.append({QStringLiteral("the pointer moves left: the image fades"), xdoMoveTo(left),
                          [&] { return std::abs(image->opacity() - 0.7) < 0.02; }});
        }
        steps.append(opening({QStringLiteral("the dialog opens by ") + opener, xdoKey(opener),
                              activeWindowIs(dialogClass, title, &dialog)}));
        steps.append({QStringLiteral("the key is let go in the dialog"), {QStringLiteral("keyup"), key},
                      [&] { return dialog && letGo.reached == dialog; }});
        // A file chosen: its name typed into the name field (clicked first), then Return;
        // or its row clicked in the list, then Open. The dialog has closed once the file
        // is on the board.
        const bool fileChosen = closer == QLatin1String("Return") || closer == QLatin1String("Open");
        if (closer == QLatin1String("Open")) {
            steps.append({QStringLiteral("the file is clicked in the list"), {},
                          [&] {
                              auto *name = dialog ? dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")) : nullptr;
                              return name && name->text() == importedName;
                          },
                          [&]() -> QStringList {
                              const QPoint row = dialog ? fileRowCentre(dialog, importedName) : QPoint();
                              return row.isNull() ? QStringList() : xdoClickAt(row);
                          }});
        } else if (fileChosen) {
            steps.append({QStringLiteral("the file's name is typed"), {},
                          [&] {
                              auto *name = dialog ? dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")) : nullptr;
                              return name && name->text() == importedName;
                          },
                          [&]() -> QStringList {
                              auto *name = dialog ? dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")) : nullptr;
                              if (!name || !name->isVisible())
                                  return {};
                              return xdoClickAt(name->mapToGlobal(name->rect().center()))
                                     + QStringList{QStringLiteral("type"), QStringLiteral("--delay"),
                                                   QStringLiteral("20"), importedName};
                          }});
        }
        steps.append({QStringLiteral("the dialog closes by ") + closer, {},
                      [&] {
                          return (!dialog || !dialog->isVisible()) && QApplication::activeWindow() == window.get()
                                 && canvas->hasFocus()
                                 && (!fileChosen || (canvas->undoStack->count() == 1 && !canvas->boardBusy()));
                      },
                      [&]() -> QStringList {
                          if (closer == QLatin1String("Escape") || closer == QLatin1String("Return"))
                              return xdoKey(closer);
                          const QPoint at = dialog ? closerCentre(dialog, closer) : QPoint();
                          return at.isNull() ? QStringList() : xdoClickAt(at);
                      },
                      kDialogOpensMs});
        RETURN_IF_FAILED(runXInputScript(steps));
        heldKeyName.clear();

        // Whatever the key held is over, and only its release's work was done; a file
        // chosen was imported, and the crop is over without the pointer moving.
        const int imported = fileChosen ? 1 : 0;
        QTRY_COMPARE(canvas->toolMode, int(ModeIdle));
        QVERIFY(!canvas->spaceHeld);
        QVERIFY(!canvas->snapToGridHeld);
        QVERIFY(canvas->heldHoldKeys.isEmpty());
        QCOMPARE(image->sourceImage().size(), kImageSize);
        if (key == QLatin1String("v")) {
            // One entry holds the change; the screen shows it.
            QCOMPARE(canvas->undoStack->count(), 1);
            QCOMPARE(canvas->undoStack->text(0), QStringLiteral("Change opacity"));
            QTRY_VERIFY2(nearColour(imageMiddleOnScreen(), redAt(image->opacity()), 10),
                         describeColours(imageMiddleOnScreen(), redAt(image->opacity())).constData());
        } else {
            QCOMPARE(canvas->undoStack->count(), imported);
            // Not dimmed.
            QTRY_VERIFY2(nearColour(imageMiddleOnScreen(), kRed, 10),
                         describeColours(imageMiddleOnScreen(), kRed).constData());
        }

        // The pointer goes on to use the board.
        const double opacityBefore = image->opacity();
        const QPointF posBefore = image->pos();
        const QPoint imageOnView = canvas->mapFromScene(QPointF(0, 0));
        QList<XInputScript::Step> after;
        if (key == QLatin1String("v")) {
            after.append({QStringLiteral("the pointer moves right across the board"),
                          {QStringLiteral("mousemove"), QString::number(rest.x() + 200), QString::number(rest.y()),
                           QStringLiteral("sleep"), QStringLiteral("0.1"), QStringLiteral("mousemove"),
                           QString::number(rest.x() + 240), QString::number(rest.y())},
                          nullptr});
        } else if (key == QLatin1String("x")) {
            // The image dragged by (37, 23): no grid point near.
            after.append({QStringLiteral("the image is dragged"),
                          dragArgs(onScreen(QPointF(100, 75)), onScreen(QPointF(137, 98))),
                          [&] { return canvas->undoStack->count() == 1; }});
        } else {
            // From the empty board into the image: a rubber band (a crop rectangle in
            // crop mode, a pan with Space held).
            after.append({QStringLiteral("a drag from the empty board into the image"),
                          dragArgs(onScreen(QPointF(-60, -40)), onScreen(QPointF(100, 75))), nullptr});
        }
        // A key that does nothing on the board: once it has arrived, so has the input
        // before it.
        KeyReleaseWatch marker(Qt::Key_Pause);
        after.append({QStringLiteral("a marker key"), xdoKey(QStringLiteral("Pause")),
                      [&] { return marker.reached == window.get(); }});
        RETURN_IF_FAILED(runXInputScript(after));

        QCOMPARE(canvas->toolMode, int(ModeIdle));
        QCOMPARE(image->sourceImage().size(), kImageSize);
        if (key == QLatin1String("v")) {
            QCOMPARE(image->opacity(), opacityBefore);
            QCOMPARE(canvas->undoStack->count(), 1);
            QVERIFY2(nearColour(imageMiddleOnScreen(), redAt(opacityBefore), 10),
                     describeColours(imageMiddleOnScreen(), redAt(opacityBefore)).constData());
            // Undo and redo reach the opacity before the key and the one it left.
            QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+z")}));
            QTRY_COMPARE(image->opacity(), 1.0);
            QTRY_VERIFY2(nearColour(imageMiddleOnScreen(), kRed, 10),
                         describeColours(imageMiddleOnScreen(), kRed).constData());
            QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+shift+z")}));
            QTRY_COMPARE(image->opacity(), opacityBefore);
        } else if (key == QLatin1String("x")) {
            QVERIFY2(std::abs(image->pos().x() - (posBefore.x() + 37)) <= 2
                         && std::abs(image->pos().y() - (posBefore.y() + 23)) <= 2,
                     qPrintable(QStringLiteral("image at %1, %2").arg(image->pos().x()).arg(image->pos().y())));
        } else {
            // Nothing cut, nothing panned: the image is where it was, undimmed.
            QCOMPARE(canvas->undoStack->count(), imported);
            QCOMPARE(canvas->mapFromScene(QPointF(0, 0)), imageOnView);
            QTRY_VERIFY2(nearColour(imageMiddleOnScreen(), kRed, 10),
                         describeColours(imageMiddleOnScreen(), kRed).constData());
        }
    }

    // The key goes down on the board (and repeats), the keys go away (to a dialog opened
    // by its keys, or to another client's window) and come back with the key still down:
    // what it holds goes on - a drag in the image crops it, a pointer move changes the
    // opacity - and its release on the board ends it as usual.
    void keyStillDownWhenTheKeysComeBack_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("toDialog"); // else to the other client's window
        for (const char *key : {"c", "v"}) {
            QTest::addRow("%s held, a dialog", key) << QString::fromLatin1(key) << true;
            QTest::addRow("%s held, another program", key) << QString::fromLatin1(key) << false;
        }
    }
    void keyStillDownWhenTheKeysComeBack()
    {
        QFETCH(QString, key);
        QFETCH(bool, toDialog);
        const int qt = qtKey(key);
        const std::function<bool()> held = heldState(key);
        KeyReleaseCounter repeats(canvas, qt);
        QPointer<QWidget> dialog;
        const QPoint rest = onScreen(QPointF(320, 75));
        heldKeyName = key;

        QList<XInputScript::Step> steps{
            {QStringLiteral("pointer right of the image"), xdoMoveTo(rest), nullptr},
            {QStringLiteral("the key goes down and repeats"), {QStringLiteral("keydown"), key},
             [&] { return held() && repeats.count >= 3; }},
        };
        if (key == QLatin1String("v")) {
            steps.append({QStringLiteral("the pointer moves left: the image fades"), xdoMoveTo(rest - QPoint(90, 0)),
                          [&] { return std::abs(image->opacity() - 0.7) < 0.02; }});
        }
        if (toDialog) {
            steps.append(opening({QStringLiteral("the preferences open by their keys"), xdoKey(QStringLiteral("ctrl+k")),
                                  activeWindowIs(QStringLiteral("PreferencesDialog"), QString(), &dialog)}));
            steps.append({QStringLiteral("Escape closes them, the key still down"), xdoKey(QStringLiteral("Escape")),
                          [&] {
                              return (!dialog || !dialog->isVisible()) && QApplication::activeWindow() == window.get()
                                     && canvas->hasFocus();
                          },
                          {}, kDialogOpensMs});
        } else {
            steps.append({QStringLiteral("the other program takes the keys"), xdoFocusWindow(otherWindow),
                          [&] { return QApplication::activeWindow() == nullptr; }});
            steps.append({QStringLiteral("the board takes them back, the key still down"),
                          xdoFocusWindow(window->winId()),
                          [&] { return QApplication::activeWindow() == window.get() && canvas->hasFocus(); }});
        }
        RETURN_IF_FAILED(runXInputScript(steps));
        // The board heard of the keys coming back before the script went on.
        QVERIFY2(held(), "the mode ended while its key was down");

        QList<XInputScript::Step> after;
        if (key == QLatin1String("c")) {
            after.append({QStringLiteral("a drag within the image"),
                          dragArgs(onScreen(QPointF(20, 20)), onScreen(QPointF(80, 60))),
                          [&] { return canvas->undoStack->count() == 1; }});
        } else {
            after.append({QStringLiteral("the pointer moves left again: the image fades more"),
                          xdoMoveTo(rest - QPoint(180, 0)),
                          [&] { return std::abs(image->opacity() - 0.4) < 0.02; }});
        }
        after.append({QStringLiteral("the key is let go on the board"), {QStringLiteral("keyup"), key},
                      [&] { return canvas->heldHoldKeys.isEmpty() && canvas->toolMode == ModeIdle; }});
        RETURN_IF_FAILED(runXInputScript(after));
        heldKeyName.clear();

        QCOMPARE(canvas->undoStack->count(), 1);
        if (key == QLatin1String("c")) {
            // Cropped to the 60 x 40 dragged, where it was on the board.
            QCOMPARE(canvas->undoStack->text(0), QStringLiteral("Crop"));
            const QSize cut = image->sourceImage().size();
            QVERIFY2(std::abs(cut.width() - 60) <= 2 && std::abs(cut.height() - 40) <= 2,
                     qPrintable(QStringLiteral("cut to %1 x %2").arg(cut.width()).arg(cut.height())));
            QVERIFY2(std::abs(image->sceneBoundingRect().left() - 20) <= 2
                         && std::abs(image->sceneBoundingRect().top() - 20) <= 2,
                     qPrintable(QStringLiteral("image at %1, %2")
                                    .arg(image->sceneBoundingRect().left())
                                    .arg(image->sceneBoundingRect().top())));
        } else {
            // One entry for the whole hold; the screen shows the opacity it left.
            QCOMPARE(canvas->undoStack->text(0), QStringLiteral("Change opacity"));
            QVERIFY2(std::abs(image->opacity() - 0.4) < 0.02, qPrintable(QString::number(image->opacity())));
            QTRY_VERIFY2(nearColour(imageMiddleOnScreen(), redAt(image->opacity()), 10),
                         describeColours(imageMiddleOnScreen(), redAt(image->opacity())).constData());
        }
    }

    // The key goes down on the board, the keys go to another client's window and the key
    // is let go there; then the pointer comes back to the board (moves onto it first, or
    // presses where it rested) before the board has the keys: the key's release ends what
    // it held before the pointer acts - the drag that follows moves the image uncut, the
    // pointer no longer changes the opacity.
    void keyLetGoElsewhereThenThePointer_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("movesFirst"); // else the press comes where the pointer rests
        for (const char *key : {"c", "v"}) {
            QTest::addRow("%s let go, the pointer moves back", key) << QString::fromLatin1(key) << true;
            QTest::addRow("%s let go, a press where the pointer rests", key) << QString::fromLatin1(key) << false;
        }
    }
    void keyLetGoElsewhereThenThePointer()
    {
        QFETCH(QString, key);
        QFETCH(bool, movesFirst);
        const int qt = qtKey(key);
        const std::function<bool()> held = heldState(key);
        const bool crop = key == QLatin1String("c");
        KeyReleaseCounter repeats(canvas, qt);
        // Crop: the pointer rests in the image, where the drag starts. Opacity: right of
        // the image, then 90 pixels left (0.3 off), where the drag starts on the empty board.
        const QPoint start = crop ? onScreen(QPointF(20, 20)) : onScreen(QPointF(230, 75));
        const QPoint end = start + QPoint(60, 40);
        const QPointF imageAt = image->pos();
        heldKeyName = key;

        QList<XInputScript::Step> steps;
        steps.append({QStringLiteral("the pointer rests"), xdoMoveTo(crop ? start : start + QPoint(90, 0)), nullptr});
        steps.append({QStringLiteral("the key goes down and repeats"), {QStringLiteral("keydown"), key},
                      [&] { return held() && repeats.count >= 3; }});
        if (!crop) {
            steps.append({QStringLiteral("the pointer moves left: the image fades"), xdoMoveTo(start),
                          [&] { return std::abs(image->opacity() - 0.7) < 0.02; }});
        }
        if (movesFirst) {
            steps.append({QStringLiteral("the pointer leaves the board"), xdoMoveTo(QPoint(1700, 1000)), nullptr});
        }
        steps.append({QStringLiteral("the other program takes the keys"), xdoFocusWindow(otherWindow),
                      [&] { return QApplication::activeWindow() == nullptr; }});
        steps.append({QStringLiteral("the key is let go there"), {QStringLiteral("keyup"), key}, nullptr});
        RETURN_IF_FAILED(runXInputScript(steps));
        heldKeyName.clear();
        // The board has not heard of it yet.
        QVERIFY(held());

        QList<XInputScript::Step> after;
        if (movesFirst) {
            // As a hand moves it: into the board, then on to where the drag starts (the
            // move that only enters the window tells nothing new).
            after.append({QStringLiteral("the pointer moves back onto the board"),
                          xdoMoveTo(start - QPoint(30, 20)) + QStringList{QStringLiteral("sleep"), QStringLiteral("0.05")}
                              + xdoMoveTo(start),
                          [&] { return !held(); }});
        }
        after.append({QStringLiteral("a drag from where the pointer is"), dragArgs(start, end), nullptr});
        KeyReleaseWatch marker(Qt::Key_Pause);
        after.append({QStringLiteral("the board takes the keys back"), xdoFocusWindow(window->winId()),
                      [&] { return QApplication::activeWindow() == window.get() && canvas->hasFocus(); }});
        after.append({QStringLiteral("a marker key"), xdoKey(QStringLiteral("Pause")),
                      [&] { return marker.reached == window.get(); }});
        RETURN_IF_FAILED(runXInputScript(after));

        QCOMPARE(canvas->toolMode, int(ModeIdle));
        QVERIFY(canvas->heldHoldKeys.isEmpty());
        QCOMPARE(image->sourceImage().size(), kImageSize);
        if (crop) {
            // The drag moved the image by (60, 40), uncut: one entry.
            QCOMPARE(canvas->undoStack->count(), 1);
            QVERIFY2(std::abs(image->pos().x() - (imageAt.x() + 60)) <= 2
                         && std::abs(image->pos().y() - (imageAt.y() + 40)) <= 2,
                     qPrintable(QStringLiteral("image at %1, %2").arg(image->pos().x()).arg(image->pos().y())));
        } else {
            // The fade was committed as the key went up; the drag changed nothing more.
            QCOMPARE(canvas->undoStack->count(), 1);
            QCOMPARE(canvas->undoStack->text(0), QStringLiteral("Change opacity"));
            QVERIFY2(std::abs(image->opacity() - 0.7) < 0.02, qPrintable(QString::number(image->opacity())));
            QCOMPARE(image->pos(), imageAt);
        }
    }

    // The same cases under a window manager, which owns the keyboard focus: a child
    // process of this test runs them with openbox on this test's display, once the window
    // here has gone.
    void underWindowManager()
    {
        if (underOpenbox())
            QSKIP("this is the run under openbox");
        closeShownMainWindow(window);
        endOtherClient();
        QByteArray output;
        RETURN_IF_FAILED(runAgainUnderOpenbox({QStringLiteral("keyLetGoInADialog"),
                                               QStringLiteral("keyStillDownWhenTheKeysComeBack"),
                                               QStringLiteral("keyLetGoElsewhereThenThePointer")},
                                              &output));
        // Crop and opacity, each with the three dialogs, and crop with every way the
        // import dialog closes ran there; so did every case of the keys coming back.
        QCOMPARE(output.count("PASS   : TestHoldModeDialogsGl::keyLetGoInADialog("), 9);
        QCOMPARE(output.count("PASS   : TestHoldModeDialogsGl::keyStillDownWhenTheKeysComeBack("), 4);
        QCOMPARE(output.count("PASS   : TestHoldModeDialogsGl::keyLetGoElsewhereThenThePointer("), 4);
    }
};

CORVANA_TEST_ENTRY(TestHoldModeDialogsGl)
{
    if (qEnvironmentVariableIsSet(kOtherClientVariable))
        return runOtherClient(argc, argv);
    return runWithoutWindowManagerThenUnder(argc, argv, [](int count, char **args) {
        TestHoldModeDialogsGl tc;
        QTEST_SET_MAIN_SOURCE_PATH
        return QTest::qExec(&tc, count, args);
    });
}
CORVANA_TEST_REGISTER(TestHoldModeDialogsGl)
#include "tst_holdmodedialogs_gl.moc"
