/*
 * Lays out the find bar's widgets and turns Enter and button clicks into signals, without
 * searching itself. The owner answers each request through setMatchStatus or setNoMatches, and
 * both store the total in matchCount. submit reads that count to choose the next signal, so a
 * search whose result is not reported leaves Enter acting on the old one.
 */
#include "canvas/FindBar.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QStyleOption>

FindBar::FindBar(QWidget *parent)
    : QWidget(parent)
{
    // The FindBar type selector keeps the panel's border and background off the child widgets.
    setStyleSheet(QStringLiteral("FindBar { background-color: #252525; border: 1px solid #3a3a3a;          "
                                 "border-radius: 8px; }"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 8, 10, 8);
    layout->setSpacing(6);

    textField = new QLineEdit(this);
    textField->setPlaceholderText(tr("Find text..."));
    textField->setMinimumWidth(200);
    textField->setStyleSheet(QStringLiteral(
        "QLineEdit { background-color: #1a1a1a; color: #ffffff; border: 1px solid #3a3a3a; border-radius: 6px;"
        " padding: 6px 10px; font-size: 13px; }"
        "QLineEdit:focus { border-color: #0078D7; }"));

    findBtn = new QPushButton(tr("Find"), this);
    findBtn->setFixedHeight(30);
    findBtn->setStyleSheet(QStringLiteral(
        "QPushButton { background-color: #0078D7; color: white; border: none; border-radius: 6px;"
        " font-weight: bold; padding: 6px 14px; }"
        "QPushButton:hover { background-color: #1a8aee; }"
        "QPushButton:pressed { background-color: #0066bb; }"));

    status = new QLabel(this);
    status->setStyleSheet(QStringLiteral("color: #aaaaaa; background: transparent; border: none; font-size: 12px;"));
    // A hidden widget takes no room in the layout, so the bar stays compact until the first
    // result.
    status->hide();

    closeBtn = new QPushButton(QString(QChar(0x2715)), this);
    closeBtn->setFixedSize(28, 28);
    closeBtn->setStyleSheet(QStringLiteral(
        "QPushButton { background-color: #3a3a3a; color: #aaaaaa; border: 1px solid #505050; border-radius: 6px;"
        " font-weight: bold; padding: 6px 10px; }"
        "QPushButton:hover { background-color: #454545; color: #ffffff; border-color: #606060; }"));

    layout->addWidget(textField);
    layout->addWidget(findBtn);
    layout->addWidget(status);
    layout->addWidget(closeBtn);

    connect(textField, &QLineEdit::returnPressed, this, &FindBar::submit);
    connect(findBtn, &QPushButton::clicked, this, &FindBar::submit);
    // The bar only passes the click on; FindController::close hides it and deletes it later, once
    // the click has been handled.
    connect(closeBtn, &QPushButton::clicked, this, &FindBar::closed);
    adjustSize();
}

void FindBar::submit()
{
    const QString text = textField->text().trimmed();
    if (text.isEmpty())
        return;
    // nextRequested carries no text, even if the field was edited after a hit;
    // FindController::onNextRequested compares the field with its query and searches anew when
    // they differ.
    if (matchCount <= 0)
        emit findRequested(text);
    else
        emit nextRequested();
}

void FindBar::setMatchStatus(int total, int current)
{
    matchCount = total;
    // `current` counts from 1: the controller passes its index plus one, so index 0 of 3 matches
    // reads "1 / 3".
    status->setText(QStringLiteral("%1 / %2").arg(current).arg(total));
    status->setStyleSheet(QStringLiteral(
        "color: #ffff00; background: transparent; border: none;font-size: 12px; font-family: Roboto;"));
    status->show();
}

void FindBar::setNoMatches()
{
    // Zero makes submit send findRequested again, even for unchanged text.
    matchCount = 0;
    status->setText(tr("No items found"));
    status->setStyleSheet(QStringLiteral(
        "color: #ff8888; background: transparent; border: none;font-size: 12px; font-family: Roboto;"));
    status->show();
}

void FindBar::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    // The base class ignores keys such as Escape, so they travel on to the parent canvas.
    QWidget::keyPressEvent(event);
}

void FindBar::paintEvent(QPaintEvent *)
{
    // A plain QWidget subclass draws its style sheet's background only when asked to.
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}
