// Replacing a file by another in one step, so a reader sees either the old file or the
// new one and a failure leaves the old file as it was.
#pragma once

#include <QString>

// Flushes the content of `from` to the disk, renames it over `to` atomically (both in the
// same folder) and flushes the folder entry. On failure returns false and sets *osError
// (errno) when given; `to` is untouched.
bool replaceFileAtomically(const QString &from, const QString &to, int *osError);
