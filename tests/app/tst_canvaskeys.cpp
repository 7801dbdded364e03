// The canvas keys: the registry's table and its matching of key events to canvas key
// ids, and the real canvas acting on real key events - z order, the dot grid (drawn in
// the frame), group marquee mode, rotate and scale modes, snapping while X is held,
// smart guides, the info HUD, zoom and framing, chords from a held Space, the lock,
// arrow nudges, Escape, and held keys forgotten when the window loses focus.

#include "TestMain.h"

#include "BoardItemKinds.h"
#include "PointerEvents.h"
#include "app/ShortcutManager.h"
#include "canvas/ImageCanvas.h"
#include "canvas/TextOverlayWidget.h"
#include "render/RhiViewport.h"

#include <QGraphicsScene>
#include <QKeyEvent>
#include <QLabel>
#include <QSettings>
#include <QSignalSpy>
#include <QUndoStack>

#include <algorithm>
#include <map>
#include <memory>

namespace {

// A board as the user sees it: the canvas shown at 800 x 600, centred on the origin at
// 1:1 (scene point (x, y) at viewport pixel (x + 400, y + 300)), with three 100 x 50
// images A, B and C stacked in that order (z 1, 2, 3), and a detached Null viewport
// that draws the canvas's frames so the frame's draw entries can be read.
struct Board
{
    Board()
    {
        canvas.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        canvas.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        canvas.setFrameShape(QFrame::NoFrame);
        canvas.resize(800, 600);
        canvas.show();
        canvas.setViewState(0, 0, 1.0);
        const QPointF places[] = {{-300, -100}, {-100, -100}, {100, -100}};
        for (int i = 0; i < 3; ++i) {
            auto *item = new KindItem(KindItem::Still, QSize(100, 50));
            item->setPos(places[i]);
            item->setZValue(i + 1);
            canvas.addItem(item);
            names.insert(item, QString(QChar('A' + i)));
        }
        viewport = std::make_unique<RhiViewport>(&canvas);
        viewportStarted = viewport->startDetached(RhiViewport::Api::Null, canvas.viewport()->size());
    }
    ~Board() { viewport->stopDetached(); }

    MovableImageItem *item(const QString &name) const { return names.key(name); }
    void select(const QString &list)
    {
        canvas.scene->clearSelection();
        for (const QString &name : list.split(QLatin1Char(' '), Qt::SkipEmptyParts))
            item(name)->setSelected(true);
    }
    // Names of the items in ascending z.
    QString zOrder() const
    {
        QList<MovableImageItem *> items = names.keys();
        std::sort(items.begin(), items.end(),
                  [](const MovableImageItem *a, const MovableImageItem *b) { return a->zValue() < b->zValue(); });
        QStringList order;
        for (MovableImageItem *item : items)
            order << names.value(item);
        return order.join(QLatin1Char(' '));
    }
    // Whether the frame drawn now has the dot grid in it.
    bool gridDrawn() const
    {
        viewport->renderDetachedFrame();
        const FrameContext &frame = viewport->lastFrame();
        const auto &commands = viewport->frameGeometry().commands;
        const bool command = std::any_of(commands.begin(), commands.end(), [](const DrawCommand &c) { return c.grid; });
        return command && frame.gridDots > 0;
    }

    // Another window takes the focus, as when the user switches to another program while
    // a key is down; the keys that follow go there until the canvas is active again.
    bool focusElsewhere()
    {
        elsewhere.resize(200, 100);
        elsewhere.show();
        elsewhere.activateWindow();
        return QTest::qWaitForWindowActive(&elsewhere) && !canvas.hasFocus();
    }
    bool focusCanvas()
    {
        canvas.activateWindow();
        return QTest::qWaitForWindowActive(&canvas) && canvas.hasFocus();
    }

    ImageCanvas canvas;
    QWidget elsewhere;
    QHash<MovableImageItem *, QString> names;
    std::unique_ptr<RhiViewport> viewport;
    bool viewportStarted = false;
};

// Counts the paint events a widget receives.
class PaintCounter : public QObject
{
public:
    explicit PaintCounter(QWidget *widget) { widget->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        paints += event->type() == QEvent::Paint ? 1 : 0;
        return false;
    }
};

QKeyCombination parseKey(const QString &text)
{
    return QKeySequence::fromString(text, QKeySequence::PortableText)[0];
}

// Plays a script of real key events on the widget, such as "press X; repeat X; release X;
// click Shift+U". Keys are in the portable key text ("Num++" is the keypad plus). "repeat"
// sends an auto-repeated press, as a held key does.
void play(QWidget *widget, const QString &script)
{
    for (const QString &step : script.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QString trimmed = step.trimmed();
        const qsizetype blank = trimmed.indexOf(QLatin1Char(' '));
        const QString verb = trimmed.left(blank);
        const QKeyCombination combination = parseKey(trimmed.mid(blank + 1));
        if (verb == QLatin1String("press")) {
            QTest::keyPress(widget, combination.key(), combination.keyboardModifiers());
        } else if (verb == QLatin1String("release")) {
            QTest::keyRelease(widget, combination.key(), combination.keyboardModifiers());
        } else if (verb == QLatin1String("repeat")) {
            QKeyEvent event(QEvent::KeyPress, combination.key(), combination.keyboardModifiers(), QString(), true);
            QApplication::sendEvent(widget, &event);
        } else {
            QTest::keyClick(widget, combination.key(), combination.keyboardModifiers());
        }
    }
}

// "field=value; field=value" as a map.
std::map<QString, QString> parseExpected(const QString &text)
{
    std::map<QString, QString> fields;
    for (const QString &part : text.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const qsizetype equals = part.indexOf(QLatin1Char('='));
        fields[part.left(equals).trimmed()] = part.mid(equals + 1).trimmed();
    }
    return fields;
}

QString onOff(bool on)
{
    return on ? QStringLiteral("on") : QStringLiteral("off");
}

// A key event built by hand, for the matching functions.
QKeyEvent keyEvent(const QString &text, QEvent::Type type = QEvent::KeyPress)
{
    const QKeyCombination combination = parseKey(text);
    return QKeyEvent(type, combination.key(), combination.keyboardModifiers());
}

} // namespace

