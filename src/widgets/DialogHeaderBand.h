// The darker top band of the dark dialogs (labeler, properties): a 60 px strip with
// rounded top corners, the dialog's title in bold Roboto at the left and a close
// cross at the right.
#pragma once

class CloseButton;
class QLabel;
class QString;
class QWidget;

struct DialogHeaderBand
{
    QWidget *band = nullptr;        // child of the given parent; the caller lays it out
    QLabel *title = nullptr;
    CloseButton *cross = nullptr;   // not yet connected
};

DialogHeaderBand createDialogHeaderBand(QWidget *parent, const QString &title);
