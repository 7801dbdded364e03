// What the visibility toggle hides or shows: with a selection, the selected board items
// are hidden; without one, every hidden board item comes back, selected. Groups are never
// hidden or shown by it.
#pragma once

#include <vector>

class QGraphicsItem;
class QGraphicsScene;

// The items one visibility toggle changed (not owned), and which way.
struct VisibilityToggle
{
    std::vector<QGraphicsItem *> items;
    // True: the items were hidden; false: they were shown.
    bool hide = true;
};

// Makes the change on the scene at once and reports it. With a selection every selected
// board item (images, text items, strokes, shapes) is hidden, in selection order;
// without one, every hidden board item is shown and selected, from the top of the stack
// down. The scene's signals are held meanwhile: the caller announces the selection
// change, once. Nothing changes, and the result is empty, on a null scene.
VisibilityToggle collectVisibilityToggle(QGraphicsScene *scene);
