// The program's entry point: prepares the process in a fixed order, shows the one main
// window and runs the event loop until it closes.
#include "app/CrashDump.h"
#include "app/HangWatchdog.h"
#include "app/LogFile.h"
#include "app/MainWindow.h"
#include "app/Startup.h"
#include "app/StyleSheets.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    // A copy of the program started to write a hang dump of its parent does only that
    // and ends here; so does one started to show a crash notice.
    runHangDumpHelperMode(argc, argv);
    int noticeExitCode = 0;
    if (runCrashNoticeMode(argc, argv, &noticeExitCode))
        return noticeExitCode;
    // Crash capture second, before anything below can fail.
    installCrashHandler();

    Startup::configureWidgetsRhiBackend();
    // Before the application object exists, or the GPU viewport gets a GL 2.0 context.
    Startup::configureDefaultSurfaceFormat();
    Startup::configureImageLimits();
    // A log file that cannot be opened (missing folder, no permission) leaves Qt's own
    // message output in force; start-up goes on.
    installLogFile(logFilePathFromEnvironment());

    int exitCode = 0;
    {
        // Without a display Qt cannot make the application object: said plainly, with
        // exit status 1 and no crash report.
        Startup::beginPlatformOpening();
        QApplication app(argc, argv);
        Startup::endPlatformOpening();
        Startup::configureApplicationIdentity(app);
        // The hang watchdog needs the application object (its heartbeat timer is a child)
        // and records the calling thread as the GUI thread.
        startHangWatchdog();
        Startup::registerEmbeddedFonts();
        app.setStyleSheet(appStyleSheet());

        MainWindow window;
        window.show();

        // The first argument is opened only when it names an existing file; without one
        // the window offers the backup of a session that did not end cleanly.
        const QString document = Startup::firstDocumentPath(app.arguments());
        if (!document.isEmpty()) {
            window.openFilePath(document);
        } else {
            // A path that names nothing openable is said so, not silently dropped.
            if (app.arguments().size() >= 2)
                window.showOpenFailure(app.arguments().at(1));
            window.offerSessionRecovery();
        }

        exitCode = app.exec();
        // The watchdog thread leaves at its next poll; nobody waits for it.
        stopHangWatchdog();
    }
    return exitCode;
}
