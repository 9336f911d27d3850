// What the programs cost the machine they watch, side by side in one run with
// top, htop and two floors at the same refresh (a plain loop that reads stat
// and status of every process, and one that keeps each stat file open and
// reads it again: the least a monitor showing each process's processor time
// pays): the built Korvane (one copy per page: System
// activity, Apps & projects, Storage, and one closed to the tray) and
// KorvaneWatch start on a virtual display with a window manager and a tray,
// each in a temporary home of its own. The run fills a private PID namespace to a base
// count of processes, then adds sleeping processes (ordinary ones: each runs
// /bin/sleep) step by step, and at each count prints per program processor
// time per refresh, wake-ups per second and resident memory, then the longest
// wait of each shown page's GUI thread. Every figure says the process count it
// was taken at. A last phase after the extra processes ended shows what a
// burst leaves behind, and a first one what the copies' first minute costs.
// At the base count it also times a second start that
// hands a link to the running copy, to the new page's title.
//
// With --responsiveness it runs only one copy, on Apps & projects (or the page
// KORVANE_COST_PAGE names, e.g. "System activity" or "Storage"), at the base
// count plus the largest step (3,000 unless KORVANE_COST_STEPS is set), and
// times the GUI thread's answers to pings sent at random moments for
// KORVANE_COST_SECONDS (default 60 there): median, 99th percentile, longest.
// Wake-ups count the voluntary context switches of every thread (preemptions
// are given apart), and our programs' are also given by thread.
//
// With --watch it runs only KorvaneWatch (on the virtual display, with a tray
// and a session bus, as a desktop runs it) and measures its two recurring
// jobs apart at the base count and at each step: the tick (processor time
// over a stretch of ticks with no scan in it, divided by the ticks) and the
// scan (each forced the way the application forces one, with a signed
// "autopilot finished" notice, which makes the next tick scan; the time of
// the few seconds around it less the ticks' share). From the two it prints
// the watcher's average share of one core at the calm cadence (one scan per
// 300 s and 30 ticks) and at the hot one (one scan per 60 s and 6 ticks),
// beside the floor's one pass at the same count and the watcher's resident
// memory, and, after the extra processes ended, what the burst left behind.
// The watcher runs hurried tenfold (KORVANE_WATCH_HURRY=10: a tick each
// second, the heartbeat every sixth tick as in use), so the stretches hold
// enough ticks; a tick does the same work either way. KORVANE_COST_SCANS sets
// the scans timed per count (default 5; the median is printed).
//
// KORVANE_COST_SECONDS   length of each measured phase (default 30; with --watch, the stretch of ticks, default 20)
// KORVANE_COST_STEPS     extra sleeping processes per phase, comma-separated (default 1000,3000,5000;
//                        0 alone measures the base count only)
// KORVANE_COST_MACHINE   the base count the run fills to with sleeping processes (default 300)
// KORVANE_COST_BIN       folder of the programs (default: bin beside this benchmark's folder)
// KORVANE_COST_BASELINE  folder of another build's programs: its KorvaneWatch runs beside ours, in a
//                        home of its own, for a before-and-after comparison in the same run
// KORVANE_COST_PERF      a folder: each phase (with --responsiveness, the time of the pings) also records a
//                        profile (perf record, DWARF call graphs) of the Korvane programs there; the figures
//                        then include perf's own cost
// KORVANE_COST_HISTORY   minutes of readings each copy of the application starts with, as a copy that has
//                        been running that long has them (default 120, the most it keeps; 0: a fresh start),
//                        so the figures include what a long history costs each refresh
// KORVANE_COST_SOAK      after the phases, keep everything running this many seconds more, and print every
//                        program's resident memory each tenth of it (default 0: no soak)
//
// The run re-starts itself in a private PID namespace (unshare -pf
// --mount-proc, or with a user namespace when that is refused), so the counts
// are its own and the machine's other work is out of sight; where neither is
// allowed it runs on the machine as it is and says so.
//
// The longest wait of a page's GUI thread is measured from outside: the
// window manager's ping (_NET_WM_PING) is sent to the window every 5 ms and
// answered by the GUI thread, so the longest answer time is the longest
// stretch the GUI thread spent without looking at its events (work, a
// blocking call or a wait).
#include "SleepingChildren.h"

#include "core/alerts/SignedNotice.h"
#include "core/alerts/WakeKey.h"
#include "core/alerts/WatchContract.h"
#include "core/sampling/Sample.h"
#include "platform/BusSignals.h"
#include "platform/Clock.h"
#include "platform/DateCoding.h"
#include "platform/SettingsStore.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <optional>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

using korvane::SleepingChildren;

constexpr char innerMark[] = "KORVANE_COST_INNER";

int envInt(const char *name, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok && value >= 0 ? value : fallback;
}

void pause(double seconds)
{
    QThread::msleep(qint64(seconds * 1000));
}

// --- Readings of one process from /proc ---

struct Usage {
    double cpuSeconds = 0;  // all threads, user and system
    // Context switches per thread: voluntary ones (a sleep ended by a
    // wake-up) are the wake-ups; involuntary ones (the thread was preempted,
    // which a loaded machine does to anyone) are kept apart. Threads come and
    // go, so a change is summed over the threads alive at the end, a thread
    // born since counted whole.
    std::map<QString, quint64> switches;
    std::map<QString, quint64> involuntary;
    std::map<QString, QString> threadNames;
    double residentMB = 0;
    double peakMB = 0;
    bool alive = false;
};

