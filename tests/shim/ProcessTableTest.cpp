// The process table: an exact table from a fixture /proc, and a live child of
// this test with its true identity and a redacted command line.
#include "support/TestSupport.h"
#include "vq.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using korvane::test::fixturePath;
using namespace std::string_literals;
namespace fs = std::filesystem;

namespace {

std::string readText(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeText(const fs::path &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// Copies the fixture tree and fills in the user ids: "@ME@" is this test's
// user, "@OTHER@" another one, so the tree reads the same for root and others.
fs::path prepareTable(const QTemporaryDir &dir)
{
    const fs::path root = fs::path(dir.path().toStdString()) / "proc";
    fs::copy(fixturePath("proc/table").toStdString(), root, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    for (const auto &entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_symlink() || entry.path().filename() != "status")
            continue;
        std::string text = readText(entry.path());
        for (const auto &[token, uid] : { std::pair{ "@ME@"s, getuid() }, std::pair{ "@OTHER@"s, getuid() + 1 } }) {
            for (size_t at; (at = text.find(token)) != std::string::npos;)
                text.replace(at, token.size(), std::to_string(uid));
        }
        writeText(entry.path(), text);
    }
    // A command line longer than any accepted argument area.
    std::string huge = "java\0"s;
    huge += std::string(70000, 'x');
    huge.push_back('\0');
    writeText(root / "1800" / "cmdline", huge);
    return root;
}

std::map<int32_t, VQProcess> byPid(const VQProcess *table, int32_t count)
{
    std::map<int32_t, VQProcess> entries;
    for (int32_t i = 0; i < count; ++i)
        entries[table[i].pid] = table[i];
    return entries;
}

bool holds(const void *memory, size_t length, const char *needle)
{
    return memmem(memory, length, needle, std::strlen(needle)) != nullptr;
}

} // namespace

TEST(ProcessTable, FixtureGivesExactTable)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string root = prepareTable(dir).string();
    ASSERT_EQ(sysconf(_SC_CLK_TCK), 100) << "the expected start times assume 100 ticks per second";

    int32_t count = -1, denied = -1;
    VQProcess *table = vq_processes_at(root.c_str(), &count, &denied);
    ASSERT_NE(table, nullptr);
    // 1700: unparsable stat (no entry); 1600: no status (entry without usage).
    EXPECT_EQ(denied, 2);
    // Kernel threads 2, 35 and 40-42 are not processes of the table, nor is 2000,
    // which has exited and waits to be reaped.
    const auto entries = byPid(table, count);
    std::vector<int32_t> pids;
    for (const auto &[pid, e] : entries)
        pids.push_back(pid);
    EXPECT_EQ(pids, (std::vector<int32_t>{ 1, 900, 950, 960, 1200, 1300, 1400, 1500, 1600, 1800, 2100 }));
    EXPECT_EQ(count, 11);
    // The block ends with a zero-filled entry.
    VQProcess zero{};
    EXPECT_EQ(std::memcmp(&table[count], &zero, sizeof zero), 0);
    // No raw argument survives anywhere in the table.
    EXPECT_FALSE(holds(table, sizeof(VQProcess) * static_cast<size_t>(count + 1), "S3CRET"));

    const uint32_t me = getuid(), other = getuid() + 1;
    struct Expect {
        int32_t pid, ppid, nice;
        uint32_t uid;
        uint64_t sec, usec, cpuNs, footprint, resident, read, written;
        int32_t usage, foreground;
        const char *name, *path, *cwd, *args, *origin;
    };
    const Expect expected[] = {
        { 1, 0, 0, other, 1700000000, 50000, 2000000000, 4100 * 1024, 12000 * 1024, 1, 2, 1, 0,
          "systemd", "/usr/lib/systemd/systemd", "", "", "" },
        { 900, 1, 0, me, 1700000010, 0, 300000000, 3000 * 1024, 10000 * 1024, 0, 0, 1, 0,
          "systemd", "/usr/lib/systemd/systemd", "/home/me", "systemd", "" },
        // Not a user manager: its children keep their parent.
        { 960, 950, 0, other, 1700000012, 0, 20000000, 500 * 1024, 1000 * 1024, 0, 0, 1, 0,
          "agent", "/usr/bin/agent", "", "", "" },
        // Child of the user manager: reported under pid 1; cut name completed from the executable.
        { 1200, 1, 0, me, 1700001234, 560000, 4000000000, 36000 * 1024, 50000 * 1024, 4096, 8192, 1, 0,
          "gnome-terminal-server", "/usr/libexec/gnome-terminal-server", "/home/me", "gnome-terminal-server", "" },
        // Another user's: no working folder, no arguments; unreadable io and
        // executable leave the memory figures; the name comes from argument 0.
        { 1300, 1200, 5, other, 1700002000, 0, 100000000, 2000 * 1024, 8000 * 1024, 0, 0, 1, 1,
          "very-long-program-name", "", "", "", "" },
        { 1400, 1200, 0, me, 1700003000, 500000, 3000000000, 72000 * 1024, 90000 * 1024, 1048576, 0, 1, 0,
          "node", "/usr/bin/node", "/home/me/work/shop", "node index.js --port 3000", "shop" },
        { 1500, 1200, -5, me, 1700004000, 0, 10000000, 50 * 1024, 100 * 1024, 0, 0, 1, 0,
          "weird) name", "/usr/bin/weird", "/tmp", "weird", "" },
        // Status unreadable: the entry stays, without usage, owned per its folder.
        { 1600, 1200, 0, me, 1700005000, 0, 0, 0, 0, 0, 0, 0, 0,
          "python3", "/usr/bin/python3.11", "/home/me", "python3", "" },
        // Argument area too large: no summary, the rest as usual.
        { 1800, 1200, 0, me, 1700006000, 0, 200000000, 100 * 1024, 200 * 1024, 0, 0, 1, 0,
          "java", "/usr/bin/java", "/home/me/big", "", "" },
        // npm's title over the whole argument area: named by its first word,
        // the rest stays in the summary.
        { 2100, 1200, 0, me, 1700006000, 0, 150000000, 50 * 1024, 100 * 1024, 0, 0, 1, 0,
          "npm", "/usr/bin/node", "/home/me", "npm exec @modelcontextprotocol/server-filesystem", "" },
    };
    for (const Expect &x : expected) {
        SCOPED_TRACE(x.pid);
        ASSERT_TRUE(entries.count(x.pid));
        const VQProcess &e = entries.at(x.pid);
        EXPECT_EQ(e.ppid, x.ppid);
        EXPECT_EQ(e.nice, x.nice);
        EXPECT_EQ(e.uid, x.uid);
        EXPECT_EQ(e.start_sec, x.sec);
        EXPECT_EQ(e.start_usec, x.usec);
        EXPECT_EQ(e.cpu_ns, x.cpuNs);
        EXPECT_EQ(e.phys_footprint, x.footprint);
        EXPECT_EQ(e.resident, x.resident);
        EXPECT_EQ(e.disk_read, x.read);
        EXPECT_EQ(e.disk_written, x.written);
        EXPECT_EQ(e.rusage_valid, x.usage);
        EXPECT_EQ(e.tty_foreground, x.foreground);
        EXPECT_STREQ(e.name, x.name);
        EXPECT_STREQ(e.path, x.path);
        EXPECT_STREQ(e.cwd, x.cwd);
        EXPECT_STREQ(e.args, x.args);
        EXPECT_STREQ(e.origin, x.origin);
    }
    // Services of the system's service manager are flagged among this user's
    // processes (the older named hierarchy counts when it is the only one);
    // another user's process is not looked at.
    const std::pair<int32_t, int32_t> services[] = { { 900, 0 }, { 1400, 0 }, { 1500, 1 }, { 1800, 1 },
                                                    { 960, 0 }, { 1200, 0 } };
    for (const auto &[pid, service] : services)
        EXPECT_EQ(entries.at(pid).system_service, service) << pid;
    vq_free_processes(table);

    EXPECT_EQ(vq_processes_at("/nonexistent-proc-root", &count, &denied), nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(denied, 0);
}

// Kernel threads asked for by name come along for their processor time alone,
// flagged; any other kernel thread, and every process, reads as without them.
TEST(ProcessTable, NamedKernelThreadsComeFlaggedWithTheirTime)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string root = prepareTable(dir).string();
    ASSERT_EQ(sysconf(_SC_CLK_TCK), 100) << "the expected times assume 100 ticks per second";

    int32_t plainCount = 0, plainDenied = 0;
    std::unique_ptr<VQProcess, void (*)(VQProcess *)> plain(vq_processes_at(root.c_str(), &plainCount, &plainDenied),
                                                             vq_free_processes);
    ASSERT_NE(plain, nullptr);

    // "kswapd0" must not take "kswapd0x", nor "kthread" "kthreadd"; "idle_inject"
    // takes its per-processor threads.
    const char *const names[] = { "kswapd0", "idle_inject", "kthread", nullptr };
    int32_t count = 0, denied = 0;
    std::unique_ptr<VQProcess, void (*)(VQProcess *)> table(
        vq_processes_kernel_since_at(root.c_str(), nullptr, 0, names, &count, &denied), vq_free_processes);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(denied, plainDenied);

    std::map<int32_t, VQProcess> kernel;
    std::vector<int32_t> others;
    for (int32_t i = 0; i < count; ++i) {
        if (table.get()[i].kernel_thread)
            kernel[table.get()[i].pid] = table.get()[i];
        else
            others.push_back(table.get()[i].pid);
    }
    std::vector<int32_t> plainPids;
    for (int32_t i = 0; i < plainCount; ++i) {
        EXPECT_EQ(plain.get()[i].kernel_thread, 0);
        plainPids.push_back(plain.get()[i].pid);
    }
    EXPECT_EQ(others, plainPids);

    struct Expect {
        int32_t pid;
        const char *name;
        uint64_t sec, usec, ticks, cpuNs;
    };
    const Expect expected[] = {
        { 40, "kswapd0", 1700000000, 90000, 9, 15000000000 },
        { 41, "idle_inject/1", 1700000000, 110000, 11, 2500000000 },
    };
    ASSERT_EQ(kernel.size(), std::size(expected));
    for (const Expect &x : expected) {
        SCOPED_TRACE(x.pid);
        ASSERT_TRUE(kernel.count(x.pid));
        const VQProcess &e = kernel.at(x.pid);
        EXPECT_STREQ(e.name, x.name);
        EXPECT_STREQ(e.comm, x.name);
        EXPECT_EQ(e.ppid, 2);
        EXPECT_EQ(e.uid, 0u);
        EXPECT_EQ(e.start_sec, x.sec);
        EXPECT_EQ(e.start_usec, x.usec);
        EXPECT_EQ(e.start_ticks, x.ticks);
        EXPECT_EQ(e.cpu_ns, x.cpuNs);
        EXPECT_EQ(e.rusage_valid, 1);
        EXPECT_EQ(e.phys_footprint, 0u);
        EXPECT_STREQ(e.path, "");
        EXPECT_STREQ(e.cwd, "");
        EXPECT_STREQ(e.args, "");
    }
}

TEST(ProcessTable, HoldsOwnChildWithItsTrueIdentity)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string helper = fs::canonical(KORVANE_HELPER_idle_child).string();
    const std::string cwd = fs::canonical(dir.path().toStdString()).string();

    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        if (chdir(cwd.c_str()) != 0)
            _exit(126);
        execl(helper.c_str(), helper.c_str(), "serve", "--token", "S3CRETVALUE", static_cast<char *>(nullptr));
        _exit(127);
    }
    struct Reaper {
        pid_t pid;
        ~Reaper()
        {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    } reaper{ pid };
    close(out[1]);
    char ready[6] = {};
    const ssize_t got = read(out[0], ready, sizeof ready);
    close(out[0]);
    ASSERT_EQ(got, 6) << "the child did not start";

    int32_t count = 0, denied = 0;
    VQProcess *table = vq_processes(&count, &denied);
    ASSERT_NE(table, nullptr);
    // The entries' texts live in the table's block: free it only at the end.
    const std::unique_ptr<VQProcess, void (*)(VQProcess *)> owner(table, vq_free_processes);
    const auto entries = byPid(table, count);
    EXPECT_FALSE(holds(table, sizeof(VQProcess) * static_cast<size_t>(count + 1), "S3CRETVALUE"));
    for (const auto &[p, e] : entries)
        EXPECT_GT(p, 0);

    ASSERT_TRUE(entries.count(pid));
    const VQProcess &e = entries.at(pid);
    EXPECT_EQ(e.ppid, getpid());
    EXPECT_EQ(e.uid, geteuid());
    EXPECT_STREQ(e.path, helper.c_str());
    EXPECT_STREQ(e.cwd, cwd.c_str());
    EXPECT_STREQ(e.name, "idle_child");
    EXPECT_STREQ(e.args, "idle_child serve");
    EXPECT_EQ(e.rusage_valid, 1);
    EXPECT_GT(e.resident, 0u);

    // The start time agrees with the control functions and with the kernel's
    // own figures: boot time plus the start ticks.
    uint64_t sec = 0, usec = 0;
    ASSERT_EQ(vq_process_start(pid, &sec, &usec), 0);
    EXPECT_EQ(e.start_sec, sec);
    EXPECT_EQ(e.start_usec, usec);
    const std::string stat = readText("/proc/" + std::to_string(pid) + "/stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 22; ++i)
        fields >> field;
    const std::string procStat = readText("/proc/stat");
    const uint64_t btime = std::stoull(procStat.substr(procStat.find("\nbtime ") + 7));
    const uint64_t ticks = std::stoull(field), hz = static_cast<uint64_t>(sysconf(_SC_CLK_TCK));
    EXPECT_EQ(sec, btime + ticks / hz);
    EXPECT_EQ(usec, (ticks % hz) * (1000000 / hz));
}

namespace {

// Where this program's open files point to a process's stat file in /proc:
// file number and path.
std::map<int, std::string> openStatFiles()
{
    std::map<int, std::string> found;
    for (const auto &entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const std::string target = fs::read_symlink(entry.path(), error).string();
        if (!error && target.starts_with("/proc/") && target.ends_with("/stat") && target != "/proc/stat")
            found[std::stoi(entry.path().filename().string())] = target;
    }
    return found;
}

} // namespace

// On /proc the next reading reads a process's stat file through the file the
// last reading kept open, and lets it go once the process has ended; freeing
// the tables closes every file they kept.
TEST(ProcessTable, KeepsStatFilesOpenFromReadingToReadingUntilTheProcessEnds)
{
    // Enough open files for one per process on a busy machine.
    struct rlimit limit {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    const struct rlimit restore = limit;
    limit.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur < 16384)
        GTEST_SKIP() << "this machine allows too few open files to keep one per process";
    struct Restore {
        struct rlimit limit;
        ~Restore() { setrlimit(RLIMIT_NOFILE, &limit); }
    } restoreLimit{ restore };

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        for (;;)
            pause();
    }
    bool reaped = false;
    struct Reaper {
        pid_t pid;
        bool &reaped;
        ~Reaper()
        {
            if (!reaped) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        }
    } reaper{ child, reaped };
    const std::string childStat = "/proc/" + std::to_string(child) + "/stat";

    using Table = std::unique_ptr<VQProcess, void (*)(VQProcess *)>;
    const auto heldFor = [](const Table &table, int32_t count, pid_t pid) {
        for (int32_t i = 0; i < count; ++i)
            if (table.get()[i].pid == pid)
                return table.get()[i].held_stat;
        return -1;
    };
    {
        int32_t firstCount = 0, count = 0, denied = 0;
        Table first(vq_processes_since(nullptr, 0, &firstCount, &denied), vq_free_processes);
        ASSERT_NE(first, nullptr);
        if (firstCount >= int32_t(std::min<rlim_t>(limit.rlim_cur / 2, 16384)))
            GTEST_SKIP() << "more processes than this program keeps stat files for";
        const int32_t held = heldFor(first, firstCount, child);
        ASSERT_GT(held, 0);
        EXPECT_EQ(openStatFiles()[held - 1], childStat);

        // The next reading takes the file over: same file, the entry read
        // through it, the first table's entry no longer its owner.
        Table next(vq_processes_since(first.get(), firstCount, &count, &denied), vq_free_processes);
        ASSERT_NE(next, nullptr);
        EXPECT_EQ(heldFor(next, count, child), held);
        EXPECT_EQ(heldFor(first, firstCount, child), 0);
        for (int32_t i = 0; i < count; ++i) {
            if (next.get()[i].pid == child) {
                EXPECT_EQ(next.get()[i].ppid, getpid());
                EXPECT_NE(next.get()[i].previous, -1);
            }
        }
        first.reset(); // closes only what the next reading did not take
        EXPECT_EQ(openStatFiles()[held - 1], childStat);

        // Ended and reaped: the next reading has no entry for it, and its
        // file is closed (the number may serve another process's file now).
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        reaped = true;
        Table after(vq_processes_since(next.get(), count, &count, &denied), vq_free_processes);
        ASSERT_NE(after, nullptr);
        EXPECT_EQ(heldFor(after, count, child), -1);
        next.reset();
        for (const auto &[fd, path] : openStatFiles())
            EXPECT_NE(path, childStat) << fd;
    }
    EXPECT_TRUE(openStatFiles().empty());
}

