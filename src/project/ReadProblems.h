// What a project load could not read. The readers count instead of failing, so a
// damaged file still opens with everything that is readable; the window then tells the
// user once what is missing, and saving that board goes to a new file until the user
// chooses to write over the original.
#pragma once

#include <QString>

struct ReadProblems
{
    int images = 0;         // image entries whose stored image could not be read (placeholders)
    int entries = 0;        // entries of the manifest that are no objects (nothing to build)
    int notes = 0;          // note entries that could not be read
    int groups = 0;         // group entries that could not be read
    int strokes = 0;        // stroke entries that could not be read or hold no usable point
    int shapes = 0;         // shape entries that could not be read
    int tables = 0;         // table entries that could not be read, without cells or too large
    int memberships = 0;    // group memberships refused (a second group, a group inside itself)
    int wrongTypes = 0;     // fields of the wrong type or out of range (their default is taken)
    int duplicateUuids = 0; // ids already taken by another item (the later one got a new id)

    int total() const
    {
        return images + entries + notes + groups + strokes + shapes + tables + memberships + wrongTypes + duplicateUuids;
    }
    // The user's message: one line per kind that occurred, empty when nothing did.
    QString describe() const;
};
