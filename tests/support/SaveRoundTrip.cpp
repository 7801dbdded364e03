/*
 * Saves a board with one of three writers, loads the file into a second canvas with one of two
 * loaders, and gathers what went wrong as text. runSaveRoundTrip drives the trip: writeBoard
 * saves, recordBoard captures the source, loadWith reads the file, and boardDifferences compares
 * the two records. A failed save or load ends the trip at once, so `failures` then holds just that
 * reason.
 */
#include "SaveRoundTrip.h"

#include "BoardRecord.h"
#include "canvas/ImageCanvas.h"
#include "project/CrvFormat.h"

#include <QtTest/QtTest>

#include <utility>

namespace corvana::test {

void addSaveRoundTripRows()
{
    // The enums travel as ints, so a test has to cast both columns back. Three writers by two
    // loaders give six rows.
    QTest::addColumn<int>("save");
    QTest::addColumn<int>("loader");
    const std::pair<const char *, Save> saves[] = {
        {"full", Save::Full}, {"incremental", Save::Incremental}, {"backup", Save::Backup}};
    const std::pair<const char *, Loader> loaders[] = {{"blocking", Loader::Blocking},
                                                       {"progressive", Loader::Progressive}};
    for (const auto &[saveName, save] : saves) {
        for (const auto &[loaderName, loader] : loaders)
            QTest::addRow("%s, %s", saveName, loaderName) << int(save) << int(loader);
    }
}

namespace {

// Writes the board; false with the reason in `failures`.
bool writeBoard(Save save, const QString &file, ImageCanvas &source, const std::function<void()> &change,
                const QString &backupConnection, QStringList &failures)
{
    SaveError error;
    // Returns false so that it can follow a save with ||: the message is added only when the save
    // itself returned false.
    const auto failed = [&](const char *writer) {
        failures.append(QStringLiteral("the %1 save of %2 failed (kind %3): %4")
                            .arg(QLatin1String(writer), file)
                            .arg(error.kind)
                            .arg(error.message));
        return false;
    };
    switch (save) {
    case Save::Full:
        return CrvFormat::saveFull(file, &source, {}, &error) || failed("full");
    case Save::Incremental:
        // Gives the incremental writer an existing file to update; both saves go to the same path.
        if (!CrvFormat::saveFull(file, &source, {}, &error))
            return failed("first, full");
        if (change)
            change();
        // A check inside the change failed: the test has its message already.
        if (QTest::currentTestFailed()) {
            failures.append(QStringLiteral("the change between the two saves failed"));
            return false;
        }
        return CrvFormat::saveIncremental(file, &source, {}, &error) || failed("incremental");
    case Save::Backup:
        if (CrvFormat::writeSnapshot(file, CrvFormat::captureSaveData(&source), backupConnection))
            return true;
        failures.append(QStringLiteral("the backup of %1 failed").arg(file));
        return false;
    }
    // Reached only when `save` holds a value outside the enum.
    return false;
}

} // namespace

SaveRoundTrip runSaveRoundTrip(Save save, Loader loader, const QString &file, ImageCanvas &source,
                               ImageCanvas &target, const std::function<void()> &change,
                               const QString &backupConnection)
{
    SaveRoundTrip trip;
    if (!writeBoard(save, file, source, change, backupConnection, trip.failures))
        return trip;
    // Recorded after the save, because the incremental case edits the source during writeBoard; an
    // earlier record would lack the change.
    trip.before = recordBoard(&source);
    if (!loadWith(loader, file, target)) {
        trip.failures.append(QStringLiteral("%1 did not load").arg(file));
        return trip;
    }
    // Reported problems do not end the trip: the comparison below still runs, so both kinds of
    // failure show up together.
    if (target.lastLoadProblems.total() != 0) {
        trip.failures.append(QStringLiteral("the load reported %1 problem(s): %2")
                                 .arg(target.lastLoadProblems.total())
                                 .arg(target.lastLoadProblems.describe()));
    }
    // Every key the writer stores, each item's own fields, the stacking order and the
    // group membership.
    trip.failures += boardDifferences(trip.before, recordBoard(&target), false);
    return trip;
}

} // namespace corvana::test
