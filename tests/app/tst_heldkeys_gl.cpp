// Held keys on the X keyboard, in the shown main window, with the server's auto-repeat on
// (and fast, so a hold repeats several times in a fraction of a second). Every board key
// that acts once per press acts exactly once however long it is held - through the
// repeats Qt flags and those it does not - and acts again when let go and pressed again;
// the keys that act on every repeat (arrow nudges, zoom, stroke width) keep repeating.
// What the board shows is read before every key event of a hold, so an action that ran a
// second time and was undone by a third is seen too; greyscale, visibility and the grey
// view are also read from the screen.

#include "TestMain.h"
#include "ShownMainWindow.h"

#include "BoardFixtures.h"
#include "ScreenPixels.h"
#include "XAutoRepeat.h"
#include "XInput.h"
#include "app/MainWindow.h"
#include "canvas/ImageCanvas.h"
#include "canvas/RenameController.h"
#include "items/MovableImageItem.h"
#include "items/MovableTextItem.h"
#include "widgets/CreateToolBar.h"

#include <QAction>
#include <QShortcut>
#include <QGraphicsScene>
#include <QKeyEvent>
#include <QUndoStack>

#include <functional>
#include <memory>

using corvana::test::HeldXKey;
using corvana::test::KeyReleaseCounter;
using corvana::test::screenPixel;
using corvana::test::xdotool;
using corvana::test::xPointerTo;

namespace {

const QColor kRed(220, 40, 40);

// The board's state as the test reads it: a text that changes whenever the key's action
// runs.
using State = std::function<QString()>;

// Reads the board's state before every press and release of one key that reaches the
// board (a filter runs before the board handles the event), and counts them. `rearm`,
// when given, runs before every press: it puts back what the key's action changed, where
// a second run would otherwise change nothing to see.
class StateRecorder : public QObject
{
public:
    StateRecorder(QWidget *board, int key, State state, std::function<void()> rearm)
        : QObject(board)
        , key(key)
        , state(std::move(state))
        , rearm(std::move(rearm))
    {
        board->installEventFilter(this);
    }

    QStringList states;
    int presses = 0;
    int releases = 0;
    bool markerSeen = false; // the release of the marker key (see hold)

