/*
 * Builds the strip as a small widget tree and returns plain pointers to its parts; the title and
 * the cross are children of the band and go when it goes, so the struct itself owns nothing.
 */
#include "widgets/DialogHeaderBand.h"

#include "widgets/CloseButton.h"

#include <QFont>
#include <QHBoxLayout>
#include <QLabel>

DialogHeaderBand createDialogHeaderBand(QWidget *parent, const QString &title)
{
    DialogHeaderBand header;
    header.band = new QWidget(parent);
    header.band->setFixedHeight(60);
    header.band->setStyleSheet(QStringLiteral(
        "background-color: #252525;border-top-left-radius: 10px;border-top-right-radius: 10px;"));
    auto *layout = new QHBoxLayout(header.band);
    layout->setContentsMargins(20, 0, 20, 0);
    header.title = new QLabel(title, header.band);
    QFont font(QStringLiteral("Roboto"), 18);
    font.setBold(true);
    header.title->setFont(font);
    header.title->setStyleSheet(QStringLiteral("color: #ffffff; background: transparent;"));
    layout->addWidget(header.title);
    // Takes up the spare width, which keeps the cross at the right margin however short the title
    // is.
    layout->addStretch();
    header.cross = new CloseButton(header.band);
    layout->addWidget(header.cross);
    return header;
}
