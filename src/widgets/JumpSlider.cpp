#include "widgets/JumpSlider.h"

#include <QProxyStyle>

namespace {

// Answers "left button" for the absolute-set buttons hint, so QSlider jumps on a left
// click; everything else is the application style's.
class JumpProxyStyle : public QProxyStyle
{
public:
    // No base style given: QProxyStyle makes its own instance of the application's style.
    JumpProxyStyle()
        : QProxyStyle(static_cast<QStyle *>(nullptr))
    {
    }

    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *returnData) const override
    {
        if (hint == QStyle::SH_Slider_AbsoluteSetButtons)
            return Qt::LeftButton;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

} // namespace

JumpSlider::JumpSlider(QWidget *parent)
    : QSlider(parent)
{
    installJumpStyle();
}

JumpSlider::JumpSlider(Qt::Orientation orientation, QWidget *parent)
    : QSlider(orientation, parent)
{
    installJumpStyle();
}

void JumpSlider::installJumpStyle()
{
    auto *style = new JumpProxyStyle;
    style->setParent(this); // the slider owns its style
    setStyle(style);
}
