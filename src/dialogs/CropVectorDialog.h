// The question a crop asks when it cuts strokes or shapes: replace them by cropped
// pixel copies, or crop pixel copies and keep the originals hidden beside them.
#pragma once

#include "app/FramelessDialog.h"

class QCheckBox;

class CropVectorDialog : public FramelessDialog
{
    Q_OBJECT
public:
    explicit CropVectorDialog(QWidget *parent = nullptr);

    // Runs the question modally: 1 convert, 2 copy, 0 when cancelled or closed.
    // *dontAskAgain (when given) is true only for an accepted answer with the box ticked.
    static int ask(QWidget *parent, bool *dontAskAgain);

    int result = 0; // 0 until answered; 1 convert, 2 copy
    QCheckBox *dontAskAgainBox = nullptr;
};
