// The state of an opacity adjustment: while the adjust key is held, horizontal pointer
// travel changes the opacity of every selected board item at once. A plain record, a
// value member of the canvas; it sets opacities on the items but never pushes a command
// (the canvas turns what finish() returns into one "Change opacity" entry).
#pragma once

#include "commands/PlacementCommands.h"

#include <QSet>

#include <vector>

class QGraphicsItem;
class QGraphicsScene;

struct OpacityAdjust
{
    struct Entry {
        QGraphicsItem *item = nullptr; // not owned
        double startOpacity = 1.0;
    };

    // View pixels of travel that change an opacity by 1.0.
    static constexpr double kPixelsPerUnit = 300.0;
    // The opacity never goes below this: an item cannot be made invisible this way.
    static constexpr double kMinOpacity = 0.01;
    static constexpr double kMaxOpacity = 1.0;
    // Changes up to this size count as none.
    static constexpr double kChangeThreshold = 0.001;

    // Forgets earlier entries and becomes inactive; then records every selected board item
    // (images, texts, strokes, shapes, tables; never groups) with its opacity, in the
    // scene's selection order. Active, with start x = `x` (view pixels), when at least one
    // item was recorded. A null scene records nothing.
    void begin(QGraphicsScene *scene, double x);
    // Every item gets its start opacity plus (x - start x) / 300, held within 0.01..1.0.
    // Nothing while inactive.
    void update(double x);
    // Every item gets its start opacity back; inactive. Nothing while inactive.
    void cancel();
    // One entry per item whose opacity moved more than 0.001 from its start, in entry
    // order; then inactive. Empty while inactive.
    std::vector<ChangeOpacityCommand::Entry> finish();
    // Items leaving the board are dropped, their start opacity put back (no entry will
    // record the change); the record becomes inactive when none remain. True when it
    // became inactive this way.
    bool forgetItems(const QSet<QGraphicsItem *> &leaving);

    std::vector<Entry> entries;
    double startX = 0.0;
    bool active = false;
};
