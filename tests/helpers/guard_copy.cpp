// One copy of a single-instance program in the session its XDG_RUNTIME_DIR
// names: prints "keep" or "yield PID" (the keeper, when it has said who it
// is, else 0); with "stay" a keeper then runs until stdin closes. A second
// argument names the program's lock (else "guard-copy").
#include "core/alerts/InstanceGuard.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

int main(int argc, char **argv)
{
    const QString name = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("guard-copy");
    const korvane::InstanceGuard::Claim claim = korvane::InstanceGuard::claim(name);
    if (claim.yields) {
        const auto keeper = korvane::InstanceGuard::keeper(name);
        std::printf("yield %d\n", keeper ? keeper->pid : 0);
        return 0;
    }
    std::printf("keep\n");
    std::fflush(stdout);
    if (argc > 1 && std::strcmp(argv[1], "stay") == 0) {
        char buffer[64];
        while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
        }
    }
    return 0;
}
