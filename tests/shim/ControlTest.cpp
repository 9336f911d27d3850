// Guarded process control against real children of this test, and the
// responsible-process lookup on small /proc trees.
#include "support/TestSupport.h"
#include "vq.h"
#include "vq_internal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <memory>
#include <sched.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// The guarded calls compare the claimed path with the running executable, so links in the build
// path are resolved here. A missing helper makes canonical throw during static initialisation,
// before a test can run.
const std::string kHelper = std::filesystem::canonical(KORVANE_HELPER_idle_child).string();

// The defaults mean "leave as inherited": nice 0 sets nothing, and the user id -1 marks that no
// change of user is wanted.
struct ChildOptions {
    int nice = 0;
    uid_t uid = static_cast<uid_t>(-1);
    bool threads = false;
};

// A child of this test running the idle helper; killed and reaped on destruction.
class Child {
public:
    // Starts the program and waits for its "ready" line. Until exec has happened the new pid still
    // runs this test's own executable, so an identity read earlier would not match the helper. A
    // failed pipe, fork, setup step or exec leaves ready() false, which is what the tests look at
    // before they use the pid.
    explicit Child(const std::string &program = kHelper, ChildOptions options = {})
    {
        int out[2];
        // Both ends close on exec, so the helper keeps just the copy that dup2 puts on its
        // standard output.
        if (pipe2(out, O_CLOEXEC) != 0)
            return;
        std::vector<std::string> args = { program };
        if (options.threads)
            args.push_back("--threads");
        // These pointers lead into the strings of args, so they are taken after its last
        // push_back; growing the vector later could move short strings and leave the pointers
        // dangling.
        std::vector<char *> argv;
        for (auto &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        m_pid = fork();
        if (m_pid == 0) {
            dup2(out[1], STDOUT_FILENO);
            // A failed step ends the child with _exit, which skips the exit handlers and buffered
            // output inherited from the test program.
            if (options.nice != 0 && setpriority(PRIO_PROCESS, 0, options.nice) != 0)
                _exit(126);
            // Groups go first, then the group id, then the user id: once setuid has given up root,
            // the other two would be refused.
            if (options.uid != static_cast<uid_t>(-1)
                && (setgroups(0, nullptr) != 0 || setgid(options.uid) != 0 || setuid(options.uid) != 0))
                _exit(126);
            execv(argv[0], argv.data());
            _exit(127);
        }
        // The parent's write end has to be closed before the read. Otherwise a child that ends
        // without writing would never produce an end of file, and the read would hang.
        close(out[1]);
        // The expected line is six bytes long with its line break, which is the limit passed to
        // the read.
        m_ready = m_pid > 0 && korvane::test::readUpTo(out[0], 6) == "ready\n";
        close(out[0]);
    }
    ~Child()
    {
        // SIGKILL also ends a stopped process, so a test may leave its child paused. After reap()
        // the pid may belong to another process, hence the check of m_reaped.
        if (m_pid > 0 && !m_reaped) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    // A copy would kill and wait for the same pid a second time.
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    pid_t pid() const { return m_pid; }
    bool ready() const { return m_ready; }
    // Blocks until the child ends, so call it after a signal that ends it. The raw status is
    // returned for WIFSIGNALED and WTERMSIG.
    int reap()
    {
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_reaped = true;
        return status;
    }
    // kill returns before the stop has necessarily taken effect. Waiting for the kernel to report
    // it makes the state reads that follow dependable.
    void waitStopped() const
    {
        int status = 0;
        waitpid(m_pid, &status, WUNTRACED);
    }
    // The counterpart for SIGCONT: without it a read straight after a resume could still find the
    // old state.
    void waitContinued() const
    {
        int status = 0;
        waitpid(m_pid, &status, WCONTINUED);
    }
    // Waits until the child has ended without reaping it (it stays a zombie).
    void waitZombie() const
    {
        // WNOWAIT leaves the exit status in place, so a later reap() can still collect it.
        siginfo_t info{};
        waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOWAIT);
    }

private:
    pid_t m_pid = -1;
    bool m_ready = false;
    bool m_reaped = false;
};

// The ASSERT macros need a function that returns void, and on failure they leave this helper, not
// the test that called it.
void writeFileAt(const QString &folder, const char *name, const QByteArray &bytes)
{
    QFile file(folder + QLatin1Char('/') + QLatin1String(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// The claim that a guarded call checks against the live process. A pid can be reused, so the start
// time, user and executable path go with it.
struct Identity {
    int32_t pid = 0;
    uint64_t sec = 0;
    uint64_t usec = 0;
    uint32_t uid = 0;
    std::string path;
};

// The start time is read from the live process, while the user is this test's own and the path is
// whatever the caller passes. The result therefore fits children that kept this test's user.
Identity identityOf(const Child &child, const std::string &path = kHelper)
{
    Identity id;
    id.pid = child.pid();
    id.uid = getuid();
    id.path = path;
    EXPECT_EQ(vq_process_start(id.pid, &id.sec, &id.usec), 0);
    return id;
}

char liveState(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name sits in parentheses and may contain some itself, so the search is for the
    // last one. In "12 (a) b) S 1" it is at index 8 and the state letter at index 10. Text that is
    // missing or too short gives '?'.
    auto close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() ? '?' : text[close + 2];
}

// Each entry of the task folder is named after a thread id, the main thread's among them. The
// order is that of the directory, and a process that has gone makes the iterator throw.
std::vector<pid_t> threadsOf(pid_t pid)
{
    std::vector<pid_t> tids;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task"))
        tids.push_back(static_cast<pid_t>(std::stoi(entry.path().filename().string())));
    return tids;
}

std::vector<int> threadNices(pid_t pid)
{
    std::vector<int> nices;
    // On Linux, PRIO_PROCESS with a thread id reads the nice value of that one thread. Sorting
    // then lets the tests compare with a fixed list, whatever order the threads are listed in.
    for (pid_t tid : threadsOf(pid))
        nices.push_back(getpriority(PRIO_PROCESS, static_cast<id_t>(tid)));
    std::sort(nices.begin(), nices.end());
    return nices;
}

// Whether this process may raise a priority back to nice 0 or leave the idle
// class: CAP_SYS_NICE in effect, or a nice limit that reaches 20.
bool mayRaisePriority()
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        // CapEff is a hexadecimal mask in which CAP_SYS_NICE is bit 23. A mask of 800000 shifted
        // right by 23 gives 1, so the lowest bit answers the question.
        if (line.rfind("CapEff:", 0) == 0 && (std::stoull(line.substr(7), nullptr, 16) >> 23) & 1u)
            return true;
    }
    rlimit limit{};
    // The limit is stored as 20 minus the lowest nice value allowed, so 20 permits nice 0, while
    // 10 would stop at nice 10.
    return getrlimit(RLIMIT_NICE, &limit) == 0 && (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= 20);
}

// Whether a child of this process can take on `uid` entirely: a user
// namespace may leave it unmapped even for root.
bool canBecome(uid_t uid)
{
    // The attempt runs in a throwaway child because giving up root cannot be undone. It takes the
    // same three steps in the same order as Child, and its exit code 0 means that each of them
    // worked.
    const pid_t pid = fork();
    if (pid == 0)
        _exit(setgroups(0, nullptr) == 0 && setgid(uid) == 0 && setuid(uid) == 0 ? 0 : 1);
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A copy of the idle helper that every user may run. The checkout may sit
// in a folder only its owner can enter (a 0700 home or temporary folder), so
// a process of another user cannot start the built helper in place. The copy
// goes under /tmp itself, since TMPDIR may be owner-only too; it is removed
// with this object.
class SharedHelper {
public:
    SharedHelper()
    {
        std::string pattern = "/tmp/korvane-helper-XXXXXX";
        // mkdtemp replaces the X's in the pattern with the name it chose. On failure m_folder
        // stays empty, which tells the destructor that there is nothing to remove.
        if (!mkdtemp(pattern.data()))
            return;
        m_folder = pattern;
        std::error_code error;
        const std::string copy = m_folder + "/idle_child";
        namespace fs = std::filesystem;
        const fs::perms open = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec
            | fs::perms::others_read | fs::perms::others_exec;
        // mkdtemp creates the folder for its owner alone, so other users need read and execute
        // rights here before they can reach the copy.
        fs::permissions(m_folder, open, error);
        if (!error)
            fs::copy_file(kHelper, copy, error);
        // The copy's mode is set explicitly, since the built helper may itself be closed to other
        // users.
        if (!error)
            fs::permissions(copy, open, error);
        struct statvfs volume {};
        // A noexec mount lets the copy succeed and fails only at exec. Recording it separately
        // lets the caller skip the test instead of reporting a broken helper.
        m_noexec = statvfs(m_folder.c_str(), &volume) == 0 && (volume.f_flag & ST_NOEXEC);
        // The path is published last, so a path that is not empty means that the folder, the copy
        // and both sets of rights are in place.
        if (!error)
            m_path = copy;
    }
    ~SharedHelper()
    {
        if (!m_folder.empty()) {
            // The overload with an error code is used so that a failed removal does not throw out
            // of a destructor.
            std::error_code ignored;
            std::filesystem::remove_all(m_folder, ignored);
        }
    }
    SharedHelper(const SharedHelper &) = delete;
    SharedHelper &operator=(const SharedHelper &) = delete;

    // Empty when the copy could not be made.
    const std::string &path() const { return m_path; }
    // /tmp is mounted without the right to run programs.
    bool noexec() const { return m_noexec; }

private:
    std::string m_folder;
    std::string m_path;
    bool m_noexec = false;
};

// The class is held above the low 13 bits of the value, which carry the level within it. The idle
// class, 3, appears as 24576 or a little more, and the shift brings back 3. A failed call gives
// -1.
int ioClass(pid_t tid)
{
    long value = syscall(SYS_ioprio_get, 1 /* a single task */, static_cast<int>(tid));
    return value < 0 ? -1 : static_cast<int>(value >> 13);
}

} // namespace

TEST(GuardedControl, ProtectedClaimsAreRefusedBeforeAnythingIsRead)
{
    Child child;
    ASSERT_TRUE(child.ready());
    const Identity id = identityOf(child);
    const int32_t self = static_cast<int32_t>(getpid());

    struct Case {
        const char *what;
        int32_t pid;
        uint32_t uid;
        const char *path;
    };
    // Each row spoils one fact of the child's otherwise true identity. The rows for pid 1 and for
    // this program keep the child's start time, which does not fit them; the answer is still 1 and
    // not the 3 of a mismatch, so the claim is judged first.
    const Case cases[] = {
        { "pid 1 of this namespace", 1, id.uid, id.path.c_str() },
        { "own pid", self, id.uid, id.path.c_str() },
        { "another user", id.pid, id.uid + 1, id.path.c_str() },
        { "no path", id.pid, id.uid, nullptr },
        { "empty path", id.pid, id.uid, "" },
        { "/System/", id.pid, id.uid, "/System/Library/tool" },
        { "/usr/libexec/", id.pid, id.uid, "/usr/libexec/tool" },
        { "/sbin/", id.pid, id.uid, "/sbin/tool" },
        { "/usr/sbin/", id.pid, id.uid, "/usr/sbin/tool" },
        { "/usr/lib/systemd/", id.pid, id.uid, "/usr/lib/systemd/systemd" },
        { "/lib/systemd/", id.pid, id.uid, "/lib/systemd/systemd" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(validate_target_ex(c.pid, id.sec, id.usec, c.uid, c.path, 1, nullptr), 1);
        EXPECT_EQ(vq_terminate(c.pid, id.sec, id.usec, c.uid, c.path), 1);
        // The last argument of vq_hold chooses the direction: 0 pauses and 1 resumes. Both are
        // refused for a protected claim.
        EXPECT_EQ(vq_hold(c.pid, id.sec, id.usec, c.uid, c.path, 0), 1);
        EXPECT_EQ(vq_hold(c.pid, id.sec, id.usec, c.uid, c.path, 1), 1);
        EXPECT_EQ(vq_lower_priority(c.pid, id.sec, id.usec, c.uid, c.path), 1);
        EXPECT_EQ(vq_set_priority(c.pid, id.sec, id.usec, c.uid, c.path, 0, 10), 1);
        EXPECT_EQ(vq_set_background(c.pid, id.sec, id.usec, c.uid, c.path, 1), 1);
    }
    // A sibling folder that merely begins with the same letters is not protected.
    EXPECT_EQ(validate_target_ex(id.pid, id.sec, id.usec, id.uid, "/usr/sbinx/tool", 1, nullptr), 3);
    // The true identity passes, and nothing above touched the child.
    EXPECT_EQ(validate_target_ex(id.pid, id.sec, id.usec, id.uid, id.path.c_str(), 1, nullptr), 0);
    // State 1 is a live process that is not stopped, 2 a stopped one, and 0 means that no such
    // live process was found.
    EXPECT_EQ(vq_process_state(id.pid, id.sec, id.usec), 1);
    // The child inherits its nice value, so this expects the test program itself to run at nice 0.
    EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(id.pid)), 0);
}

// The one rule behind every guarded call and every "may be controlled" of the
// process lists: the system's own processes are told by what they are, not by
// how low their pid is.
TEST(GuardedControl, WhoMayBeControlledIsOneRule)
{
    // The rule takes the caller's user and pid as arguments, so the table can use invented numbers
    // and needs no real processes.
    constexpr uint32_t me = 501;
    constexpr int32_t self = 4000;
    struct Case {
        const char *what;
        int32_t pid;
        uint32_t uid;
        const char *path;
        int32_t kernelThread, systemService;
        bool allowed;
    };
    const Case cases[] = {
        { "pid 1 of this namespace", 1, me, "/home/u/bin/server", 0, 0, false },
        { "no pid", 0, me, "/home/u/bin/server", 0, 0, false },
        { "a process group", -40, me, "/home/u/bin/server", 0, 0, false },
        { "a container's server at pid 2", 2, me, "/home/u/bin/server", 0, 0, true },
        { "a toolbox's server at pid 100", 100, me, "/usr/bin/node", 0, 0, true },
        { "the program itself", self, me, "/opt/korvane/Korvane", 0, 0, false },
        { "another user's", 5000, me + 1, "/home/v/bin/server", 0, 0, false },
        { "root's", 5000, 0, "/usr/bin/python3", 0, 0, false },
        { "a kernel thread", 5000, me, "/home/u/bin/server", 1, 0, false },
        { "a service of the system", 5000, me, "/usr/bin/python3", 0, 1, false },
        { "no path", 5000, me, "", 0, 0, false },
        { "null path", 5000, me, nullptr, 0, 0, false },
        { "a system folder", 5000, me, "/usr/sbin/cupsd", 0, 0, false },
        { "the service manager's folder", 5000, me, "/usr/lib/systemd/systemd", 0, 0, false },
        { "a sibling of a system folder", 5000, me, "/usr/sbinx/tool", 0, 0, true },
    };
    // The result is compared with zero first, so that whatever nonzero value means "yes" can be
    // set against a bool.
    for (const Case &c : cases)
        EXPECT_EQ(vq_may_control(c.pid, c.uid, c.path, c.kernelThread, c.systemService, me, self) != 0, c.allowed)
            << c.what;

    // The first path is the control group of the process in question, the second that of the
    // asking program, or null when none is given.
    struct Unit {
        const char *cgroup;
        const char *own;
        bool service;
    };
    // In these rows a service is a part of the path ending in ".service" below /system.slice, or
    // /init.scope; container scopes and user units are not. Names are compared as whole parts, so
    // "cups.servicex" does not count and "a.services" is not the same unit as "a.service". With
    // job-2 and job-1 both under runner.service, the asking program belongs to that service and
    // the answer is no.
    const Unit units[] = {
        { "/system.slice/cups.service", nullptr, true },
        { "/system.slice/system-getty.slice/getty@tty1.service", nullptr, true },
        { "/system.slice/containerd.service/payload", nullptr, true },
        { "/init.scope", nullptr, true },
        { "/system.slice/docker-4f2a.scope", nullptr, false },
        { "/machine.slice/libpod-77c1.scope/container", nullptr, false },
        { "/user.slice/user-1000.slice/user@1000.service/app.slice/app-code.scope", nullptr, false },
        { "/user.slice/user-1000.slice/session-2.scope", nullptr, false },
        { "/system.slice/cups.servicex", nullptr, false },
        { "/", nullptr, false },
        { "", nullptr, false },
        // A service that runs this program runs its other processes as its own.
        { "/system.slice/runner.service/job-2", "/system.slice/runner.service/job-1", false },
        { "/system.slice/runner.service", "/system.slice/runner.service", false },
        { "/system.slice/cups.service", "/system.slice/runner.service", true },
        { "/system.slice/a.service", "/system.slice/a.services", true },
        { "/system.slice/cups.service", "/", true },
    };
    // A null pointer must not be streamed as text, so a dash is printed in its place.
    for (const Unit &u : units)
        EXPECT_EQ(vq_system_service_cgroup(u.cgroup, u.own) != 0, u.service) << u.cgroup << " own " << (u.own ? u.own : "-");
    EXPECT_EQ(vq_system_service_cgroup(nullptr, nullptr), 0);
}

// In a container the user's own server runs with a pid far below 100; it can
// be stopped there, while the namespace's pid 1 is refused. The namespace
// is a private one that this test starts, holding only its own processes.
TEST(GuardedControl, InAPrivatePidNamespaceTheOwnLowPidServerStopsAndPid1IsRefused)
{
    const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
    if (unshare.isEmpty())
        GTEST_SKIP() << "unshare (util-linux) is not installed";
    QStringList arguments;
    // Creating a pid namespace needs privileges. An ordinary user gets them by entering a new user
    // namespace in which it is mapped to root.
    if (geteuid() != 0)
        arguments << QStringLiteral("--user") << QStringLiteral("--map-root-user");
    // The process that calls unshare stays in its old pid namespace and its first child becomes
    // pid 1 of the new one, so --fork is needed. --mount-proc mounts a /proc that shows the new
    // pids instead of the outer ones.
    arguments << QStringLiteral("--pid") << QStringLiteral("--fork") << QStringLiteral("--mount-proc")
              << QString::fromLocal8Bit(KORVANE_HELPER_namespace_guard);
    QProcess run;
    run.start(unshare, arguments);
    ASSERT_TRUE(run.waitForStarted(10000));
    ASSERT_TRUE(run.waitForFinished(60000));
    const QString out = QString::fromLocal8Bit(run.readAllStandardOutput());
    const QString errors = QString::fromLocal8Bit(run.readAllStandardError()).trimmed();
    // A failure with no output is taken to mean that unshare could not start the helper, so the
    // test is skipped. A failure after some output comes from the helper's run and is caught by
    // the assertion below.
    if (run.exitCode() != 0 && out.isEmpty())
        GTEST_SKIP() << "a private pid namespace is not permitted here: " << errors.toStdString();
    ASSERT_EQ(run.exitCode(), 0) << out.toStdString() << errors.toStdString();

    // Each line is a key followed by its values: "init 1 1 1" is stored under "init" as the list
    // 1, 1, 1. A line that never came gives an empty list, which fails the comparisons below.
    QHash<QString, QStringList> lines;
    for (const QString &line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        QStringList words = line.split(QLatin1Char(' '));
        const QString key = words.takeFirst();
        lines.insert(key, words);
    }
    // pid 1: refused by every call, before anything is sent.
    EXPECT_EQ(lines.value(QStringLiteral("init")), (QStringList{"1", "1", "1"})) << out.toStdString();
    // The server: a low pid of this namespace, ours, and stopped.
    const QStringList server = lines.value(QStringLiteral("server"));
    // The size is asserted before the three values are read by index, since a missing line would
    // give an empty list.
    ASSERT_EQ(server.size(), 3) << out.toStdString();
    EXPECT_LE(server[0].toInt(), 10);
    EXPECT_EQ(server[1], QStringLiteral("0"));
    EXPECT_EQ(server[2], QStringLiteral("0"));
    EXPECT_EQ(lines.value(QStringLiteral("ended")), QStringList{QString::number(SIGTERM)}) << out.toStdString();
}

TEST(GuardedControl, AnotherUsersProcessIsRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "starting a process under another user needs root";
    if (!canBecome(65534))
        GTEST_SKIP() << "uid 65534 is not available here (an unmapped user in this user namespace)";
    const SharedHelper helper;
    ASSERT_FALSE(helper.path().empty()) << "could not copy the helper under /tmp";
    if (helper.noexec())
        GTEST_SKIP() << "/tmp is mounted noexec, so no other user can run a copy of the helper";
    // The copy is run rather than kHelper, because the new user may be unable to enter the build
    // folder.
    Child other(helper.path(), { .uid = 65534 });
    ASSERT_TRUE(other.ready());
    uint64_t sec = 0, usec = 0;
    EXPECT_EQ(vq_process_start(other.pid(), &sec, &usec), 1); // not ours: no start given out

    // Its identity as the process table gives it.
    int32_t count = 0, denied = 0;
    // The start time was refused just above, so it is taken from the process table, which does
    // list the processes of other users.
    VQProcess *table = vq_processes(&count, &denied);
    ASSERT_NE(table, nullptr);
    for (int32_t i = 0; i < count; ++i) {
        if (table[i].pid == other.pid()) {
            EXPECT_EQ(table[i].uid, 65534u);
            sec = table[i].start_sec;
            usec = table[i].start_usec;
        }
    }
    vq_free_processes(table);
    // Had the child been missing from the table, both numbers would still be 0 and the test would
    // end here, before the refusals below could pass for the wrong reason.
    ASSERT_EQ(vq_process_state(other.pid(), sec, usec), 1);

    const char *path = helper.path().c_str();
    // The two codes come from different stages. A claim of user 65534 is refused with 1 as it
    // stands, while a claim of our own user gets past that check and then fails against the live
    // process with 3.
    EXPECT_EQ(vq_terminate(other.pid(), sec, usec, 65534, path), 1);            // claimed user is not ours
    EXPECT_EQ(vq_terminate(other.pid(), sec, usec, getuid(), path), 3);         // live user differs
    EXPECT_EQ(vq_cancel_own(other.pid(), sec, usec), 3);
    EXPECT_EQ(vq_process_state(other.pid(), sec, usec), 1);
}

TEST(GuardedControl, ChangedIdentityGives3ButResumeSkipsThePath)
{
    Child child;
    ASSERT_TRUE(child.ready());
    const Identity id = identityOf(child);
    // An absolute path outside the protected folders, so that the claim itself is acceptable and
    // the comparison with the live executable is what fails.
    const char *other = "/usr/bin/something-else";

    EXPECT_EQ(vq_terminate(id.pid, id.sec + 1, id.usec, id.uid, id.path.c_str()), 3);
    // 10000 microseconds are one tick at the usual 100 ticks a second in which Linux reports start
    // times, so this is the smallest step by which two of them can differ.
    EXPECT_EQ(vq_terminate(id.pid, id.sec, id.usec + 10000, id.uid, id.path.c_str()), 3);
    EXPECT_EQ(vq_terminate(id.pid, id.sec, id.usec, id.uid, other), 3);
    EXPECT_EQ(vq_hold(id.pid, id.sec, id.usec, id.uid, other, 0), 3);
    EXPECT_EQ(vq_lower_priority(id.pid, id.sec, id.usec, id.uid, other), 3);
    EXPECT_EQ(vq_set_priority(id.pid, id.sec, id.usec, id.uid, other, 0, 10), 3);
    EXPECT_EQ(vq_set_background(id.pid, id.sec, id.usec, id.uid, other, 1), 3);
    EXPECT_EQ(vq_process_state(id.pid, id.sec, id.usec), 1);
    EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(id.pid)), 0);

    // A held process is released even when its executable no longer matches.
    ASSERT_EQ(kill(id.pid, SIGSTOP), 0);
    child.waitStopped();
    ASSERT_EQ(vq_hold(id.pid, id.sec, id.usec, id.uid, other, 1), 0);
    child.waitContinued();
    EXPECT_EQ(vq_process_state(id.pid, id.sec, id.usec), 1);
    // ...but not when its start time says it is another process.
    EXPECT_EQ(vq_hold(id.pid, id.sec + 1, id.usec, id.uid, id.path.c_str(), 1), 3);
}

