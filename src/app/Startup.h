// Process-wide start-up steps shared by the program's entry point and the tests.
#pragma once

class QCoreApplication;

namespace Startup {

// Asks for an OpenGL 4.3 compatibility context with swap interval 0. Must run before the
// application object exists: with Qt's default 2.0 request the GPU viewport loses
// instancing and instanced draws come out wrong.
void configureDefaultSurfaceFormat();

// Sets the organisation and application names under which settings are stored.
void configureApplicationNames(QCoreApplication &app);

// Registers the sixteen embedded Roboto faces, in weight order, upright then italic.
// Returns how many registered; a face that fails is skipped (Qt then falls back).
int registerEmbeddedFonts();

} // namespace Startup
