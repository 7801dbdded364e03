/*
 * Builds the text shown to the user from the load's counters, testing them one after another in a
 * fixed order and translating a line for each one above zero.
 */
#include "project/ReadProblems.h"

#include <QCoreApplication>
#include <QStringList>

QString ReadProblems::describe() const
{
    // The number goes in for %n even when no translation is loaded, so notes = 3 then reads "3
    // note(s)"; a translation can pick its plural form by n.
    const auto line = [](const char *text, int n) {
        return QCoreApplication::translate("ReadProblems", text, nullptr, n);
    };
    QStringList lines;
    if (images > 0)
        lines << line("%n image(s) whose stored data is missing or unreadable (kept as placeholders)", images);
    if (entries > 0)
        lines << line("%n entry(ies) of the project's table of contents that are damaged", entries);
    if (notes > 0)
        lines << line("%n note(s)", notes);
    if (groups > 0)
        lines << line("%n group(s)", groups);
    if (strokes > 0)
        lines << line("%n stroke(s)", strokes);
    if (shapes > 0)
        lines << line("%n shape(s)", shapes);
    if (tables > 0)
        lines << line("%n table(s)", tables);
    if (memberships > 0)
        lines << line("%n group membership(s) that would put an item in two groups or a group inside itself", memberships);
    if (wrongTypes > 0)
        lines << line("%n value(s) of the wrong type (defaults used)", wrongTypes);
    if (duplicateUuids > 0)
        lines << line("%n duplicated item id(s) (new ids given)", duplicateUuids);
    // The newline only separates: images = 2 and shapes = 1 give two lines with no trailing break.
    return lines.join(QLatin1Char('\n'));
}
