// The X server's key auto-repeat timing, set for the length of a test: a held key then
// repeats after a short delay, so a test sees several repeats in a fraction of a second.
// Where a test taps keys instead, the repeat can be turned off for a while: a tap that the
// server or xdotool stretches past the short delay on a busy machine then stays one press.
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

// The X keyboard's auto-repeat off (as `xset r off`) from construction until destruction,
// when it is turned on again. For tests on an X server of their own.
class XAutoRepeatPaused
{
public:
    XAutoRepeatPaused();
    ~XAutoRepeatPaused();
    XAutoRepeatPaused(const XAutoRepeatPaused &) = delete;
    XAutoRepeatPaused &operator=(const XAutoRepeatPaused &) = delete;

    // False (with a warning) when the server could not be reached or kept repeating.
    bool isSet() const { return set; }

private:
    bool set = false;
};

} // namespace corvana::test
