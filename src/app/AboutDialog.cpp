/*
 * Shows a fixed-size, frameless dialog whose two pages live in one QStackedWidget. The constructor
 * builds both pages once, and after that the buttons only change the stack's index, while
 * showEvent goes back to the first page and centres the dialog on its parent. The window itself is
 * translucent, so the dark rounded body that the user sees is what paintEvent draws beneath the
 * transparent pages. openLink and event work together through linkJustOpened: one sets it before
 * handing the address to the desktop, the other reads it to decide whether losing activation
 * closes the dialog.
 */
#include "app/AboutDialog.h"

#include "app/Startup.h"

#include <QDesktopServices>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// Used for the window size, for the geometry of the page stack and for centring in showEvent, so
// these three agree only as long as they all read the same constants.
constexpr int kWidth = 600;
constexpr int kHeight = 320;
// A plain literal shown as it stands on the about page; nothing here derives it from the build.
constexpr char kBuildDate[] = "2026-11-18";
constexpr char kLogoDesigner[] = "Quiltane Design";
constexpr char kLogoDesignerUrl[] = "https://quiltane.com/design";

const char kBlueButton[] =
    "QPushButton { background-color: #252525; color: #4aa3ff; border: 1px solid #3a3a3a; border-radius: 6px;"
    " padding: 6px 16px; font-weight: bold; }"
    "QPushButton:hover { background-color: #303030; border-color: #4aa3ff; color: #6cb5ff; }";
const char kGreyButton[] =
    "QPushButton { background-color: #252525; color: #e0e0e0; border: 1px solid #3a3a3a; border-radius: 6px;"
    " padding: 6px 16px; }"
    "QPushButton:hover { background-color: #303030; }";

// One entry of the Licenses page. The name is shown untranslated. The body stays a source string
// in the table and is translated by tr when the page is built, so its marked context must remain
// the class name or the lookup finds nothing.
struct Credit
{
    const char *name;
    const char *body; // translated in context "AboutDialog"
};

// Taken from the copyright files of the Debian packages the program is built with, and
// from the icon package's own licence.
const Credit kCredits[] = {
    {"Qt", QT_TRANSLATE_NOOP("AboutDialog",
                             "This program is built with Qt 6 (The Qt Company Ltd.), used under the GNU Lesser "
                             "General Public License version 3.")},
    {"libavif", QT_TRANSLATE_NOOP("AboutDialog",
                                  "Copyright 2019-2022 Joe Drago. All rights reserved. Redistribution and use in source "
                                  "and binary forms, with or without modification, are permitted provided that the "
                                  "conditions of the BSD 2-Clause License are met.")},
    {"stb_image", QT_TRANSLATE_NOOP("AboutDialog",
                                    "Copyright 2014-2022 Sean Barrett. This software is available under two licenses, "
                                    "at your choice: public domain (www.unlicense.org) or the MIT License.")},
    {"tinyexr", QT_TRANSLATE_NOOP("AboutDialog",
                                  "Copyright 2014-2021 Syoyo Fujita; 2002, 2004 Industrial Light & Magic; 2013 Rich "
                                  "Geldreich. Redistribution and use in source and binary forms, with or without "
                                  "modification, are permitted under the BSD 3-Clause License.")},
    {"Phosphor Icons", QT_TRANSLATE_NOOP("AboutDialog",
                                         "Copyright (c) 2023 Phosphor Icons. Permission is hereby granted, free of "
                                         "charge, to any person obtaining a copy of this software, under the terms of "
                                         "the MIT License.")},
    {"Roboto Font", QT_TRANSLATE_NOOP("AboutDialog",
                                      "Copyright 2015 Google Inc. Licensed under the Apache License, Version 2.0.")},
};

// The fixed width keeps the buttons of a row equal whatever the length of their text. The parent
// owns the button.
QPushButton *makeButton(const QString &text, const char *styleSheet, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setFixedWidth(100);
    button->setStyleSheet(QString::fromLatin1(styleSheet));
    return button;
}

// The centred pair of buttons at the foot of a page.
QHBoxLayout *buttonRow(QPushButton *first, QPushButton *second)
{
    // Created without a parent: the caller has to add it to the page's layout, which then takes
    // ownership. The stretches on both sides share the spare width equally and so centre the pair.
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    buttons->setContentsMargins(0, 8, 0, 0);
    buttons->addStretch();
    buttons->addWidget(first);
    buttons->addWidget(second);
    buttons->addStretch();
    return buttons;
}

} // namespace

