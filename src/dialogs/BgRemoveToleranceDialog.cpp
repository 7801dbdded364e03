// The tolerance dialog of background removal: a spin box and a slider over 0..255 that
// always show the same value. OK stores it; Cancel stores nothing.

#include "canvas/BgRemoveTool.h"

#include "app/FramelessDialog.h"
#include "widgets/JumpSlider.h"

#include <QCoreApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int kToleranceDialogWidth = 300;

QString trTolerance(const char *text)
{
    return QCoreApplication::translate("BgRemoveToleranceDialog", text);
}

} // namespace

void openBgRemoveToleranceDialog(QWidget *parent)
{
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("bgRemoveToleranceDialog"));
    dialog.setWindowTitle(trTolerance("Remove Background — Tolerance"));
    // The title bar shows the whole title: the title wins over the narrower width.
    dialog.setFixedWidth(widthForWindowTitle(&dialog, kToleranceDialogWidth));
    auto *layout = new QVBoxLayout(&dialog);

    const int start = std::clamp(bgRemoveTolerance(), 0, 255);
    auto *row = new QHBoxLayout;
    row->addWidget(new QLabel(trTolerance("Tolerance:"), &dialog));
    auto *spin = new QSpinBox(&dialog);
    spin->setRange(0, 255);
    spin->setValue(start);
    row->addWidget(spin);
    layout->addLayout(row);

    auto *slider = new JumpSlider(Qt::Horizontal, &dialog);
    slider->setRange(0, 255);
    slider->setValue(start);
    layout->addWidget(slider);
    QObject::connect(spin, &QSpinBox::valueChanged, slider, &QSlider::setValue);
    QObject::connect(slider, &QSlider::valueChanged, spin, &QSpinBox::setValue);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    auto *ok = new QPushButton(trTolerance("OK"), &dialog);
    ok->setDefault(true);
    auto *cancel = new QPushButton(trTolerance("Cancel"), &dialog);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);

    if (dialog.exec() == QDialog::Accepted)
        setBgRemoveTolerance(spin->value());
}
