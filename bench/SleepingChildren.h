#pragma once

// Extra processes for the benchmarks that measure the cost of reading the
// process table with thousands more entries in it. Each is an ordinary small
// program (sleep), not a copy of the benchmark: a monitor reads a forked copy
// of a large program differently (its bigger memory map, its many threads'
// files), so copies would make the figures say nothing about a real machine.

#include <csignal>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace korvane {

// Children that only wait; killed and reaped when this goes out of scope, and
// killed by the kernel should the benchmark itself die first.
class SleepingChildren {
public:
    explicit SleepingChildren(int wanted)
    {
        const pid_t parent = getpid();
        for (int i = 0; i < wanted; ++i) {
            const pid_t pid = fork();
            if (pid < 0)
                break;
            if (pid == 0) {
                // Kept across the exec (sleep is no set-user-id program).
                prctl(PR_SET_PDEATHSIG, SIGKILL);
                if (getppid() != parent)
                    _exit(0);
                char name[] = "sleep";
                char forever[] = "infinity";
                char *argv[] = {name, forever, nullptr};
                execv("/bin/sleep", argv);
                execv("/usr/bin/sleep", argv);
                _exit(127);
            }
            m_pids.push_back(pid);
        }
    }
    ~SleepingChildren()
    {
        for (pid_t pid : m_pids)
            kill(pid, SIGKILL);
        for (pid_t pid : m_pids)
            waitpid(pid, nullptr, 0);
    }
    SleepingChildren(const SleepingChildren &) = delete;
    SleepingChildren &operator=(const SleepingChildren &) = delete;

    int count() const { return static_cast<int>(m_pids.size()); }

private:
    std::vector<pid_t> m_pids;
};

} // namespace korvane