TEST(GuardedControl, TerminateLeavesAStoppedTargetAlone)
{
    Child child;
    ASSERT_TRUE(child.ready());
    const Identity id = identityOf(child);
    ASSERT_EQ(kill(id.pid, SIGSTOP), 0);
    child.waitStopped();

    // Code 16 says that the target is stopped. A SIGTERM sent now would stay pending and take
    // effect on resume.
    EXPECT_EQ(vq_terminate(id.pid, id.sec, id.usec, id.uid, id.path.c_str()), 16);
    // Starting from -1 makes sure that the 1 checked below was written by the call.
    int32_t stopped = -1;
    EXPECT_EQ(validate_target_ex(id.pid, id.sec, id.usec, id.uid, id.path.c_str(), 1, &stopped), 0);
    EXPECT_EQ(stopped, 1);
    EXPECT_EQ(vq_process_state(id.pid, id.sec, id.usec), 2);

    ASSERT_EQ(vq_hold(id.pid, id.sec, id.usec, id.uid, id.path.c_str(), 1), 0);
    child.waitContinued();
    // A SIGTERM left pending by the first call would have ended the child when it was resumed, so
    // a 0 here also shows that nothing had been queued.
    ASSERT_EQ(vq_terminate(id.pid, id.sec, id.usec, id.uid, id.path.c_str()), 0);
    const int status = child.reap();
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
}

