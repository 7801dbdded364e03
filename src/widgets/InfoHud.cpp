#include "widgets/InfoHud.h"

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
    move(8, 8);
}

void InfoHud::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(42, 42, 42, 230));
    p.drawRoundedRect(QRectF(0, 0, width(), height()), 25, 25);
}
