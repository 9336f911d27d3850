// Stands in for the watcher program in the application's tests: like the
// watcher it keeps its session's watcher job (and leaves when another copy
// of the session has it), appends its pid to the file named by
// STAND_IN_WATCH_LOG (when set) and then waits. With STAND_IN_WATCH_STUBBORN=1
// it ignores SIGTERM, like a hung watcher.
#include "core/alerts/InstanceGuard.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

int main()
{
    const korvane::InstanceGuard::Claim job = korvane::InstanceGuard::claim(korvane::InstanceGuard::watcher);
    if (job.yields)
        return 0;
    const char *stubborn = std::getenv("STAND_IN_WATCH_STUBBORN");
    if (stubborn && std::strcmp(stubborn, "1") == 0)
        std::signal(SIGTERM, SIG_IGN);
    if (const char *log = std::getenv("STAND_IN_WATCH_LOG")) {
        if (FILE *file = std::fopen(log, "a")) {
            std::fprintf(file, "%d\n", int(getpid()));
            std::fclose(file);
        }
    }
    for (;;)
        pause();
}