TEST(GuardedControl, PauseAndResumeGoThroughStateT)
{
    Child child;
    ASSERT_TRUE(child.ready());
    const Identity id = identityOf(child);

    ASSERT_EQ(vq_hold(id.pid, id.sec, id.usec, id.uid, id.path.c_str(), 0), 0);
    child.waitStopped();
    // The letter is read straight from /proc, which checks the pause without relying on the
    // library's own state call.
    EXPECT_EQ(liveState(id.pid), 'T');
    EXPECT_EQ(vq_process_state(id.pid, id.sec, id.usec), 2);

    ASSERT_EQ(vq_hold(id.pid, id.sec, id.usec, id.uid, id.path.c_str(), 1), 0);
    child.waitContinued();
    // A resumed child may be seen running or sleeping, so the check is just that it is no longer
    // stopped.
    EXPECT_NE(liveState(id.pid), 'T');
    EXPECT_EQ(vq_process_state(id.pid, id.sec, id.usec), 1);
}

TEST(GuardedControl, PausingAnApplicationBundleIsRefusedResumingIsNot)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The helper is copied into a path shaped like an application bundle; the path is what differs
    // from the pause test above, where the same program may be paused.
    const std::string installed
        = std::filesystem::canonical(dir.path().toStdString()).string() + "/Tool.app/Contents/MacOS/tool";
    std::filesystem::create_directories(std::filesystem::path(installed).parent_path());
    std::filesystem::copy_file(kHelper, installed);
    Child child(installed);
    // On a volume that forbids running programs exec fails and "ready" never arrives, which is no
    // fault of the code under test.
    if (!child.ready())
        GTEST_SKIP() << "the temporary folder does not allow running programs";
    const Identity id = identityOf(child, installed);

    EXPECT_EQ(vq_hold(id.pid, id.sec, id.usec, id.uid, id.path.c_str(), 0), 1);
    EXPECT_EQ(vq_process_state(id.pid, id.sec, id.usec), 1);
    // The guarded pause refuses this path, so the stop is sent directly to have something to
    // resume.
    ASSERT_EQ(kill(id.pid, SIGSTOP), 0);
    child.waitStopped();
    ASSERT_EQ(vq_hold(id.pid, id.sec, id.usec, id.uid, id.path.c_str(), 1), 0);
    child.waitContinued();
    EXPECT_EQ(vq_process_state(id.pid, id.sec, id.usec), 1);
}

