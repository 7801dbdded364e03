// A board key held down while a dialog opens and let go inside the dialog, in the shown
// main window with real X input (xdotool) and the server's auto-repeat on: once the
// dialog has closed (each way it closes) what the key held is over, as its release would
// have ended it - crop mode left without a cut (a drag on the board afterwards cuts
// nothing and the image is not dimmed on the screen), an opacity change committed as one
// undo entry (undo and redo reach both states, and moving the pointer changes nothing
// more), grid snapping and the Space pan hold gone. The cases run without a window
// manager, and once more under openbox in a child process of the test.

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

#include <QApplication>
#include <QGraphicsScene>
#include <QKeyEvent>
#include <QPointer>
#include <QProcess>
#include <QUndoStack>

#include <cmath>
#include <functional>
#include <memory>

using namespace corvana::test;

// Runs a checking helper and leaves the test function when it failed.
#define RETURN_IF_FAILED(call)                                                           \
    do {                                                                                \
        call;                                                                           \
        if (QTest::currentTestFailed())                                                 \
            return;                                                                     \
    } while (false)

namespace {

const QColor kRed(220, 40, 40);
const QSize kImageSize(200, 150);

// Set in the child process that runs the cases again under openbox.
const char kUnderOpenboxVariable[] = "CORVANA_HOLDMODE_UNDER_OPENBOX";

bool underOpenbox()
{
    return qEnvironmentVariableIsSet(kUnderOpenboxVariable);
}

// The shown top-level window of class `className` titled `title` (any title when empty),
// once it is the active window; noted in `into`.
std::function<bool()> activeWindowIs(const QString &className, const QString &title, QPointer<QWidget> *into)
{
    return [className, title, into] {
        QWidget *active = QApplication::activeWindow();
        if (!active || !active->isVisible() || !active->inherits(qPrintable(className))
            || (!title.isEmpty() && active->windowTitle() != title))
            return false;
        *into = active;
        return true;
    };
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

    QPoint onScreen(QPointF scenePoint) const { return view->mapToGlobal(canvas->mapFromScene(scenePoint)); }
    // The middle of the image as the screen shows it.
    QColor imageMiddleOnScreen() const
    {
        return screenPixel(view, canvas->mapFromScene(image->sceneBoundingRect().center()));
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

    void runScript(const QList<XInputScript::Step> &steps)
    {
        XInputScript script;
        script.start(steps);
        QTRY_VERIFY_WITH_TIMEOUT(script.finished, 120000);
        QVERIFY2(script.failure.isEmpty(), qPrintable(script.failure));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(xdotoolAvailable());
        // A repeat 150 ms after the press, then every 30 ms: the key repeats several times
        // before the dialog opens.
        repeatRate = std::make_unique<XAutoRepeatRate>(150, 30);
        QVERIFY(repeatRate->isSet());
        QVERIFY(openShownMainWindow(window, canvas, view));
        QTRY_VERIFY(window->isActiveWindow());
    }

    void cleanupTestCase()
    {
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
        QTest::addColumn<QString>("closer"); // "Escape", a button's label, or "cross"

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
             {QStringLiteral("Escape"), QStringLiteral("Cancel")}},
            {"Shortcuts", QStringLiteral("shift+F1"), QStringLiteral("ShortcutsDialog"), QString(),
             {QStringLiteral("Escape"), QStringLiteral("cross")}},
        };
        // Crop and opacity with every way each dialog closes; snapping and the pan hold
        // with Escape. Under openbox: crop and opacity, each dialog closed by Escape.
        QStringList keys{QStringLiteral("c"), QStringLiteral("v")};
        if (!underOpenbox())
            keys << QStringLiteral("x") << QStringLiteral("space");
        for (const QString &key : std::as_const(keys)) {
            const bool everyCloser = !underOpenbox() && (key == QLatin1String("c") || key == QLatin1String("v"));
            for (const Dialog &dialog : dialogs) {
                const QStringList closers = everyCloser ? dialog.closers : QStringList{QStringLiteral("Escape")};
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
        // A dialog takes its time to build on a busy machine under the sanitizers.
        constexpr int kDialogWaitMs = 60000;
        steps.append({QStringLiteral("the dialog opens by ") + opener, xdoKey(opener),
                      activeWindowIs(dialogClass, title, &dialog), {}, kDialogWaitMs});
        steps.append({QStringLiteral("the key is let go in the dialog"), {QStringLiteral("keyup"), key},
                      [&] { return dialog && letGo.reached == dialog; }});
        steps.append({QStringLiteral("the dialog closes by ") + closer, {},
                      [&] {
                          return (!dialog || !dialog->isVisible()) && QApplication::activeWindow() == window.get()
                                 && canvas->hasFocus();
                      },
                      [&]() -> QStringList {
                          if (closer == QLatin1String("Escape"))
                              return xdoKey(closer);
                          const QPoint at = dialog ? closerCentre(dialog, closer) : QPoint();
                          return at.isNull() ? QStringList() : xdoClickAt(at);
                      },
                      kDialogWaitMs});
        RETURN_IF_FAILED(runScript(steps));
        heldKeyName.clear();

        // Whatever the key held is over, and only its release's work was done.
        QCOMPARE(canvas->toolMode, int(ModeIdle));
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
            QCOMPARE(canvas->undoStack->count(), 0);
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
        RETURN_IF_FAILED(runScript(after));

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
            QCOMPARE(canvas->undoStack->count(), 0);
            QCOMPARE(canvas->mapFromScene(QPointF(0, 0)), imageOnView);
            QTRY_VERIFY2(nearColour(imageMiddleOnScreen(), kRed, 10),
                         describeColours(imageMiddleOnScreen(), kRed).constData());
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
        QProcess child;
        child.setProcessChannelMode(QProcess::MergedChannels);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(kUnderOpenboxVariable), QStringLiteral("1"));
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(), testProcessArguments({QStringLiteral("keyLetGoInADialog")}));
        QVERIFY(child.waitForStarted());
        QVERIFY(child.waitForFinished(600000));
        const QByteArray output = child.readAll();
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, output.constData());
        // Crop and opacity, each with the three dialogs, ran there.
        QCOMPARE(output.count("PASS   : TestHoldModeDialogsGl::keyLetGoInADialog("), 6);
    }
};

CORVANA_TEST_ENTRY(TestHoldModeDialogsGl)
{
    if (underOpenbox()) {
        return runUnderWindowManager(argc, argv, [](int count, char **args) {
            TestHoldModeDialogsGl tc;
            QTEST_SET_MAIN_SOURCE_PATH
            return QTest::qExec(&tc, count, args);
        });
    }
    const QString root = isolateEnvironment();
    prepareApplication();
    int result = 0;
    {
        QApplication app(argc, argv);
        configureApplicationObject(app);
        TestHoldModeDialogsGl tc;
        QTEST_SET_MAIN_SOURCE_PATH
        result = QTest::qExec(&tc, argc, argv);
    }
    removeIsolatedEnvironment(root);
    return result;
}
CORVANA_TEST_REGISTER(TestHoldModeDialogsGl)
#include "tst_holdmodedialogs_gl.moc"
