// The zoom and pan drag bindings of the board and their five presets.
//
// A binding is a mouse button plus an exact set of keyboard modifiers. The keypad
// modifier is never part of a binding: an event's modifiers are masked before they are
// compared, so a press with a keypad key held still matches. Plain values, copied freely;
// the canvas holds one in its navigation gesture and the preferences edit it in place.
#pragma once

class QSettings;

enum NavPreset { NavMaya = 0, NavBlender = 1, NavZBrush = 2, NavCustom = 3, NavBlenderPen = 4 };

struct NavBinding
{
    int button = 0;    // Qt::MouseButton: 1 left, 2 right, 4 middle
    int modifiers = 0; // Qt::KeyboardModifiers bits, never the keypad bit

    bool operator==(const NavBinding &other) const
    {
        return button == other.button && modifiers == other.modifiers;
    }
    bool operator!=(const NavBinding &other) const { return !(*this == other); }
};

struct NavSettings
{
    int preset = NavMaya;
    NavBinding zoom;
    NavBinding pan;
    // A press on the zoom binding pans until the zoom modifiers are let go, then zooms.
    bool zbrushRelease = false;
    // Zoom follows vertical motion (up zooms in) instead of horizontal (right zooms in).
    bool zoomVertical = false;
    bool zoomInverted = false;

    // The preset's row; a number outside 0-4 keeps its number and gets the Maya row.
    static NavSettings forPreset(int preset);
    // "input/preset" picks the defaults of the seven other "input/" keys. Values are
    // used as read: a button or modifier no press can produce simply never matches.
    static NavSettings load(QSettings &settings);
    void save(QSettings &settings) const;

    // The press (modifiers without the keypad bit) equals the zoom or the pan binding.
    bool matches(int button, int modifiers) const;

    // Removes the keypad bit from an event's modifiers.
    static int withoutKeypad(int modifiers) { return modifiers & 0xdfffffff; }
};