TEST(GuardedControl, NiceRules)
{
    // A new value other than 0, 10 or 19 is refused before the target is looked at.
    EXPECT_EQ(vq_set_priority(1, 0, 0, 12345, "", 0, 5), 22);

    // The process starts at nice 9 and the helper's threads give 9, 9 and 15, so one thread
    // already differs from the process.
    Child child(kHelper, { .nice = 9, .threads = true });
    ASSERT_TRUE(child.ready());
    const Identity id = identityOf(child);
    const char *path = id.path.c_str();
    ASSERT_EQ(threadNices(id.pid), (std::vector<int>{ 9, 9, 15 }));

    // Lowering the priority takes the process to nice 10. A second call finds it there already and
    // answers 37.
    EXPECT_EQ(vq_lower_priority(id.pid, id.sec, id.usec, id.uid, path), 0);
    // Threads sharing the process's nice move with it; the one set apart stays.
    EXPECT_EQ(threadNices(id.pid), (std::vector<int>{ 10, 10, 15 }));
    EXPECT_EQ(vq_lower_priority(id.pid, id.sec, id.usec, id.uid, path), 37);

    // The argument before the last is the nice value that the caller believes to be current. The
    // process is at 10 and not 9, so the call gives 35 and changes nothing.
    EXPECT_EQ(vq_set_priority(id.pid, id.sec, id.usec, id.uid, path, 9, 0), 35);
    EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(id.pid)), 10);

    // The two threads at 10 go to 19 and the one at 15 stays, which sorts to 15, 19, 19.
    EXPECT_EQ(vq_set_priority(id.pid, id.sec, id.usec, id.uid, path, 10, 19), 0);
    EXPECT_EQ(threadNices(id.pid), (std::vector<int>{ 15, 19, 19 }));

    // Going from 19 back to 0 raises the priority, which Linux allows only with the right tested
    // by mayRaisePriority. Without it the call must give EACCES and leave the threads as they
    // were.
    const int32_t back = vq_set_priority(id.pid, id.sec, id.usec, id.uid, path, 19, 0);
    if (mayRaisePriority()) {
        EXPECT_EQ(back, 0);
        EXPECT_EQ(threadNices(id.pid), (std::vector<int>{ 0, 0, 15 }));
    } else {
        EXPECT_EQ(back, EACCES);
        EXPECT_EQ(threadNices(id.pid), (std::vector<int>{ 15, 19, 19 }));
    }
}