AboutDialog::AboutDialog(QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(tr("About %1").arg(QLatin1String(Startup::kApplicationName)));
    setFixedSize(kWidth, kHeight);
    // Works on a copy of the current font and changes only the family, so the inherited size is
    // kept.
    QFont dialogFont = font();
    dialogFont.setFamily(QStringLiteral("Roboto"));
    setFont(dialogFont);
    // setWindowFlags replaces the whole set, so Qt::Dialog is named again; with the frameless hint
    // alone the window type would be lost.
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    // Leaves the pixels outside the painted rounded rectangle see-through; otherwise the corners
    // would show as a filled square.
    setAttribute(Qt::WA_TranslucentBackground);

    pages = new QStackedWidget(this);
    // Placed by hand instead of by a layout, which works because the dialog's size is fixed.
    pages->setGeometry(0, 0, kWidth, kHeight);
    pages->setStyleSheet(QStringLiteral("background: transparent;"));
    // The order of these two calls gives the pages their indexes, 0 and 1, which the buttons and
    // showEvent use as bare numbers. The stack also becomes the owner of each page here.
    pages->addWidget(buildAboutPage());
    pages->addWidget(buildLicensesPage());
}

AboutDialog::~AboutDialog() = default;

QWidget *AboutDialog::buildAboutPage()
{
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(46, 40, 36, 24);
    layout->setSpacing(0);

    auto *row = new QHBoxLayout;
    row->setSpacing(24);
    row->setContentsMargins(0, 0, 0, 0);

    auto *left = new QVBoxLayout;
    left->setSpacing(6);
    left->setContentsMargins(0, 0, 0, 0);
    auto *logo = new QLabel(page);
    logo->setObjectName(QStringLiteral("aboutLogo"));
    logo->setFixedSize(100, 100);
    const QPixmap pixmap(QStringLiteral(":/icons/logo.png"));
    // Without a readable pixmap the label keeps its 100 by 100 size and shows an empty bordered
    // box, so the layout does not move. A 200 by 100 image would be scaled to 100 by 50.
    if (!pixmap.isNull()) {
        logo->setPixmap(pixmap.scaled(100, 100, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        logo->setStyleSheet(QStringLiteral("background: transparent;"));
    } else {
        logo->setStyleSheet(
            QStringLiteral("background-color: #1a1a1a; border: 2px solid #2a2a2a; border-radius: 16px;"));
    }
    left->addWidget(logo, 0, Qt::AlignHCenter);
    // The inner arg call fills both markers in one pass, so a percent sequence inside the address
    // is not taken for the second marker. The finished link then goes into the translated
    // sentence.
    auto *credit = new QLabel(
        tr("Logo by %1").arg(QStringLiteral("<a href=\"%1\" style=\"color: #6d8299; text-decoration: none;\">%2</a>")
                                 .arg(QLatin1String(kLogoDesignerUrl), QLatin1String(kLogoDesigner))),
        page);
    credit->setObjectName(QStringLiteral("aboutLogoCredit"));
    credit->setTextFormat(Qt::RichText);
    credit->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse
                                    | Qt::LinksAccessibleByKeyboard);
    // With external links on, QLabel would open the address itself and not emit linkActivated;
    // openLink would not run and the flag that keeps the dialog open would not be set.
    credit->setOpenExternalLinks(false);
    credit->setStyleSheet(QStringLiteral("color: #666666; font-size: 11px;"));
    connect(credit, &QLabel::linkActivated, this, &AboutDialog::openLink);
    left->addWidget(credit, 0, Qt::AlignHCenter);
    left->addStretch();
    row->addLayout(left, 0);

    auto *right = new QVBoxLayout;
    right->setSpacing(6);
    right->setContentsMargins(0, 25, 0, 0);
    auto *name = new QLabel(QString::fromLatin1(Startup::kApplicationName), page);
    name->setStyleSheet(
        QStringLiteral("color: #ffffff; font-family: 'Roboto'; font-size: 27pt; font-weight: bold;"));
    right->addWidget(name);
    auto *maker = new QLabel(tr("by %1").arg(QLatin1String(Startup::kOrganizationName)), page);
    maker->setStyleSheet(QStringLiteral("color: #666666;"));
    right->addWidget(maker);
    right->addSpacing(8);
    auto *version = new QLabel(tr("Version %1").arg(QLatin1String(Startup::kVersion)), page);
    version->setStyleSheet(QStringLiteral("color: #aaaaaa;"));
    right->addWidget(version);
    auto *build = new QLabel(tr("Build: %1").arg(QLatin1String(kBuildDate)), page);
    build->setStyleSheet(QStringLiteral("color: #555555;"));
    right->addWidget(build);
    row->addLayout(right, 1);

    layout->addLayout(row);
    layout->addStretch();

    QPushButton *licenses = makeButton(tr("Licenses"), kBlueButton, page);
    licenses->setCursor(Qt::PointingHandCursor);
    connect(licenses, &QPushButton::clicked, this, [this] { pages->setCurrentIndex(1); });
    QPushButton *close = makeButton(tr("Close"), kGreyButton, page);
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    layout->addLayout(buttonRow(licenses, close));
    return page;
}

QWidget *AboutDialog::buildLicensesPage()
{
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(54, 32, 54, 24);
    layout->setSpacing(8);

    auto *title = new QLabel(tr("Licenses"), page);
    QFont titleFont(QStringLiteral("Roboto"), 14, 700);
    title->setFont(titleFont);
    title->setStyleSheet(QStringLiteral("color: #ffffff;"));
    layout->addWidget(title);

    auto *scroll = new QScrollArea(page);
    // Lets the content follow the width of the viewport, which the word-wrapped bodies need in
    // order to break their lines there.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setStyleSheet(QStringLiteral(
        "QScrollArea { background: transparent; }"
        "QScrollBar:vertical { background-color: #1e1e1e; width: 8px; }"
        "QScrollBar::handle:vertical { background-color: #3a3a3a; border-radius: 4px; min-height: 30px; }"
        "QScrollBar::handle:vertical:hover { background-color: #4a4a4a; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"));
    auto *content = new QWidget;
    auto *credits = new QVBoxLayout(content);
    credits->setContentsMargins(0, 0, 8, 0);
    credits->setSpacing(16);
    for (const Credit &credit : kCredits) {
        auto *block = new QVBoxLayout;
        auto *name = new QLabel(QString::fromLatin1(credit.name), content);
        name->setObjectName(QStringLiteral("creditName"));
        QFont nameFont(QStringLiteral("Roboto"));
        nameFont.setWeight(QFont::Bold);
        name->setFont(nameFont);
        name->setStyleSheet(QStringLiteral("color: #0078D7;"));
        auto *body = new QLabel(tr(credit.body), content);
        body->setWordWrap(true);
        body->setTextInteractionFlags(Qt::TextSelectableByMouse);
        body->setStyleSheet(QStringLiteral("color: #aaaaaa; font-size: 11px;"));
        block->addWidget(name);
        block->addWidget(body);
        credits->addLayout(block);
    }
    credits->addStretch();
    // Called after the content has its layout, as QScrollArea requires; a layout added later would
    // leave the content invisible.
    scroll->setWidget(content);
    layout->addWidget(scroll, 1);

    QPushButton *back = makeButton(tr("Back"), kGreyButton, page);
    connect(back, &QPushButton::clicked, this, [this] { pages->setCurrentIndex(0); });
    QPushButton *close = makeButton(tr("Close"), kGreyButton, page);
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    layout->addLayout(buttonRow(back, close));
    return page;
}

