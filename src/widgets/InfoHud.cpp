/*
 * Draws a translucent capsule with one line of selection counts and keeps it clear of the canvas's
 * debug label. Numbers arrive through setCounts, which rewrites the text and refits the width. The
 * constructor puts an event filter on the debug label, and that label's show, hide, move and
 * resize events lead back into reposition.
 */
#include "widgets/InfoHud.h"

#include "canvas/ImageCanvas.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

InfoHud::InfoHud(ImageCanvas *canvas, QWidget *parent)
    : QWidget(parent)
    , m_canvas(canvas)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedHeight(50);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(22, 10, 22, 10);
    m_label = new QLabel(this);
    m_label->setStyleSheet(QStringLiteral("QLabel {  color: rgba(255, 255, 255, 200);  font-family: 'Roboto', "
                                          "sans-serif;  font-size: 13px;  font-weight: 500;  background: transparent;}"));
    layout->addWidget(m_label);
    setCounts(0, 0);
    hide();
    // The filter is installed only here, so the debug label must exist before the pill is built
    // for its changes to be followed.
    if (m_canvas && m_canvas->debugHudLabel)
        m_canvas->debugHudLabel->installEventFilter(this);
}

void InfoHud::setCounts(int selected, int total)
{
    m_label->setText(QStringLiteral("Selected %1 / %2 items in scene").arg(selected).arg(total));
    adjustSize();
}

QString InfoHud::text() const
{
    return m_label->text();
}

void InfoHud::reposition()
{
    // Gap to the viewport's corner and to the debug HUD, in pixels.
    constexpr int kGap = 8;
    int top = kGap;
    QWidget *parent = parentWidget();
    const QLabel *debugHud = m_canvas ? m_canvas->debugHudLabel : nullptr;
    // The debug HUD is a child of the canvas, this pill of the canvas's viewport.
    if (parent && debugHud && !debugHud->isHidden() && debugHud->parentWidget() == m_canvas
        && m_canvas->isAncestorOf(parent)) {
        // bottom() is the label's last own row, hence the + 1. With the viewport at the canvas's
        // origin, a label at y 8 and 20 high ends at row 27, maps to 28 and puts the pill at 36.
        const int hudBottom = parent->mapFrom(m_canvas, QPoint(0, debugHud->geometry().bottom() + 1)).y();
        top = qMax(top, hudBottom + kGap);
    }
    move(kGap, top);
}

bool InfoHud::eventFilter(QObject *watched, QEvent *event)
{
    if (m_canvas && watched == m_canvas->debugHudLabel) {
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::Hide:
        // A label shown or hidden inside an invisible parent gets only the ToParent events, yet
        // its isHidden() changes.
        case QEvent::ShowToParent:
        case QEvent::HideToParent:
        case QEvent::Resize:
        case QEvent::Move:
            reposition();
            break;
        default:
            break;
        }
    }
    // The base returns false, so the label still receives its event.
    return QWidget::eventFilter(watched, event);
}

void InfoHud::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(42, 42, 42, 230));
    p.drawRoundedRect(QRectF(0, 0, width(), height()), 25, 25);
}
