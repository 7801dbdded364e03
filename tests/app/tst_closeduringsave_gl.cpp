// A close asked for while a save of large new images runs - Ctrl+Q, the window manager's
// close, a left click on the title bar's close button - is kept: the save goes on to its
// end, and then the window closes, at once when the board is saved, or after the question
// about unsaved changes when the save failed (a full disk), answered with each of its
// buttons and Escape. A click of another button there asks for nothing. Commands the save
// turns away meanwhile (Ctrl+Z, Ctrl+V, a held Ctrl+S) say so in the toast, over the
// progress panel, once per press. In the shown main window, with the X server's own
// keyboard and pointer (xdotool) and its key auto-repeat on; the cases run without a
// window manager, and some of them once more under openbox in a child process.
//
// The save is held on its worker while it writes the first large row, until the script has
// pressed what it presses: the save runs for as long as the case needs, on any machine.

#include "TestMain.h"

#include "BoardFixtures.h"
#include "ModalDialogs.h"
#include "ProjectTestLoader.h"
#include "ScreenPixels.h"
#include "ShownMainWindow.h"
#include "TestImages.h"
#include "TmpfsMount.h"
#include "WindowManager.h"
#include "XAutoRepeat.h"
#include "XInput.h"
#include "XInputScript.h"
#include "XWindowState.h"
#include "app/CustomTitleBar.h"
#include "app/MainWindow.h"
#include "canvas/ImageCanvas.h"
#include "commands/LifecycleCommands.h"
#include "items/MovableImageItem.h"
#include "project/CrvWriteSupport.h"
#include "project/ProgressOverlay.h"
#include "project/UserInputBlocker.h"
#include "widgets/ToastNotification.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QUndoStack>

#include <xcb/xcb.h>

#include <atomic>
#include <memory>

using namespace corvana::test;

namespace {

// Waits of this test, in ms: the sanitizer build on a busy machine may take seconds for
// what takes a frame.
constexpr int kWaitMs = 30000;

const QString kBusyText = QStringLiteral("Please wait until the current save or load has finished.");

// Holds the save on the worker that writes its rows, at the first row of stored bytes large
// enough to go there, until the test lets it go on; later rows pass.
struct SaveGate
{
    std::atomic<bool> reached{false};
    std::atomic<bool> opened{false};
    std::atomic<int> largeRows{0};
    QSemaphore gate;

    void atRow(qsizetype bytes)
    {
        if (bytes < crvwrite::kRowOffThreadBytes)
            return;
        ++largeRows;
        reached = true;
        // A guard against a test that never opens it, not a timing.
        gate.tryAcquire(1, 5 * kWaitMs);
        gate.release();
    }
    void open()
    {
        if (!opened.exchange(true))
            gate.release();
    }
};

// Counts the key presses of each key code as the X server sends them to the program (the
// held key's repeats included), before any filter of the program could drop them.
class XKeyPresses : public QAbstractNativeEventFilter
{
public:
    XKeyPresses() { QCoreApplication::instance()->installNativeEventFilter(this); }
    ~XKeyPresses() override { QCoreApplication::instance()->removeNativeEventFilter(this); }

    void clear() { presses.clear(); }
    // The presses of the key pressed most often.
    int most() const
    {
        int n = 0;
        for (const int count : presses)
            n = qMax(n, count);
        return n;
    }

    bool nativeEventFilter(const QByteArray &type, void *message, qintptr *) override
    {
        if (type == "xcb_generic_event_t") {
            const auto *event = static_cast<const xcb_generic_event_t *>(message);
            if ((event->response_type & 0x7f) == XCB_KEY_PRESS)
                ++presses[static_cast<const xcb_key_press_event_t *>(message)->detail];
        }
        return false;
    }

private:
    QHash<int, int> presses;
};

// The visible modal message box titled `title`, or null.
QMessageBox *shownBox(const QString &title)
{
    auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
    return box && box->isVisible() && box->windowTitle() == title ? box : nullptr;
}

QMessageBox *unsavedQuestion()
{
    return shownBox(QStringLiteral("Unsaved Changes"));
}

} // namespace

class TestCloseDuringSaveGl : public QObject
{
    Q_OBJECT

    std::unique_ptr<MainWindow> window;
    std::unique_ptr<XAutoRepeatRate> repeatRate;
    ImageCanvas *canvas = nullptr;
    QWidget *view = nullptr;
    QImage photos[2];
    QByteArray photoFiles[2];

