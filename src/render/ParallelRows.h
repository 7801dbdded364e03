// Runs a per-row job of an image decoder over bands of rows on every core. The decoders
// (PSD, OpenEXR, Radiance HDR) fill their result scan lines this way, so the first touch
// of a large result's memory and the per-pixel work are spread over the threads.
#pragma once

#include <functional>

// Calls `band(firstRow, endRow)` for consecutive bands covering rows 0 .. height-1, each
// band at most once, on the global thread pool and the calling thread together (so it
// cannot starve when called from a pool thread). Small images (under `serialPixels`
// pixels in all) run on the calling thread alone. Returns when every band is done. A
// band returns false to report a failure; the result is true only when every band
// succeeded (bands after a failure may be skipped).
bool forEachRowBand(int height, int width, const std::function<bool(int firstRow, int endRow)> &band,
                    long long serialPixels = 1 << 18);