namespace {

// Sets numbered fields of a stat file (1 is the pid, 3 the state), adding
// zero fields when the text stops short of them.
void setStatFields(const fs::path &path, std::initializer_list<std::pair<int, uint64_t>> fields)
{
    const std::string text = readText(path);
    const size_t close = text.rfind(')');
    std::vector<std::string> tokens;
    std::istringstream rest(text.substr(close + 2));
    for (std::string token; rest >> token;)
        tokens.push_back(token);
    for (const auto &[field, value] : fields) {
        if (tokens.size() < size_t(field - 2))
            tokens.resize(size_t(field - 2), "0");
        tokens[size_t(field - 3)] = std::to_string(value);
    }
    std::string out = text.substr(0, close + 1);
    for (const std::string &token : tokens)
        out += " " + token;
    writeText(path, out + "\n");
}

void replaceIn(const fs::path &path, const std::string &from, const std::string &to)
{
    std::string text = readText(path);
    ASSERT_NE(text.find(from), std::string::npos) << from;
    text.replace(text.find(from), from.size(), to);
    writeText(path, text);
}

void relink(const fs::path &link, const std::string &target)
{
    fs::remove(link);
    fs::create_directory_symlink(target, link);
}

} // namespace

TEST(ProcessTable, NextReadingCarriesIdentitiesOverUntilAProcessRenamesItself)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const fs::path root = prepareTable(dir);
    // 1400 and 1800 show their argument blocks (the reader may look into them).
    setStatFields(root / "1400" / "stat", { { 48, 0x7ffd0000 }, { 49, 0x7ffd0040 } });
    setStatFields(root / "1800" / "stat", { { 48, 0x7ffe0000 }, { 49, 0x7ffe0040 } });
    using Table = std::unique_ptr<VQProcess, void (*)(VQProcess *)>;
    int32_t firstCount = 0, count = 0, denied = 0;
    const Table first(vq_processes_at(root.c_str(), &firstCount, &denied), vq_free_processes);
    ASSERT_NE(first, nullptr);

    // Between the readings: 1400 runs (processor time and page faults move),
    // rewrites its arguments, moves to another folder and uses more memory;
    // 1800 sleeps, so its files are not read again (they are changed here to
    // show it); 1500 renames itself; 1200 is gone and its pid taken by a new
    // process.
    setStatFields(root / "1400" / "stat", { { 10, 180 }, { 14, 300 } });
    writeText(root / "1400" / "cmdline", "node\0other.js\0"s);
    relink(root / "1400" / "cwd", "/home/me/elsewhere");
    replaceIn(root / "1400" / "status", "RssAnon:\t   70000", "RssAnon:\t   80000");
    relink(root / "1800" / "cwd", "/home/me/moved");
    replaceIn(root / "1800" / "status", "RssAnon:\t     100", "RssAnon:\t     900");
    replaceIn(root / "1500" / "stat", "(weird) name)", "(renamed)");
    writeText(root / "1500" / "cmdline", "renamed\0"s);
    replaceIn(root / "1200" / "stat", " 123456 ", " 999900 ");

    Table next(vq_processes_since_at(root.c_str(), first.get(), firstCount, &count, &denied), vq_free_processes);
    ASSERT_NE(next, nullptr);
    auto entries = byPid(next.get(), count);

    // Same process, same name: the identity is carried over, the rest is new.
    const VQProcess &kept = entries.at(1400);
    EXPECT_STREQ(kept.args, "node index.js --port 3000");
    EXPECT_STREQ(kept.origin, "shop");
    EXPECT_STREQ(kept.path, "/usr/bin/node");
    EXPECT_STREQ(kept.cwd, "/home/me/elsewhere");
    EXPECT_EQ(kept.phys_footprint, 82000u * 1024);
    EXPECT_EQ(kept.cpu_ns, 3500000000u);
    EXPECT_EQ(kept.carried, VQ_CARRIED_IDENTITY);
    EXPECT_STREQ(first.get()[kept.previous].comm, "node");
    // Asleep: everything but stat is carried over.
    const VQProcess &asleep = entries.at(1800);
    EXPECT_STREQ(asleep.cwd, "/home/me/big");
    EXPECT_EQ(asleep.phys_footprint, 100u * 1024);
    EXPECT_EQ(asleep.carried, VQ_CARRIED_IDENTITY | VQ_CARRIED_MEMORY | VQ_CARRIED_CWD | VQ_CARRIED_DISK);
    // Renamed: read again.
    EXPECT_STREQ(entries.at(1500).name, "renamed");
    EXPECT_STREQ(entries.at(1500).args, "renamed");
    EXPECT_EQ(entries.at(1500).previous, -1);
    // A new process under a known pid is read afresh: its cut name is completed again.
    EXPECT_STREQ(entries.at(1200).name, "gnome-terminal-server");
    EXPECT_EQ(entries.at(1200).start_sec, 1700009999u);
    EXPECT_EQ(entries.at(1200).carried, 0);

    // The first table is untouched and still whole.
    const auto before = byPid(first.get(), firstCount);
    EXPECT_STREQ(before.at(1400).cwd, "/home/me/work/shop");
    EXPECT_STREQ(before.at(1500).name, "weird) name");

    // An exec keeps the pid, the start time and here even the name, but maps a
    // new argument block: 1400's arguments are read again. 1800's carried
    // status and folder have reached their last reading and are read again too.
    setStatFields(root / "1400" / "stat", { { 48, 0x7ffc1000 }, { 49, 0x7ffc1020 } });
    for (int32_t i = 0; i < count; ++i)
        if (next.get()[i].pid == 1800)
            next.get()[i].status_age = next.get()[i].cwd_age = VQ_REREAD_READINGS - 1;
    const Table third(vq_processes_since_at(root.c_str(), next.get(), count, &count, &denied), vq_free_processes);
    ASSERT_NE(third, nullptr);
    entries = byPid(third.get(), count);
    EXPECT_STREQ(entries.at(1400).args, "node other.js");
    EXPECT_EQ(entries.at(1400).previous, -1);
    EXPECT_STREQ(entries.at(1800).cwd, "/home/me/moved");
    EXPECT_EQ(entries.at(1800).phys_footprint, 900u * 1024);
    EXPECT_EQ(entries.at(1800).carried, VQ_CARRIED_IDENTITY | VQ_CARRIED_DISK);
}

