/*
 * Keeps one integer setting and runs a small modal dialog to change it. densePackMode() reads the
 * setting afresh at each call, so a choice stored by showDensePackSettings() counts from the next
 * call on. The dialog preselects its button through the same function.
 */
#include "dialogs/DensePackDialog.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QVBoxLayout>

namespace {

const QString kModeKey = QStringLiteral("densePack/mode");

} // namespace

bool densePackMode()
{
    // Stored text that is no number converts to 0 and so means no rescaling; 2 or -1 means
    // rescaling.
    return QSettings().value(kModeKey, 1).toInt() != 0;
}

bool showDensePackSettings(QWidget *parent)
{
    QDialog dialog(parent);
    dialog.setWindowTitle(QObject::tr("Pack Densely \u2014 Mode"));
    dialog.setFixedWidth(320);

    auto *layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel(QObject::tr("Layout:"), &dialog));
    auto *keepSizes = new QRadioButton(QObject::tr("No Rescaling"), &dialog);
    keepSizes->setToolTip(QObject::tr("Fills gaps around items at their current sizes."));
    auto *rescale = new QRadioButton(QObject::tr("Allow Rescaling"), &dialog);
    rescale->setToolTip(QObject::tr("Scales items so rows share a height and fill a common width."));
    layout->addWidget(keepSizes);
    layout->addWidget(rescale);
    (densePackMode() ? rescale : keepSizes)->setChecked(true);

    auto *buttons = new QHBoxLayout;
    auto *ok = new QPushButton(QObject::tr("OK"), &dialog);
    auto *cancel = new QPushButton(QObject::tr("Cancel"), &dialog);
    ok->setDefault(true);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);

    if (dialog.exec() != QDialog::Accepted)
        return false;
    // Radio buttons with the same parent exclude each other, so testing one of the two is enough.
    QSettings().setValue(kModeKey, rescale->isChecked() ? 1 : 0);
    return true;
}
