// A small process tree for the hold tests: this process, two children and one
// grandchild. Every descendant dies with its parent. It writes "ready" on
// stdout once all of them run, then waits for signals.
#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

[[noreturn]] void waitForever()
{
    for (;;)
        pause();
}

// Starts a child that reports on `ready` and runs `then`.
pid_t spawn(int ready, void (*then)(int))
{
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent)
        _exit(1);
    if (then)
        then(ready);
    const char byte = 'x';
    if (write(ready, &byte, 1) != 1)
        _exit(1);
    waitForever();
}

void withGrandchild(int ready)
{
    spawn(ready, nullptr);
}

} // namespace

int main()
{
    int ready[2];
    if (pipe(ready) != 0)
        return 1;
    spawn(ready[1], withGrandchild);
    spawn(ready[1], nullptr);
    char bytes[3];
    size_t have = 0;
    while (have < sizeof bytes) {
        const ssize_t n = read(ready[0], bytes + have, sizeof bytes - have);
        if (n <= 0)
            return 1;
        have += size_t(n);
    }
    static const char text[] = "ready\n";
    if (write(STDOUT_FILENO, text, sizeof text - 1) < 0)
        return 1;
    waitForever();
}
