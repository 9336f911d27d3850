// A stand-in coding agent for the agent-session tests. Copied to a file named
// "claude", it looks like the agent to recognition. It touches the memory
// asked for with "--hold-mib N", starts two sleeping children, writes
// "ready PID1 PID2" on stdout and waits. On SIGTERM or SIGINT it kills and
// reaps both children before it exits; if its parent dies it dies too, and so
// do the children, so nothing outlives the test that started it.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

void dieWithParent(pid_t parent)
{
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have gone before the request took hold.
    if (getppid() != parent)
        _exit(1);
}

// Starts `sleep`; returns once the child runs it (the close-on-exec pipe
// reaches end of file at the exec), or -1.
pid_t startSleeper(const sigset_t &original)
{
    int gate[2];
    if (pipe2(gate, O_CLOEXEC) != 0)
        return -1;
    const pid_t self = getpid();
    const pid_t child = fork();
    if (child == 0) {
        close(gate[0]);
        dieWithParent(self);
        sigprocmask(SIG_SETMASK, &original, nullptr);
        execl("/bin/sleep", "sleep", "3600", static_cast<char *>(nullptr));
        execlp("sleep", "sleep", "3600", static_cast<char *>(nullptr));
        _exit(127);
    }
    close(gate[1]);
    char byte;
    ssize_t n;
    do {
        n = read(gate[0], &byte, 1);
    } while (n < 0 && errno == EINTR);
    close(gate[0]);
    return child;
}

void stop(pid_t child)
{
    if (child <= 0)
        return;
    kill(child, SIGKILL);
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
}

} // namespace

int main(int argc, char **argv)
{
    dieWithParent(getppid());

    long holdMiB = 0;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--hold-mib") == 0)
            holdMiB = std::strtol(argv[i + 1], nullptr, 10);
    }
    if (holdMiB > 0) {
        const size_t bytes = size_t(holdMiB) << 20;
        auto *memory = static_cast<char *>(std::malloc(bytes));
        if (!memory)
            return 1;
        // Written, so every page is really held.
        std::memset(memory, 0x5a, bytes);
        // Keeps the compiler from dropping the unread block.
        asm volatile("" : : "r"(memory) : "memory");
    }

    sigset_t stopping;
    sigset_t original;
    sigemptyset(&stopping);
    sigaddset(&stopping, SIGTERM);
    sigaddset(&stopping, SIGINT);
    sigprocmask(SIG_BLOCK, &stopping, &original);

    const pid_t first = startSleeper(original);
    const pid_t second = startSleeper(original);
    if (first < 0 || second < 0) {
        stop(first);
        stop(second);
        return 1;
    }

    char line[64];
    const int length = std::snprintf(line, sizeof line, "ready %d %d\n", int(first), int(second));
    if (write(STDOUT_FILENO, line, size_t(length)) != length) {
        stop(first);
        stop(second);
        return 1;
    }

    int received = 0;
    sigwait(&stopping, &received);
    stop(first);
    stop(second);
    return 0;
}