void AboutDialog::openLink(const QString &link)
{
    // Set before the address is opened, because the deactivation may arrive as soon as the browser
    // starts. The timer clears the flag if none arrives, and having this as its context it does
    // not fire on a destroyed dialog.
    linkJustOpened = true;
    QDesktopServices::openUrl(QUrl(link));
    QTimer::singleShot(1000, this, [this] { linkJustOpened = false; });
}

bool AboutDialog::event(QEvent *event)
{
    if (event->type() == QEvent::WindowDeactivate) {
        if (!linkJustOpened) {
            close();
            return true;
        }
        // One opened link excuses one deactivation. The next one closes the dialog, even within
        // the same second.
        linkJustOpened = false;
    }
    return QDialog::event(event);
}

void AboutDialog::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(30, 30, 30));
    painter.setPen(QPen(QColor(60, 60, 60), 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    // The outline reaches one pixel past the rectangle's width and height, so both are reduced by
    // 1: at 600 by 320 the right edge falls on column 599 and the bottom edge on row 319, the last
    // ones visible.
    painter.drawRoundedRect(rect().adjusted(0, 0, -1, -1), 20, 20);
}

void AboutDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // The owner's geometry is in screen coordinates only when the owner is a top-level window. For
    // one of 1600 by 900 at 0,0 the dialog goes to 500,290; a narrower owner gives a negative
    // offset, and the dialog overhangs it evenly on both sides.
    if (QWidget *owner = parentWidget()) {
        const QRect area = owner->geometry();
        move(area.left() + (area.width() - kWidth) / 2, area.top() + (area.height() - kHeight) / 2);
    }
    // The pages outlive a close, so without this a dialog closed on the licences would open there
    // again.
    pages->setCurrentIndex(0);
}
