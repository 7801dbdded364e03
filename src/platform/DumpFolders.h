// Where crash and hang reports go, and the private folders that hold them.
#pragma once

#include <QString>

// The per-user folder for the program's state: $XDG_STATE_HOME, or ~/.local/state when
// that is unset or empty.
QString localStateFolder();

// Creates `path` with all missing parents; every folder it creates, and `path` itself,
// is mode 0700 (reports can hold fragments of the user's images and file names). True
// when the folder exists afterwards.
bool makePrivateFolder(const QString &path);

// Deletes every plain "*.dmp" file of `folder` except the `keep` newest by modification
// time. Failed deletions are ignored.
void pruneDumpFiles(const QString &folder, int keep);

// Local time as calendar fields for a report's name. Safe in a crashed process: uses the
// offset from UTC taken by prepareLocalTime (no locks, no allocation).
struct CalendarTime
{
    int year, month, day, hour, minute, second, millisecond;
};
void prepareLocalTime();
CalendarTime localCalendarTime();
