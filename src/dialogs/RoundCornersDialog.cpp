#include "dialogs/RoundCornersDialog.h"

#include "canvas/RoundCorners.h"
#include "widgets/DragSpinBox.h"
#include "widgets/JumpSlider.h"

#include <QCoreApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The largest radius the dialog accepts (pixels).
constexpr int kMaxRadius = 9999;
// The slider spans at least 0..100, or up to the stored radius when that is larger, so
// that small radii stay easy to pick.
constexpr int kMinSliderMax = 100;
constexpr int kDialogWidth = 320;

QString trDialog(const char *text)
{
    return QCoreApplication::translate("RoundCornersDialog", text);
}

} // namespace

bool showRoundCornersDialog(QWidget *parent, const std::function<void(int)> &preview)
{
    QDialog dialog(parent);
    dialog.setWindowTitle(trDialog("Round Corners — Radius"));
    dialog.setFixedWidth(kDialogWidth);
    auto *layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel(trDialog("Corner radius (pixels):"), &dialog));

    const int stored = roundCornersRadius();
    auto *row = new QHBoxLayout;
    auto *slider = new JumpSlider(Qt::Horizontal, &dialog);
    slider->setRange(0, std::min(std::max(stored, kMinSliderMax), kMaxRadius));
    auto *field = new DragSpinBox(&dialog);
    field->setRange(0, kMaxRadius);
    row->addWidget(slider, 1);
    row->addWidget(field);
    layout->addLayout(row);

    QObject::connect(slider, &QSlider::valueChanged, field, &QSpinBox::setValue);
    QObject::connect(field, &QSpinBox::valueChanged, slider, [slider](int value) {
        // A typed value beyond the slider's end moves the end out to it.
        if (value > slider->maximum())
            slider->setMaximum(std::min(value, kMaxRadius));
        slider->setValue(value);
    });
    // Both start at the stored radius (clamped into their ranges), and the preview shows
    // it once; from then on it follows the field.
    field->setValue(stored);
    slider->setValue(stored);
    if (preview) {
        QObject::connect(field, &QSpinBox::valueChanged, &dialog, [&preview](int value) { preview(value); });
        preview(field->value());
    }

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *ok = new QPushButton(trDialog("OK"), &dialog);
    auto *cancel = new QPushButton(trDialog("Cancel"), &dialog);
    ok->setDefault(true);
    QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);

    const bool accepted = dialog.exec() == QDialog::Accepted;
    // The preview goes whichever way the dialog closed.
    if (preview)
        preview(0);
    if (!accepted)
        return false;
    QSettings().setValue(QStringLiteral("roundCorners/radius"), std::clamp(field->value(), 0, kMaxRadius));
    return true;
}
