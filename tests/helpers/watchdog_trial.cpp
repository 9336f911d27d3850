// The kill trial of the hold watchdogs: watchdog_trial CYCLER ROUNDS SEED,
// run as the first process of a private PID namespace that a test starts
// (unshare -pf --mount-proc), so every process it sees is its own and every
// orphan comes to it. Three sleeping children are held and resumed over and
// over by CYCLER (holds_cycler with its real watchdogs), which is killed
// (SIGKILL) at a random moment of its hold and record, ROUNDS times. After
// each kill it counts from /proc the watchdog shells that the book does not
// name, then ends every shell and lets the children run for the next round.
// Prints one line:
//   trial rounds R shells S recorded C unrecorded U waiting W stopped T heldback H running N
// S watchdog shells found after the kills, C of them named by the book, U not;
// W other processes still there (held back ones that did not end); T rounds
// whose kill left a child stopped (all of them recorded: the other trial's
// business); H watchdogs held back at their gate and N shells running at the
// moments of the kills: signs of where the kills landed.
#include "core/fixes/HoldBook.h"
#include "core/sampling/ProcessRecord.h"
#include "shim/vq.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace korvane;

namespace {

const QByteArray shellStart = "trap 'kill $! 2>/dev/null; exit 0' TERM; sleep ";

void reap()
{
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct Seen {
    int32_t pid = 0;
    QByteArray stat;
    QList<QByteArray> argv;
};

// Every live process but this one.
QList<Seen> processes()
{
    QList<Seen> out;
    const QStringList names = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        bool number = false;
        const int32_t pid = name.toInt(&number);
        if (!number || pid == getpid())
            continue;
        Seen seen;
        seen.pid = pid;
        seen.stat = readFile(QStringLiteral("/proc/%1/stat").arg(pid));
        const qsizetype close = seen.stat.lastIndexOf(')');
        if (close < 0 || close + 2 >= seen.stat.size() || seen.stat.at(close + 2) == 'Z')
            continue;
        seen.argv = readFile(QStringLiteral("/proc/%1/cmdline").arg(pid)).split('\0');
        out.append(seen);
    }
    return out;
}

bool isWatchdogShell(const Seen &seen)
{
    return seen.argv.size() >= 3 && seen.argv[0] == "/bin/sh" && seen.argv[1] == "-c"
        && seen.argv[2].startsWith(shellStart);
}

pid_t sleeper()
{
    const pid_t pid = fork();
    if (pid == 0) {
        char name[] = "sleep";
        char forever[] = "100000";
        char *argv[] = {name, forever, nullptr};
        execv("/bin/sleep", argv);
        execv("/usr/bin/sleep", argv);
        _exit(127);
    }
    return pid;
}

std::optional<ProcessRecord> record(int32_t pid)
{
    std::optional<ProcessRecord> found;
    for (int attempt = 0; attempt < 200 && !found; ++attempt) {
        int32_t count = 0, denied = 0;
        VQProcess *table = vq_processes(&count, &denied);
        for (int32_t i = 0; table && i < count; ++i)
            if (table[i].pid == pid && QByteArray(table[i].comm) == "sleep")
                found = ProcessRecord::fromNative(table[i]);
        vq_free_processes(table);
        if (!found)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return found;
}

std::string readUpTo(int fd, size_t count)
{
    std::string out;
    char c = 0;
    while (out.size() < count && read(fd, &c, 1) == 1)
        out.push_back(c);
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 4)
        return 2;
    if (getpid() != 1) {
        std::puts("refused: not the first process of a private PID namespace");
        return 2;
    }
    const std::string cycler = argv[1];
    const int rounds = std::atoi(argv[2]);
    QRandomGenerator random(quint32(std::strtoul(argv[3], nullptr, 10)));

    QTemporaryDir dir;
    QList<pid_t> children;
    QList<ProcessRecord> members;
    for (int i = 0; i < 3; ++i) {
        children.append(sleeper());
        const auto found = record(children.last());
        if (!found) {
            std::puts("failed: a sleeping child could not be read back");
            return 1;
        }
        members.append(*found);
    }
    QJsonArray targets;
    for (const ProcessRecord &r : members)
        targets.append(Target(r).toJson());
    const QString targetsPath = dir.filePath(QStringLiteral("targets.json"));
    {
        QFile file(targetsPath);
        if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(targets).toJson()) <= 0)
            return 1;
    }
    const std::string targetsArgument = targetsPath.toStdString();
    QSet<int32_t> ours;
    for (pid_t pid : children)
        ours.insert(pid);

    int shells = 0, recorded = 0, unrecorded = 0, waiting = 0, stopped = 0, heldBackAtKill = 0, shellsAtKill = 0;
    for (int k = 0; k < rounds; ++k) {
        const QString bookPath = dir.filePath(QStringLiteral("Korvane%1/holds.json").arg(k));
        const std::string book = bookPath.toStdString();
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0)
            return 1;
        const pid_t pid = fork();
        if (pid == 0) {
            dup2(out[1], STDOUT_FILENO);
            execl(cycler.c_str(), cycler.c_str(), book.c_str(), targetsArgument.c_str(), "watchdog",
                  static_cast<char *>(nullptr));
            _exit(127);
        }
        close(out[1]);
        const std::string greeting = readUpTo(out[0], 6);
        close(out[0]);
        if (greeting != "ready\n") {
            std::printf("failed: the holder did not start in round %d\n", k);
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(random.bounded(30'000)));
        // Frozen first, to see what the kill catches: a watchdog held back
        // (a copy of the holder waiting at its gate), or a shell running.
        kill(pid, SIGSTOP);
        siginfo_t info{};
        waitid(P_PID, id_t(pid), &info, WSTOPPED | WNOWAIT);
        for (const Seen &s : processes()) {
            if (s.pid != pid && s.argv.value(0) == QByteArray(cycler.c_str()))
                ++heldBackAtKill;
            else if (isWatchdogShell(s))
                ++shellsAtKill;
        }
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        // A held-back watchdog sees its gate close at once; give it a moment.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        reap();

        const HoldBook held = HoldBook::load(bookPath);
        for (const ProcessRecord &r : members) {
            if (vq_process_state(r.pid, r.startSec, r.startUsec) == 2) {
                ++stopped;
                break;
            }
        }
        QList<int32_t> shellPids;
        QSet<int32_t> shellChildren;
        const QList<Seen> seen = processes();
        for (const Seen &s : seen) {
            if (!isWatchdogShell(s))
                continue;
            ++shells;
            shellPids.append(s.pid);
            VQStart start{};
            const bool known = vq_process_start_at(nullptr, s.pid, &start) == VQ_OK;
            bool named = false;
            for (const HeldItem &item : held.items) {
                if (item.watchdog && item.watchdog->pid == s.pid && known
                    && (item.watchdog->startTicks == 0 || item.watchdog->startTicks == start.ticks))
                    named = true;
            }
            named ? ++recorded : ++unrecorded;
        }
        for (const Seen &s : seen) {
            // The shells' own sleeps.
            const qsizetype close = s.stat.lastIndexOf(')');
            const QList<QByteArray> fields = s.stat.mid(close + 2).split(' ');
            if (fields.size() > 1 && shellPids.contains(fields[1].toInt()))
                shellChildren.insert(s.pid);
        }
        for (const Seen &s : seen) {
            if (!ours.contains(s.pid) && !shellPids.contains(s.pid) && !shellChildren.contains(s.pid))
                ++waiting;
        }
        // The next round starts clean: the shells end (their sleeps with
        // them) and the children run.
        for (int32_t shell : shellPids)
            kill(shell, SIGTERM);
        for (const ProcessRecord &r : members)
            kill(r.pid, SIGCONT);
        for (int i = 0; i < 100; ++i) {
            reap();
            bool clean = true;
            for (const Seen &s : processes())
                clean = clean && ours.contains(s.pid);
            if (clean)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    std::printf("trial rounds %d shells %d recorded %d unrecorded %d waiting %d stopped %d heldback %d running %d\n",
                rounds, shells, recorded, unrecorded, waiting, stopped, heldBackAtKill, shellsAtKill);
    for (pid_t pid : children)
        kill(pid, SIGKILL);
    reap();
    return 0;
}
