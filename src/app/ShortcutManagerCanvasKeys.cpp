// The canvas key table and the matching of key presses and releases to canvas key ids.
#include "app/ShortcutManager.h"

#include <QCoreApplication>
#include <QKeyEvent>

namespace {

// Key part of a combination: the key code without modifier flags.
constexpr int kKeyMask = 0x01FFFFFF;

// Lets a table row write its defaults as one braced list. The order of the sequences carries no
// weight in matching, since a lookup asks only whether the binding holds the sequence.
QList<QKeySequence> keys(std::initializer_list<QKeySequence> sequences)
{
    return QList<QKeySequence>(sequences);
}

// A two-step sequence without modifiers in either step, so its count() is 2. It can fire only
// while the first key is in the held set given to canvasKeyForEvent. The chords in the table start
// with Space, whose own row (19) is a hold key for that reason.
QKeySequence chord(Qt::Key first, Qt::Key second)
{
    return QKeySequence(QKeyCombination(first), QKeyCombination(second));
}

// Row order matters beyond the ids: registration follows it, and an earlier entry keeps a sequence
// that a later one also claims. Ids and command ids must stay unique, and a command id also names
// the user's stored binding, so changing one loses that binding. Zoom in lists plus with and
// without Shift because a main-block plus typed with Shift arrives as Shift+Plus, while the
// keypad's arrives as Plus alone once its keypad flag is removed.
QList<CanvasKeyDef> buildCanvasKeyTable()
{
    using K = QKeySequence;
    // Typed as Qt::Modifier so that or-ing one with a Qt::Key gives a QKeyCombination, which
    // QKeySequence accepts directly.
    const Qt::Modifier Ctrl = Qt::CTRL, Alt = Qt::ALT, Shift = Qt::SHIFT;
    // QT_TRANSLATE_NOOP marks the texts for the "CanvasKeys" context; registerCanvasKeys
    // translates them there.
    return {
        {1, "edit.rename", QT_TRANSLATE_NOOP("CanvasKeys", "Edit"), QT_TRANSLATE_NOOP("CanvasKeys", "Rename selected"), keys({K(Qt::Key_F2)}), false},
        {2, "edit.groupMarquee", QT_TRANSLATE_NOOP("CanvasKeys", "Edit"), QT_TRANSLATE_NOOP("CanvasKeys", "Group marquee mode"), keys({K(Qt::Key_Q)}), false},
        {3, "transform.rotate", QT_TRANSLATE_NOOP("CanvasKeys", "Transform"), QT_TRANSLATE_NOOP("CanvasKeys", "Rotate mode"), keys({K(Qt::Key_R)}), false},
        {4, "transform.scale", QT_TRANSLATE_NOOP("CanvasKeys", "Transform"), QT_TRANSLATE_NOOP("CanvasKeys", "Scale mode"), keys({K(Qt::Key_S)}), false},
        {5, "transform.resetRotation", QT_TRANSLATE_NOOP("CanvasKeys", "Transform"), QT_TRANSLATE_NOOP("CanvasKeys", "Reset rotation to 0\u00b0"), keys({K(Shift | Qt::Key_R)}), false},
        {6, "transform.bringToFront", QT_TRANSLATE_NOOP("CanvasKeys", "Transform"), QT_TRANSLATE_NOOP("CanvasKeys", "Bring to front"), keys({K(Qt::Key_U)}), false},
        {7, "transform.sendToBack", QT_TRANSLATE_NOOP("CanvasKeys", "Transform"), QT_TRANSLATE_NOOP("CanvasKeys", "Send to back"), keys({K(Shift | Qt::Key_U)}), false},
        {8, "transform.flipHorizontal", QT_TRANSLATE_NOOP("CanvasKeys", "Transform"), QT_TRANSLATE_NOOP("CanvasKeys", "Flip horizontal"), keys({chord(Qt::Key_Space, Qt::Key_F)}), false},
        {9, "transform.sort", QT_TRANSLATE_NOOP("CanvasKeys", "Transform"), QT_TRANSLATE_NOOP("CanvasKeys", "Sort selection"), keys({K(Shift | Qt::Key_S)}), false},
        {10, "transform.pack", QT_TRANSLATE_NOOP("CanvasKeys", "Transform"), QT_TRANSLATE_NOOP("CanvasKeys", "Compact rows (close gaps, keep order)"), keys({K(Shift | Qt::Key_P)}), false},
        {11, "image.adjustOpacity", QT_TRANSLATE_NOOP("CanvasKeys", "Image"), QT_TRANSLATE_NOOP("CanvasKeys", "Adjust opacity (hold)"), keys({K(Qt::Key_V)}), true},
        {12, "image.toggleVisibility", QT_TRANSLATE_NOOP("CanvasKeys", "Image"), QT_TRANSLATE_NOOP("CanvasKeys", "Toggle visibility"), keys({K(Qt::Key_H)}), false},
        {13, "image.toggleGreyscale", QT_TRANSLATE_NOOP("CanvasKeys", "Image"), QT_TRANSLATE_NOOP("CanvasKeys", "Greyscale selected"), keys({K(Qt::Key_B)}), false},
        {14, "image.greyscaleAll", QT_TRANSLATE_NOOP("CanvasKeys", "Image"), QT_TRANSLATE_NOOP("CanvasKeys", "Greyscale (whole canvas)"), keys({K(Ctrl | Alt | Qt::Key_G)}), false},
        {15, "image.removeBackground", QT_TRANSLATE_NOOP("CanvasKeys", "Image"), QT_TRANSLATE_NOOP("CanvasKeys", "Remove background"), keys({chord(Qt::Key_Space, Qt::Key_R)}), false},
        {16, "image.separate", QT_TRANSLATE_NOOP("CanvasKeys", "Image"), QT_TRANSLATE_NOOP("CanvasKeys", "Separate images"), keys({chord(Qt::Key_Space, Qt::Key_S)}), false},
        {17, "image.extractFrames", QT_TRANSLATE_NOOP("CanvasKeys", "Image"), QT_TRANSLATE_NOOP("CanvasKeys", "Extract GIF frames"), keys({chord(Qt::Key_Space, Qt::Key_E)}), false},
        {18, "image.reloadFromSource", QT_TRANSLATE_NOOP("CanvasKeys", "Image"), QT_TRANSLATE_NOOP("CanvasKeys", "Reload from source"), keys({K(Qt::Key_F5)}), false},
        {19, "animation.playPause", QT_TRANSLATE_NOOP("CanvasKeys", "Image"), QT_TRANSLATE_NOOP("CanvasKeys", "Play / pause animation"), keys({K(Qt::Key_Space)}), true},
        {20, "tools.text", QT_TRANSLATE_NOOP("CanvasKeys", "Tools"), QT_TRANSLATE_NOOP("CanvasKeys", "Create text at cursor"), keys({K(Qt::Key_T)}), false},
        {21, "tools.draw", QT_TRANSLATE_NOOP("CanvasKeys", "Tools"), QT_TRANSLATE_NOOP("CanvasKeys", "Draw shapes"), keys({K(Qt::Key_D)}), false},
        {22, "tools.table", QT_TRANSLATE_NOOP("CanvasKeys", "Tools"), QT_TRANSLATE_NOOP("CanvasKeys", "Create table"), keys({K(Shift | Qt::Key_T)}), false},
        {23, "tools.eyedropper", QT_TRANSLATE_NOOP("CanvasKeys", "Tools"), QT_TRANSLATE_NOOP("CanvasKeys", "Color sampler"), keys({K(Qt::Key_E), K(Qt::Key_I)}), false},
        {24, "tools.crop", QT_TRANSLATE_NOOP("CanvasKeys", "Tools"), QT_TRANSLATE_NOOP("CanvasKeys", "Crop (hold)"), keys({K(Qt::Key_C)}), true},
        {25, "tools.releaseTitle", QT_TRANSLATE_NOOP("CanvasKeys", "Tools"), QT_TRANSLATE_NOOP("CanvasKeys", "Release title to text item"), keys({K(Alt | Qt::Key_P)}), false},
        {26, "tools.strokeWider", QT_TRANSLATE_NOOP("CanvasKeys", "Tools"), QT_TRANSLATE_NOOP("CanvasKeys", "Increase stroke / brush width"), keys({K(Qt::Key_BracketRight)}), false},
        {27, "tools.strokeNarrower", QT_TRANSLATE_NOOP("CanvasKeys", "Tools"), QT_TRANSLATE_NOOP("CanvasKeys", "Decrease stroke / brush width"), keys({K(Qt::Key_BracketLeft)}), false},
        {28, "tools.pickSelect", QT_TRANSLATE_NOOP("CanvasKeys", "Tools"), QT_TRANSLATE_NOOP("CanvasKeys", "Draw bar: Select tool"), keys({K(Qt::Key_1)}), false},
        {29, "tools.pickDraw", QT_TRANSLATE_NOOP("CanvasKeys", "Tools"), QT_TRANSLATE_NOOP("CanvasKeys", "Draw bar: Pen tool"), keys({K(Qt::Key_2)}), false},
        {30, "tools.pickRectangle", QT_TRANSLATE_NOOP("CanvasKeys", "Tools"), QT_TRANSLATE_NOOP("CanvasKeys", "Draw bar: Rectangle tool"), keys({K(Qt::Key_3)}), false},
        {31, "tools.pickEllipse", QT_TRANSLATE_NOOP("CanvasKeys", "Tools"), QT_TRANSLATE_NOOP("CanvasKeys", "Draw bar: Ellipse tool"), keys({K(Qt::Key_4)}), false},
        {32, "tools.pickArrow", QT_TRANSLATE_NOOP("CanvasKeys", "Tools"), QT_TRANSLATE_NOOP("CanvasKeys", "Draw bar: Arrow / Line tool"), keys({K(Qt::Key_5)}), false},
        {33, "view.frame", QT_TRANSLATE_NOOP("CanvasKeys", "View"), QT_TRANSLATE_NOOP("CanvasKeys", "Frame selection (or all)"), keys({K(Qt::Key_F)}), false},
        {34, "view.zoomIn", QT_TRANSLATE_NOOP("CanvasKeys", "View"), QT_TRANSLATE_NOOP("CanvasKeys", "Zoom in"), keys({K(Qt::Key_Equal), K(Qt::Key_Plus), K(Shift | Qt::Key_Plus)}), false},
        {35, "view.zoomOut", QT_TRANSLATE_NOOP("CanvasKeys", "View"), QT_TRANSLATE_NOOP("CanvasKeys", "Zoom out"), keys({K(Qt::Key_Minus)}), false},
        {36, "view.grid", QT_TRANSLATE_NOOP("CanvasKeys", "View"), QT_TRANSLATE_NOOP("CanvasKeys", "Toggle grid"), keys({K(Qt::Key_G)}), false},
        {37, "view.snapToGrid", QT_TRANSLATE_NOOP("CanvasKeys", "View"), QT_TRANSLATE_NOOP("CanvasKeys", "Snap to grid (hold)"), keys({K(Qt::Key_X)}), true},
        {38, "view.smartGuides", QT_TRANSLATE_NOOP("CanvasKeys", "View"), QT_TRANSLATE_NOOP("CanvasKeys", "Smart guides"), keys({K(Shift | Qt::Key_X)}), false},
        {39, "view.infoHud", QT_TRANSLATE_NOOP("CanvasKeys", "View"), QT_TRANSLATE_NOOP("CanvasKeys", "Info HUD"), keys({K(Qt::Key_QuoteLeft)}), false},
    };
}

// Command id to numeric id, built on first use. It depends only on the fixed table and not on
// bindings, so rebinding a key never makes it stale.
const QHash<QString, int> &canvasKeyIdMap()
{
    static const QHash<QString, int> map = [] {
        QHash<QString, int> ids;
        for (const CanvasKeyDef &def : canvasKeyTable())
            ids.insert(QString::fromLatin1(def.key), def.id);
        return ids;
    }();
    return map;
}

} // namespace