    // The toast shows the refusal over the board, the progress panel up beside it: its
    // text and its white letters on the screen.
    bool refusalOnScreen() const
    {
        ToastNotification *toast = window->toast;
        return toast->isVisible() && toast->text() == kBusyText && canvas->progressOverlay->isVisible()
               && lightScreenPixels(toast, toast->rect()) >= 40;
    }

    // The window (shown again when a case closed it) with a project that holds one small
    // image, saved in `path`; then two large photos come in, as an import brings them (with
    // their files' bytes, rows of megabytes).
    void boardWithNewPhotos(const QString &path)
    {
        if (!window->isVisible())
            QVERIFY(showWithGpuBoard(*window));
        QTRY_VERIFY_WITH_TIMEOUT(window->isActiveWindow(), kWaitMs);
        auto *small = new MovableImageItem(solidImage(QSize(64, 48)));
        canvas->addItem(small);
        canvas->pushUndoCommand(new ImportItemsCommand(canvas, {small}));
        QVERIFY(window->writeProject(path));
        window->setCurrentFile(path);
        canvas->undoStack->setClean();

        std::vector<MovableImageItem *> items;
        for (int i = 0; i < 2; ++i) {
            auto *photo = new MovableImageItem(photos[i]);
            photo->setEncodedSource(photoFiles[i], QStringLiteral("png"));
            photo->setScale(0.25);
            photo->setPos(300 * i, 0);
            canvas->addItem(photo);
            items.push_back(photo);
        }
        canvas->pushUndoCommand(new ImportItemsCommand(canvas, items));
        // The photos below the middle of the board, clear of where the toast shows.
        resetBoardView(canvas, QPointF(250, -120));
        QTRY_VERIFY_WITH_TIMEOUT(canvas->hasFocus(), kWaitMs);
        QCOMPARE(window->windowTitle(), QStringLiteral("Corvana - board.crv *"));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(xdotoolAvailable());
        // The server's auto-repeat on, as a user's is: a key held down repeats.
        repeatRate = std::make_unique<XAutoRepeatRate>(400, 30);
        QVERIFY(repeatRate->isSet());
        for (int i = 0; i < 2; ++i) {
            photos[i] = noiseImage(QSize(1000, 1000), 40 + i);
            photoFiles[i] = encodeImage(photos[i], "png");
            QVERIFY(photoFiles[i].size() >= 3 * crvwrite::kRowOffThreadBytes);
        }
    }

    void cleanupTestCase()
    {
        closeShownMainWindow(window);
        repeatRate.reset();
    }

    // One window for all cases, as the program has one window per process (its commands'
    // keys are registered once): a case that closed it shows it again.
    void init()
    {
        if (!window)
            QVERIFY(openShownMainWindow(window, canvas, view));
    }

    void cleanup()
    {
        crvwrite::rowWriteWatcherForTests() = nullptr;
        // A failed case must not leave a key, a button or a box for the next.
        for (const char *key : {"s", "ctrl"})
            xdotool({QStringLiteral("keyup"), QString::fromLatin1(key)});
        xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
        while (QWidget *modal = QApplication::activeModalWidget())
            modal->close();
        if (window) {
            canvas->clearCanvas();
            canvas->undoStack->clear();
            window->setCurrentFile(QString());
        }
    }

