/*
 * Builds the drag bindings from a preset number, reads and writes them through QSettings, and
 * tests a press against them. Loading starts from the preset's row and lets stored keys override
 * it one by one, so a partly filled store still gives a complete set of bindings.
 */
#include "canvas/NavSettings.h"

#include <QSettings>

NavSettings NavSettings::forPreset(int preset)
{
    NavSettings s;
    s.preset = preset;
    // Maya, and the row every unknown number falls back to; Custom starts from it too.
    s.zoom = {Qt::RightButton, Qt::AltModifier};
    s.pan = {Qt::MiddleButton, Qt::AltModifier};
    switch (preset) {
    case NavBlender:
        s.zoom = {Qt::MiddleButton, Qt::ControlModifier};
        s.pan = {Qt::MiddleButton, Qt::NoModifier};
        s.zoomVertical = true;
        break;
    case NavZBrush:
        // Both drags on the same binding: the press pans, letting go of Alt zooms.
        s.zoom = {Qt::LeftButton, Qt::AltModifier};
        s.pan = {Qt::LeftButton, Qt::AltModifier};
        s.zbrushRelease = true;
        break;
    case NavBlenderPen:
        // Zoom and pan share the left button and differ only by Control; the exact comparison of
        // modifiers keeps them apart.
        s.zoom = {Qt::LeftButton, int(Qt::ControlModifier | Qt::AltModifier)};
        s.pan = {Qt::LeftButton, Qt::AltModifier};
        s.zoomVertical = true;
        break;
    default:
        break;
    }
    return s;
}

NavSettings NavSettings::load(QSettings &settings)
{
    const int preset = settings.value(QStringLiteral("input/preset"), NavMaya).toInt();
    // The row supplies the fallback for the reads below: with only preset 1 stored, zoom becomes
    // Control plus middle button and follows vertical motion.
    NavSettings s = forPreset(preset);
    s.zoom.button = settings.value(QStringLiteral("input/zoomButton"), s.zoom.button).toInt();
    s.zoom.modifiers = settings.value(QStringLiteral("input/zoomMods"), s.zoom.modifiers).toInt();
    s.pan.button = settings.value(QStringLiteral("input/panButton"), s.pan.button).toInt();
    s.pan.modifiers = settings.value(QStringLiteral("input/panMods"), s.pan.modifiers).toInt();
    s.zbrushRelease = settings.value(QStringLiteral("input/zbrushRelease"), s.zbrushRelease).toBool();
    s.zoomVertical = settings.value(QStringLiteral("input/zoomVertical"), s.zoomVertical).toBool();
    s.zoomInverted = settings.value(QStringLiteral("input/zoomInverted"), s.zoomInverted).toBool();
    return s;
}

void NavSettings::save(QSettings &settings) const
{
    // The same eight keys that load() reads. Writing the values next to the preset number keeps
    // bindings that were edited away from the preset's row.
    settings.setValue(QStringLiteral("input/preset"), preset);
    settings.setValue(QStringLiteral("input/zoomButton"), zoom.button);
    settings.setValue(QStringLiteral("input/zoomMods"), zoom.modifiers);
    settings.setValue(QStringLiteral("input/panButton"), pan.button);
    settings.setValue(QStringLiteral("input/panMods"), pan.modifiers);
    settings.setValue(QStringLiteral("input/zbrushRelease"), zbrushRelease);
    settings.setValue(QStringLiteral("input/zoomVertical"), zoomVertical);
    settings.setValue(QStringLiteral("input/zoomInverted"), zoomInverted);
}

bool NavSettings::matches(int button, int modifiers) const
{
    // Extra modifiers prevent a match: Alt+Shift with a button does not equal a binding of Alt
    // with that button, while Alt plus the keypad bit does.
    const NavBinding press{button, withoutKeypad(modifiers)};
    return press == zoom || press == pan;
}
