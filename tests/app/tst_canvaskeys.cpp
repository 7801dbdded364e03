// The canvas keys: the registry's table and its matching of key events to canvas key
// ids, and the real canvas acting on real key events - z order, the dot grid (drawn in
// the frame), group marquee mode, rotate and scale modes, snapping while X is held,
// smart guides, the info HUD, zoom and framing.

#include "TestMain.h"

#include "BoardItemKinds.h"
#include "PointerEvents.h"
#include "app/ShortcutManager.h"
#include "canvas/ImageCanvas.h"
#include "render/RhiViewport.h"

#include <QGraphicsScene>
#include <QKeyEvent>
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

    ImageCanvas canvas;
    QHash<MovableImageItem *, QString> names;
    std::unique_ptr<RhiViewport> viewport;
    bool viewportStarted = false;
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
    // before, the keys typed on the canvas ("lock" locks the canvas first), and what the
    // board shows afterwards. Fields: z (names bottom to top), mode (tool mode), grid
    // (the flag) and gridDrawn (dots in the drawn frame), marquee and marqueeSignals,
    // snap (X's snapping held), guides, hud, zoom (view scale), centre (scene point in
    // the middle of the view), flipped (names mirrored), undo (entries), toasts.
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
        QTest::newRow("flip rebound to K flips the selection")
            << "transform.flipHorizontal=K" << "A" << "click K" << "flipped=A; undo=1";
        QTest::newRow("flip key held flips on every repeat")
            << "transform.flipHorizontal=K" << "A" << "press K; repeat K; release K" << "flipped=; undo=2";
        QTest::newRow("bring to front rebound to J") << "transform.bringToFront=J" << "A" << "click U; click J"
                                                     << "z=B C A; undo=1";
        QTest::newRow("a key without an operation yet changes nothing")
            << none << "A B" << "click H; click Shift+P; click T"
            << "z=A B C; mode=0; undo=0; grid=off; marquee=off";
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
        QVERIFY(!board.gridDrawn());
        board.select(selected);
        QSignalSpy marquee(&canvas, &ImageCanvas::groupMarqueeModeToggled);
        QSignalSpy toasts(&canvas, &ImageCanvas::undoToastRequested);

        QString keys = script;
        if (keys.startsWith(QLatin1String("lock;"))) {
            canvas.toggleCanvasLockAction(); // the lock key is a menu row's, not the canvas's
            keys = keys.mid(5);
        }
        play(&canvas, keys);

        const QPointF centre = canvas.mapToScene(canvas.viewport()->rect().center());
        QStringList flipped;
        for (const QString name : {"A", "B", "C"}) {
            if (board.item(name)->flippedH)
                flipped << name;
        }
        const std::map<QString, QString> observed = {
            {"z", board.zOrder()},
            {"mode", QString::number(canvas.toolMode)},
            {"grid", onOff(canvas.gridSettings.visible)},
            {"gridDrawn", onOff(board.gridDrawn())},
            {"marquee", onOff(canvas.groupMarqueeMode)},
            {"marqueeSignals", QString::number(marquee.count())},
            {"snap", onOff(canvas.snapToGridHeld)},
            {"guides", onOff(canvas.smartGuides.enabled)},
            {"hud", onOff(canvas.isInfoHudVisible())},
            {"zoom", QString::number(canvas.transform().m11(), 'f', 4)},
            {"centre", QStringLiteral("%1,%2").arg(qRound(centre.x())).arg(qRound(centre.y()))},
            {"flipped", flipped.join(QLatin1Char(' '))},
            {"undo", QString::number(canvas.undoStack->count())},
            {"toasts", QString::number(toasts.count())},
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
    // point (spacing 64); without either, the item follows the pointer exactly.
    void heldXSnapsADragToTheShownGrid_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<bool>("holdX");
        QTest::addColumn<QPointF>("landed");
        // A's top-left corner is grabbed (the press, at (30, 25), is in its top-left
        // quarter) and moved by (+37, +21) from (10, 10): to (47, 31), whose nearest grid
        // point is (64, 0).
        QTest::newRow("G, then X held: snapped") << "click G" << true << QPointF(64, 0);
        QTest::newRow("X held without the grid: free") << "" << true << QPointF(47, 31);
        QTest::newRow("grid shown, X not held: free") << "click G" << false << QPointF(47, 31);
    }
    void heldXSnapsADragToTheShownGrid()
    {
        QFETCH(QString, before);
        QFETCH(bool, holdX);
        QFETCH(QPointF, landed);
        Board board;
        QVERIFY(QTest::qWaitForWindowActive(&board.canvas));
        ImageCanvas &canvas = board.canvas;
        MovableImageItem *a = board.item(QStringLiteral("A"));
        a->setPos(10, 10);
        board.select(QStringLiteral("A"));
        play(&canvas, before);
        if (holdX)
            QTest::keyPress(&canvas, Qt::Key_X);

        using corvana::test::sendMouse;
        QWidget *vp = canvas.viewport();
        const QPoint press = canvas.mapFromScene(QPointF(30, 25));
        sendMouse(vp, QEvent::MouseButtonPress, press, Qt::LeftButton, Qt::LeftButton);
        sendMouse(vp, QEvent::MouseMove, press + QPoint(20, 10), Qt::NoButton, Qt::LeftButton);
        sendMouse(vp, QEvent::MouseMove, press + QPoint(37, 21), Qt::NoButton, Qt::LeftButton);
        sendMouse(vp, QEvent::MouseButtonRelease, press + QPoint(37, 21), Qt::LeftButton, Qt::NoButton);
        if (holdX)
            QTest::keyRelease(&canvas, Qt::Key_X);

        QCOMPARE(a->pos(), landed);
        QVERIFY(!canvas.snapToGridHeld);
        QCOMPARE(canvas.undoStack->count(), 1);
    }
};

CORVANA_TEST_MAIN(TestCanvasKeys)
#include "tst_canvaskeys.moc"
