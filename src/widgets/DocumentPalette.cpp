/*
 * Keeps one process-wide colour list behind free functions that check each colour before storing
 * it, so readers and the JSON output meet valid colours only.
 */
#include "widgets/DocumentPalette.h"

namespace {

DocumentPalette &palette()
{
    // Built on the first call, so it is ready even for code that runs during static
    // initialisation.
    static DocumentPalette colors;
    return colors;
}

} // namespace

const DocumentPalette &documentPalette()
{
    return palette();
}

void addDocumentColor(const QColor &color)
{
    if (color.isValid())
        palette().append(color);
}

void replaceDocumentColor(int index, const QColor &color)
{
    if (index < 0 || index >= palette().size() || !color.isValid())
        return;
    palette()[index] = color;
}

void removeDocumentColor(int index)
{
    if (index < 0 || index >= palette().size())
        return;
    palette().removeAt(index);
}

void clearDocumentPalette()
{
    palette().clear();
}

void loadDocumentPalette(const QJsonArray &colors)
{
    palette().clear();
    for (const QJsonValue &value : colors) {
        // An entry that does not parse as a colour is skipped, and the later ones move up an
        // index.
        const QColor color(value.toString());
        if (color.isValid())
            palette().append(color);
    }
}

QJsonArray documentPaletteToJson()
{
    QJsonArray names;
    for (const QColor &color : palette())
        names.append(color.name(QColor::HexArgb));
    return names;
}
