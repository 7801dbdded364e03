// The packing mode of dense pack (setting "densePack/mode": 0 keeps every item's size,
// any other value rescales into justified rows; 1 when missing) and the small dialog
// that chooses it. GUI thread.
#pragma once

class QWidget;

// True (rescaling) unless "densePack/mode" is stored as 0.
bool densePackMode();

// Shows the modal mode dialog over `parent`, with the stored mode selected. On OK stores
// 1 (Allow Rescaling) or 0 (No Rescaling) and returns true; on Cancel or close writes
// nothing and returns false.
bool showDensePackSettings(QWidget *parent);
