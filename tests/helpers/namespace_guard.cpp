// Runs as the first process of a private pid namespace that a test starts
// (unshare -pf --mount-proc): starts a server of its own, which gets a low pid
// there, and a second process that asks the guarded control about the server
// and about this namespace's pid 1. Prints what the calls answered:
//   init <validate> <terminate> <pause>
//   server <pid> <validate> <terminate>
//   ended <signal that ended the server, or 0 when it did not end>
#include "vq.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

std::string ownPath()
{
    char buffer[4096];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, size_t(n)) : std::string();
}

} // namespace

int main()
{
    if (getpid() != 1) {
        std::printf("not the first process of a namespace\n");
        return 2;
    }
    const pid_t server = fork();
    if (server == 0) {
        for (;;)
            pause();
    }
    const pid_t asker = fork();
    if (asker == 0) {
        const std::string path = ownPath();
        const uint32_t uid = getuid();
        uint64_t sec = 0, usec = 0;
        vq_process_start(1, &sec, &usec);
        std::printf("init %d %d %d\n", validate_target_ex(1, sec, usec, uid, path.c_str(), 1, nullptr),
                    vq_terminate(1, sec, usec, uid, path.c_str()), vq_hold(1, sec, usec, uid, path.c_str(), 0));
        vq_process_start(server, &sec, &usec);
        const int32_t validated = validate_target_ex(server, sec, usec, uid, path.c_str(), 1, nullptr);
        std::printf("server %d %d %d\n", int(server), validated, vq_terminate(server, sec, usec, uid, path.c_str()));
        std::fflush(stdout);
        _exit(0);
    }
    waitpid(asker, nullptr, 0);

    // The server ends at once when it was stopped; give it ten seconds.
    int status = 0;
    int ended = 0;
    for (int i = 0; i < 200; ++i) {
        if (waitpid(server, &status, WNOHANG) == server) {
            ended = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (ended == 0) {
        kill(server, SIGKILL);
        waitpid(server, nullptr, 0);
    }
    std::printf("ended %d\n", ended);
    return 0;
}