    // How often the state changed, up to `now`.
    int changes(const QString &now) const
    {
        int count = 0;
        QStringList all = states;
        all << now;
        for (qsizetype i = 1; i < all.size(); ++i)
            count += all[i] != all[i - 1] ? 1 : 0;
        return count;
    }
    QString trail(const QString &now) const { return (QStringList(states) << now).join(QStringLiteral(" | ")); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const bool press = event->type() == QEvent::KeyPress;
        if (event->type() == QEvent::KeyRelease && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Pause)
            markerSeen = true;
        if ((press || event->type() == QEvent::KeyRelease) && static_cast<QKeyEvent *>(event)->key() == key) {
            states << state();
            if (press) {
                ++presses;
                if (rearm)
                    rearm();
            } else {
                ++releases;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    int key;
    State state;
    std::function<void()> rearm;
};

// One key of the table.
struct KeyCase
{
    QString keys;                 // xdotool's name, with modifiers ("ctrl+alt+g")
    int key;                      // its Qt key
    QString chordPrefix;          // a key held first (a chord's first key), or empty
    std::function<void()> setup;  // the board before the hold
    State state;
    QString whileHeld;            // the state after the hold, before the key is let go
    int changesOnRepeat;          // how often the state changes in one hold: 1 for a key
                                  // that acts once; -1: once for every press
    int changesOnRelease = 0;     // how often it changes when the key is let go
    int changesAgain = 0;         // ...in each later press and release (a tap)
    std::function<void()> rearm = {};
    std::function<bool(QColor)> screenAfterHold = {};
};

// The key with the modifiers its xdotool name holds.
QKeyCombination combinationOf(const KeyCase &c)
{
    Qt::KeyboardModifiers modifiers;
    if (c.keys.contains(QLatin1String("ctrl+")))
        modifiers |= Qt::ControlModifier;
    if (c.keys.contains(QLatin1String("alt+")))
        modifiers |= Qt::AltModifier;
    if (c.keys.contains(QLatin1String("shift+")))
        modifiers |= Qt::ShiftModifier;
    return QKeyCombination(modifiers, Qt::Key(c.key));
}

bool isGrey(QColor c)
{
    return qAbs(c.red() - c.green()) <= 6 && qAbs(c.green() - c.blue()) <= 6 && c.red() > 40;
}

} // namespace

class TestHeldKeysGl : public QObject
{
    Q_OBJECT

    std::unique_ptr<MainWindow> window;
    ImageCanvas *canvas = nullptr;
    QWidget *view = nullptr;
    std::unique_ptr<corvana::test::XAutoRepeatRate> repeatRate;
    QList<KeyCase> cases;

    MovableImageItem *image = nullptr; // the selected image of every case
    MovableImageItem *other = nullptr; // a second image, where a case makes one

    MovableImageItem *addImage(const QImage &pixels, QPointF pos)
    {
        auto *item = new MovableImageItem(pixels);
        item->setPos(pos);
        canvas->addItem(item);
        return item;
    }
    QPoint onScreen(QPointF scenePoint) const { return canvas->mapFromScene(scenePoint); }
    QColor imageOnScreen() const { return screenPixel(view, onScreen(QPointF(100, 75))); }
    QString undoCount() const { return QString::number(canvas->undoStack->count()); }
    QString mode() const { return QString::number(canvas->toolMode); }
    int boardImages() const
    {
        int count = 0;
        for (QGraphicsItem *item : canvas->scene->items()) {
            auto *board = dynamic_cast<MovableImageItem *>(item);
            count += board && !board->isTextItem() ? 1 : 0;
        }
        return count;
    }
    QString texts() const
    {
        QStringList list;
        for (QGraphicsItem *item : canvas->scene->items()) {
            if (auto *text = dynamic_cast<MovableTextItem *>(item))
                list << QLatin1Char('"') + text->toPlainText() + QLatin1Char('"');
        }
        return list.join(QLatin1Char(' '));
    }

    // Everything a case may have left back to an empty, idle board with one red image
    // (200 x 150 at the origin, in the middle of the view) selected and the pointer to
    // its right.
    void freshBoard()
    {
        if (canvas->renameController->isActive())
            canvas->renameController->cancel();
        canvas->commitTextEdit();
        canvas->cancelActiveTool();
        canvas->clearCanvas();
        canvas->undoStack->clear();
        canvas->setGroupMarqueeMode(false);
        if (canvas->greyscaleAll)
            canvas->toggleGreyscaleAllAction();
        if (canvas->gridSettings.visible)
            canvas->toggleGridAction();
        if (canvas->smartGuides.enabled)
            canvas->toggleSmartGuidesAction();
        other = nullptr;
        image = addImage(corvana::test::solidImage(QSize(200, 150), kRed), QPointF(0, 0));
        image->setZValue(1);
        image->setSelected(true);
        corvana::test::resetBoardView(canvas, QPointF(100, 75));
        QVERIFY(xPointerTo(view, onScreen(QPointF(320, 75))));
        QTRY_VERIFY(canvas->hasFocus());
    }

    // Holds the case's key on the X keyboard (after its chord's first key) until the
    // server has repeated it a few times, sends two repeats the way Qt passes on a pair
    // whose press came late (unflagged), waits for one more repeat of the server's, and
    // lets go. Returns when the board has had the last release.
    void hold(const KeyCase &c, KeyReleaseCounter &repeats, StateRecorder &recorder)
    {
        std::unique_ptr<HeldXKey> prefix;
        if (!c.chordPrefix.isEmpty()) {
            prefix = std::make_unique<HeldXKey>(c.chordPrefix);
            QVERIFY(prefix->isDown());
            QTRY_VERIFY(canvas->spaceHeld);
        }
        {
            HeldXKey held(c.keys);
            QVERIFY(held.isDown());
            if (c.changesOnRepeat < 0) {
                // Every press of these does work, which takes the sanitizer build longer
                // than the server's repeat interval: they are held for a set time, and
                // the board takes its time over what came meanwhile.
                QTest::qWait(300);
                QTRY_VERIFY_WITH_TIMEOUT(repeats.count >= 1, 5000);
                QVERIFY(repeats.sendUnflaggedRepeat(window.get()));
            } else {
                QTRY_VERIFY_WITH_TIMEOUT(repeats.count >= 4, 5000);
                for (int i = 0; i < 2; ++i)
                    QVERIFY(repeats.sendUnflaggedRepeat(window.get()));
                const int sent = repeats.count;
                QTRY_VERIFY_WITH_TIMEOUT(repeats.count > sent, 5000);
                if (!c.whileHeld.isNull())
                    QCOMPARE(c.state(), c.whileHeld);
            }
            QVERIFY(held.release());
        }
        // A key that acts nowhere, pressed after the hold: once its release has arrived,
        // so has every event of the hold.
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Pause")}));
        QTRY_VERIFY_WITH_TIMEOUT(recorder.markerSeen, 20000);
        QVERIFY2(recorder.presses > 0 && recorder.releases == recorder.presses,
                 qPrintable(QStringLiteral("%1 presses, %2 releases").arg(recorder.presses).arg(recorder.releases)));
        if (prefix)
            QVERIFY(prefix->release());
        QTRY_VERIFY(!canvas->spaceHeld);
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(xdotool({QStringLiteral("version")}), "xdotool is needed for the X keyboard");
        // A repeat 150 ms after the press, then every 30 ms.
        repeatRate = std::make_unique<corvana::test::XAutoRepeatRate>(150, 30);
        QVERIFY(repeatRate->isSet());
        QVERIFY(corvana::test::openShownMainWindow(window, canvas, view));
        QTRY_VERIFY(window->isActiveWindow());
        // The greyscale, visibility and grey-view cases below are read from the screen.
        const auto grey = [](QColor c) { return isGrey(c); };
        const auto board = [this](QColor c) { return corvana::test::nearColour(c, canvas->canvasColor, 8); };
        const State modeState = [this] { return mode(); };

        cases = {
            // edit.rename: the rename starts once; its own key then does nothing.
            {"F2", Qt::Key_F2, {}, {}, [this] { return QString::number(canvas->renameController->isActive()); }, "1", 1,
             0, 0},
            // edit.groupMarquee
            {"q", Qt::Key_Q, {}, {}, [this] { return QString::number(canvas->groupMarqueeMode); }, "1", 1, 0, 1},
            // transform.rotate and transform.scale: the mode starts once; pressed again it
            // is committed.
            {"r", Qt::Key_R, {}, {}, modeState, QString::number(ModeRotate), 1, 0, 1},
            {"s", Qt::Key_S, {}, {}, modeState, QString::number(ModeScale), 1, 0, 1},
            // transform.resetRotation: the image is turned back before every press, so
            // that each run of the action would be one more undo entry.
            {"shift+r", Qt::Key_R, {}, [this] { image->setRotation(30); }, [this] { return undoCount(); }, "1", 1, 0,
             1, [this] { image->setRotation(30); }},
            // transform.bringToFront, transform.sendToBack: every run moves the image
            // one step further.
            {"u", Qt::Key_U, {},
             [this] {
                 other = addImage(corvana::test::solidImage(QSize(100, 100), Qt::green), QPointF(50, 50));
                 other->setZValue(2);
             },
             [this] { return QString::number(image->zValue()); }, "3", 1, 0, 1},
            {"shift+u", Qt::Key_U, {},
             [this] {
                 other = addImage(corvana::test::solidImage(QSize(100, 100), Qt::green), QPointF(50, 50));
                 other->setZValue(0);
             },
             [this] { return QString::number(image->zValue()); }, "-1", 1, 0, 1},
            // transform.sort: every run is an undo entry.
            {"shift+s", Qt::Key_S, {},
             [this] {
                 other = addImage(corvana::test::solidImage(QSize(100, 100), Qt::green), QPointF(400, 300));
                 other->setSelected(true);
             },
             [this] { return undoCount(); }, "1", 1, 0, 1},
            // transform.pack: the gap is opened again before every press.
            {"shift+p", Qt::Key_P, {},
             [this] {
                 other = addImage(corvana::test::solidImage(QSize(100, 100), Qt::green), QPointF(400, 0));
                 other->setSelected(true);
             },
             [this] { return undoCount(); }, "1", 1, 0, 1,
             [this] {
                 image->setPos(0, 0);
                 other->setPos(400, 0);
             }},
            // image.adjustOpacity (hold): the adjustment runs while held and ends when the
            // key is let go.
            {"v", Qt::Key_V, {}, {}, modeState, QString::number(ModeOpacity), 1, 1, 2},
            // image.toggleVisibility, image.toggleGreyscale, image.greyscaleAll
            {"h", Qt::Key_H, {}, {}, [this] { return QString::number(image->isVisible()); }, "0", 1, 0, 1, {}, board},
            {"b", Qt::Key_B, {}, {}, [this] { return QString::number(image->greyscale); }, "1", 1, 0, 1, {}, grey},
            {"ctrl+alt+g", Qt::Key_G, {}, {}, [this] { return QString::number(canvas->greyscaleAll); }, "1", 1, 0, 1,
             {}, grey},
            // image.removeBackground (Space, R): the tool starts once.
            {"r", Qt::Key_R, QStringLiteral("space"), {}, modeState, QString::number(ModeBgRemove), 1, 0, 0},
            // image.separate (Space, S): two blocks on a clear ground come apart once.
            {"s", Qt::Key_S, QStringLiteral("space"),
             [this] {
                 QImage blocks(200, 150, QImage::Format_RGBA8888);
                 blocks.fill(Qt::transparent);
                 for (int y = 20; y < 130; ++y) {
                     for (int x = 0; x < 200; ++x) {
                         if (x < 70 || x >= 130)
                             blocks.setPixelColor(x, y, kRed);
                     }
                 }
                 image->setSelected(false);
                 addImage(blocks, QPointF(0, 200))->setSelected(true);
             },
             [this] { return QString::number(boardImages()); }, "3", 1, 0, 0},
            // tools.text: one title, and the held key types nothing into it; pressed
            // again, it types.
            {"t", Qt::Key_T, {}, {}, [this] { return texts(); }, "\"\"", 1, 0, 1},
            // tools.draw, tools.table, tools.eyedropper: the tool starts once; pressed
            // again, it ends.
            {"d", Qt::Key_D, {}, {}, modeState, QString::number(ModeCreate), 1, 0, 1},
            {"shift+t", Qt::Key_T, {}, {}, modeState, QString::number(ModeTableCreate), 1, 0, 1},
            {"e", Qt::Key_E, {}, {}, modeState, QString::number(ModeEyedropper), 1, 0, 1},
            // tools.crop (hold): the crop takes the image out of the selection; it is
            // selected again for the next press.
            {"c", Qt::Key_C, {}, {}, modeState, QString::number(ModeCrop), 1, 1, 2,
             [this] {
                 if (canvas->toolMode == ModeIdle)
                     image->setSelected(true);
             }},
            // tools.releaseTitle: the title is put back on its image before every press.
            {"alt+p", Qt::Key_P, {},
             [this] {
                 auto *title = new MovableTextItem(QStringLiteral("title"));
                 canvas->addItem(title);
                 title->attachTo(image);
                 title->repositionTitle();
                 canvas->scene->clearSelection();
                 title->setSelected(true);
             },
             [this] { return undoCount(); }, "1", 1, 0, 1,
             [this] {
                 for (QGraphicsItem *item : canvas->scene->selectedItems()) {
                     auto *title = dynamic_cast<MovableTextItem *>(item);
                     if (title && !title->isTitle) {
                         title->attachTo(image);
                         title->repositionTitle();
                     }
                 }
             }},
            // view.grid, view.snapToGrid (hold), view.smartGuides
            {"g", Qt::Key_G, {}, {}, [this] { return QString::number(canvas->gridSettings.visible); }, "1", 1, 0, 1},
            {"x", Qt::Key_X, {}, {}, [this] { return QString::number(canvas->snapToGridHeld); }, "1", 1, 1, 2},
            {"shift+x", Qt::Key_X, {}, {}, [this] { return QString::number(canvas->smartGuides.enabled); }, "1", 1, 0,
             1},

            // Keys that act on every press, repeats included: the arrow nudges, zoom in,
            // and the stroke width of the drawing tools.
            {"Right", Qt::Key_Right, {}, {}, [this] { return QString::number(image->x()); }, {}, -1, 0, 1},
            {"equal", Qt::Key_Equal, {}, [this] { canvas->setTransform(QTransform::fromScale(0.02, 0.02)); },
             [this] { return QString::number(canvas->transform().m11()); }, {}, -1, 0, 1},
            {"bracketright", Qt::Key_BracketRight, {}, [this] { canvas->toggleDrawMode(); },
             [this] { return QString::number(canvas->createToolBar->strokeWidthValue()); }, {}, -1, 0, 1},
        };
    }

    void cleanupTestCase()
    {
        corvana::test::closeShownMainWindow(window);
        repeatRate.reset();
    }

    // None of these keys is a shortcut of the window's commands: each reaches the board
    // as a key press, where the board's own key handling tells a held key's repeats.
    void heldKeys_data()
    {
        QTest::addColumn<int>("index");
        for (int i = 0; i < cases.size(); ++i) {
            const KeyCase &c = cases[i];
            const QString name = (c.chordPrefix.isEmpty() ? QString() : c.chordPrefix + QStringLiteral(", ")) + c.keys;
            QTest::newRow(qPrintable(name)) << i;
        }
    }
    void heldKeys()
    {
        QFETCH(int, index);
        const KeyCase &c = cases[index];
        freshBoard();
        if (c.setup)
            c.setup();
        if (c.screenAfterHold)
            QTRY_VERIFY2(corvana::test::nearColour(imageOnScreen(), kRed, 8), "the image is drawn before the hold");
        const QString before = c.state();

        // No command of the window takes the key (or the chord's first key) first.
        const QKeyCombination first = c.chordPrefix.isEmpty() ? combinationOf(c) : QKeyCombination(Qt::Key_Space);
        for (QAction *action : window->findChildren<QAction *>()) {
            for (const QKeySequence &shortcut : action->shortcuts())
                QVERIFY2(shortcut.isEmpty() || shortcut[0] != first, qPrintable(action->text()));
        }
        for (QShortcut *shortcut : window->findChildren<QShortcut *>())
            QVERIFY(shortcut->key().isEmpty() || shortcut->key()[0] != first);

        {
            KeyReleaseCounter repeats(canvas, c.key);
            StateRecorder recorder(canvas, c.key, c.state, c.rearm);
            hold(c, repeats, recorder);
            if (QTest::currentTestFailed())
                return;
            // Real repeats and those sent: the board had every one of them.
            QVERIFY2(recorder.presses >= (c.changesOnRepeat < 0 ? 3 : 6), qPrintable(QString::number(recorder.presses)));
            const QString afterRelease = c.state();
            const QString trail = recorder.trail(afterRelease);
            const int wanted = c.changesOnRepeat < 0 ? recorder.presses : c.changesOnRepeat;
            QVERIFY2(recorder.states.first() == before, qPrintable(trail));
            QVERIFY2(recorder.changes(afterRelease) == wanted + c.changesOnRelease,
                     qPrintable(QStringLiteral("%1 releases, %2 unflagged: %3")
                                    .arg(repeats.count)
                                    .arg(repeats.unflagged)
                                    .arg(trail)));
            if (c.screenAfterHold) {
                QTRY_VERIFY2(c.screenAfterHold(imageOnScreen()),
                             corvana::test::describeColours(imageOnScreen(), QColor()));
            }
        }

        // Let go and pressed again, twice in quick succession (30 ms apart): the key acts
        // on each press. xdotool sleeps 30 ms after each key of a tap, so the key stays
        // down for 30 ms and for 30 more per modifier before it (Ctrl+Alt+G: 90 ms), and
        // longer when the machine is busy: past the 150 ms repeat delay, the server would
        // add repeats to the two presses. The taps run with the server's repeat off; the
        // marker key after them says when every event of the taps has arrived.
        if (c.changesAgain == 0 || !c.chordPrefix.isEmpty())
            return;
        StateRecorder again(canvas, c.key, c.state, c.rearm);
        {
            corvana::test::XAutoRepeatPaused tapsOnly;
            QVERIFY(tapsOnly.isSet());
            QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("60"), c.keys, c.keys,
                             QStringLiteral("Pause")}));
            QTRY_VERIFY_WITH_TIMEOUT(again.markerSeen, 20000);
        }
        QCOMPARE(again.presses, 2);
        QCOMPARE(again.releases, 2);
        QTRY_VERIFY2(again.changes(c.state()) == 2 * c.changesAgain, qPrintable(again.trail(c.state())));
        // Two more runs: the screen shows what it showed after the hold.
        if (c.screenAfterHold)
            QTRY_VERIFY2(c.screenAfterHold(imageOnScreen()), corvana::test::describeColours(imageOnScreen(), QColor()));
    }