// Finding one program's copies reads only the executable links, yet gives
// each copy the identity and parent the full table gives it: a copy under
// the user's service manager counts as under pid 1, a zombie not at all.
TEST(ProcessTable, CopiesOfOneProgramMatchTheTable)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string root = prepareTable(dir).string();
    int32_t count = 0, denied = 0;
    std::unique_ptr<VQProcess, void (*)(VQProcess *)> table(vq_processes_at(root.c_str(), &count, &denied),
                                                          vq_free_processes);
    ASSERT_NE(table, nullptr);

    const struct {
        const char *path;
        std::vector<int32_t> pids;
    } cases[] = {
        { "/usr/bin/node", { 1400, 2100 } }, // 2000 ran node too, and waits to be reaped
        { "/usr/libexec/gnome-terminal-server", { 1200 } },
        { "/usr/lib/systemd/systemd", { 1, 900, 950 } },
        { "/usr/bin/no-such-program", {} },
        { "/usr/bin/nod", {} }, // a prefix of a path is another program
    };
    for (const auto &c : cases) {
        VQCopy copies[8];
        const int32_t found = vq_program_copies_at(root.c_str(), c.path, copies, 8);
        ASSERT_EQ(found, int32_t(c.pids.size())) << c.path;
        std::map<int32_t, VQCopy> byCopy;
        for (int32_t i = 0; i < found; ++i)
            byCopy[copies[i].pid] = copies[i];
        for (const int32_t pid : c.pids) {
            ASSERT_EQ(byCopy.count(pid), 1u) << c.path << " " << pid;
            const VQCopy &copy = byCopy[pid];
            const VQProcess *entry = nullptr;
            for (int32_t i = 0; i < count; ++i)
                if (table.get()[i].pid == pid)
                    entry = &table.get()[i];
            ASSERT_NE(entry, nullptr);
            EXPECT_EQ(copy.ppid, entry->ppid) << pid;
            EXPECT_EQ(copy.uid, entry->uid) << pid;
            EXPECT_EQ(copy.start_sec, entry->start_sec) << pid;
            EXPECT_EQ(copy.start_usec, entry->start_usec) << pid;
        }
    }
    EXPECT_EQ(vq_program_copies_at(root.c_str(), "/usr/libexec/gnome-terminal-server", nullptr, 0), 1)
        << "counted without room to fill";

    // More copies than room: the count tells, the room is filled.
    VQCopy one[1];
    EXPECT_EQ(vq_program_copies_at(root.c_str(), "/usr/bin/node", one, 1), 2);
    EXPECT_TRUE(one[0].pid == 1400 || one[0].pid == 2100);
    EXPECT_EQ(vq_program_copies_at("/nonexistent/proc", "/usr/bin/node", one, 1), -1);
    EXPECT_EQ(vq_program_copies_at(root.c_str(), "", one, 1), -1);
}
