/*
 * Holds the text style in memory and mirrors it in QSettings under six "text/" keys. Construction
 * loads the stored values over the header's defaults. Five setters then change memory and announce
 * it through changed(), so their edits last beyond this object only once save() runs.
 */
#include "dialogs/TextPreferences.h"

#include <QSettings>

namespace {
const QString kBgColor = QStringLiteral("text/bgColor");
const QString kTextColor = QStringLiteral("text/textColor");
const QString kCornerRadius = QStringLiteral("text/cornerRadius");
const QString kFontWeight = QStringLiteral("text/fontWeight");
const QString kTracking = QStringLiteral("text/tracking");
const QString kPadding = QStringLiteral("text/padding");
} // namespace

TextPreferences::TextPreferences(QObject *parent)
    : QObject(parent)
{
    load();
}

void TextPreferences::load()
{
    // The default constructor finds the store through the application's organisation and name, so
    // both must be set before this object is built. Loading emits nothing.
    QSettings s;
    if (s.contains(kBgColor))
        m_backgroundColor = QColor(s.value(kBgColor).toString());
    if (s.contains(kTextColor))
        m_textColor = QColor(s.value(kTextColor).toString());
    if (s.contains(kCornerRadius))
        m_cornerRadius = s.value(kCornerRadius).toInt();
    // Only absence keeps the default: a stored string that is not a number becomes 0.
    if (s.contains(kFontWeight))
        m_fontWeight = s.value(kFontWeight).toInt();
    if (s.contains(kTracking))
        m_tracking = s.value(kTracking).toDouble();
    if (s.contains(kPadding))
        m_padding = s.value(kPadding).toInt();
}

void TextPreferences::save() const
{
    QSettings s;
    // HexArgb keeps the alpha, which plain name() drops: QColor(10, 10, 10) is stored as
    // "#ff0a0a0a".
    s.setValue(kBgColor, m_backgroundColor.name(QColor::HexArgb));
    s.setValue(kTextColor, m_textColor.name(QColor::HexArgb));
    s.setValue(kCornerRadius, m_cornerRadius);
    s.setValue(kFontWeight, m_fontWeight);
    s.setValue(kTracking, m_tracking);
    s.setValue(kPadding, m_padding);
}

void TextPreferences::setBackgroundColor(const QColor &color)
{
    if (color == m_backgroundColor)
        return;
    m_backgroundColor = color;
    // Emitted after the assignment, so listeners that re-read get the new colour.
    emit changed();
}

void TextPreferences::setCornerRadius(int radius)
{
    if (radius == m_cornerRadius)
        return;
    m_cornerRadius = radius;
    emit changed();
}

void TextPreferences::setFontWeight(int weight)
{
    if (weight == m_fontWeight)
        return;
    m_fontWeight = weight;
    emit changed();
}

void TextPreferences::setTracking(double tracking)
{
    // The tolerance is relative, about one part in 10^12; against 0 only an exact 0 matches.
    if (qFuzzyCompare(tracking, m_tracking))
        return;
    m_tracking = tracking;
    emit changed();
}

void TextPreferences::setPadding(int padding)
{
    if (padding == m_padding)
        return;
    m_padding = padding;
    emit changed();
}

void TextPreferences::setTextColor(const QColor &color)
{
    if (color == m_textColor)
        return;
    m_textColor = color;
    // Writes this key alone, leaving unsaved changes to the other five values in memory.
    QSettings().setValue(kTextColor, color.name(QColor::HexArgb));
}
