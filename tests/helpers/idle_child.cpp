// A child for the native-layer tests: it sets itself up, writes "ready" on
// stdout and then waits for signals. With "--threads" it first starts two
// threads: one that keeps the process's nice value and one that sets its own
// nice to 15 (a thread the program set apart). Other arguments are ignored,
// so a test can put anything on its command line.
#include <atomic>
#include <cstring>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

[[noreturn]] void waitForever()
{
    for (;;)
        pause();
}

} // namespace

int main(int argc, char **argv)
{
    const bool threads = argc > 1 && std::strcmp(argv[1], "--threads") == 0;
    std::atomic<int> started{0};
    if (threads) {
        std::thread([&started] {
            started.fetch_add(1);
            waitForever();
        }).detach();
        std::thread([&started] {
            setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 15);
            started.fetch_add(1);
            waitForever();
        }).detach();
        while (started.load() < 2)
            std::this_thread::yield();
    }
    static const char ready[] = "ready\n";
    if (write(STDOUT_FILENO, ready, sizeof ready - 1) < 0)
        return 1;
    waitForever();
}
