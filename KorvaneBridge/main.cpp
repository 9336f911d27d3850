// KorvaneBridge: the native-messaging host a browser starts for the companion
// extension. It ignores what the browser passes (the extension's origin, or
// the manifest path and the extension id), writes no log and, once running,
// always exits with 0.
#include "KorvaneBridge/Bridge.h"
#include "core/companion/CompanionWire.h"
#include "platform/ProgramOptions.h"

#include <csignal>
#include <cstdlib>
#include <system_error>
#include <thread>

#include <unistd.h>

int main(int argc, char **argv)
{
    // One browser passes its parent window as an option; everything else it
    // passes is a plain argument.
    const korvane::ProgramOptions::Spec options{
        QStringLiteral("KorvaneBridge"), QStringLiteral(KORVANE_BUILD),
        QStringLiteral("Usage: KorvaneBridge [ORIGIN | MANIFEST EXTENSION-ID]\n"
                       "The browser extension's link to Korvane. Browsers start it themselves and talk to it on "
                       "standard input and output.\n\n"
                       "  --help       show this help and exit\n"
                       "  --version    show the version and exit\n"),
        {}, {}, {QStringLiteral("--parent-window=")}};
    if (const int status = korvane::ProgramOptions::handle(options, argc, argv); status >= 0)
        return status;

    // A write to a closed pipe or socket must fail as an error, not end us.
    std::signal(SIGPIPE, SIG_IGN);

    // Set but empty is used as it stands: it never falls back to the default.
    const char *configured = std::getenv("KORVANE_BRIDGE_SOCKET");
    const QString socketPath = configured ? QString::fromLocal8Bit(configured)
                                          : korvane::CompanionWire::defaultSocketPath();

    // Alive for the whole process: the socket thread never ends.
    auto *bridge = new korvane::Bridge(socketPath);
    try {
        std::thread([bridge] { bridge->runSocketLoop(); }).detach();
    } catch (const std::system_error &) {
        // Without its socket thread the bridge can relay nothing.
        ::_exit(0);
    }
    bridge->runStdinLoop();
    // Leave at once: the socket thread may be inside a read or a write.
    ::_exit(0);
}
