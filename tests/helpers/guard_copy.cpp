// One copy of a single-instance program: prints "keep" or "yield PID" for the
// copy it must step aside for; with "stay" it then runs until stdin closes.
#include "core/alerts/InstanceGuard.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

int main(int argc, char **argv)
{
    const auto keeper = korvane::InstanceGuard::keeperToYieldTo(QString(), ::getpid());
    if (keeper)
        std::printf("yield %d\n", keeper->pid);
    else
        std::printf("keep\n");
    std::fflush(stdout);
    if (argc > 1 && std::strcmp(argv[1], "stay") == 0) {
        char buffer[64];
        while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
        }
    }
    return 0;
}
