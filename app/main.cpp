// Korvane: the main application's entry point. A second launch hands its
// links to the copy already running and exits; otherwise this copy starts
// the application.
#include "app/brand/Brand.h"
#include "kit/PortalColorScheme.h"
#include "kit/SessionEnd.h"
#include "platform/AtomicFile.h"
#include "kit/Theme.h"
#include "app/shell/InstanceLink.h"
#include "app/shell/LinkRoute.h"
#include "app/shell/NotAnswering.h"
#include "app/shell/Shell.h"
#include "core/alerts/InstanceGuard.h"
#include "maker/app-info/AppInfo.h"
#include "maker/diagnostics/DiagnosticsCollector.h"
#include "platform/DisplayReach.h"
#include "platform/MemoryRelease.h"
#include "platform/ProgramOptions.h"
#include "platform/SessionLock.h"

#include <QApplication>
#include <QThreadPool>
#include <QStyleFactory>

#include <cstdio>
#include <memory>
#include <unistd.h>

namespace {

using namespace korvane;

// The watcher passes its link on standard input, where other users cannot
// read it (a command line is public in /proc).
const QString linksFromStdin = QStringLiteral("--links-from-stdin");
constexpr qsizetype longestInput = 64 * 1024;

QStringList linksOnInput()
{
    QByteArray input;
    char buffer[4096];
    while (input.size() < longestInput) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0)
            break;
        input.append(buffer, n);
    }
    QStringList links;
    for (const QByteArray &line : input.left(longestInput).split('\n')) {
        const QString text = QString::fromUtf8(line).trimmed();
        if (LinkRoute::scheme(text))
            links.append(text);
    }
    return links;
}

// The links on the command line: every argument that names a scheme; with
// --links-from-stdin, also one link per line of standard input.
QStringList linksIn(int argc, char **argv)
{
    QStringList links;
    bool fromInput = false;
    for (int i = 1; i < argc; ++i) {
        const QString argument = QString::fromLocal8Bit(argv[i]);
        if (argument == linksFromStdin)
            fromInput = true;
        else if (!argument.startsWith(QLatin1Char('-')) && LinkRoute::scheme(argument))
            links.append(argument);
    }
    if (fromInput)
        links += linksOnInput();
    return links;
}

enum class Start { handedOver, normal, unreachable };

// Takes this session's job, or passes the links to the copy that has it,
// whatever path that copy was started from. A keeper that quits before
// taking them leaves the job to this copy, which then starts as usual.
Start handOver(const std::optional<QString> &folder, const QStringList &links,
               std::unique_ptr<SessionLock> &job)
{
    if (!folder)
        return Start::normal;
    const auto claim = [&] {
        job = InstanceGuard::claim(folder, InstanceGuard::mainApp).lock;
        return job != nullptr;
    };
    switch (InstanceLink::handOff(*folder, InstanceGuard::mainApp, links, claim)) {
    case InstanceLink::Outcome::delivered:
        return Start::handedOver;
    case InstanceLink::Outcome::timedOut:
        // It holds the job but does not answer: a second copy beside it is no answer.
        return Start::unreachable;
    case InstanceLink::Outcome::keeperGone:
        break;
    }
    return Start::normal;
}

// The window's colours follow the desktop's scheme and the user's choices.
void applyTheme(AppModel &model)
{
    Theme &theme = Theme::shared();
    theme.setPlatformPalette(QApplication::palette());
    theme.setAppearance(model.preferences().appearance());
    theme.setAccent(model.preferences().accent());
    theme.follow(new PortalColorScheme);
    theme.install();
    QObject::connect(&model, &AppModel::changed, &theme, [&model, &theme] {
        if (theme.appearance() != model.preferences().appearance())
            theme.setAppearance(model.preferences().appearance());
        if (theme.accentChoice() != model.preferences().accent())
            theme.setAccent(model.preferences().accent());
    });
}

// --help, --version and a mistyped option are answered without a display.
ProgramOptions::Spec options()
{
    ProgramOptions::Spec spec{QStringLiteral("Korvane"), QStringLiteral(KORVANE_BUILD),
                              QStringLiteral("Usage: Korvane [korvane:LINK ...]\n"
                                             "Shows what slows this computer down and offers fixes.\n\n"
                                             "  korvane:LINK          open a page or act on a link\n"
                                             "  --links-from-stdin    also read links from standard input, one a line\n"
                                             "  --help                show this help and exit\n"
                                             "  --version             show the version and exit\n"),
                              {linksFromStdin}, ProgramOptions::toolkitValued(), ProgramOptions::toolkitPrefixes()};
    spec.flags += ProgramOptions::toolkitFlags();
    return spec;
}

} // namespace

int main(int argc, char **argv)
{
    MemoryRelease::limitArenas();
    if (const int status = ProgramOptions::handle(options(), argc, argv); status >= 0)
        return status;
    const QStringList links = linksIn(argc, argv);
    const std::optional<QString> runtime = SessionLock::runtimeFolder();
    // Held for the life of this copy: it keeps this session's job.
    std::unique_ptr<SessionLock> job;
    switch (handOver(runtime, links, job)) {
    case Start::handedOver:
        return 0;
    case Start::unreachable: {
        const std::optional<SessionLock::Holder> keeper = SessionLock::holder(*runtime, InstanceGuard::mainApp);
        NotAnswering::tell(argc, argv, keeper ? std::optional<pid_t>(keeper->pid) : std::nullopt, !links.isEmpty());
        return 1;
    }
    case Start::normal:
        break;
    }

    // The toolkit aborts with several lines of plugin advice when it can't
    // reach the display; say why in one line instead.
    if (const std::optional<QString> why = DisplayReach::problem(QProcessEnvironment::systemEnvironment())) {
        std::fprintf(stderr, "Korvane needs a graphical session: %s.\n", qPrintable(*why));
        return 1;
    }
    QApplication app(argc, argv);
    // Qt's global pool serves only the paint engine, which splits a large fill
    // over it while the GUI thread waits (the program's own work has its pool,
    // OffMainThread): one thread, so a repaint wakes one worker, not one per core.
    QThreadPool::globalInstance()->setMaxThreadCount(1);
    AppInfo::declare(QStringLiteral("Korvane"), Brand::identifier);
    // Reports of an earlier crash are saved now; a crash from here on is recorded.
    DiagnosticsCollector::shared().start();
    QApplication::setDesktopFileName(QStringLiteral("korvane"));
    // The status icon and the watcher keep the application alive without a window.
    QApplication::setQuitOnLastWindowClosed(false);
    if (QStyle *fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(fusion);
    // A logout (a signal, or the display going away) is a normal quit.
    SessionEnd::install(app, &AtomicFile::abandonLockWaits);

    Shell shell;
    applyTheme(shell.model());
    if (runtime)
        shell.listen(*runtime);
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &shell, [&shell] { shell.willTerminate(); });

    // A launch by the watcher's wake link stays in the background.
    if (LinkRoute::activates(links))
        shell.openMainWindow(shell.model().selection().page());
    for (const QString &link : links)
        shell.handle(link);
    return app.exec();
}