TEST(GuardedControl, BackgroundBandOnlyWhenItCanBeLeftAgain)
{
    // A switch value other than 0 or 1 is refused with 22, again before the unusable target is
    // considered.
    EXPECT_EQ(vq_set_background(1, 0, 0, 12345, "", 2), 22);

    Child child(kHelper, { .threads = true });
    ASSERT_TRUE(child.ready());
    const Identity id = identityOf(child);
    const char *path = id.path.c_str();

    const int32_t on = vq_set_background(id.pid, id.sec, id.usec, id.uid, path, 1);
    // Without the right to raise a priority the child could not be brought back out of the band.
    // The call then answers 1, and no thread may have been moved.
    if (!mayRaisePriority()) {
        EXPECT_EQ(on, 1);
        for (pid_t tid : threadsOf(id.pid))
            EXPECT_EQ(sched_getscheduler(tid), SCHED_OTHER);
        return;
    }
    ASSERT_EQ(on, 0);
    // The band has two sides, the idle CPU policy and the idle input/output class, and each thread
    // has to have both.
    for (pid_t tid : threadsOf(id.pid)) {
        EXPECT_EQ(sched_getscheduler(tid), SCHED_IDLE);
        EXPECT_EQ(ioClass(tid), 3);
    }
    ASSERT_EQ(vq_set_background(id.pid, id.sec, id.usec, id.uid, path, 0), 0);
    for (pid_t tid : threadsOf(id.pid)) {
        EXPECT_EQ(sched_getscheduler(tid), SCHED_OTHER);
        // The test asks just that the idle class has been left, not which class follows it.
        EXPECT_NE(ioClass(tid), 3);
    }
}

