#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace korvane {

// Which processes the service manager runs as jobs, which of those are
// services rather than applications, and which services it keeps alive.
// The user's systemd instance is asked (the `Systemd` adapter below) and its
// answer put into a job list of "PID<TAB>Status<TAB>Label" lines, which
// `table` parses.
namespace LaunchdJobs {

// The part of the tool's output that is read: its last 1 MiB.
inline constexpr qint64 outputTail = 1'048'576;
// Jobs whose label starts with this are applications, not services.
inline constexpr QLatin1StringView applicationPrefix{"application."};

struct Table {
    // Every running job's pid (2 and above).
    QSet<int32_t> pids;
    // Of those, the jobs that are not applications.
    QSet<int32_t> servicePIDs;
    // Of the services, those whose label is a keep-alive label.
    QSet<int32_t> keepAlivePIDs;

    friend bool operator==(const Table &, const Table &) = default;
};

// A machine without a user service manager (or without its control tool)
// fails every asking: after `failures` failed askings in a row the next one
// waits twice as long for each, from `interval` up to maxRetryWait, so such a
// machine is not asked every minute. One answer brings back `interval`.
inline constexpr double maxRetryWait = 1800;
double nextAsking(double interval, int failures);

// Asks the user's service manager for its running jobs, waiting at most
// `timeout` seconds. Absent when the tool is missing, fails, is killed or
// times out (no user manager answering counts as failing).
std::optional<Table> table(double timeout);

// Parses a job list: lines split at any line break, fields at tabs and
// spaces; the first field a pid of 2 or more, the third onwards the label.
// Other lines (the header, "-" for jobs that are not running) are skipped.
Table table(const QString &list, const QSet<QString> &keepAliveLabels);

// Runs `tool` with `arguments` and reads a plain pid list from its output;
// absent unless it exited with status 0 in time.
std::optional<QSet<int32_t>> current(double timeout, const QString &tool,
                                     const QStringList &arguments);
// The first field of every line that is a pid of 2 or more.
QSet<int32_t> pids(const QString &list);

// The Linux side: the user's systemd instance, through its control tool.
namespace Systemd {

inline const QString tool = QStringLiteral("/usr/bin/systemctl");
// One call, no shell: the running services and scopes with what we read of them.
QStringList arguments();
// Where control groups are mounted: the unified tree, then the places a
// hybrid or legacy layout keeps the service manager's tree.
QStringList cgroupRoots();

// What the service manager told, in the job-list form.
struct Listing {
    QString list;
    // Services whose Restart= setting brings them back.
    QSet<QString> keepAliveLabels;

    friend bool operator==(const Listing &, const Listing &) = default;
};

// Turns `systemctl show` output (blocks of Key=Value lines) into a job list.
// Services are listed by unit name with their main pid. Applications ("app-"
// units, and every unit inside app.slice, where desktops start the user's
// programs) are listed as "application." + unit name; an application scope's
// pid is the one its name ends in when that process is in the scope, else the
// first process of the scope's control group, read below the first of `roots`
// that has it. Other scopes (login sessions, multiplexers) are neither jobs nor
// services and are listed without a pid.
Listing listing(const QString &showOutput, const QStringList &roots);

} // namespace Systemd
} // namespace LaunchdJobs
} // namespace korvane
