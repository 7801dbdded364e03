// The canvas's tool modes. The canvas is in exactly one at a time (its `toolMode`); a mode
// decides what pointer and key input does. 10 is not used by any mode.
#pragma once

enum ToolMode : int {
    ModeIdle = 0,
    ModeHandleScale = 1,   // scale drag on a frame handle
    ModeHandleRotate = 2,  // rotate drag on a frame rotation zone
    ModeArrowEndpoint = 3, // dragging an arrow's end point
    ModeShapeParameter = 4, // corner radius or arrowhead roundness drag
    ModeShapeResize = 5,
    ModeEdgeDrag = 6,      // crop or extend one edge of a still image
    ModeTextWrap = 7,      // text wrap-width drag
    ModeRotate = 8,
    ModeScale = 9,
    ModeCrop = 11,
    ModeOpacity = 12,
    ModeBgRemove = 13,
    ModeCreate = 14,       // pen, shapes, and select within create mode
    ModeEyedropper = 15,
    ModeTableCreate = 16,
    ModeErase = 17,
};