TEST(GuardedControl, CancelOwnActsOnOwnChildrenByStartTimeOnly)
{
    Child child;
    ASSERT_TRUE(child.ready());
    const Identity id = identityOf(child);

    // Neither pid 1 nor this program is a child of this program. The call takes no user and no
    // path, so parenthood and the start time are what it goes by.
    EXPECT_EQ(vq_cancel_own(1, id.sec, id.usec), 3);
    EXPECT_EQ(vq_cancel_own(static_cast<int32_t>(getpid()), id.sec, id.usec), 3);
    EXPECT_EQ(vq_cancel_own(id.pid, id.sec + 1, id.usec), 3);
    EXPECT_EQ(vq_process_state(id.pid, id.sec, id.usec), 1);

    ASSERT_EQ(vq_cancel_own(id.pid, id.sec, id.usec), 0);
    const int status = child.reap();
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    // The child has been reaped, so its old identity no longer finds a process.
    EXPECT_EQ(vq_cancel_own(id.pid, id.sec, id.usec), 3);
}

// The kernel reports boot time as wall time minus uptime, so a step of the
// wall clock moves it, and with it every start second. The start ticks since
// boot stay: a start recorded with them still finds its process.
TEST(GuardedControl, AStepOfTheWallClockLeavesTheTicksIdentityStanding)
{
    Child child;
    ASSERT_TRUE(child.ready());
    const Identity id = identityOf(child);
    VQStart start{};
    // A null root stands for the real /proc; the calls further down pass a folder made by this
    // test instead.
    ASSERT_EQ(vq_process_start_at(nullptr, id.pid, &start), 0);
    EXPECT_EQ(start.sec, id.sec);
    EXPECT_EQ(start.usec, id.usec);
    // Zero ticks mean "not recorded", as in beforeTicks below, so a real start must have another
    // value for the test to show anything.
    ASSERT_NE(start.ticks, 0u);

    uint64_t btime = 0, unused = 0;
    ASSERT_EQ(vq_boot_time(&btime, &unused), 0);
    QTemporaryDir dir;
    // The made-up root claims a boot time two seconds later, while the link leads to the child's
    // real entry. If the real boot time were 1000 and the child had started 50 seconds after it,
    // its start would be read as 1052 instead of 1050, with the same ticks.
    writeFileAt(dir.path(), "stat", "cpu  1 2 3 4\nbtime " + QByteArray::number(qulonglong(btime + 2)) + "\n");
    ASSERT_TRUE(QFile::link(QStringLiteral("/proc/%1").arg(id.pid), dir.filePath(QString::number(id.pid))));
    const QByteArray root = QFile::encodeName(dir.path());
    const VQStart recorded = start;
    // A record without ticks can be matched by wall time alone, so it loses its process when the
    // clock steps.
    const VQStart beforeTicks{start.sec, start.usec, 0};

    VQStart seen{};
    ASSERT_EQ(vq_process_start_at(root.constData(), id.pid, &seen), 0);
    EXPECT_EQ(seen.sec, start.sec + 2) << "the fixture moved the boot time";
    EXPECT_EQ(seen.ticks, start.ticks);

    EXPECT_EQ(vq_process_state_at(root.constData(), id.pid, recorded), 1);
    EXPECT_EQ(vq_process_state_at(root.constData(), id.pid, beforeTicks), 0);
    EXPECT_EQ(validate_target_at(root.constData(), id.pid, recorded, id.uid, id.path.c_str(), 1, nullptr), 0);
    EXPECT_EQ(validate_target_at(root.constData(), id.pid, beforeTicks, id.uid, id.path.c_str(), 1, nullptr), 3);
    // The seconds are those of the accepted record and the ticks are off by one. The process is
    // not found, so a fitting wall time does not make up for wrong ticks.
    VQStart otherTicks = recorded;
    otherTicks.ticks += 1;
    EXPECT_EQ(vq_process_state_at(root.constData(), id.pid, otherTicks), 0);

    // The made-up root changes where the identity is read, not where the signal goes: the real
    // child is stopped.
    ASSERT_EQ(vq_hold_at(root.constData(), id.pid, recorded, id.uid, id.path.c_str(), 0), 0);
    child.waitStopped();
    EXPECT_EQ(vq_process_state_at(root.constData(), id.pid, recorded), 2);
    // Resuming overlooks a changed executable but not a changed start, and a record without ticks
    // fails here like any other call.
    EXPECT_EQ(vq_hold_at(root.constData(), id.pid, beforeTicks, id.uid, id.path.c_str(), 1), 3);
    ASSERT_EQ(vq_hold_at(root.constData(), id.pid, recorded, id.uid, id.path.c_str(), 1), 0);
    child.waitContinued();
    EXPECT_EQ(vq_process_state_at(root.constData(), id.pid, recorded), 1);

    EXPECT_EQ(vq_cancel_own_at(root.constData(), id.pid, beforeTicks), 3);
    ASSERT_EQ(vq_cancel_own_at(root.constData(), id.pid, recorded), 0);
    const int status = child.reap();
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
}

