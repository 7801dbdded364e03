// Long work on the GUI thread done a slice per event-loop turn, so that the window
// paints and answers meanwhile: called before each unit of the work, next() hands the
// event loop a turn once the slice is full, that is after `units` units or about `ms` ms
// of work since the last turn, whichever comes first.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

class EventSlices
{
public:
    EventSlices(int units, int ms, QEventLoop::ProcessEventsFlags flags)
        : units(units)
        , ms(ms)
        , flags(flags)
    {
        clock.start();
    }

    // True when the event loop had a turn before this unit.
    bool next()
    {
        if (inTurn < units && (inTurn == 0 || clock.elapsed() < ms)) {
            ++inTurn;
            return false;
        }
        QCoreApplication::processEvents(flags);
        clock.restart();
        inTurn = 1;
        return true;
    }

private:
    const int units;
    const int ms;
    const QEventLoop::ProcessEventsFlags flags;
    QElapsedTimer clock;
    int inTurn = 0;
};