class TestCanvasKeys : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QSettings().clear();
        registerCanvasKeys();
        // A menu command registered after the canvas keys, as the menu bar does.
        ShortcutManager::instance()->registerShortcut(QStringLiteral("file.save"), QStringLiteral("File"),
                                                      QStringLiteral("Save project"), nullptr,
                                                      {QKeySequence(Qt::CTRL | Qt::Key_S)});
    }
    void init()
    {
        // Smart guides keep their state in the settings: every board starts with them off.
        QSettings().remove(QStringLiteral("view/smartGuides"));
    }
    void cleanup() { ShortcutManager::instance()->resetAllBindings(); }

    // ---- the table and the matching of key events ----

    void tableHasThirtyNineKeysAndFourHoldKeys()
    {
        QCOMPARE(canvasKeyTable().size(), 39);
        QList<int> holdIds;
        for (int i = 0; i < canvasKeyTable().size(); ++i) {
            QCOMPARE(canvasKeyTable().at(i).id, i + 1);
            if (canvasKeyTable().at(i).hold)
                holdIds.append(canvasKeyTable().at(i).id);
        }
        QCOMPARE(holdIds, QList<int>({11, 19, 24, 37}));
        QVERIFY(!isCanvasHoldKey(0));
        QVERIFY(!isCanvasHoldKey(40));
        QCOMPARE(ShortcutManager::instance()->categories().mid(0, 5),
                 QStringList({"Edit", "Transform", "Image", "Tools", "View"}));
    }

    // A press with the given hold keys down: the id it yields and the held combination
    // it used as a chord's first key.
    void pressMatching_data()
    {
        QTest::addColumn<QString>("rebind");
        QTest::addColumn<QStringList>("held");
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("id");
        QTest::addColumn<QString>("usedPrefix");
        const QStringList none;
        const QStringList space{QStringLiteral("Space")};
        QTest::newRow("Space alone is play/pause") << QString() << none << "Space" << 19 << QString();
        QTest::newRow("Space held, then F: flip") << QString() << space << "F" << 8 << "Space";
        QTest::newRow("Space held, then R, S, E: chords") << QString() << space << "E" << 17 << "Space";
        QTest::newRow("Space held, then G has no chord: grid") << QString() << space << "G" << 36 << QString();
        QTest::newRow("F without Space: frame") << QString() << none << "F" << 33 << QString();
        QTest::newRow("Shift+Space is unbound") << QString() << none << "Shift+Space" << 0 << QString();
        QTest::newRow("keypad + zooms in") << QString() << none << "Num++" << 34 << QString();
        QTest::newRow("Shift++ zooms in") << QString() << none << "Shift++" << 34 << QString();
        QTest::newRow("= zooms in") << QString() << none << "=" << 34 << QString();
        QTest::newRow("keypad 3 picks the rectangle") << QString() << none << "Num+3" << 30 << QString();
        QTest::newRow("Shift+R resets rotation") << QString() << none << "Shift+R" << 5 << QString();
        QTest::newRow("Ctrl+Alt+G greyscale all") << QString() << none << "Ctrl+Alt+G" << 14 << QString();
        QTest::newRow("backquote info HUD") << QString() << none << "`" << 39 << QString();
        QTest::newRow("I is the second eyedropper key") << QString() << none << "I" << 23 << QString();
        QTest::newRow("a menu command's key is no canvas key") << QString() << none << "Ctrl+S" << 0 << QString();
        // Q is no hold key, so it is never held when W comes: the chord cannot match.
        QTest::newRow("chord whose first key is no hold key")
            << "view.frame=Q, W" << none << "W" << 0 << QString();
    }
    void pressMatching()
    {
        QFETCH(QString, rebind);
        QFETCH(QStringList, held);
        QFETCH(QString, key);
        QFETCH(int, id);
        QFETCH(QString, usedPrefix);
        if (!rebind.isEmpty()) {
            const QStringList parts = rebind.split(QLatin1Char('='));
            QVERIFY(ShortcutManager::instance()->setBinding(
                parts.at(0), {QKeySequence::fromString(parts.at(1), QKeySequence::PortableText)}));
        }
        QSet<int> heldSet;
        for (const QString &text : held)
            heldSet.insert(parseKey(text).toCombined());
        const QKeyEvent event = keyEvent(key);
        int used = -1;
        QCOMPARE(canvasKeyForEvent(&event, heldSet, &used), id);
        QCOMPARE(used, usedPrefix.isEmpty() ? 0 : parseKey(usedPrefix).toCombined());
    }

    void releaseMatching_data()
    {
        QTest::addColumn<QString>("rebind");
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("id");
        QTest::newRow("Space ends play/pause") << QString() << "Space" << 19;
        QTest::newRow("X ends snapping") << QString() << "X" << 37;
        QTest::newRow("V released with Shift still ends opacity") << QString() << "Shift+V" << 11;
        QTest::newRow("F is no hold key") << QString() << "F" << 0;
        QTest::newRow("crop rebound to K: C releases nothing") << "tools.crop=K" << "C" << 0;
        QTest::newRow("crop rebound to K: K releases crop") << "tools.crop=K" << "K" << 24;
    }
    void releaseMatching()
    {
        QFETCH(QString, rebind);
        QFETCH(QString, key);
        QFETCH(int, id);
        if (!rebind.isEmpty()) {
            const QStringList parts = rebind.split(QLatin1Char('='));
            QVERIFY(ShortcutManager::instance()->setBinding(
                parts.at(0), {QKeySequence::fromString(parts.at(1), QKeySequence::PortableText)}));
        }
        const QKeyEvent event = keyEvent(key, QEvent::KeyRelease);
        QCOMPARE(canvasHoldKeyForRelease(&event), id);
    }

    void modifierAloneIsNoKey_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::newRow("Shift") << int(Qt::Key_Shift) << int(Qt::ShiftModifier);
        QTest::newRow("Ctrl") << int(Qt::Key_Control) << int(Qt::ControlModifier);
        QTest::newRow("Alt") << int(Qt::Key_Alt) << int(Qt::AltModifier);
        QTest::newRow("AltGr") << int(Qt::Key_AltGr) << int(Qt::GroupSwitchModifier);
        QTest::newRow("Meta") << int(Qt::Key_Meta) << int(Qt::MetaModifier);
    }
    void modifierAloneIsNoKey()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        const QKeyEvent event(QEvent::KeyPress, key, Qt::KeyboardModifiers(modifiers));
        int usedPrefix = -1;
        QCOMPARE(keyCombinationForEvent(&event), 0);
        QCOMPARE(canvasKeyForEvent(&event, {int(Qt::Key_Space)}, &usedPrefix), 0);
        QCOMPARE(usedPrefix, 0);
    }

    void sequenceLookupFollowsTheCurrentBinding()
    {
        QCOMPARE(canvasKeyIdForSequence(QKeySequence(Qt::Key_Space, Qt::Key_F)), 8);
        QCOMPARE(canvasKeyIdForSequence(QKeySequence(Qt::CTRL | Qt::Key_S)), 0);
        QVERIFY(ShortcutManager::instance()->setBinding(QStringLiteral("transform.rotate"), {}));
        QCOMPARE(canvasKeyIdForSequence(QKeySequence(Qt::Key_R)), 0);
    }

    // ---- the canvas acting on its keys ----

    // One row per behaviour: an optional rebinding ("id=key text"), the items selected
    // before, the steps ("lock" locks the canvas, "spacing N" sets the grid spacing,
    // "away" gives the focus to another window, which gets the keys until "back"; the
    // rest are keys typed on the canvas), and what the board shows afterwards. Fields: z
    // (names bottom to top), mode (tool mode), grid (the flag) and gridDrawn (dots in the
    // drawn frame), painted (the board was repainted), marquee and marqueeSignals, snap
    // (X's snapping held), guides, hud, zoom (view scale), centre (scene point in the
    // middle of the view) and viewMoved, A and B (positions), flipped (names mirrored),
    // undo (entries), toasts, held and used (hold keys down, and of those the ones that
    // started a chord).
    void canvasKeysAct_data()
    {
        QTest::addColumn<QString>("rebind");
        QTest::addColumn<QString>("selected");
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("expected");
        const QString none;
        QTest::newRow("U brings the selection to the front")
            << none << "A" << "click U" << "z=B C A; undo=1";
        QTest::newRow("Shift+U sends the selection to the back")
            << none << "C" << "click Shift+U" << "z=C A B; undo=1";
        QTest::newRow("U held restacks once") << none << "A" << "press U; repeat U; repeat U; release U"
                                               << "z=B C A; undo=1";
        QTest::newRow("U in rotate mode leaves the z order")
            << none << "A" << "click R; click U" << "mode=8; z=A B C; undo=0";
        QTest::newRow("R enters rotate mode") << none << "B" << "click R" << "mode=8";
        QTest::newRow("R held enters it once") << none << "B" << "press R; repeat R; release R" << "mode=8";
        QTest::newRow("R twice commits the rotation") << none << "B" << "click R; click R" << "mode=0";
        QTest::newRow("R without a selection does nothing") << none << "" << "click R" << "mode=0; toasts=0";
        QTest::newRow("R on a locked canvas: the lock toast")
            << none << "B" << "lock; click R" << "mode=0; toasts=1";
        QTest::newRow("S enters scale mode") << none << "B" << "click S" << "mode=9";
        QTest::newRow("S in rotate mode cancels it and scales") << none << "B" << "click R; click S" << "mode=9";
        QTest::newRow("R in scale mode cancels it and rotates") << none << "B" << "click S; click R" << "mode=8";
        QTest::newRow("G shows the dot grid") << none << "" << "click G" << "grid=on; gridDrawn=on";
        QTest::newRow("G again hides it") << none << "" << "click G; click G" << "grid=off; gridDrawn=off";
        QTest::newRow("G held flips the grid once")
            << none << "" << "press G; repeat G; repeat G; release G" << "grid=on; gridDrawn=on";
        QTest::newRow("Q turns in-group marquee on") << none << "" << "click Q" << "marquee=on; marqueeSignals=1";
        QTest::newRow("Q again turns it off")
            << none << "" << "click Q; click Q" << "marquee=off; marqueeSignals=2";
        QTest::newRow("X held snaps") << none << "" << "press X; repeat X" << "snap=on";
        QTest::newRow("X released stops snapping") << none << "" << "press X; release X" << "snap=off";
        QTest::newRow("X released with Shift down stops snapping")
            << none << "" << "press X; release Shift+X" << "snap=off";
        QTest::newRow("Shift+X turns smart guides on") << none << "" << "click Shift+X" << "guides=on";
        QTest::newRow("backquote shows the info HUD") << none << "" << "click `" << "hud=on";
        QTest::newRow("backquote again hides it") << none << "" << "click `; click `" << "hud=off";
        QTest::newRow("= zooms in by 1.15") << none << "" << "click =" << "zoom=1.1500";
        QTest::newRow("keypad + zooms in") << none << "" << "click Num++" << "zoom=1.1500";
        QTest::newRow("- zooms out") << none << "" << "click -" << "zoom=0.8696";
        QTest::newRow("held = zooms on every repeat") << none << "" << "press =; repeat =; release =" << "zoom=1.3225";
        QTest::newRow("F frames the selection") << none << "C" << "click F" << "centre=150,-75";
        QTest::newRow("F without a selection frames everything") << none << "" << "click F" << "centre=-50,-75";
        QTest::newRow("Shift+S sorts the selection") << none << "A B C" << "click Shift+S" << "undo=1";
        QTest::newRow("Shift+P compacts the rows") << none << "A B C" << "click Shift+P" << "undo=1; A=-201,-100";
        QTest::newRow("flip rebound to K flips the selection")
            << "transform.flipHorizontal=K" << "A" << "click K" << "flipped=A; undo=1";
        QTest::newRow("flip key held flips on every repeat")
            << "transform.flipHorizontal=K" << "A" << "press K; repeat K; release K" << "flipped=; undo=2";
        QTest::newRow("bring to front rebound to J") << "transform.bringToFront=J" << "A" << "click U; click J"
                                                     << "z=B C A; undo=1";
        QTest::newRow("H hides the selection") << none << "A B" << "click H" << "hidden=A B; undo=1";
        QTest::newRow("H twice") << none << "A B" << "click H; click H" << "hidden=; undo=2";
        QTest::newRow("B greys the selection") << none << "A" << "click B" << "grey=A; undo=1";
        QTest::newRow("Ctrl+Alt+G greys the board, no entry") << none << "A" << "click Ctrl+Alt+G"
                                                              << "greyAll=on; grey=; undo=0";
        QTest::newRow("Shift+R on unrotated items pushes nothing") << none << "A B" << "click Shift+R" << "undo=0";
        QTest::newRow("a key without an operation yet changes nothing")
            << none << "A B" << "click T"
            << "z=A B C; mode=0; undo=0; grid=off; marquee=off";
        QTest::newRow("Space held, then R: arms background removal")
            << none << "A" << "press Space; click R; release Space" << "mode=13; undo=0; toasts=0";
        QTest::newRow("Shift+T arms table mode") << none << "A B" << "click Shift+T" << "mode=16; undo=0; toasts=0";
        QTest::newRow("Shift+T twice leaves it") << none << "A B" << "click Shift+T; click Shift+T"
                                                 << "mode=0; undo=0; toasts=0";
        QTest::newRow("every key without an operation yet changes nothing")
            << none << "A B"
            << "click F2; press V; release V;"
               "press Space; click S; click E; release Space; click Space; click T;"
               "click E; click I; press C; release C; click Alt+P; click ]; click [; click 1; click 5"
            << "z=A B C; mode=0; undo=0; grid=off; marquee=off; A=-300,-100; flipped=; held=0; used=0; toasts=0";

        // Chords from a held Space.
        QTest::newRow("Space held, then F: flips once")
            << none << "A" << "press Space; repeat Space; repeat Space; click F; release Space"
            << "flipped=A; undo=1; viewMoved=off; held=0; used=0";
        QTest::newRow("Space still held after the chord")
            << none << "A" << "press Space; click F" << "flipped=A; undo=1; held=1; used=1";
        QTest::newRow("F repeating under Space flips on every repeat")
            << none << "A" << "press Space; press F; repeat F; release F; release Space" << "flipped=; undo=2";
        QTest::newRow("after Space's release F frames again")
            << none << "C" << "press Space; click F; release Space; click F" << "flipped=C; undo=1; centre=150,-75";
        QTest::newRow("Space released with Shift down ends the chords")
            << none << "C" << "press Space; release Shift+Space; click F" << "flipped=; undo=0; centre=150,-75; held=0";
        QTest::newRow("X and Space held: F still flips")
            << none << "A" << "press X; press Space; click F; release Space; release X"
            << "flipped=A; snap=off; held=0; used=0";

        // Focus lost while a hold key is down: its release happens in another window.
        QTest::newRow("Space released elsewhere: F frames, no flip")
            << none << "C" << "press Space; away; release Space; back; click F"
            << "flipped=; undo=0; centre=150,-75; held=0; used=0";
        QTest::newRow("Space used for a chord, released elsewhere")
            << none << "C" << "press Space; click F; away; release Space; back; click F"
            << "flipped=C; undo=1; centre=150,-75; held=0; used=0";
        QTest::newRow("X released elsewhere: snapping ends") << none << "" << "press X; away; release X; back"
                                                            << "snap=off; held=0";
        QTest::newRow("focus back, X pressed again: snapping") << none << ""
                                                               << "press X; away; release X; back; press X"
                                                               << "snap=on; held=1";

        // Repeats: only flip, zoom, frame, reload and the info HUD act on each.
        QTest::newRow("Q held flips the marquee mode once")
            << none << "" << "press Q; repeat Q; repeat Q; release Q" << "marquee=on; marqueeSignals=1";
        QTest::newRow("Shift+X held turns smart guides on once")
            << none << "" << "press Shift+X; repeat Shift+X; release Shift+X" << "guides=on";
        QTest::newRow("Shift+S held sorts once")
            << none << "A B C" << "press Shift+S; repeat Shift+S; release Shift+S" << "undo=1";
        QTest::newRow("S held enters scale mode once")
            << none << "B" << "press S; repeat S; repeat S; release S" << "mode=9";
        QTest::newRow("- held zooms out on every repeat") << none << "" << "press -; repeat -; release -"
                                                         << "zoom=0.7561";
        QTest::newRow("backquote held toggles the HUD on every repeat")
            << none << "" << "press `; repeat `; release `" << "hud=off";
        // The overlay is repainted at once only when it shows something: here the frame of A.
        QTest::newRow("G repaints the board") << none << "A" << "click G" << "grid=on; painted=on";
        QTest::newRow("Q alone paints nothing") << none << "" << "click Q" << "marquee=on; painted=off";

        // The lock: editing keys refuse with one toast, view keys still act.
        QTest::newRow("locked: S") << none << "B" << "lock; click S" << "mode=0; toasts=1";
        QTest::newRow("locked: U") << none << "A" << "lock; click U" << "z=A B C; undo=0; toasts=1";
        QTest::newRow("locked: Shift+U") << none << "C" << "lock; click Shift+U" << "z=A B C; undo=0; toasts=1";
        QTest::newRow("locked: Space, F") << none << "A" << "lock; press Space; click F; release Space"
                                          << "flipped=; undo=0; toasts=1";
        QTest::newRow("locked: Shift+S") << none << "A B C" << "lock; click Shift+S" << "undo=0; toasts=1";
        QTest::newRow("locked: Shift+P") << none << "A B C" << "lock; click Shift+P" << "undo=0; toasts=1";
        QTest::newRow("locked: F5") << none << "A" << "lock; click F5" << "undo=0; toasts=1";
        QTest::newRow("locked: every editing key, one toast")
            << none << "A B C"
            << "lock; press R; repeat R; release R; click S; click U; click Shift+U; click Shift+S; click F5;"
               "press Space; click F; release Space; click H; click B; click Shift+R"
            << "z=A B C; mode=0; undo=0; flipped=; A=-300,-100; hidden=; grey=; toasts=1";
        QTest::newRow("locked: view keys act without a toast")
            << none << "" << "lock; click G; click =; click `; click Q; click Shift+X; press X; click Ctrl+Alt+G"
            << "grid=on; zoom=1.1500; hud=on; marquee=on; guides=on; snap=on; greyAll=on; toasts=0";

        // Arrows: the selection moves by the grid spacing, ten times with Shift, one entry
        // per press or repeat; with nothing selected the base view scrolls.
        QTest::newRow("Right nudges by the spacing")
            << none << "A" << "click Right" << "A=-236,-100; B=-100,-100; undo=1; viewMoved=off";
        QTest::newRow("Shift+Down nudges by ten spacings") << none << "A" << "click Shift+Down"
                                                           << "A=-300,540; undo=1";
        QTest::newRow("held Left: one entry per repeat")
            << none << "A" << "press Left; repeat Left; repeat Left; release Left" << "A=-492,-100; undo=3";
        QTest::newRow("Up moves the whole selection") << none << "A B" << "click Up"
                                                      << "A=-300,-164; B=-100,-164; undo=1";
        QTest::newRow("spacing 20: Up by 20, Shift+Up by 200")
            << none << "A" << "spacing 20; click Up; click Shift+Up" << "A=-300,-320; undo=2";
        QTest::newRow("nothing selected: the view scrolls")
            << none << "" << "click Left" << "A=-300,-100; undo=0; viewMoved=on";
        QTest::newRow("locked: the view scrolls, nothing moves")
            << none << "A" << "lock; click Right" << "A=-300,-100; undo=0; viewMoved=on; toasts=0";
    }
    void canvasKeysAct()
    {
        QFETCH(QString, rebind);
        QFETCH(QString, selected);
        QFETCH(QString, script);
        QFETCH(QString, expected);
        if (!rebind.isEmpty()) {
            const QStringList parts = rebind.split(QLatin1Char('='));
            QVERIFY(ShortcutManager::instance()->setBinding(
                parts.at(0), {QKeySequence::fromString(parts.at(1), QKeySequence::PortableText)}));
        }
        Board board;
        QVERIFY(board.viewportStarted);
        QVERIFY(QTest::qWaitForWindowActive(&board.canvas));
        ImageCanvas &canvas = board.canvas;
        QVERIFY(canvas.hasFocus());
        QVERIFY(!board.gridDrawn());
        board.select(selected);
        QSignalSpy marquee(&canvas, &ImageCanvas::groupMarqueeModeToggled);
        QSignalSpy toasts(&canvas, &ImageCanvas::undoToastRequested);
        // A clock that stands still: every refusal of a row falls within one toast's
        // throttle, however slow the machine.
        canvas.lockToastClock = [] { return qint64(0); };
        const QPointF centreBefore = canvas.mapToScene(canvas.viewport()->rect().center());
        QCoreApplication::processEvents(); // the set-up's own paints
        PaintCounter overlayPaints(canvas.textOverlay);

        QWidget *keysGoTo = &canvas;
        for (const QString &part : script.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            const QString step = part.trimmed();
            if (step == QLatin1String("lock")) {
                canvas.toggleCanvasLockAction(); // the lock key is a menu row's, not the canvas's
            } else if (step.startsWith(QLatin1String("spacing "))) {
                canvas.gridSettings.spacing = step.mid(8).toInt(); // as the preferences set it
            } else if (step == QLatin1String("away")) {
                QVERIFY(board.focusElsewhere());
                keysGoTo = &board.elsewhere;
            } else if (step == QLatin1String("back")) {
                QVERIFY(board.focusCanvas());
                keysGoTo = &canvas;
            } else {
                play(keysGoTo, step);
            }
        }

        const bool painted = overlayPaints.paints > 0;
        const QPointF centre = canvas.mapToScene(canvas.viewport()->rect().center());
        QStringList flipped;
        for (const QString name : {"A", "B", "C"}) {
            if (board.item(name)->flippedH)
                flipped << name;
        }
        // The names of the board items for which `is` holds, in name order.
        const auto named = [&board](bool (*is)(MovableImageItem *)) {
            QStringList names;
            for (const QString name : {"A", "B", "C"}) {
                if (is(board.item(name)))
                    names << name;
            }
            return names.join(QLatin1Char(' '));
        };
        const auto position = [&board](const QString &name) {
            const QPointF p = board.item(name)->pos();
            return QStringLiteral("%1,%2").arg(p.x()).arg(p.y());
        };
        const std::map<QString, QString> observed = {
            {"z", board.zOrder()},
            {"mode", QString::number(canvas.toolMode)},
            {"grid", onOff(canvas.gridSettings.visible)},
            {"painted", onOff(painted)},
            {"gridDrawn", onOff(board.gridDrawn())},
            {"marquee", onOff(canvas.groupMarqueeMode)},
            {"marqueeSignals", QString::number(marquee.count())},
            {"snap", onOff(canvas.snapToGridHeld)},
            {"guides", onOff(canvas.smartGuides.enabled)},
            {"hud", onOff(canvas.isInfoHudVisible())},
            {"zoom", QString::number(canvas.transform().m11(), 'f', 4)},
            {"centre", QStringLiteral("%1,%2").arg(qRound(centre.x())).arg(qRound(centre.y()))},
            {"viewMoved", onOff(centre != centreBefore)},
            {"A", position(QStringLiteral("A"))},
            {"B", position(QStringLiteral("B"))},
            {"flipped", flipped.join(QLatin1Char(' '))},
            {"hidden", named([](MovableImageItem *item) { return !item->isVisible(); })},
            {"grey", named([](MovableImageItem *item) { return item->greyscale; })},
            {"greyAll", onOff(canvas.isGreyscaleAll())},
            {"undo", QString::number(canvas.undoStack->count())},
            {"toasts", QString::number(toasts.count())},
            {"held", QString::number(canvas.heldHoldKeys.size())},
            {"used", QString::number(canvas.usedHoldKeys.size())},
        };
        for (const auto &[field, value] : parseExpected(expected)) {
            QVERIFY2(observed.count(field), qPrintable(field));
            QVERIFY2(observed.at(field) == value,
                     qPrintable(QStringLiteral("%1: %2, expected %3").arg(field, observed.at(field), value)));
        }
        if (canvas.toolMode != ModeIdle)
            canvas.cancelTransformMode();
    }

    // With the grid shown and X held, a dragged item's grabbed corner lands on a grid
    // point (spacing 64); without either, the item follows the pointer exactly. X let go
    // in the middle of the drag ends the snapping (and its anchor) for the rest of it; X
    // let go in another window ends it too.
    void heldXSnapsADragToTheShownGrid_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("xKey");
        QTest::addColumn<QPointF>("landed");
        // A's top-left corner is grabbed (the press, at (30, 25), is in its top-left
        // quarter) and moved by (+37, +21) from (10, 10): to (47, 31), whose nearest grid
        // point is (64, 0).
        QTest::newRow("G, then X held: snapped") << "click G" << "held" << QPointF(64, 0);
        QTest::newRow("X held without the grid: free") << "" << "held" << QPointF(47, 31);
        QTest::newRow("grid shown, X not held: free") << "click G" << "" << QPointF(47, 31);
        QTest::newRow("G, X released mid-drag: free from there")
            << "click G" << "released mid-drag" << QPointF(47, 31);
        QTest::newRow("G, X released in another window: free")
            << "click G" << "released elsewhere" << QPointF(47, 31);
    }
    void heldXSnapsADragToTheShownGrid()
    {
        QFETCH(QString, before);
        QFETCH(QString, xKey);
        QFETCH(QPointF, landed);
        Board board;
        QVERIFY(QTest::qWaitForWindowActive(&board.canvas));
        ImageCanvas &canvas = board.canvas;
        MovableImageItem *a = board.item(QStringLiteral("A"));
        a->setPos(10, 10);
        board.select(QStringLiteral("A"));
        play(&canvas, before);
        if (!xKey.isEmpty())
            QTest::keyPress(&canvas, Qt::Key_X);
        if (xKey == QLatin1String("released elsewhere")) {
            QVERIFY(board.focusElsewhere());
            QTest::keyRelease(&board.elsewhere, Qt::Key_X);
            QVERIFY(board.focusCanvas());
        }

        using corvana::test::sendMouse;
        QWidget *vp = canvas.viewport();
        const QPoint press = canvas.mapFromScene(QPointF(30, 25));
        sendMouse(vp, QEvent::MouseButtonPress, press, Qt::LeftButton, Qt::LeftButton);
        sendMouse(vp, QEvent::MouseMove, press + QPoint(20, 10), Qt::NoButton, Qt::LeftButton);
        if (xKey == QLatin1String("released mid-drag")) {
            QCOMPARE(a->pos(), QPointF(0, 0)); // (30, 20) snapped
            QCOMPARE(canvas.gridSnapItem, a);
            QTest::keyRelease(&canvas, Qt::Key_X);
            QCOMPARE(canvas.gridSnapItem, nullptr);
        }
        sendMouse(vp, QEvent::MouseMove, press + QPoint(37, 21), Qt::NoButton, Qt::LeftButton);
        sendMouse(vp, QEvent::MouseButtonRelease, press + QPoint(37, 21), Qt::LeftButton, Qt::NoButton);
        if (xKey == QLatin1String("held"))
            QTest::keyRelease(&canvas, Qt::Key_X);

        QCOMPARE(a->pos(), landed);
        QVERIFY(!canvas.snapToGridHeld);
        QCOMPARE(canvas.undoStack->count(), 1);
    }

    // The rotate and scale keys with the pointer: the pointer turns or scales the
    // selection about the frame's centre; the same key again commits one entry, the other
    // key cancels exactly and starts its own mode, Escape cancels exactly. With create
    // mode pinned, leaving the mode returns to create mode.
    void rotateAndScaleKeys_data()
    {
        QTest::addColumn<bool>("pinned");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("then");
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("undo");
        QTest::addColumn<bool>("untouched");
        QTest::newRow("R, turn, R: one entry") << false << "R" << "R" << int(ModeIdle) << 1 << false;
        QTest::newRow("S, scale, S: one entry") << false << "S" << "S" << int(ModeIdle) << 1 << false;
        QTest::newRow("R, turn, S: rotation undone, scaling") << false << "R" << "S" << int(ModeScale) << 0 << true;
        QTest::newRow("S, scale, R: scale undone, rotating") << false << "S" << "R" << int(ModeRotate) << 0 << true;
        QTest::newRow("R, turn, Escape") << false << "R" << "Escape" << int(ModeIdle) << 0 << true;
        QTest::newRow("S, scale, Escape") << false << "S" << "Escape" << int(ModeIdle) << 0 << true;
        QTest::newRow("pinned create mode: R, turn, Escape") << true << "R" << "Escape" << int(ModeCreate) << 0 << true;
        QTest::newRow("pinned create mode: S, scale, Escape") << true << "S" << "Escape" << int(ModeCreate) << 0 << true;
        QTest::newRow("pinned create mode: R, turn, R") << true << "R" << "R" << int(ModeCreate) << 1 << false;
    }
    void rotateAndScaleKeys()
    {
        QFETCH(bool, pinned);
        QFETCH(QString, first);
        QFETCH(QString, then);
        QFETCH(int, mode);
        QFETCH(int, undo);
        QFETCH(bool, untouched);
        Board board;
        QVERIFY(QTest::qWaitForWindowActive(&board.canvas));
        ImageCanvas &canvas = board.canvas;
        // Create mode pinned by its tool bar (which leaves the canvas idle until a tool
        // runs); the keys themselves start from idle.
        canvas.createModePinned = pinned;
        MovableImageItem *b = board.item(QStringLiteral("B"));
        b->setPos(-100.25, -100.5); // off the whole numbers: a restore must be exact
        board.select(QStringLiteral("B"));
        const QPointF startPos = b->pos();
        // B's frame centre is (-50.25, -75.5); the pointer starts 100 units right of it.
        const QPointF centre(-50.25, -75.5);
        QCursor::setPos(canvas.viewport()->mapToGlobal(canvas.mapFromScene(centre + QPointF(100, 0))));
        play(&canvas, QStringLiteral("click ") + first);
        QCOMPARE(canvas.toolMode, first == QLatin1String("R") ? int(ModeRotate) : int(ModeScale));
        // A quarter turn, or twice the distance.
        const QPointF to = first == QLatin1String("R") ? centre + QPointF(0, 100) : centre + QPointF(200, 0);
        corvana::test::sendMouse(canvas.viewport(), QEvent::MouseMove, canvas.mapFromScene(to), Qt::NoButton,
                                 Qt::NoButton);
        QVERIFY(b->rotation() != 0.0 || b->scale() != 1.0);
        play(&canvas, QStringLiteral("click ") + then);

        QCOMPARE(canvas.toolMode, mode);
        QCOMPARE(canvas.undoStack->count(), undo);
        if (untouched) {
            QCOMPARE(b->pos(), startPos);
            QCOMPARE(b->rotation(), 0.0);
            QCOMPARE(b->scale(), 1.0);
        } else {
            QVERIFY(b->rotation() != 0.0 || b->scale() != 1.0);
        }
        if (canvas.toolMode == ModeRotate || canvas.toolMode == ModeScale)
            canvas.cancelTransformMode();
    }

    // Escape in idle with a tool's hint showing puts the hint away and gives the rubber
    // band and the arrow back; without a hint it changes nothing.
    void escapeInIdleHidesTheHint_data()
    {
        QTest::addColumn<bool>("hint");
        QTest::newRow("hint showing") << true;
        QTest::newRow("no hint") << false;
    }
    void escapeInIdleHidesTheHint()
    {
        QFETCH(bool, hint);
        Board board;
        QVERIFY(QTest::qWaitForWindowActive(&board.canvas));
        ImageCanvas &canvas = board.canvas;
        board.select(QStringLiteral("A"));
        // What a tool that shows its instructions leaves on the canvas.
        if (hint)
            canvas.showHint(QStringLiteral("Click to sample color. E or Escape to exit."), 5000);
        canvas.setDragMode(QGraphicsView::NoDrag);
        canvas.setCursor(Qt::CrossCursor);
        canvas.viewport()->setCursor(Qt::CrossCursor);

        QTest::keyClick(&canvas, Qt::Key_Escape);

        QCOMPARE(canvas.toolMode, int(ModeIdle));
        QCOMPARE(canvas.hintLabel && canvas.hintLabel->isVisible(), false);
        QVERIFY(!canvas.hintTimer.isActive());
        QCOMPARE(canvas.dragMode(), hint ? QGraphicsView::RubberBandDrag : QGraphicsView::NoDrag);
        QCOMPARE(canvas.cursor().shape(), hint ? Qt::ArrowCursor : Qt::CrossCursor);
        QCOMPARE(canvas.viewport()->testAttribute(Qt::WA_SetCursor), !hint);
        QCOMPARE(canvas.scene->selectedItems().size(), 1);
    }
};

CORVANA_TEST_MAIN(TestCanvasKeys)
#include "tst_canvaskeys.moc"