TEST(GuardedControl, StateAliveAndStartFollowTheChild)
{
    Child child;
    ASSERT_TRUE(child.ready());
    const Identity id = identityOf(child);

    struct Expect {
        const char *phase;
        int32_t state, alive, start;
    };
    // Asks the three calls about the same identity at one point of the child's life. Only a start
    // that was read is compared with the recorded one, because the numbers mean nothing after a
    // failure.
    auto check = [&](const Expect &e) {
        SCOPED_TRACE(e.phase);
        EXPECT_EQ(vq_process_state(id.pid, id.sec, id.usec), e.state);
        EXPECT_EQ(vq_process_alive(id.pid, id.sec, id.usec), e.alive);
        uint64_t sec = 0, usec = 0;
        EXPECT_EQ(vq_process_start(id.pid, &sec, &usec), e.start);
        if (e.start == 0) {
            EXPECT_EQ(sec, id.sec);
            EXPECT_EQ(usec, id.usec);
        }
        // Another start time is another process.
        EXPECT_EQ(vq_process_state(id.pid, id.sec, id.usec + 10000), 0);
        EXPECT_EQ(vq_process_alive(id.pid, id.sec + 1, id.usec), 0);
    };

    check({ "running", 1, 1, 0 });
    ASSERT_EQ(kill(id.pid, SIGSTOP), 0);
    child.waitStopped();
    // A stopped child still counts as alive; the stop shows in the state alone.
    check({ "stopped", 2, 1, 0 });
    ASSERT_EQ(kill(id.pid, SIGKILL), 0);
    // The child is left as a zombie on purpose, so the next check sees an ended process whose pid
    // is still taken.
    child.waitZombie();
    // A zombie keeps its /proc entry until it is reaped, so its start can still be read although
    // it is neither running nor alive. After the reap the start gives 3.
    check({ "zombie", 0, 0, 0 });
    child.reap();
    check({ "reaped", 0, 0, 3 });

    uint64_t sec = 0, usec = 0;
    // A pid of 0 and a missing output pointer are answered with 3.
    EXPECT_EQ(vq_process_start(0, &sec, &usec), 3);
    EXPECT_EQ(vq_process_start(static_cast<int32_t>(getpid()), nullptr, &usec), 3);
    EXPECT_EQ(vq_process_state(0, 0, 0), 0);
    EXPECT_EQ(vq_process_state(-5, 0, 0), 0);
}

namespace {

using korvane::test::writeFile;

// A /proc stat line with the fields in the kernel's order: after the state come parent 1 and the
// process group, and the start of 100 ticks is field 22. With 1 as parent, the family tree gives
// no hint of a launcher.
QByteArray statLine(int pid, char state)
{
    return QByteArray::number(pid) + " (app) " + state + " 1 " + QByteArray::number(pid)
           + " 0 0 -1 4194304 0 0 0 0 1 1 0 0 20 0 1 0 100 0 0\n";
}

} // namespace