const QList<CanvasKeyDef> &canvasKeyTable()
{
    // The table lives until the program ends, so references to its rows, and the key and text
    // pointers in them, can be kept.
    static const QList<CanvasKeyDef> table = buildCanvasKeyTable();
    return table;
}

void registerCanvasKeys()
{
    ShortcutManager *registry = ShortcutManager::instance();
    for (const CanvasKeyDef &def : canvasKeyTable()) {
        if (registry->entry(QString::fromLatin1(def.key)))
            continue; // already registered by an earlier call
        // The action is null because these keys are matched by canvasKeyForEvent instead of a
        // QAction shortcut. Both lock flags keep their default false, so every row can be rebound.
        // The texts are translated here, once, so a translator has to be installed before this
        // runs. The hold flag is not passed on and is read from the table later.
        registry->registerShortcut(QString::fromLatin1(def.key),
                                   QCoreApplication::translate("CanvasKeys", def.category),
                                   QCoreApplication::translate("CanvasKeys", def.text),
                                   nullptr, def.defaults);
    }
}

// The result has the same layout as QKeyCombination::toCombined(), so it can be compared with
// stored sequences. Ctrl+Alt+G gives 0x47 | 0x04000000 | 0x08000000 = 0x0C000047.
int keyCombinationForEvent(const QKeyEvent *event)
{
    const int key = event->key();
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Meta:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_unknown:
        return 0;
    default:
        break;
    }
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    return key | int(modifiers.toInt());
}