QByteArray readProc(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

quint64 statusField(const QByteArray &status, const QByteArray &key)
{
    for (const QByteArray &line : status.split('\n'))
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').first().toULongLong();
    return 0;
}

Usage usageOf(qint64 pid)
{
    Usage u;
    const QString dir = QStringLiteral("/proc/%1").arg(pid);
    const QByteArray stat = readProc(dir + QStringLiteral("/stat"));
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0)
        return u;
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    if (fields.size() < 13 || fields[0] == "Z")
        return u;
    const double hz = double(::sysconf(_SC_CLK_TCK));
    u.cpuSeconds = double(fields[11].toULongLong() + fields[12].toULongLong()) / hz;
    const QByteArray status = readProc(dir + QStringLiteral("/status"));
    u.residentMB = double(statusField(status, "VmRSS:")) / 1024.0;
    u.peakMB = double(statusField(status, "VmHWM:")) / 1024.0;
    for (const QString &task : QDir(dir + QStringLiteral("/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QByteArray t = readProc(dir + QStringLiteral("/task/") + task + QStringLiteral("/status"));
        u.involuntary[task] = statusField(t, "nonvoluntary_ctxt_switches:");
        u.switches[task] = statusField(t, "voluntary_ctxt_switches:");
        u.threadNames[task] = QString::fromUtf8(readProc(dir + QStringLiteral("/task/") + task + QStringLiteral("/comm")).trimmed());
    }
    u.alive = true;
    return u;
}

// --- The programs ---

struct Program {
    QString label;
    double refreshSeconds = 5;
    qint64 pid = 0;
    std::unique_ptr<QProcess> process; // absent for htop, which runs on a terminal
    int terminal = -1;
};

// htop draws on a terminal: it gets one whose output is read and dropped.
qint64 forkOnTerminal(const QStringList &command, int *terminal)
{
    winsize size{};
    size.ws_row = 50;
    size.ws_col = 200;
    const pid_t pid = ::forkpty(terminal, nullptr, nullptr, &size);
    if (pid < 0)
        return 0;
    if (pid == 0) {
        ::setenv("TERM", "xterm-256color", 1);
        std::vector<QByteArray> bytes;
        for (const QString &part : command)
            bytes.push_back(part.toLocal8Bit());
        std::vector<char *> argv;
        for (QByteArray &b : bytes)
            argv.push_back(b.data());
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

class Drainer : public QThread {
public:
    explicit Drainer(int fd) : m_fd(fd) {}
    void run() override
    {
        char buffer[16384];
        while (::read(m_fd, buffer, sizeof buffer) > 0) {
        }
    }

private:
    int m_fd;
};

// --- The window, through the X server ---

class XDisplay {
public:
    XDisplay() { m_c = xcb_connect(nullptr, nullptr); }
    ~XDisplay()
    {
        if (m_c)
            xcb_disconnect(m_c);
    }
    bool ok() const { return m_c && !xcb_connection_has_error(m_c); }

    xcb_atom_t atom(const char *name)
    {
        xcb_intern_atom_reply_t *r =
            xcb_intern_atom_reply(m_c, xcb_intern_atom(m_c, 0, uint16_t(strlen(name)), name), nullptr);
        xcb_atom_t a = XCB_ATOM_NONE;
        if (r)
            a = r->atom;
        free(r);
        return a;
    }

    QByteArray property(xcb_window_t w, xcb_atom_t prop, xcb_atom_t type)
    {
        xcb_get_property_reply_t *r =
            xcb_get_property_reply(m_c, xcb_get_property(m_c, 0, w, prop, type, 0, 1024), nullptr);
        QByteArray out;
        if (r)
            out = QByteArray(static_cast<const char *>(xcb_get_property_value(r)),
                             xcb_get_property_value_length(r));
        free(r);
        return out;
    }

    // The top-level windows of a process, with their titles.
    QList<std::pair<xcb_window_t, QString>> windowsOf(qint64 pid)
    {
        QList<std::pair<xcb_window_t, QString>> out;
        const xcb_atom_t pidAtom = atom("_NET_WM_PID");
        const xcb_atom_t nameAtom = atom("_NET_WM_NAME");
        const xcb_atom_t utf8 = atom("UTF8_STRING");
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data->root;
        std::vector<xcb_window_t> pending{root};
        while (!pending.empty()) {
            const xcb_window_t w = pending.back();
            pending.pop_back();
            xcb_query_tree_reply_t *tree = xcb_query_tree_reply(m_c, xcb_query_tree(m_c, w), nullptr);
            if (!tree)
                continue;
            const xcb_window_t *children = xcb_query_tree_children(tree);
            for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
                const QByteArray p = property(children[i], pidAtom, XCB_ATOM_CARDINAL);
                if (p.size() == 4 && *reinterpret_cast<const uint32_t *>(p.constData()) == uint32_t(pid)) {
                    const QString title = QString::fromUtf8(property(children[i], nameAtom, utf8));
                    if (!title.isEmpty())
                        out.append({children[i], title});
                } else {
                    pending.push_back(children[i]); // under the window manager's frames
                }
            }
            free(tree);
        }
        return out;
    }

    std::optional<xcb_window_t> mainWindow(qint64 pid)
    {
        for (const auto &[w, title] : windowsOf(pid))
            if (title.endsWith(QStringLiteral(" \u2014 Korvane")) && isViewable(w)) // "PAGE — Korvane"
                return w;
        return std::nullopt;
    }

    bool isViewable(xcb_window_t w)
    {
        xcb_get_window_attributes_reply_t *r =
            xcb_get_window_attributes_reply(m_c, xcb_get_window_attributes(m_c, w), nullptr);
        const bool viewable = r && r->map_state == XCB_MAP_STATE_VIEWABLE;
        free(r);
        return viewable;
    }

    QString title(xcb_window_t w) { return QString::fromUtf8(property(w, atom("_NET_WM_NAME"), atom("UTF8_STRING"))); }

    // Whether a tray host holds the first screen's tray selection.
    bool hasTray()
    {
        xcb_get_selection_owner_reply_t *r = xcb_get_selection_owner_reply(
            m_c, xcb_get_selection_owner(m_c, atom("_NET_SYSTEM_TRAY_S0")), nullptr);
        const bool owned = r && r->owner != XCB_WINDOW_NONE;
        free(r);
        return owned;
    }

    // As the close button does: the window is asked to close itself.
    void close(xcb_window_t w)
    {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = w;
        event.type = atom("WM_PROTOCOLS");
        event.data.data32[0] = atom("WM_DELETE_WINDOW");
        event.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(m_c, 0, w, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&event));
        xcb_flush(m_c);
    }

    struct Answers {
        qsizetype sent = 0;
        qsizetype answered = 0;
        double longestMs = 0;
        double medianMs = 0;
        double p99Ms = 0;
        double over16 = 0; // answers that took longer than 16 ms
    };

    // Pings the window every `periodMs` for `seconds` and times the answers;
    // with `randomMs`, each next ping comes after a further random 0 to
    // `randomMs` ms, so pings fall at random moments of the GUI thread's work.
    // Pings are not held back by a late answer, so a stall of the GUI thread
    // shows in full in the ping sent as it began.
    Answers pingAnswers(xcb_window_t w, double seconds, int periodMs, int randomMs = 0)
    {
        Answers out;
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data->root;
        // The answer goes to the root window, to clients that watch its structure.
        const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_c, root, XCB_CW_EVENT_MASK, &mask);
        const xcb_atom_t protocols = atom("WM_PROTOCOLS");
        const xcb_atom_t ping = atom("_NET_WM_PING");
        std::map<uint32_t, qint64> sentAt;
        QList<double> times;
        QElapsedTimer clock;
        clock.start();
        const qint64 end = qint64(seconds * 1e9);
        qint64 next = 0;
        uint32_t sequence = 0;
        pollfd fd{xcb_get_file_descriptor(m_c), POLLIN, 0};
        while (clock.nsecsElapsed() < end || (!sentAt.empty() && clock.nsecsElapsed() < end + qint64(2e9))) {
            const qint64 now = clock.nsecsElapsed();
            if (now >= next && now < end) {
                xcb_client_message_event_t event{};
                event.response_type = XCB_CLIENT_MESSAGE;
                event.format = 32;
                event.window = w;
                event.type = protocols;
                event.data.data32[0] = ping;
                event.data.data32[1] = XCB_CURRENT_TIME;
                event.data.data32[2] = w;
                event.data.data32[3] = ++sequence;
                event.data.data32[4] = 0x6b6f7276; // marks our own pings
                xcb_send_event(m_c, 0, w, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&event));
                xcb_flush(m_c);
                sentAt[sequence] = now;
                ++out.sent;
                next = now + qint64(periodMs) * 1000000
                    + (randomMs > 0 ? qint64(QRandomGenerator::global()->bounded(randomMs * 1000)) * 1000 : 0);
            }
            const qint64 waitNs = std::max<qint64>(0, std::min(next, end + qint64(2e9)) - clock.nsecsElapsed());
            ::poll(&fd, 1, int(waitNs / 1000000) + 1);
            while (xcb_generic_event_t *e = xcb_poll_for_event(m_c)) {
                if ((e->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
                    const auto *m = reinterpret_cast<const xcb_client_message_event_t *>(e);
                    if (m->type == protocols && m->data.data32[0] == ping && m->data.data32[4] == 0x6b6f7276) {
                        const auto it = sentAt.find(m->data.data32[3]);
                        if (it != sentAt.end()) {
                            times.append(double(clock.nsecsElapsed() - it->second) / 1e6);
                            sentAt.erase(it);
                        }
                    }
                }
                free(e);
            }
            if (xcb_connection_has_error(m_c))
                break;
        }
        const uint32_t none = XCB_EVENT_MASK_NO_EVENT;
        xcb_change_window_attributes(m_c, root, XCB_CW_EVENT_MASK, &none);
        xcb_flush(m_c);
        out.answered = times.size();
        if (!times.isEmpty()) {
            std::sort(times.begin(), times.end());
            out.longestMs = times.last();
            out.medianMs = times[times.size() / 2];
            out.p99Ms = times[std::min(times.size() - 1, qsizetype(double(times.size()) * 0.99))];
            out.over16 = double(std::count_if(times.cbegin(), times.cend(), [](double t) { return t > 16; }));
        }
        return out;
    }

private:
    xcb_connection_t *m_c = nullptr;
};

// --- The run ---

struct Row {
    QString label;
    qint64 pid = 0;
    Usage before;
    Usage after;
    double refreshSeconds;
};

quint64 switchesOf(const Usage &before, const Usage &after, const QString &task, bool preemptedOnly = false)
{
    const std::map<QString, quint64> &from = preemptedOnly ? before.involuntary : before.switches;
    const quint64 count = (preemptedOnly ? after.involuntary : after.switches).at(task);
    const auto earlier = from.find(task);
    const quint64 start = earlier == from.end() ? 0 : earlier->second;
    return count >= start ? count - start : 0;
}

quint64 wakeUps(const Usage &before, const Usage &after)
{
    quint64 sum = 0;
    for (const auto &entry : after.switches)
        sum += switchesOf(before, after, entry.first);
    return sum;
}

quint64 preemptions(const Usage &before, const Usage &after)
{
    quint64 sum = 0;
    for (const auto &entry : after.involuntary)
        sum += switchesOf(before, after, entry.first, true);
    return sum;
}

// Wake-ups per second by thread name ("main" for the first thread), the
// busiest first, with how many threads share the name.
QString wakeUpsByThread(const Usage &before, const Usage &after, double seconds, const QString &firstTask)
{
    std::map<QString, std::pair<quint64, int>> byName;
    for (const auto &[task, name] : after.threadNames) {
        auto &entry = byName[task == firstTask ? QStringLiteral("main") : name];
        entry.first += switchesOf(before, after, task);
        ++entry.second;
    }
    QList<std::pair<QString, std::pair<quint64, int>>> sorted(byName.cbegin(), byName.cend());
    std::sort(sorted.begin(), sorted.end(),
              [](const auto &a, const auto &b) { return a.second.first > b.second.first; });
    QStringList parts;
    for (const auto &[name, entry] : sorted)
        parts.append(QStringLiteral("%1%2 %3").arg(name, entry.second > 1 ? QStringLiteral(" x%1").arg(entry.second)
                                                                           : QString())
                         .arg(double(entry.first) / seconds, 0, 'f', 2));
    return parts.join(QStringLiteral(", "));
}

void printPhase(const QString &title, const QList<Row> &rows, double seconds)
{
    std::printf("\n%s (%.0f s)\n", qPrintable(title), seconds);
    std::printf("  %-28s %10s %14s %13s %13s %12s\n", "program", "CPU %", "CPU/refresh", "wake-ups/s", "resident MB",
                "peak MB");
    for (const Row &r : rows) {
        const bool ours = r.label.startsWith(QStringLiteral("Korvane"));
        if (!r.before.alive || !r.after.alive) {
            std::printf("  %-28s %10s\n", qPrintable(r.label), "not running");
            continue;
        }
        const double cpu = r.after.cpuSeconds - r.before.cpuSeconds;
        const double refreshes = seconds / r.refreshSeconds;
        std::printf("  %-28s %9.2f%% %11.1f ms %13.1f %13.1f %12.1f\n", qPrintable(r.label), 100.0 * cpu / seconds,
                    1000.0 * cpu / refreshes, double(wakeUps(r.before, r.after)) / seconds,
                    r.after.residentMB, r.after.peakMB);
        if (ours)
            std::printf("  %-28s wake-ups/s by thread (and %.1f/s preemptions): %s\n", "",
                        double(preemptions(r.before, r.after)) / seconds,
                        qPrintable(wakeUpsByThread(r.before, r.after, seconds, QString::number(r.pid))));
    }
    std::fflush(stdout);
}

// The saved session of an application that has been reading every 5 s for
// KORVANE_COST_HISTORY minutes, which the copy restores at its start.
void seedHistory(const QString &home)
{
    const int minutes = envInt("KORVANE_COST_HISTORY", 120);
    if (minutes == 0)
        return;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QRandomGenerator random(7);
    QJsonArray samples;
    for (int ago = minutes * 60 - 5; ago > 0; ago -= 5) {
        korvane::Sample sample(now.addSecs(-ago), 5.0 + random.bounded(20.0), std::nullopt, korvane::Pressure::normal,
                               16ull << 30, (6ull << 30) + random.bounded(1u << 28), std::nullopt, std::nullopt,
                               2ull << 30, std::nullopt, 0, 0.0, 0.0, 80ull << 30, 250ull << 30,
                               korvane::Sample::thermalUnavailable, 300, 0, 20.0, 60ull << 20, 0.5);
        samples.append(sample.toJson(korvane::DateCoding::Strategy::referenceSeconds));
    }
    const QString folder = home + QStringLiteral("/data/Korvane");
    QDir().mkpath(folder);
    QFile file(folder + QStringLiteral("/session.json"));
    if (file.open(QIODevice::WriteOnly))
        file.write(QJsonDocument(QJsonObject{{QStringLiteral("samples"), samples}, {QStringLiteral("events"), QJsonArray()}})
                       .toJson(QJsonDocument::Compact));
}

// One program's home: settings, data, cache and runtime folders of its own,
// so copies of the application run side by side, each its own instance.
QProcessEnvironment homeEnvironment(const QString &home)
{
    for (const char *sub : {"config", "data", "cache", "runtime"})
        QDir().mkpath(home + QLatin1Char('/') + QLatin1String(sub));
    seedHistory(home);
    QFile::setPermissions(home + QStringLiteral("/runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/runtime"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.remove(QLatin1String(innerMark));
    // A user past the first run: the welcome sheet is window-modal and
    // would hold the window open when it is asked to close.
    korvane::SettingsStore(QStringLiteral("com.korvane.mac"), home + QStringLiteral("/config/Korvane"),
                      korvane::SystemClock::shared())
        .setBool(QStringLiteral("onboarded"), true);
    return env;
}

qsizetype processCount()
{
    return QDir(QStringLiteral("/proc")).entryList({QStringLiteral("[0-9]*")}, QDir::Dirs).size();
}

class Run {
public:
    explicit Run(QString root) : m_root(std::move(root)) {}

    ~Run()
    {
        for (Program &p : m_programs) {
            if (p.process) {
                p.process->terminate();
                if (!p.process->waitForFinished(5000))
                    p.process->kill();
                p.process->waitForFinished(2000);
            } else if (p.pid > 0) {
                ::kill(pid_t(p.pid), SIGTERM);
                ::waitpid(pid_t(p.pid), nullptr, 0);
            }
        }
        for (Drainer *d : m_drainers) {
            d->wait(2000);
            delete d;
        }
    }

    // A fresh home under the run's folder.
    QProcessEnvironment home(const QString &name)
    {
        return homeEnvironment(m_root + QLatin1Char('/') + name);
    }

    Program &start(const QString &label, const QString &program, const QStringList &args, double refresh,
                   const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
    {
        Program p;
        p.label = label;
        p.refreshSeconds = refresh;
        p.process = std::make_unique<QProcess>();
        p.process->setProcessEnvironment(env);
        p.process->setStandardOutputFile(QProcess::nullDevice());
        p.process->setStandardErrorFile(QProcess::nullDevice());
        p.process->start(program, args);
        if (p.process->waitForStarted(5000))
            p.pid = p.process->processId();
        m_programs.push_back(std::move(p));
        return m_programs.back();
    }

    Program &startOnTerminal(const QString &label, const QStringList &command, double refresh)
    {
        Program p;
        p.label = label;
        p.refreshSeconds = refresh;
        p.pid = forkOnTerminal(command, &p.terminal);
        if (p.terminal >= 0) {
            auto *drainer = new Drainer(p.terminal);
            drainer->start();
            m_drainers.push_back(drainer);
        }
        m_programs.push_back(std::move(p));
        return m_programs.back();
    }

    // Processor time and wake-ups of every program over `seconds`.
    void measure(const QString &title, double seconds)
    {
        QList<Row> rows;
        for (const Program &p : m_programs)
            rows.append({p.label, p.pid, usageOf(p.pid), {}, p.refreshSeconds});
        const qsizetype before = processCount();
        std::vector<std::unique_ptr<QProcess>> profiles = startProfiles(seconds);
        pause(seconds);
        for (auto &profile : profiles)
            profile->waitForFinished(10000);
        for (qsizetype i = 0; i < rows.size(); ++i)
            rows[i].after = usageOf(m_programs[size_t(i)].pid);
        const qsizetype after = processCount();
        printPhase(QStringLiteral("%1: %2 processes at the start, %3 at the end")
                       .arg(title)
                       .arg(before)
                       .arg(after),
                   rows, seconds);
    }

    // With KORVANE_COST_PERF, a profile of our programs for this phase.
    std::vector<std::unique_ptr<QProcess>> startProfiles(double seconds)
    {
        std::vector<std::unique_ptr<QProcess>> out;
        const QString folder = qEnvironmentVariable("KORVANE_COST_PERF");
        const QString perf = QStandardPaths::findExecutable(QStringLiteral("perf"));
        if (folder.isEmpty() || perf.isEmpty())
            return out;
        QDir().mkpath(folder);
        ++m_phase;
        int index = 0;
        for (const Program &p : m_programs) {
            ++index;
            if (!p.label.startsWith(QStringLiteral("Korvane")))
                continue;
            auto profile = std::make_unique<QProcess>();
            profile->setStandardOutputFile(QProcess::nullDevice());
            profile->setStandardErrorFile(QProcess::nullDevice());
            profile->start(perf, {QStringLiteral("record"), QStringLiteral("-F"), QStringLiteral("1999"),
                                  QStringLiteral("--call-graph"), QStringLiteral("dwarf,16384"), QStringLiteral("-o"),
                                  QStringLiteral("%1/phase%2-program%3.data").arg(folder).arg(m_phase).arg(index),
                                  QStringLiteral("-p"), QString::number(p.pid), QStringLiteral("--"),
                                  QStringLiteral("sleep"), QString::number(seconds)});
            out.push_back(std::move(profile));
        }
        return out;
    }

    // Resident memory over a long run: ten readings, then processor time over the whole of it.
    void soak(int seconds)
    {
        QList<Row> rows;
        for (const Program &p : m_programs)
            rows.append({p.label, p.pid, usageOf(p.pid), {}, p.refreshSeconds});
        std::printf("\nResident memory over %d s, %lld processes\n", seconds, static_cast<long long>(processCount()));
        for (int step = 1; step <= 10; ++step) {
            pause(seconds / 10.0);
            std::printf("  %6.0f s:", seconds * step / 10.0);
            for (const Program &p : m_programs) {
                const Usage u = usageOf(p.pid);
                std::printf("  %s %s", qPrintable(p.label),
                            u.alive ? qPrintable(QString::number(u.residentMB, 'f', 1) + QStringLiteral(" MB"))
                                    : "not running");
            }
            std::printf("\n");
            std::fflush(stdout);
        }
        for (qsizetype i = 0; i < rows.size(); ++i)
            rows[i].after = usageOf(m_programs[size_t(i)].pid);
        printPhase(QStringLiteral("The whole soak: %1 processes at the end").arg(processCount()), rows, seconds);
    }

private:
    QString m_root;
    std::vector<Program> m_programs;
    std::vector<Drainer *> m_drainers;
    int m_phase = 0;
};

// A second start with a link: from its start to the running copy showing
// the page's title, and to the second copy's exit.
void handOffs(XDisplay &display, qint64 keeper, const QString &program, const QProcessEnvironment &env,
              const QString &label)
{
    QList<double> titled;
    QList<double> exited;
    const QStringList pages{QStringLiteral("Storage"), QStringLiteral("Your Mac")};
    const QStringList titles{QStringLiteral("Storage \u2014 Korvane"), QStringLiteral("Your Computer \u2014 Korvane")};
    for (int round = 0; round < 6; ++round) {
        const int which = round % 2;
        const std::optional<xcb_window_t> window = display.mainWindow(keeper);
        if (!window)
            break;
        QProcess second;
        second.setProcessEnvironment(env);
        second.setStandardOutputFile(QProcess::nullDevice());
        second.setStandardErrorFile(QProcess::nullDevice());
        QElapsedTimer clock;
        clock.start();
        second.start(program, {QStringLiteral("korvane://open?page=") + QString(pages[which]).replace(' ', "%20")});
        std::optional<double> titleAt;
        std::optional<double> exitAt;
        const QDeadlineTimer deadline(10000);
        while (!deadline.hasExpired() && (!titleAt || !exitAt)) {
            if (!titleAt && display.title(*window) == titles[which])
                titleAt = double(clock.nsecsElapsed()) / 1e6;
            if (!exitAt && second.waitForFinished(2))
                exitAt = double(clock.nsecsElapsed()) / 1e6;
        }
        if (!exitAt) {
            second.kill();
            second.waitForFinished(2000);
        }
        if (titleAt)
            titled.append(*titleAt);
        if (exitAt)
            exited.append(*exitAt);
        pause(1);
    }
    auto median = [](QList<double> v) {
        std::sort(v.begin(), v.end());
        return v.isEmpty() ? -1.0 : v[v.size() / 2];
    };
    std::printf("\nHand-off of a link to the running copy, %s (%lld tries)\n", qPrintable(label),
                static_cast<long long>(titled.size()));
    std::printf("  to the page's title: median %.0f ms, longest %.0f ms; second copy gone: median %.0f ms\n",
                median(titled), titled.isEmpty() ? -1.0 : *std::max_element(titled.cbegin(), titled.cend()),
                median(exited));
    std::fflush(stdout);
}

struct Page {
    QString name;
    qint64 pid = 0;
    QProcessEnvironment env;
    QString program;
};

// Each shown page's GUI thread answering pings for `seconds`.
void pingPages(XDisplay &display, const QList<Page> &pages, int seconds)
{
    std::printf("\nGUI thread answering a ping every 5 ms (%d s per page), %lld processes\n", seconds,
                static_cast<long long>(processCount()));
    std::printf("  %-28s %10s %10s %12s %12s\n", "page", "answered", "sent", "median ms", "longest ms");
    for (const Page &page : pages) {
        const std::optional<xcb_window_t> window = display.mainWindow(page.pid);
        if (!window) {
            std::printf("  %-28s %10s\n", qPrintable(page.name), "no window");
            continue;
        }
        const XDisplay::Answers a = display.pingAnswers(*window, seconds, 5);
        std::printf("  %-28s %10lld %10lld %12.1f %12.1f   (%.0f answers over 16 ms)\n", qPrintable(page.name),
                    static_cast<long long>(a.answered), static_cast<long long>(a.sent), a.medianMs, a.longestMs,
                    a.over16);
    }
    std::fflush(stdout);
}

QList<int> steps(const QString &fallback = QStringLiteral("1000,3000,5000"))
{
    const QString text = qEnvironmentVariable("KORVANE_COST_STEPS", fallback);
    QList<int> out;
    for (const QString &part : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        bool ok = false;
        const int value = part.trimmed().toInt(&ok);
        if (ok && value > 0)
            out.append(value);
    }
    std::sort(out.begin(), out.end());
    return out;
}

void printWhere()
{
    const QString namespaceNote = qEnvironmentVariable("KORVANE_COST_NAMESPACE");
    std::printf("bench_cost: %s\n", namespaceNote == QLatin1String("private")
                                       ? "in a private PID namespace: the counts are the run's own processes"
                                       : "on the machine as it is (no private PID namespace could be made): the "
                                         "counts include the machine's other processes, and so does top's and "
                                         "htop's work");
}

void startWindowManager(QProcess &wm)
{
    if (const QString openbox = QStandardPaths::findExecutable(QStringLiteral("openbox")); !openbox.isEmpty()) {
        wm.setStandardErrorFile(QProcess::nullDevice());
        wm.start(openbox, {});
        pause(1);
    }
}

// A tray on the display, as a desktop has one (trayer, which the tests use
// too): the copy closed to the tray keeps its icon there, where without a
// tray it would quit. Waits for the tray selection to be held.
void startTrayHost(QProcess &tray, XDisplay &display)
{
    const QString trayer = QStandardPaths::findExecutable(QStringLiteral("trayer"));
    if (trayer.isEmpty()) {
        std::puts("bench_cost: note: trayer is not installed (scripts/install-deps): the display has no tray, so "
                  "the copy closed to the tray quits and its row says so");
        return;
    }
    tray.setStandardOutputFile(QProcess::nullDevice());
    tray.setStandardErrorFile(QProcess::nullDevice());
    tray.start(trayer, {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                        QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("request"),
                        QStringLiteral("--height"), QStringLiteral("28"), QStringLiteral("--SetDockType"),
                        QStringLiteral("true")});
    const QDeadlineTimer deadline(10000);
    while (!display.hasTray() && !deadline.hasExpired() && tray.state() != QProcess::NotRunning)
        pause(0.1);
    if (!display.hasTray())
        std::puts("bench_cost: note: the tray host did not take the display's tray; the copy closed to the tray "
                  "may quit");
}

// A copy of the program that runs from another path is not taken for a
// second start of another copy: each copy runs its own file.
QString ownCopy(const QString &bin, const QString &root, const QString &folder)
{
    const QString program = root + QLatin1Char('/') + folder + QStringLiteral("/Korvane");
    QFile::copy(bin + QStringLiteral("/Korvane"), program);
    return program;
}

// What each kind of run takes place in: a temporary folder for the programs'
// homes, the virtual display with its window manager and, where a status icon
// must live, a tray. The helpers end before the programs do.
struct Stage {
    QTemporaryDir root{QDir::tempPath() + QStringLiteral("/korvane-cost-XXXXXX")};
    Run run{root.path()};
    QProcess wm;
    std::unique_ptr<XDisplay> display;
    QProcess tray;

    ~Stage()
    {
        for (QProcess *helper : {&tray, &wm}) {
            helper->terminate();
            helper->waitForFinished(3000);
        }
    }

    // False, after saying why, when the run cannot take place.
    bool open(bool withTray)
    {
        if (!root.isValid()) {
            std::puts("bench_cost: skipped: no temporary folder");
            return false;
        }
        startWindowManager(wm);
        display = std::make_unique<XDisplay>();
        if (!display->ok()) {
            std::puts("bench_cost: skipped: the virtual display did not answer");
            return false;
        }
        if (withTray)
            startTrayHost(tray, *display);
        return true;
    }
};

QString pageLink(const QString &name)
{
    return QStringLiteral("korvane://open?page=") + QString::fromLatin1(QUrl::toPercentEncoding(name));
}

// Whether Apps & projects answers the window manager on a busy machine: one
// copy on that page, the base count plus the largest step of sleeping
// processes (3,000 unless KORVANE_COST_STEPS says otherwise), and pings at
// random moments (1 to 21 ms apart) for KORVANE_COST_SECONDS (default 60).
int responsiveness(const QString &bin)
{
    const int seconds = std::max(5, envInt("KORVANE_COST_SECONDS", 60));
    printWhere();
    const QList<int> extra = steps(QStringLiteral("3000"));
    const int wanted = envInt("KORVANE_COST_MACHINE", 300) + (extra.isEmpty() ? 0 : extra.last());
    SleepingChildren sleepers(int(std::max<qsizetype>(0, wanted - processCount() - 4)));

    Stage stage;
    if (!stage.open(false))
        return 0;
    Run &run = stage.run;
    XDisplay &display = *stage.display;
    const QString name = qEnvironmentVariable("KORVANE_COST_PAGE", QStringLiteral("Apps & projects"));
    const QProcessEnvironment env = run.home(QStringLiteral("apps"));
    const qint64 pid = run.start(QStringLiteral("Korvane, ") + name, ownCopy(bin, stage.root.path(), QStringLiteral("apps")),
                                 {pageLink(name)}, 5, env)
                           .pid;
    QDeadlineTimer shown(180000);
    std::optional<xcb_window_t> window;
    while (!(window = display.mainWindow(pid)) && !shown.hasExpired())
        pause(0.2);
    if (!window) {
        std::puts("bench_cost: the copy showed no window in time");
        return 1;
    }
    std::printf("bench_cost: the copy shows \"%s\"\n", qPrintable(display.title(*window)));
    // The first readings at this count fill the caches and the page.
    pause(20);
    const qsizetype before = processCount();
    Row row{QStringLiteral("Korvane, ") + name, pid, usageOf(pid), {}, 5};
    std::vector<std::unique_ptr<QProcess>> profiles = run.startProfiles(seconds);
    const XDisplay::Answers a = display.pingAnswers(*window, seconds, 1, 20);
    for (auto &profile : profiles)
        profile->waitForFinished(10000);
    row.after = usageOf(pid);
    std::printf("\nGUI thread answering pings at random moments for %d s: %lld processes at the start, %lld at the end\n",
                seconds, static_cast<long long>(before), static_cast<long long>(processCount()));
    std::printf("  sent %lld, answered %lld; median %.1f ms, 99th percentile %.1f ms, longest %.1f ms; %.0f answers "
                "over 16 ms\n",
                static_cast<long long>(a.sent), static_cast<long long>(a.answered), a.medianMs, a.p99Ms, a.longestMs,
                a.over16);
    printPhase(QStringLiteral("The copy over the same time: %1 processes at the end").arg(processCount()), {row},
               seconds);
    return 0;
}

int inner(const QString &bin)
{
    const int seconds = std::max(5, envInt("KORVANE_COST_SECONDS", 30));
    const int pingSeconds = std::max(5, seconds / 3);
    printWhere();

    // The base count, reached with sleeping processes of our own.
    const int base = envInt("KORVANE_COST_MACHINE", 300);
    std::vector<std::unique_ptr<SleepingChildren>> sleepers;
    sleepers.push_back(std::make_unique<SleepingChildren>(int(std::max<qsizetype>(0, base - processCount() - 13))));

    Stage stage;
    if (!stage.open(true))
        return 0;
    Run &run = stage.run;
    XDisplay &display = *stage.display;

    // One application copy per page, and one that lives in the tray, each
    // running its own file.
    const auto ownCopy = [&](const QString &folder) { return ::ownCopy(bin, stage.root.path(), folder); };
    QList<Page> pages;
    for (const QString &name :
         {QStringLiteral("System activity"), QStringLiteral("Apps & projects"), QStringLiteral("Storage")}) {
        const QString folder = QString(name).remove(QLatin1Char(' ')).remove(QLatin1Char('&'));
        Page page{name, 0, run.home(folder), ownCopy(folder)};
        page.pid = run.start(QStringLiteral("Korvane, ") + name, page.program, {pageLink(name)}, 5, page.env).pid;
        pages.append(page);
    }
    const QProcessEnvironment trayEnv = run.home(QStringLiteral("tray"));
    const qint64 trayPid =
        run.start(QStringLiteral("Korvane in the tray"), ownCopy(QStringLiteral("tray")), {}, 5, trayEnv).pid;
    run.start(QStringLiteral("KorvaneWatch (10 s tick)"), bin + QStringLiteral("/KorvaneWatch"), {}, 10,
              run.home(QStringLiteral("watch")));
    if (const QString baseline = qEnvironmentVariable("KORVANE_COST_BASELINE");
        !baseline.isEmpty() && QFileInfo(baseline + QStringLiteral("/KorvaneWatch")).isExecutable())
        run.start(QStringLiteral("KorvaneWatch, baseline build"), baseline + QStringLiteral("/KorvaneWatch"), {}, 10,
                  run.home(QStringLiteral("watch-baseline")));
    run.start(QStringLiteral("top (-d 5)"), QStandardPaths::findExecutable(QStringLiteral("top")),
              {QStringLiteral("-b"), QStringLiteral("-d"), QStringLiteral("5"), QStringLiteral("-w"),
               QStringLiteral("512")},
              5);
    run.startOnTerminal(QStringLiteral("htop (-d 50)"), {QStringLiteral("htop"), QStringLiteral("-d"), QStringLiteral("50")},
                        5);
    run.start(QStringLiteral("floor (stat + status, 5 s)"), QCoreApplication::applicationFilePath(),
              {QStringLiteral("--floor")}, 5);
    run.start(QStringLiteral("floor (stat only, kept open)"), QCoreApplication::applicationFilePath(),
              {QStringLiteral("--stat-floor")}, 5);

    // The first readings fill the caches and build the pages.
    // Four copies start at once on what may be a busy machine: give them time.
    QDeadlineTimer shown(180000);
    const auto allShown = [&] {
        for (const Page &page : pages)
            if (!display.mainWindow(page.pid))
                return false;
        return bool(display.mainWindow(trayPid));
    };
    while (!allShown() && !shown.hasExpired())
        pause(0.2);
    for (const Page &page : pages) {
        if (const std::optional<xcb_window_t> window = display.mainWindow(page.pid)) {
            std::printf("bench_cost: %s shows \"%s\"\n", qPrintable(page.name), qPrintable(display.title(*window)));
        } else {
            std::printf("bench_cost: the copy for %s showed no window in time; its figures are without one\n",
                        qPrintable(page.name));
        }
    }
    // Every main window of the tray copy goes, as the close button does.
    for (int tries = 0; tries < 25; ++tries) {
        const std::optional<xcb_window_t> window = display.mainWindow(trayPid);
        if (!window)
            break;
        display.close(*window);
        pause(0.2);
    }
    if (display.mainWindow(trayPid))
        std::puts("bench_cost: the tray copy's window did not close; its figures are with it shown");
    std::printf("bench_cost: %d s per phase, %d s of pings per page\n", seconds, pingSeconds);
    std::fflush(stdout);
    // What a copy costs while it starts: its first readings fill its caches.
    run.measure(QStringLiteral("The first minute after start"), 45);

    handOffs(display, pages.first().pid, pages.first().program, pages.first().env,
             QStringLiteral("%1 processes").arg(processCount()));
    // The hand-offs leave the first copy on another page: back to its own.
    {
        QProcess back;
        back.setProcessEnvironment(pages.first().env);
        back.start(pages.first().program, {QStringLiteral("korvane://open?page=System%20activity")});
        back.waitForFinished(10000);
    }
    pause(5);
    run.measure(QStringLiteral("Base"), seconds);
    pingPages(display, pages, pingSeconds);

    int extra = 0;
    for (const int step : steps()) {
        sleepers.push_back(std::make_unique<SleepingChildren>(step - extra));
        extra = step;
        pause(15);
        run.measure(QStringLiteral("Base +%1 sleeping").arg(step), seconds);
        pingPages(display, pages, pingSeconds);
    }
    if (extra > 0) {
        // What a peak of processes leaves behind once they are gone.
        sleepers.resize(1);
        pause(15);
        run.measure(QStringLiteral("The extra processes ended"), std::max(seconds / 2, 10));
    }
    if (const int soak = envInt("KORVANE_COST_SOAK", 0); soak > 0)
        run.soak(soak);
    return 0;
}

// The floor: what reading stat and status of every process costs, once per
// refresh, and nothing more.
void floorPass(std::vector<char> &buffer)
{
    DIR *proc = ::opendir("/proc");
    if (!proc)
        return;
    while (const dirent *entry = ::readdir(proc)) {
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9')
            continue;
        for (const char *file : {"stat", "status"}) {
            char path[sizeof entry->d_name + 16];
            std::snprintf(path, sizeof path, "/proc/%s/%s", entry->d_name, file);
            const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                continue;
            while (::read(fd, buffer.data(), buffer.size()) > 0) {
            }
            ::close(fd);
        }
    }
    ::closedir(proc);
}

[[noreturn]] void floorLoop()
{
    std::vector<char> buffer(65536);
    for (;;) {
        floorPass(buffer);
        ::sleep(5);
    }
}

// The stat-only floor: the least any monitor that shows each process's
// processor time pays. Each stat file stays open and is read again from its
// start; only a new pid is opened, and an ended one's file is closed.
[[noreturn]] void statFloorLoop()
{
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    std::map<long, int> held;
    std::map<long, int> seen;
    char buffer[4096];
    for (;;) {
        seen.clear();
        if (DIR *proc = ::opendir("/proc")) {
            while (const dirent *entry = ::readdir(proc)) {
                if (entry->d_name[0] < '1' || entry->d_name[0] > '9')
                    continue;
                const long pid = std::strtol(entry->d_name, nullptr, 10);
                int fd = -1;
                if (const auto it = held.find(pid); it != held.end()) {
                    fd = it->second;
                    held.erase(it);
                    if (::pread(fd, buffer, sizeof buffer, 0) <= 0) {
                        ::close(fd);
                        fd = -1;
                    }
                }
                if (fd < 0) {
                    char path[sizeof entry->d_name + 16];
                    std::snprintf(path, sizeof path, "/proc/%s/stat", entry->d_name);
                    fd = ::open(path, O_RDONLY | O_CLOEXEC);
                    if (fd < 0 || ::pread(fd, buffer, sizeof buffer, 0) <= 0) {
                        if (fd >= 0)
                            ::close(fd);
                        continue;
                    }
                }
                seen[pid] = fd;
            }
            ::closedir(proc);
        }
        for (const auto &[pid, fd] : held)
            ::close(fd);
        held.swap(seen);
        ::sleep(5);
    }
}

// --- The watcher's tick and scan, apart (--watch) ---

// Processor time of each thread of a process so far, in nanoseconds: the
// scheduler's own account, finer than the clock ticks stat gives.
std::map<QString, quint64> threadNanoseconds(qint64 pid)
{
    std::map<QString, quint64> out;
    const QString dir = QStringLiteral("/proc/%1/task/").arg(pid);
    for (const QString &task : QDir(dir).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        out[task] = readProc(dir + task + QStringLiteral("/schedstat")).split(' ').value(0).toULongLong();
    return out;
}

// Milliseconds spent between two readings, on the main thread and on the
// others; a thread born since counts whole.
struct Spent {
    double mainMs = 0;
    double otherMs = 0;
    double total() const { return mainMs + otherMs; }
};

Spent spentBetween(const std::map<QString, quint64> &before, const std::map<QString, quint64> &after,
                   qint64 pid)
{
    Spent spent;
    const QString mainTask = QString::number(pid);
    for (const auto &[task, ns] : after) {
        const auto earlier = before.find(task);
        const quint64 start = earlier == before.end() ? 0 : earlier->second;
        (task == mainTask ? spent.mainMs : spent.otherMs) += ns >= start ? double(ns - start) / 1e6 : 0;
    }
    return spent;
}

// One pass of the floor at the present count: the median of three, in ms.
double floorPassMs()
{
    std::vector<char> buffer(65536);
    QList<double> times;
    for (int i = 0; i < 3; ++i) {
        timespec from{}, to{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &from);
        floorPass(buffer);
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &to);
        times.append(double(to.tv_sec - from.tv_sec) * 1e3 + double(to.tv_nsec - from.tv_nsec) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[1];
}

QString loadAverage()
{
    return QString::fromLatin1(readProc(QStringLiteral("/proc/loadavg"))).section(QLatin1Char(' '), 0, 2);
}

struct Watcher {
    QString label;
    qint64 pid = 0;
    QString keyPath;
    double tickMs = 0;
    Spent ticks;
    QList<Spent> scans;
};

// What the application sends when the autopilot acted: the next tick scans.
bool forceScan(const Watcher &watcher)
{
    const std::optional<korvane::WakeKey> key = korvane::WakeKey::load(watcher.keyPath);
    if (!key)
        return false;
    using korvane::WatchContract::autopilotFinished;
    const korvane::SignedNotice::Fields fields = korvane::SignedNotice::sign(
        autopilotFinished, {{QStringLiteral("acted"), QStringLiteral("1")}}, *key, QDateTime::currentDateTimeUtc());
    return korvane::BusSignals::post(autopilotFinished, fields).ok;
}

// Ticks, then scans, of every watcher at the present count, and the shares of a core they make.
void measureWatchers(QList<Watcher> &watchers, const QString &title, double tickSeconds, int scans)
{
    constexpr double hurry = 10;
    constexpr double tickInterval = 10.0 / hurry;
    constexpr double scanWindow = 6;
    // A scan first, so the stretch of ticks starts right after one and no
    // scan of the watcher's own cadence falls in it (the hot one comes a
    // minute after the last), and the new processes are no longer new.
    for (const Watcher &w : std::as_const(watchers))
        forceScan(w);
    pause(scanWindow);
    std::vector<std::map<QString, quint64>> before;
    for (const Watcher &w : std::as_const(watchers))
        before.push_back(threadNanoseconds(w.pid));
    QElapsedTimer clock;
    clock.start();
    pause(tickSeconds);
    const double elapsed = double(clock.nsecsElapsed()) / 1e9;
    for (qsizetype i = 0; i < watchers.size(); ++i) {
        watchers[i].ticks = spentBetween(before[size_t(i)], threadNanoseconds(watchers[i].pid), watchers[i].pid);
        watchers[i].tickMs = watchers[i].ticks.total() / (elapsed / tickInterval);
        watchers[i].scans.clear();
    }
    const int ticksPerWindow = int(elapsed / tickInterval + 0.5);
    for (int round = 0; round < scans; ++round) {
        before.clear();
        for (const Watcher &w : std::as_const(watchers))
            before.push_back(threadNanoseconds(w.pid));
        clock.restart();
        for (const Watcher &w : std::as_const(watchers))
            forceScan(w);
        pause(scanWindow);
        const double window = double(clock.nsecsElapsed()) / 1e9;
        for (qsizetype i = 0; i < watchers.size(); ++i) {
            Spent spent = spentBetween(before[size_t(i)], threadNanoseconds(watchers[i].pid), watchers[i].pid);
            // Less the ticks' share, each thread by its own.
            const double ticks = window / elapsed;
            spent.mainMs -= watchers[i].ticks.mainMs * ticks;
            spent.otherMs -= watchers[i].ticks.otherMs * ticks;
            watchers[i].scans.append(spent);
        }
    }
    const qsizetype count = processCount();
    std::printf("\n%s: %lld processes (load average %s; floor: one pass of stat + status %.1f ms)\n",
                qPrintable(title), static_cast<long long>(count), qPrintable(loadAverage()), floorPassMs());
    for (const Watcher &w : std::as_const(watchers)) {
        const Usage u = usageOf(w.pid);
        if (!u.alive) {
            std::printf("  %-28s not running\n", qPrintable(w.label));
            continue;
        }
        QList<Spent> sorted = w.scans;
        std::sort(sorted.begin(), sorted.end(), [](const Spent &a, const Spent &b) { return a.total() < b.total(); });
        const Spent scan = sorted.isEmpty() ? Spent{} : sorted[sorted.size() / 2];
        QStringList each;
        for (const Spent &s : w.scans)
            each.append(QString::number(s.total(), 'f', 0));
        std::printf("  %-28s tick %.2f ms (main thread %.2f) over %d ticks; scan %.1f ms, median of %lld "
                    "(main thread %.1f, others %.1f; each: %s)\n",
                    qPrintable(w.label), w.tickMs, w.ticks.mainMs * w.tickMs / std::max(w.ticks.total(), 1e-9),
                    ticksPerWindow, scan.total(), static_cast<long long>(w.scans.size()), scan.mainMs, scan.otherMs,
                    qPrintable(each.join(QStringLiteral(", "))));
        const double calm = (scan.total() + 30 * w.tickMs) / 300e3 * 100;
        const double hot = (scan.total() + 6 * w.tickMs) / 60e3 * 100;
        std::printf("  %-28s share of one core at %lld processes: calm %.3f %% (a scan per 300 s + 30 ticks), hot "
                    "%.3f %% (a scan per 60 s + 6 ticks); resident %.1f MB\n",
                    "", static_cast<long long>(count), calm, hot, u.residentMB);
    }
    std::fflush(stdout);
}

int watchCost(const QString &bin)
{
    const int tickSeconds = std::max(5, envInt("KORVANE_COST_SECONDS", 20));
    const int scans = std::max(1, envInt("KORVANE_COST_SCANS", 5));
    printWhere();
    const int base = envInt("KORVANE_COST_MACHINE", 300);
    std::vector<std::unique_ptr<SleepingChildren>> sleepers;
    sleepers.push_back(std::make_unique<SleepingChildren>(int(std::max<qsizetype>(0, base - processCount() - 8))));

    Stage stage;
    if (!stage.open(true))
        return 0;
    Run &run = stage.run;

    QList<Watcher> watchers;
    const auto startWatcher = [&](const QString &label, const QString &program, const QString &home) {
        QProcessEnvironment env = run.home(home);
        env.insert(QStringLiteral("KORVANE_WATCH_HURRY"), QStringLiteral("10"));
        const qint64 pid = run.start(label, program, {}, 10, env).pid;
        Watcher watcher;
        watcher.label = label;
        watcher.pid = pid;
        watcher.keyPath = stage.root.filePath(home + QStringLiteral("/data/Korvane/watch.key"));
        watchers.append(watcher);
    };
    startWatcher(QStringLiteral("KorvaneWatch"), bin + QStringLiteral("/KorvaneWatch"), QStringLiteral("watch"));
    if (const QString baseline = qEnvironmentVariable("KORVANE_COST_BASELINE");
        !baseline.isEmpty() && QFileInfo(baseline + QStringLiteral("/KorvaneWatch")).isExecutable())
        startWatcher(QStringLiteral("KorvaneWatch, baseline build"), baseline + QStringLiteral("/KorvaneWatch"),
                     QStringLiteral("watch-baseline"));
    // Started, its first scan done and its key made.
    const QDeadlineTimer started(60000);
    const auto keysMade = [&] {
        return std::all_of(watchers.cbegin(), watchers.cend(),
                           [](const Watcher &w) { return QFileInfo::exists(w.keyPath); });
    };
    while (!keysMade() && !started.hasExpired())
        pause(0.2);
    if (!keysMade()) {
        std::puts("bench_cost: a watcher made no key in time");
        return 1;
    }
    std::printf("bench_cost: the watcher's tick and scan apart: %d s of ticks, %d scans per count\n", tickSeconds,
                scans);
    pause(10);
    measureWatchers(watchers, QStringLiteral("Base"), tickSeconds, scans);
    int extra = 0;
    for (const int step : steps()) {
        sleepers.push_back(std::make_unique<SleepingChildren>(step - extra));
        extra = step;
        pause(5);
        measureWatchers(watchers, QStringLiteral("Base +%1 sleeping").arg(step), tickSeconds, scans);
    }
    if (extra > 0) {
        // What a burst leaves behind: a scan after the extra processes ended.
        sleepers.resize(1);
        pause(5);
        measureWatchers(watchers, QStringLiteral("The extra processes ended"), tickSeconds, 1);
    }
    return 0;
}

// Whether `unshare` can make a private PID namespace here, with these options.
bool unshareWorks(const QStringList &options)
{
    const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
    if (unshare.isEmpty())
        return false;
    QProcess probe;
    probe.setStandardOutputFile(QProcess::nullDevice());
    probe.setStandardErrorFile(QProcess::nullDevice());
    probe.start(unshare, options + QStringList{QStringLiteral("true")});
    return probe.waitForFinished(10000) && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--floor") == 0)
        floorLoop();
    if (argc > 1 && std::strcmp(argv[1], "--stat-floor") == 0)
        statFloorLoop();
    QCoreApplication app(argc, argv);
    const QString bin = qEnvironmentVariableIsEmpty("KORVANE_COST_BIN")
        ? QCoreApplication::applicationDirPath() + QStringLiteral("/../bin")
        : qEnvironmentVariable("KORVANE_COST_BIN");
    const bool pingsOnly = argc > 1 && std::strcmp(argv[1], "--responsiveness") == 0;
    const bool watchOnly = argc > 1 && std::strcmp(argv[1], "--watch") == 0;
    if ((!watchOnly && !QFileInfo(bin + QStringLiteral("/Korvane")).isExecutable())
        || !QFileInfo(bin + QStringLiteral("/KorvaneWatch")).isExecutable()) {
        std::printf("bench_cost: skipped: no built programs in %s\n", qPrintable(bin));
        return 0;
    }
    if (qEnvironmentVariableIsSet(innerMark)) {
        const QString programs = QFileInfo(bin).canonicalFilePath();
        return pingsOnly ? responsiveness(programs) : watchOnly ? watchCost(programs) : inner(programs);
    }

    // Outside: a private PID namespace where one can be made, a virtual
    // display and a session bus of its own, then again inside them.
    for (const char *tool : {"xvfb-run", "dbus-run-session", "htop", "top"}) {
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty()) {
            std::printf("bench_cost: skipped: %s is not installed (scripts/install-deps)\n", tool);
            return 0;
        }
    }
    QStringList command;
    QString namespaceKind = QStringLiteral("none");
    for (const QStringList &options : {QStringList{QStringLiteral("-pf"), QStringLiteral("--mount-proc")},
                                       QStringList{QStringLiteral("-Urpf"), QStringLiteral("--mount-proc")}}) {
        if (unshareWorks(options)) {
            // A shell stays the namespace's first process: xvfb-run waits for
            // a signal from the display server that the first process of a
            // namespace would not be sent.
            command = QStringList{QStringLiteral("unshare")} + options
                + QStringList{QStringLiteral("sh"), QStringLiteral("-c"), QStringLiteral("\"$@\"; :"),
                              QStringLiteral("sh")};
            namespaceKind = QStringLiteral("private");
            break;
        }
    }
    if (command.isEmpty())
        std::puts("bench_cost: note: unshare could not make a private PID namespace here; running on the machine "
                  "as it is");
    command << QStringLiteral("xvfb-run") << QStringLiteral("-a") << QStringLiteral("-s")
            << QStringLiteral("-screen 0 1600x1000x24") << QStringLiteral("dbus-run-session") << QStringLiteral("--")
            << QCoreApplication::applicationFilePath();
    if (pingsOnly)
        command << QStringLiteral("--responsiveness");
    if (watchOnly)
        command << QStringLiteral("--watch");
    QProcess outer;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QLatin1String(innerMark), QStringLiteral("1"));
    env.insert(QStringLiteral("KORVANE_COST_NAMESPACE"), namespaceKind);
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    outer.setProcessEnvironment(env);
    outer.setProcessChannelMode(QProcess::ForwardedChannels);
    const QString program = command.takeFirst();
    outer.start(QStandardPaths::findExecutable(program), command);
    outer.waitForFinished(-1);
    return outer.exitCode();
}
