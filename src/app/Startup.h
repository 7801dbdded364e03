// Process-wide start-up: the steps that prepare the process before the main window
// exists, shared by the program's entry point and the tests. The entry point runs them
// in this order (see main.cpp):
//   crash capture, configureWidgetsRhiBackend, configureDefaultSurfaceFormat,
//   configureImageLimits, the log file (installLogFile), the application object (made
//   between beginPlatformOpening and endPlatformOpening) and configureApplicationIdentity, the hang watchdog, registerEmbeddedFonts, the style
//   sheet, the main window, then the first document (firstDocumentPath).
#pragma once

#include <QString>
#include <QStringList>

class QApplication;
class QCoreApplication;

namespace Startup {

// Program identity.
inline constexpr char kApplicationName[] = "Corvana";
inline constexpr char kOrganizationName[] = "Quiltane";
inline constexpr char kVersion[] = CORVANA_VERSION;
inline constexpr char kWindowIconPath[] = ":/icons/logo.png";

// Backend of Qt's own widget composition: a value the user set stays in force; when the
// variable is unset or empty it is set to "opengl" for this process (the GPU viewport is
// an OpenGL widget, and Linux has no Direct3D).
void configureWidgetsRhiBackend();

// Asks for an OpenGL 4.3 compatibility context with swap interval 0. Must run before the
// application object exists: with Qt's default 2.0 request the GPU viewport loses
// instancing and instanced draws come out wrong.
void configureDefaultSurfaceFormat();

// The image reader may allocate as much as the decode budget allows (instead of Qt's
// 256 MB default, which refuses large reference images), and the pixmap cache may
// hold 2 GiB.
void configureImageLimits();
// The image reader's allocation limit in MB for a decode budget in bytes (at least 1).
int imageAllocationLimitMB(qint64 decodeBudgetBytes);

// Qt ends the process with a fatal message when the application object cannot open its
// platform: no X display, no Wayland compositor, no usable platform plug-in. From
// beginPlatformOpening until endPlatformOpening such a message is not a crash: the
// process writes noDisplayMessage() to stderr and exits with status 1 at once, so no
// crash report is made. Call the pair around the application object's construction.
void beginPlatformOpening();
void endPlatformOpening();
// The one line said when no display could be opened (names DISPLAY's value or its absence).
QString noDisplayMessage();

// Sets the organisation and application names under which settings are stored.
void configureApplicationNames(QCoreApplication &app);
// Names plus the application's window icon.
void configureApplicationIdentity(QApplication &app);

// Registers the sixteen embedded Roboto faces, in weight order, upright then italic; a
// face whose bytes are those of one already added (a weight that takes the nearest face)
// is not added twice. Returns how many of the sixteen are in the font database; a face
// that fails is skipped (Qt then falls back).
int registerEmbeddedFonts();

// The document to open at start: the first real argument when it names an existing
// file. Empty for no argument, a missing path or a folder (never opened as a project).
QString firstDocumentPath(const QStringList &arguments);

} // namespace Startup