    // Ctrl+Alt+G held and one of its modifiers let go before G: G goes on repeating as
    // Alt+G (Ungroup's key) or Ctrl+G (Group's), and then as G (the grid's). None of
    // those repeats is a press of those commands: the grey view changed once, the group
    // is as it was, the grid stays off.
    void modifierLetGoBeforeTheKey_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::newRow("Ctrl first (Alt+G repeats)") << "ctrl" << "alt";
        QTest::newRow("Alt first (Ctrl+G repeats)") << "alt" << "ctrl";
    }
    void modifierLetGoBeforeTheKey()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        freshBoard();
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+g")}));
        QTRY_COMPARE(canvas->allGroups().size(), size_t(1));
        QCOMPARE(canvas->scene->selectedItems().size(), 1);
        const State state = [this] {
            return QStringLiteral("grey %1, groups %2, grid %3")
                .arg(canvas->greyscaleAll)
                .arg(canvas->allGroups().size())
                .arg(canvas->gridSettings.visible);
        };
        const QString before = state();
        KeyReleaseCounter repeats(canvas, Qt::Key_G);
        StateRecorder recorder(canvas, Qt::Key_G, state, {});
        {
            HeldXKey held(QStringLiteral("ctrl+alt+g"));
            QVERIFY(held.isDown());
            for (const QString &modifier : {first, second}) {
                const int seen = repeats.count;
                QTRY_VERIFY_WITH_TIMEOUT(repeats.count >= seen + 3, 5000);
                QVERIFY(repeats.sendUnflaggedRepeat(window.get()));
                QVERIFY(xdotool({QStringLiteral("keyup"), modifier}));
            }
            const int seen = repeats.count;
            QTRY_VERIFY_WITH_TIMEOUT(repeats.count >= seen + 3, 5000);
            QVERIFY(repeats.sendUnflaggedRepeat(window.get()));
            QVERIFY(held.release());
        }
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Pause")}));
        QTRY_VERIFY_WITH_TIMEOUT(recorder.markerSeen, 20000);
        // Every repeat reached the board: no command took one.
        QVERIFY2(recorder.presses == recorder.releases,
                 qPrintable(QStringLiteral("%1 presses, %2 releases").arg(recorder.presses).arg(recorder.releases)));
        const QString after = state();
        QVERIFY2(after == QStringLiteral("grey 1, groups 1, grid 0") && recorder.changes(after) == 1,
                 qPrintable(recorder.trail(after)));
        QCOMPARE(recorder.states.first(), before);
    }

    void cleanup()
    {
        freshBoard();
        canvas->clearCanvas();
        canvas->undoStack->clear();
    }
};

CORVANA_TEST_MAIN(TestHeldKeysGl)
#include "tst_heldkeys_gl.moc"
