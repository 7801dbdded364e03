/*
 * Reports a running load as text beside a Cancel button, pinned to the parent's bottom-right
 * corner. start shows the pill and setProgress rewrites the count until the load is done. Cancel
 * is only relayed as a signal: the click itself neither hides the pill nor stops anything.
 */
#include "widgets/LoadingPill.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QToolButton>

LoadingPill::LoadingPill(QWidget *parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedHeight(36);
    m_label = new QLabel(this);
    m_label->setStyleSheet(QStringLiteral("QLabel {  color: rgba(255, 255, 255, 220);  font-family: 'Roboto', "
                                          "sans-serif;  font-size: 13px;  font-weight: 500;  background: transparent;}"));
    m_cancel = new QToolButton(this);
    m_cancel->setFocusPolicy(Qt::NoFocus); // the board keeps the keyboard
    m_cancel->setText(tr("Cancel"));
    m_cancel->setCursor(Qt::PointingHandCursor);
    m_cancel->setStyleSheet(QStringLiteral(
        "QToolButton {  color: rgba(255, 255, 255, 220);  font-family: 'Roboto', sans-serif;  font-size: 12px;  "
        "font-weight: 600;  background: rgba(255, 255, 255, 25);  border: none;  border-radius: 10px;  padding: 2px "
        "10px;}QToolButton:hover {  background: rgba(255, 255, 255, 50);}"));
    connect(m_cancel, &QToolButton::clicked, this, &LoadingPill::cancelRequested);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 8, 8, 8);
    layout->setSpacing(12);
    layout->addWidget(m_label);
    layout->addWidget(m_cancel);
    hide();
}

QString LoadingPill::text() const
{
    return m_label->text();
}

void LoadingPill::setCountText(int done, int total)
{
    m_label->setText(tr("Loading %1 of %2…").arg(done).arg(total));
    // adjustSize keeps the top-left corner, so a longer text moves the right edge. Both callers
    // therefore reposition afterwards to restore the margin.
    adjustSize();
}

void LoadingPill::start(int total)
{
    if (total < 1) {
        hide();
        return;
    }
    setCountText(0, total);
    reposition();
    show();
    raise();
}

void LoadingPill::setProgress(int done, int total)
{
    // With a total of 5, done 4 still shows a count, while 5 or more hides the pill.
    if (total <= 0 || done >= total) {
        hide();
        return;
    }
    setCountText(done, total);
    reposition();
}

void LoadingPill::reposition()
{
    if (QWidget *parent = parentWidget())
        move(parent->width() - width() - 16, parent->height() - height() - 16);
}

void LoadingPill::showEvent(QShowEvent *event)
{
    // The parent's resizes are not watched here, so the corner is worked out again at each show.
    reposition();
    QWidget::showEvent(event);
}

// Call it from the pill's own paintEvent, since a QPainter may open on a widget only while that is
// being painted. The radius of 18 is half of LoadingPill's fixed height of 36, which makes its
// ends half circles.
void paintPillBackground(QWidget *pill)
{
    QPainter p(pill);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(42, 42, 42, 230));
    p.drawRoundedRect(QRectF(0, 0, pill->width(), pill->height()), 18, 18);
}

void LoadingPill::paintEvent(QPaintEvent *)
{
    paintPillBackground(this);
}
