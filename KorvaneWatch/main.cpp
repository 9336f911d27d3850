// KorvaneWatch: the watcher's entry point. It keeps a single copy running per
// user session, starts the watcher and quits it cleanly on a termination signal (the
// session ending), so that held processes are resumed.
#include "KorvaneWatch/PowerOffWatch.h"
#include "KorvaneWatch/WatchTray.h"
#include "KorvaneWatch/Watch.h"
#include "KorvaneWatch/WatchServices.h"
#include "core/alerts/InstanceGuard.h"
#include "core/alerts/WatchContract.h"
#include "platform/DesktopNotifications.h"
#include "platform/DisplayReach.h"
#include "platform/MemoryRelease.h"
#include "kit/PortalColorScheme.h"
#include "kit/SessionEnd.h"
#include "platform/AtomicFile.h"
#include "kit/Theme.h"
#include "platform/ProgramOptions.h"
#include "platform/SleepWatch.h"

#include <QApplication>
#include <QDBusConnection>
#include <QTimer>

#include <cstdio>


namespace {

// --help, --version and a mistyped option are answered before anything starts.
korvane::ProgramOptions::Spec options()
{
    using namespace korvane;
    ProgramOptions::Spec spec{QStringLiteral("KorvaneWatch"), QStringLiteral(KORVANE_BUILD),
                              QStringLiteral("Usage: KorvaneWatch\n"
                                             "Keeps watch from the system tray while Korvane is closed and warns "
                                             "before memory or disk run out.\n\n"
                                             "  --help       show this help and exit\n"
                                             "  --version    show the version and exit\n"),
                              ProgramOptions::toolkitFlags(), ProgramOptions::toolkitValued(),
                              ProgramOptions::toolkitPrefixes()};
    return spec;
}

} // namespace

int main(int argc, char **argv)
{
    using namespace korvane;
    MemoryRelease::limitArenas();
    if (const int status = ProgramOptions::handle(options(), argc, argv); status >= 0)
        return status;
    // Another copy of this program in this session keeps the job, whatever
    // its path: leave at once. The lock is held for the life of this copy.
    const InstanceGuard::Claim job = InstanceGuard::claim(InstanceGuard::watcher);
    if (job.yields)
        return 0;
    // Without any display the watcher still watches; it only has no icon.
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (!environment.contains("QT_QPA_PLATFORM") && !environment.contains("DISPLAY")
        && !environment.contains("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // A display that is named but gone: one line instead of the toolkit's abort.
    else if (const std::optional<QString> why = DisplayReach::problem(environment)) {
        std::fprintf(stderr, "KorvaneWatch needs a graphical session: %s.\n", qPrintable(*why));
        return 1;
    }
    QApplication app(argc, argv);
    // Closing the panel or the menu must not end the watcher.
    QApplication::setQuitOnLastWindowClosed(false);
    QCoreApplication::setApplicationName(QStringLiteral("KorvaneWatch"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KORVANE_BUILD));


    // A logout (a signal, or the display going away) quits through the
    // normal path, so held processes are resumed and the session ends clean.
    SessionEnd::install(app, &AtomicFile::abandonLockWaits);
    DesktopNotifications center(QStringLiteral("KorvaneWatch"));
    Watch watch(WatchServices::live(), SharedSnooze::defaults(), center, QDBusConnection::sessionBus());
    SleepWatch sleep;
    PowerOffWatch powerOff;
    watch.follow(sleep, powerOff);
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &watch, &Watch::terminate);

    if (watch.launch() == Watch::Launch::switchedOff) {
        QTimer::singleShot(0, &app, &QCoreApplication::quit);
        return app.exec();
    }
    sleep.start();

    // The panel's colours follow the desktop's light or dark scheme.
    Theme &theme = Theme::shared();
    theme.setPlatformPalette(QApplication::palette());
    theme.follow(new PortalColorScheme);
    theme.install();
    WatchTray trayIcon(watch);
    return app.exec();
}
