// The default look of text items: box background and text colour, corner radius, font
// weight, tracking (letter spacing in percent) and padding. One instance per canvas.
// The setters never write the settings, except setTextColor which persists at once;
// save() writes all six values.
#pragma once

#include <QColor>
#include <QObject>

class TextPreferences : public QObject
{
    Q_OBJECT
public:
    explicit TextPreferences(QObject *parent = nullptr);

    // Reads each stored key; a missing key leaves its value as it is. Nothing is clamped.
    void load();
    // Writes all six values.
    void save() const;

    QColor backgroundColor() const { return m_backgroundColor; }
    QColor textColor() const { return m_textColor; }
    int cornerRadius() const { return m_cornerRadius; }
    int fontWeight() const { return m_fontWeight; }
    double tracking() const { return m_tracking; }
    int padding() const { return m_padding; }

    void setBackgroundColor(const QColor &color);
    void setCornerRadius(int radius);
    void setFontWeight(int weight);
    void setTracking(double tracking);
    void setPadding(int padding);
    // Stores the colour of newly typed text and writes "text/textColor" at once; emits nothing.
    void setTextColor(const QColor &color);

signals:
    // A style value changed; listeners re-read everything.
    void changed();

private:
    QColor m_backgroundColor = QColor(10, 10, 10);
    QColor m_textColor = QColor(Qt::white);
    int m_cornerRadius = 5;
    int m_fontWeight = 375;
    double m_tracking = 105.0;
    int m_padding = 3;
};