    void closeDuringSave_data()
    {
        QTest::addColumn<QString>("closer"); // "ctrl+q", "window manager" or "close button"
        QTest::addColumn<bool>("diskFull");  // the save fails for want of room
        QTest::addColumn<QString>("answer"); // to the question after the failed save
        QTest::addColumn<bool>("refusals");  // Ctrl+Z, Ctrl+V and a held Ctrl+S first

        const auto row = [](const char *name, const QString &closer, bool diskFull, const QString &answer,
                            bool refusals, bool alsoUnderOpenbox) {
            if (!underOpenbox() || alsoUnderOpenbox)
                QTest::newRow(name) << closer << diskFull << answer << refusals;
        };
        row("Ctrl+Q after refused commands, saved", "ctrl+q", false, QString(), true, true);
        row("window manager, saved", "window manager", false, QString(), false, true);
        row("close button, saved", "close button", false, QString(), false, false);
        row("Ctrl+Q, disk full, Save", "ctrl+q", true, "Save", false, false);
        row("window manager, disk full, Discard", "window manager", true, "Discard", false, true);
        row("close button, disk full, Cancel", "close button", true, "Cancel", false, true);
        row("Ctrl+Q, disk full, Escape", "ctrl+q", true, "Escape", false, false);
    }
    void closeDuringSave()
    {
        QFETCH(QString, closer);
        QFETCH(bool, diskFull);
        QFETCH(QString, answer);
        QFETCH(bool, refusals);

        TmpfsMount disk(32 << 20);
        QVERIFY2(disk.isMounted(), qPrintable(QStringLiteral("tmpfs mount refused: ") + disk.error()));
        const QString path = disk.filePath(QStringLiteral("board.crv"));
        boardWithNewPhotos(path);
        if (QTest::currentTestFailed())
            return;
        if (diskFull) {
            // Room enough for the save to start (it wants 4 MiB free), not for the photos.
            const qint64 room = QStorageInfo(disk.path()).bytesAvailable();
            QVERIFY(writeFiller(disk.filePath(QStringLiteral("filler")), room - (5 << 20)));
            QVERIFY(photoFiles[0].size() + photoFiles[1].size() > (5 << 20));
        }

        auto gate = std::make_shared<SaveGate>();
        crvwrite::rowWriteWatcherForTests() = [gate](qsizetype bytes) { gate->atRow(bytes); };
        QSignalSpy toasts(canvas, &ImageCanvas::undoToastRequested);
        QSignalSpy operationsEnded(canvas, &ImageCanvas::boardOperationsEnded);
        XKeyPresses keyPresses;
        const bool stays = answer == QLatin1String("Cancel") || answer == QLatin1String("Escape");
        const bool closes = !stays;
        bool askedTooSoon = false;
        bool questionCame = false; // after the failed save

        QList<XInputScript::Step> steps;
        steps << XInputScript::Step{QStringLiteral("Ctrl+S starts the save, which runs on"),
                                    xdoKey(QStringLiteral("ctrl+s")),
                                    [&] { return gate->reached && canvas->progressOverlay->isVisible(); }, {},
                                    kWaitMs};
        int refused = 0;
        if (refusals) {
            for (const QString &key : {QStringLiteral("ctrl+z"), QStringLiteral("ctrl+v")}) {
                ++refused;
                steps << XInputScript::Step{key + QStringLiteral(" says to wait, on the screen"), xdoKey(key),
                                            [&, refused] { return toasts.count() == refused && refusalOnScreen(); },
                                            {}, kWaitMs};
            }
            // The X server repeats the held key (only the key pressed last repeats); its
            // repeats are no new press.
            steps << XInputScript::Step{QStringLiteral("Ctrl+S held down until it repeats"), {},
                                        [&] { return keyPresses.most() >= 3; },
                                        [&] {
                                            keyPresses.clear();
                                            return QStringList{QStringLiteral("keydown"), QStringLiteral("ctrl+s")};
                                        },
                                        kWaitMs};
            steps << XInputScript::Step{QStringLiteral("Ctrl+S let go"),
                                        {QStringLiteral("keyup"), QStringLiteral("ctrl+s")}};
            ++refused;
            steps << XInputScript::Step{QStringLiteral("the held Ctrl+S says to wait"), {},
                                        [&, refused] { return toasts.count() == refused && refusalOnScreen(); },
                                        {}, kWaitMs};
        }
        // The close is asked for: the toast says to wait, the window stays for now. The step
        // ends when the window closed too (checked below), rather than waiting for nothing.
        bool closedDuringSave = false;
        const auto closeKept = [&, expected = refused + 1] {
            closedDuringSave = closedDuringSave || (!window->isVisible() && !gate->opened);
            return toasts.count() == expected || closedDuringSave;
        };
        if (closer == QLatin1String("ctrl+q")) {
            steps << XInputScript::Step{QStringLiteral("Ctrl+Q"), xdoKey(QStringLiteral("ctrl+q")), closeKept, {},
                                        kWaitMs};
        } else if (closer == QLatin1String("close button")) {
            QPushButton *cross = window->titleBar->closeButton();
            steps << XInputScript::Step{QStringLiteral("a click on the close button"),
                                        xdoClickAt(cross->mapToGlobal(cross->rect().center())), closeKept, {},
                                        kWaitMs};
        } else {
            // Without a window manager the message comes straight to the window; under
            // openbox the window manager is asked and sends it.
            steps << XInputScript::Step{QStringLiteral("the window manager's close"), {},
                                        [&, sent = false]() mutable {
                                            sent = sent || xAskToClose(window.get(), underOpenbox());
                                            return sent && closeKept();
                                        },
                                        {}, kWaitMs};
        }
        steps << XInputScript::Step{QStringLiteral("the save goes on"), {}, [&] {
                                        gate->open();
                                        return true;
                                    }};
        if (diskFull) {
            steps << XInputScript::Step{QStringLiteral("the failed save says so, and asks nothing yet"), {},
                                        [&] {
                                            askedTooSoon = askedTooSoon || unsavedQuestion();
                                            return shownBox(QStringLiteral("Save Failed")) != nullptr;
                                        },
                                        {}, kWaitMs};
            steps << XInputScript::Step{QStringLiteral("OK takes the box away"), {},
                                        [] { return !shownBox(QStringLiteral("Save Failed")); },
                                        [] {
                                            return xdoClickAt(closerCentre(shownBox(QStringLiteral("Save Failed")),
                                                                           QStringLiteral("OK")));
                                        },
                                        kWaitMs};
            // Over once the question shows, or once no close waits any more without one
            // (nothing is left to answer then: checked below).
            steps << XInputScript::Step{QStringLiteral("the question about the unsaved changes follows"), {},
                                        [&] {
                                            questionCame = unsavedQuestion() != nullptr;
                                            return questionCame
                                                   || (!QApplication::activeModalWidget() && !canvas->boardBusy()
                                                       && !window->closeWaitsForBoard());
                                        },
                                        {}, kWaitMs};
            if (answer == QLatin1String("Save")) {
                steps << XInputScript::Step{QStringLiteral("room is made on the disk"), {}, [&] {
                                                return QFile::remove(disk.filePath(QStringLiteral("filler")));
                                            }};
            }
            if (answer == QLatin1String("Escape")) {
                steps << XInputScript::Step{QStringLiteral("Escape"), {},
                                            [] { return !QApplication::activeModalWidget(); },
                                            [&] { return questionCame ? xdoKey(QStringLiteral("Escape")) : QStringList(); },
                                            kWaitMs};
            } else {
                steps << XInputScript::Step{
                    answer, {},
                    [&] { return stays ? !QApplication::activeModalWidget() : !window->isVisible(); },
                    [&, answer] {
                        return questionCame ? xdoClickAt(closerCentre(unsavedQuestion(), answer)) : QStringList();
                    },
                    kWaitMs};
            }
        } else {
            // Over once the window has closed, or once the save has ended with no close
            // waiting for it any more (the window then stays: checked below).
            steps << XInputScript::Step{QStringLiteral("the window closes once the save is over, asking nothing"), {},
                                        [&] {
                                            askedTooSoon = askedTooSoon || QApplication::activeModalWidget();
                                            return !window->isVisible()
                                                   || (!operationsEnded.isEmpty() && !canvas->boardBusy()
                                                       && !window->closeWaitsForBoard()
                                                       && !QApplication::activeModalWidget());
                                        },
                                        {}, kWaitMs};
        }
        XInputScript script;
        script.start(steps);
        QTRY_VERIFY_WITH_TIMEOUT(script.finished, 8 * kWaitMs);
        QVERIFY2(!closedDuringSave, "the window closed while the save ran");
        QVERIFY2(!diskFull || questionCame, "no question about the unsaved changes came after the failed save");
        QVERIFY2(script.failure.isEmpty(), qPrintable(script.failure));
        QVERIFY2(!askedTooSoon, "a question or a box came before the save had ended");

        // One message per press: the keys' repeats said nothing more, and nothing else.
        QCOMPARE(toasts.count(), refused + 1);
        for (const QList<QVariant> &toast : std::as_const(toasts))
            QCOMPARE(toast.at(0).toString(), kBusyText);
        // What the file holds: the board as saved at the end, or as it was before.
        const bool saved = !diskFull || answer == QLatin1String("Save");
        QCOMPARE(readRows(path, QStringLiteral("images")).size(), saved ? 3 : 1);
        if (refusals)
            QCOMPARE(gate->largeRows.load(), 2); // one save: the held Ctrl+S queued none
        QCOMPARE(window->isVisible(), !closes);
        if (stays) {
            // The board keeps its changes and the keyboard.
            QCOMPARE(window->windowTitle(), QStringLiteral("Corvana - board.crv *"));
            QTRY_VERIFY_WITH_TIMEOUT(canvas->hasFocus() && xFocusIsOn(window.get()), kWaitMs);
        }
    }