// Goes through the registry's current bindings, not the table's defaults, so a rebound key works
// at once. When the owner is a menu command its id is absent from the map and the result is 0, as
// it is for a sequence nobody holds.
int canvasKeyIdForSequence(const QKeySequence &sequence)
{
    const QString owner = ShortcutManager::instance()->ownerOf(sequence);
    return owner.isEmpty() ? 0 : canvasKeyIdMap().value(owner, 0);
}

int canvasKeyForEvent(const QKeyEvent *event, const QSet<int> &held, int *usedPrefix)
{
    // Cleared before any return, so the caller never sees a prefix left from an earlier press. The
    // pointer may be null.
    if (usedPrefix)
        *usedPrefix = 0;
    const int combination = keyCombinationForEvent(event);
    if (combination == 0)
        return 0;
    // With Space (0x20) held, pressing F (0x46) looks up Space, F and by default returns 8 with
    // usedPrefix 0x20; without Space the same press falls through to plain F and returns 33. The
    // first prefix that forms a bound chord ends the search.
    for (const int prefix : held) {
        const int id = canvasKeyIdForSequence(QKeySequence(prefix, combination));
        if (id != 0) {
            if (usedPrefix)
                *usedPrefix = prefix;
            return id;
        }
    }
    // Also reached with a hold key down when no chord matches: Space held and G pressed still
    // toggles the grid (36) by default.
    return canvasKeyIdForSequence(QKeySequence(combination));
}

// Modifiers are left out because they may change while the key is down: X pressed alone and
// released with Shift down must still end snap to grid (37), or the hold would stay active.
int canvasHoldKeyForRelease(const QKeyEvent *event)
{
    const ShortcutManager *registry = ShortcutManager::instance();
    for (const CanvasKeyDef &def : canvasKeyTable()) {
        if (!def.hold)
            continue;
        const ShortcutManager::Entry *entry = registry->entry(QString::fromLatin1(def.key));
        if (!entry)
            continue;
        for (const QKeySequence &sequence : entry->current) {
            // Only single-step sequences count, so releasing a chord's first key is not taken for
            // the release of a hold key bound to that chord. The mask strips modifier flags from
            // the binding: Ctrl+X, 0x04000058, becomes 0x58, which is what key() reports.
            if (sequence.count() == 1 && (sequence[0].toCombined() & kKeyMask) == event->key())
                return def.id;
        }
    }
    return 0;
}

// Hold is a property of the command, not of the key it is bound to, so rebinding does not change
// the answer. The id 0 and ids outside the table give false.
bool isCanvasHoldKey(int id)
{
    for (const CanvasKeyDef &def : canvasKeyTable()) {
        if (def.id == id)
            return def.hold;
    }
    return false;
}
