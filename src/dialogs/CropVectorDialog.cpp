/*
 * Asks a modal question with three buttons and hands the caller a number. The constructor builds
 * header, check box and footer; the two accepting buttons write result and then accept, while
 * Cancel only rejects. ask() keeps the dialog on its stack and reads result and the check box once
 * exec() has returned.
 */
#include "dialogs/CropVectorDialog.h"

#include "app/StyleSheets.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

CropVectorDialog::CropVectorDialog(QWidget *parent)
    : FramelessDialog(parent)
{
    setWindowTitle(tr("Crop Shapes"));
    setModal(true);
    setMinimumWidth(460);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 10, 0, 10);
    layout->setSpacing(0);
    layout->addWidget(createHeader(QStringLiteral(":/icons/phosphor/crop.svg"), tr("Crop Shapes")));

    auto *body = new QWidget(this);
    body->setStyleSheet(QStringLiteral("background: transparent;"));
    auto *bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(20, 12, 20, 12);
    dontAskAgainBox = new QCheckBox(tr("Don't ask again"), body);
    dontAskAgainBox->setToolTip(tr("Change this later in Preferences \u25b8 General"));
    bodyLayout->addWidget(dontAskAgainBox);
    layout->addWidget(body, 1);

    auto *footer = new QWidget(this);
    footer->setFixedHeight(56);
    footer->setStyleSheet(QStringLiteral("background-color: #1F2125;border-bottom-left-radius: 10px;"
                                         "border-bottom-right-radius: 10px;"));
    auto *footerLayout = new QHBoxLayout(footer);
    footerLayout->setContentsMargins(20, 0, 20, 0);
    footerLayout->setSpacing(8);
    footerLayout->addStretch();

    auto *cancel = new QPushButton(tr("Cancel"), footer);
    // Push buttons in a dialog are auto-default, so a focused one would take Enter. With that off
    // here and on the copy button, Enter stays with Convert.
    cancel->setAutoDefault(false);
    cancel->setFixedHeight(32);
    cancel->setStyleSheet(secondaryButtonStyleSheet());
    auto *copy = new QPushButton(tr("Make Pixel Copy"), footer);
    copy->setAutoDefault(false);
    copy->setFixedHeight(32);
    copy->setToolTip(tr("Crop a pixel copy and hide the original shapes"));
    copy->setStyleSheet(secondaryButtonStyleSheet());
    auto *convert = new QPushButton(tr("Convert to Pixels"), footer);
    convert->setDefault(true);
    convert->setFixedHeight(32);
    convert->setToolTip(tr("Replace the shapes with cropped images"));
    convert->setStyleSheet(primaryButtonStyleSheet());
    footerLayout->addWidget(cancel);
    footerLayout->addWidget(copy);
    footerLayout->addWidget(convert);
    layout->addWidget(footer);

    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(copy, &QPushButton::clicked, this, [this] {
        // Stored before accept() ends exec(). This member hides QDialog::result(), so it holds the
        // answer, not the dialog code.
        result = 2;
        accept();
    });
    connect(convert, &QPushButton::clicked, this, [this] {
        result = 1;
        accept();
    });
}

int CropVectorDialog::ask(QWidget *parent, bool *dontAskAgain)
{
    // Cleared first, so a cancelled question doesn't leave the caller's old value standing.
    if (dontAskAgain)
        *dontAskAgain = false;
    CropVectorDialog dialog(parent);
    if (dialog.exec() != QDialog::Accepted)
        return 0;
    if (dontAskAgain)
        *dontAskAgain = dialog.dontAskAgainBox->isChecked();
    // Make Pixel Copy, for example, sets 2 and accepts, so exec() gives Accepted and 2 is
    // returned.
    return dialog.result;
}
