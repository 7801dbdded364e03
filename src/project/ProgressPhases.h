// Phases reported by long project operations to their progress callbacks.
#pragma once

#include <functional>

// Saving: 0 writing the rows, 1 finishing (commit and file replacement).
enum class SavePhase { Writing = 0, Finishing = 1 };

// Loading: 0 decoding stored images, 1 building items, 2 waiting for the first ready frame.
enum class LoadPhase { Decoding = 0, Building = 1, WaitingForFrame = 2 };

// The callbacks that receive (phase, done, total).
using SaveProgressCallback = std::function<void(SavePhase, int, int)>;
using LoadProgressCallback = std::function<void(LoadPhase, int, int)>;
