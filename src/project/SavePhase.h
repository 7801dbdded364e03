// The phases a save reports to its progress callback, with done counted in per mille
// (total is always 1000).
#pragma once

#include <functional>

enum class SavePhase {
    Writing = 0,   // rows and item objects are being written
    Finishing = 1, // manifest and commit
};

using SaveProgress = std::function<void(SavePhase phase, int done, int total)>;
