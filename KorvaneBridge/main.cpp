// KorvaneBridge: the native-messaging host a browser starts for the companion
// extension. It takes no arguments, writes no log and always exits with 0.
#include "KorvaneBridge/Bridge.h"
#include "TavrelCore/companion/CompanionWire.h"

#include <csignal>
#include <cstdlib>
#include <system_error>
#include <thread>

#include <unistd.h>

int main()
{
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
