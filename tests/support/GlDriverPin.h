// Keeps the OpenGL driver loaded until the test process ends.
//
// Mesa unloads its DRI driver when the last display connection closes, which is
// before LeakSanitizer reports. The driver's own one-off allocations then show up as
// leaks in an "<unknown module>" that no suppression can name. Pinning the driver
// lets LeakSanitizer see its name, so tests/lsan.supp applies. Call it from a GL
// test's cleanupTestCase(), while the driver is still loaded.
#pragma once

namespace corvana::test {

// Marks every loaded DRI/Gallium driver library as never to be unloaded; returns
// how many were pinned.
int pinLoadedGlDrivers();

} // namespace corvana::test