    // Only the left button's click on the close button asks to close: a click of the right
    // or the middle button there during a save is held back as any press is, and asks for
    // nothing. The save ends, and the window stays, saved, with the keyboard.
    void otherButtonsOnTheCloseButtonDoNotClose_data()
    {
        QTest::addColumn<int>("button"); // in xdotool's numbers
        QTest::addColumn<Qt::MouseButton>("qtButton");
        QTest::newRow("right button") << 3 << Qt::RightButton;
        QTest::newRow("middle button") << 2 << Qt::MiddleButton;
    }
    void otherButtonsOnTheCloseButtonDoNotClose()
    {
        QFETCH(int, button);
        QFETCH(Qt::MouseButton, qtButton);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString path = folder.filePath(QStringLiteral("board.crv"));
        boardWithNewPhotos(path);
        if (QTest::currentTestFailed())
            return;

        auto gate = std::make_shared<SaveGate>();
        crvwrite::rowWriteWatcherForTests() = [gate](qsizetype bytes) { gate->atRow(bytes); };
        QSignalSpy toasts(canvas, &ImageCanvas::undoToastRequested);
        QSignalSpy operationsEnded(canvas, &ImageCanvas::boardOperationsEnded);
        // The buttons of the presses held back while the board was busy, as the window
        // hears of them.
        QList<Qt::MouseButton> heldBack;
        const QMetaObject::Connection heldBackWatch =
            connect(UserInputBlocker::droppedPresses(), &DroppedPresses::mousePressDropped, this,
                    [&heldBack](const QMouseEvent &press) { heldBack.append(press.button()); });
        const auto unwatch = qScopeGuard([heldBackWatch] { QObject::disconnect(heldBackWatch); });
        QPushButton *cross = window->titleBar->closeButton();

        const QList<XInputScript::Step> steps{
            {QStringLiteral("Ctrl+S starts the save, which runs on"), xdoKey(QStringLiteral("ctrl+s")),
             [&] { return gate->reached && canvas->progressOverlay->isVisible(); }, {}, kWaitMs},
            {QStringLiteral("the click on the close button is held back"),
             xdoClickAt(cross->mapToGlobal(cross->rect().center()), button), [&] { return !heldBack.isEmpty(); }, {},
             kWaitMs},
            {QStringLiteral("the save goes on"), {}, [&] {
                 gate->open();
                 return true;
             }},
            {QStringLiteral("the save ends"), {}, [&] { return !operationsEnded.isEmpty() && !canvas->boardBusy(); },
             {}, kWaitMs},
        };
        RETURN_IF_FAILED(runXInputScript(steps));

        QCOMPARE(heldBack, QList<Qt::MouseButton>{qtButton});
        // Asked for nothing: no word about waiting, no close kept for the save's end.
        QCOMPARE(toasts.count(), 0);
        QVERIFY2(!window->closeWaitsForBoard(), "the click asked to close the window once the save is over");
        QVERIFY(window->isVisible());
        QCOMPARE(readRows(path, QStringLiteral("images")).size(), 3);
        QTRY_COMPARE_WITH_TIMEOUT(window->windowTitle(), QStringLiteral("Corvana - board.crv"), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(canvas->hasFocus() && xFocusIsOn(window.get()), kWaitMs);
    }

    // The cases above under a window manager, which owns the keyboard focus and closes
    // windows itself: a child process of this test runs some of them with openbox on this
    // test's display.
    void underWindowManager()
    {
        if (underOpenbox())
            QSKIP("this is the run under openbox");
        QByteArray output;
        RETURN_IF_FAILED(runAgainUnderOpenbox(
            {QStringLiteral("closeDuringSave"), QStringLiteral("otherButtonsOnTheCloseButtonDoNotClose")}, &output));
        QVERIFY2(output.count("PASS   : TestCloseDuringSaveGl::closeDuringSave(") == 4, output.constData());
        QVERIFY2(output.count("PASS   : TestCloseDuringSaveGl::otherButtonsOnTheCloseButtonDoNotClose(") == 2,
                 output.constData());
    }
};

CORVANA_TEST_MAIN_AGAIN_UNDER_WINDOW_MANAGER(TestCloseDuringSaveGl)
#include "tst_closeduringsave_gl.moc"
