/*
 * Keeps a short list of colours in QSettings as text names. Reading passes the names through
 * colorsFromNames and uniqueColors, so unreadable entries and duplicates drop out, and
 * pushRecentColor loads, edits and rewrites the whole list. importCustomColors writes only the
 * legacy key, which loadRecentColors consults just while the recent key is absent.
 */
#include "widgets/RecentColors.h"

#include <QSet>
#include <QSettings>

namespace {

// How many recent colours a push keeps (the picker shows one row of eight).
constexpr int kMaxRecentColors = 8;

const QString kRecentColorsKey = QStringLiteral("recentColors");
const QString kLegacyColorsKey = QStringLiteral("customColors");

} // namespace

QList<QColor> colorsFromNames(const QStringList &names)
{
    QList<QColor> colors;
    for (const QString &name : names) {
        const QColor color(name);
        if (color.isValid())
            colors.append(color);
    }
    return colors;
}

QList<QColor> uniqueColors(const QList<QColor> &colors)
{
    QList<QColor> unique;
    QSet<QRgb> seen;
    for (const QColor &color : colors) {
        // Alpha is part of the key, so opaque and half-transparent red both stay.
        if (!seen.contains(color.rgba())) {
            seen.insert(color.rgba());
            unique.append(color);
        }
    }
    return unique;
}

QStringList colorNames(const QList<QColor> &colors)
{
    QStringList names;
    for (const QColor &color : colors)
        names.append(color.name(QColor::HexArgb));
    return names;
}

QList<QColor> loadRecentColors()
{
    // This constructor finds the store by the application's organization and application names, so
    // they must be set before the first call.
    QSettings settings;
    if (settings.contains(kRecentColorsKey))
        return uniqueColors(colorsFromNames(settings.value(kRecentColorsKey).toStringList()));
    // One-time migration: an empty list is stored too, so this runs only once.
    QList<QColor> migrated = uniqueColors(colorsFromNames(settings.value(kLegacyColorsKey).toStringList()));
    if (migrated.size() > kMaxRecentColors)
        migrated = migrated.mid(0, kMaxRecentColors);
    settings.setValue(kRecentColorsKey, colorNames(migrated));
    return migrated;
}

void pushRecentColor(const QColor &color)
{
    if (!color.isValid())
        return;
    QList<QColor> colors = loadRecentColors();
    colors.prepend(color.toRgb());
    // Prepending before this step lets the new entry win: pushing red onto blue, red gives red,
    // blue, red and then red, blue.
    colors = uniqueColors(colors);
    while (colors.size() > kMaxRecentColors)
        colors.removeLast();
    QSettings settings;
    settings.setValue(kRecentColorsKey, colorNames(colors));
}

void importCustomColors(const QJsonArray &colors)
{
    QStringList names;
    for (const QJsonValue &value : colors)
        names.append(value.toString());
    const QList<QColor> valid = colorsFromNames(names);
    // Without a usable colour, the legacy list already stored stays as it was.
    if (valid.isEmpty())
        return;
    QSettings settings;
    settings.setValue(kLegacyColorsKey, colorNames(valid));
}
