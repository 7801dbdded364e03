/*
 * Lays out a label, a progress bar and a Cancel button as a row that places itself in the parent's
 * bottom-right corner. The bar's range holds its mode: 0..0 is busy, 0..100 shows a percentage.
 * showBusy() starts a display and setCount() and setProgress() update it; a Cancel click is only
 * passed on as cancelRequested() and changes nothing in the pill itself.
 */
#include "widgets/DownloadPill.h"

#include "widgets/LoadingPill.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QToolButton>

DownloadPill::DownloadPill(QWidget *parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedHeight(36);
    m_label = new QLabel(this);
    m_label->setStyleSheet(QStringLiteral("QLabel {  color: rgba(255, 255, 255, 220);  font-family: 'Roboto', "
                                          "sans-serif;  font-size: 13px;  font-weight: 500;  background: transparent;}"));
    m_bar = new QProgressBar(this);
    m_bar->setFixedSize(120, 8);
    m_bar->setTextVisible(false);
    m_bar->setRange(0, 0); // busy until a download reports a percentage
    m_bar->setStyleSheet(QStringLiteral("QProgressBar {  border: none;  border-radius: 4px;  background: rgba(255, 255, "
                                        "255, 35);}QProgressBar::chunk {  background: #4a9eff;  border-radius: 4px;}"));
    m_cancel = new QToolButton(this);
    m_cancel->setFocusPolicy(Qt::NoFocus); // the board keeps the keyboard
    m_cancel->setText(tr("Cancel"));
    m_cancel->setCursor(Qt::PointingHandCursor);
    m_cancel->setStyleSheet(QStringLiteral(
        "QToolButton {  color: rgba(255, 255, 255, 220);  font-family: 'Roboto', sans-serif;  font-size: 12px;  "
        "font-weight: 600;  background: rgba(255, 255, 255, 25);  border: none;  border-radius: 10px;  padding: 2px "
        "10px;}QToolButton:hover {  background: rgba(255, 255, 255, 50);}"));
    connect(m_cancel, &QToolButton::clicked, this, &DownloadPill::cancelRequested);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 8, 8, 8);
    layout->setSpacing(12);
    layout->addWidget(m_label);
    layout->addWidget(m_bar);
    layout->addWidget(m_cancel);
    hide();
}

QString DownloadPill::text() const
{
    return m_label->text();
}

void DownloadPill::setCount(int n)
{
    m_label->setText(n < 2 ? tr("Downloading image…") : tr("Downloading %1 images…").arg(n));
    // The new text changes the pill's width, and reposition() measures from that width, so the
    // resize has to come first.
    adjustSize();
    reposition();
}

void DownloadPill::setProgress(int percent)
{
    if (percent < 0) {
        m_bar->setRange(0, 0);
        return;
    }
    // A maximum of 0 means the bar is still busy; later reports find 100 here and only move the
    // value.
    if (m_bar->maximum() == 0)
        m_bar->setRange(0, 100);
    m_bar->setValue(qMin(percent, 100));
}

void DownloadPill::showBusy(int n)
{
    // Drops a percentage left over from an earlier download.
    m_bar->setRange(0, 0);
    setCount(n);
    show();
    raise();
}

void DownloadPill::reposition()
{
    // In an 800 x 600 parent, a pill 300 wide and 36 high goes to x = 484, y = 504.
    if (QWidget *parent = parentWidget())
        move(parent->width() - width() - 16, parent->height() - height() - 60);
}

void DownloadPill::showEvent(QShowEvent *event)
{
    // The parent may have changed size while the pill was hidden.
    reposition();
    QWidget::showEvent(event);
}

void DownloadPill::paintEvent(QPaintEvent *)
{
    paintPillBackground(this);
}
