// The group side of a member's change of size.
#pragma once

class QGraphicsItem;

// Called by a board item right after prepareGeometryChange for a change of its own
// bounds (its pixels' size, a note's text, a table's cells, a stroke's points or a
// shape's geometry): the group holding it, if any, relayouts on the next event-loop
// turn, so that its frame keeps enclosing the member at its new size.
void scheduleHoldingGroupRelayout(const QGraphicsItem *member);