TEST(ResponsibleProcess, TheLauncherNamedByTheScopeWhenItStillLivesThere)
{
    // The number before ".scope" is the pid of the process that launched the app, here 2000.
    const QByteArray scope = "0::/user.slice/user-1000.slice/user@1000.service/app.slice/"
                             "app-org.example.Editor-2000.scope\n";
    struct Case {
        const char *what;
        QByteArray helperCgroup;
        QByteArray launcherCgroup; // empty: no process 2000
        char launcherState;
        int32_t expected;
    };
    // The named launcher is accepted only while it is alive and in the same scope as the helper,
    // since its pid may have passed to another process. The name must belong to a scope, have text
    // before the number and stand in the "0::" line of the unified hierarchy. Where one of these
    // fails, the row expects -1.
    const Case cases[] = {
        { "launcher in the same scope", scope, scope, 'S', 2000 },
        { "launcher moved elsewhere", scope, "0::/user.slice/other.scope\n", 'S', -1 },
        { "launcher gone", scope, "", 'S', -1 },
        { "launcher a zombie", scope, scope, 'Z', -1 },
        { "a name of a service", "0::/user.slice/app-editor-2000.service\n", scope, 'S', -1 },
        { "no name before the number", "0::/user.slice/-2000.scope\n", "0::/user.slice/-2000.scope\n", 'S', -1 },
        { "legacy hierarchy only", "1:name=systemd:/app-x-2000.scope\n", scope, 'S', -1 },
        { "scope and launcher, with legacy lines", "12:cpu:/\n" + scope, scope, 'S', 2000 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        writeFile(dir.path(), "2100/stat", statLine(2100, 'S'));
        writeFile(dir.path(), "2100/cgroup", c.helperCgroup);
        // Without a folder of its own, process 2000 does not exist under this root.
        if (!c.launcherCgroup.isEmpty()) {
            writeFile(dir.path(), "2000/stat", statLine(2000, c.launcherState));
            writeFile(dir.path(), "2000/cgroup", c.launcherCgroup);
        }
        EXPECT_EQ(vq_responsible_pid_at(dir.path().toUtf8().constData(), 2100), c.expected);
    }
    EXPECT_EQ(vq_responsible_pid(0), -1);
    EXPECT_EQ(vq_responsible_pid(-1), -1);
}

namespace {

// One invented process. The start time matters because a launcher has to be older than the process
// it launched.
struct Member {
    int pid;
    int ppid;
    QByteArray comm;
    QByteArray cgroup;
    int start; // ticks since boot
};

// The same field layout as statLine, with the parent, name and start taken from the member. Names
// such as "tmux: server" put a space inside the parentheses, so fields cannot be counted from the
// start of the line.
QByteArray statOf(const Member &m)
{
    return QByteArray::number(m.pid) + " (" + m.comm + ") S " + QByteArray::number(m.ppid) + " "
           + QByteArray::number(m.pid) + " 0 0 -1 4194304 0 0 0 0 1 1 0 0 20 0 1 0 " + QByteArray::number(m.start)
           + " 0 0\n";
}

} // namespace

TEST(ResponsibleProcess, TheLauncherOfEveryTerminalAndEditorUnitOfADesktop)
{
    // An orphan (5000) reparented to the user's service manager (900) in the
    // unit of the app or terminal that started it.
    constexpr const char *apps = "/user.slice/user-1000.slice/user@1000.service/app.slice";
    const QByteArray gnomeTerminal = QByteArray(apps) + "/app-org.gnome.Terminal.slice";
    const QByteArray tab = gnomeTerminal + "/vte-spawn-5d1e7c2a-8f41-4b6e-9a53-0c7d2e1f4a90.scope";
    const QByteArray tilixTab = QByteArray(apps) + "/vte-spawn-0b9c4e11-27d3-4c8a-b1f0-6e2a9d3c5b77.scope";
    const QByteArray pane = QByteArray(apps) + "/tmux-spawn-c3a18f09-5e6d-4f27-8b94-1d0e7a6c2f35.scope";
    const QByteArray konsole = QByteArray(apps) + "/app-org.kde.konsole@8c2f.service";
    const QByteArray kitty = QByteArray(apps) + "/app-kitty@3.service";
    const QByteArray alacritty = QByteArray(apps) + "/app-Alacritty@1.service";
    const QByteArray code = QByteArray(apps) + "/app-code@f00d.service";
    const QByteArray snap = QByteArray(apps) + "/snap.code.code-6a1f0c2e-9b3d-4e5f-8a7b-c1d2e3f4a5b6.scope";
    // systemd writes a hyphen inside an app's name as \x2d, so the plain hyphen before 4000 still
    // separates the name from the pid.
    const QByteArray idea = QByteArray(apps) + "/app-gnome-jetbrains\\x2didea-4000.scope";
    const QByteArray shellScope = QByteArray(apps) + "/app-gnome-org.gnome.Shell-3000.scope";
    struct Case {
        const char *what;
        QList<Member> members; // besides the orphan and the service manager
        QByteArray unit;       // the orphan's
        int32_t expected;
    };
    // In most rows a shell, 4100, shares the orphan's unit and descends from the answer, 4000. In
    // the first row 4000 itself lives in another unit and is found as the parent of the tab's
    // shell. An older process that merely shares the tab, 4900, is not a launcher, and neither is
    // a kitty started at 500 when the orphan started at 100.
    const Case cases[] = {
        {"GNOME Terminal: the terminal of the tab's shell",
         {{4000, 900, "gnome-terminal-", gnomeTerminal + "/gnome-terminal-server.service", 50},
          {4100, 4000, "bash", tab, 60}},
         tab, 4000},
        {"Tilix: its tab's scope beside every other app",
         {{4000, 3000, "tilix", QByteArray(apps) + "/app-gnome-com.gexperts.Tilix-4000.scope", 50},
          {4100, 4000, "bash", tilixTab, 60}},
         tilixTab, 4000},
        {"a tab whose terminal has closed, with an older orphan", {{4900, 900, "node", tab, 40}}, tab, -1},
        {"a tmux pane: the server", {{4000, 900, "tmux: server", tab, 50}, {4100, 4000, "zsh", pane, 60}}, pane, 4000},
        {"a tmux server that outlived its terminal", {{4000, 900, "tmux: server", tab, 50}, {4100, 4000, "zsh", tab, 60}},
         tab, 4000},
        {"a screen session that outlived its terminal", {{4000, 900, "screen", tab, 50}, {4100, 4000, "bash", tab, 60}},
         tab, 4000},
        {"Konsole", {{4000, 900, "konsole", konsole, 50}, {4100, 4000, "bash", konsole, 60}}, konsole, 4000},
        {"kitty", {{4000, 900, "kitty", kitty, 50}, {4100, 4000, "fish", kitty, 60}}, kitty, 4000},
        {"alacritty", {{4000, 900, "alacritty", alacritty, 50}, {4100, 4000, "bash", alacritty, 60}}, alacritty, 4000},
        {"VS Code's terminal",
         {{4000, 900, "code", code, 50}, {4050, 4000, "code", code, 55}, {4100, 4050, "bash", code, 60}}, code, 4000},
        {"VS Code as a snap, started by the desktop shell",
         {{3000, 900, "gnome-shell", shellScope, 10}, {4000, 3000, "code", snap, 50}, {4100, 4000, "bash", snap, 60}},
         snap, 4000},
        {"a JetBrains IDE's scope names it",
         {{3000, 900, "gnome-shell", shellScope, 10}, {4000, 3000, "java", idea, 50}, {4100, 4000, "bash", idea, 60}},
         idea, 4000},
        {"an app started after the orphan is not its launcher", {{4000, 900, "kitty", kitty, 500}}, kitty, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString proc = dir.path() + QStringLiteral("/proc");
        const QString cgroups = dir.path() + QStringLiteral("/cgroup");
        QList<Member> all = c.members;
        all.append({900, 1, "systemd", "/user.slice/user-1000.slice/user@1000.service/init.scope", 5});
        // The orphan's parent is the service manager, so walking up from it does not lead to the
        // app. Its start of 100 is the mark that the members' starts are set against.
        all.append({5000, 900, "node", c.unit, 100});
        // Several members can share a unit, so their pids are gathered before its file is written.
        // In the kitty row the unit's list becomes 4000, 4100, 5000.
        QHash<QByteArray, QByteArray> procs;
        for (const Member &m : all) {
            writeFile(proc, QString::number(m.pid) + QStringLiteral("/stat"), statOf(m));
            writeFile(proc, QString::number(m.pid) + QStringLiteral("/cgroup"), QByteArray("0::") + m.cgroup + "\n");
            procs[m.cgroup] += QByteArray::number(m.pid) + "\n";
        }
        for (auto it = procs.cbegin(); it != procs.cend(); ++it)
            writeFile(cgroups, QString::fromUtf8(it.key()) + QStringLiteral("/cgroup.procs"), it.value());
        // The process tree and the control group tree are passed as separate roots, so the lookup
        // can go from a pid to its unit and from the unit to its other members.
        EXPECT_EQ(vq_responsible_pid_in(proc.toUtf8().constData(), cgroups.toUtf8().constData(), 5000), c.expected);
    }
}
