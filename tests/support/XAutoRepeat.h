// The X server's key auto-repeat timing, set for the length of a test: a held key then
// repeats after a short delay, so a test sees several repeats in a fraction of a second.
#pragma once

namespace corvana::test {

// Turns the X keyboard's auto-repeat on with the first repeat `delayMs` after the press
// and one every `intervalMs` after that (as `xset r rate` does), and puts the timing it
// found back when it goes. For tests on an X server of their own.
class XAutoRepeatRate
{
public:
    XAutoRepeatRate(unsigned delayMs, unsigned intervalMs);
    ~XAutoRepeatRate();
    XAutoRepeatRate(const XAutoRepeatRate &) = delete;
    XAutoRepeatRate &operator=(const XAutoRepeatRate &) = delete;

    // False (with a warning) when the server could not be reached or refused the timing.
    bool isSet() const { return set; }

private:
    bool set = false;
    unsigned oldDelay = 0;
    unsigned oldInterval = 0;
};

} // namespace corvana::test
