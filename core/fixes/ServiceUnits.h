#pragma once

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QMetaType>
#include <QSet>
#include <QString>

#include <cstdint>
#include <optional>

namespace korvane {

// Which processes the user's service manager runs as units, which of those
// are services rather than applications, and which services it brings back
// when they end. Read from systemd's user manager on the session bus.
//
// Running services and scopes are read (sub state "running"). A service
// counts by its main pid. Applications ("app-" units, and every unit inside
// app.slice, where desktops start the user's programs) count but are never
// services; an application scope's pid is the one its name ends in when that
// process is in the scope, else the scope's first process. Other scopes
// (login sessions, multiplexers, the manager's own init.scope) are neither.
// A service whose Restart= is anything but "no" is kept alive.
namespace ServiceUnits {

struct Table {
    // Every running unit's pid (2 and above).
    QSet<int32_t> pids;
    // Of those, the units that are not applications.
    QSet<int32_t> servicePIDs;
    // Of the services, those the manager restarts.
    QSet<int32_t> keepAlivePIDs;

    friend bool operator==(const Table &, const Table &) = default;
};

// A machine without a user service manager fails every asking: after
// `failures` failed askings in a row the next one waits twice as long for
// each, from `interval` up to maxRetryWait, so such a machine is not asked
// every minute. One answer brings back `interval`.
inline constexpr double maxRetryWait = 1800;
double nextAsking(double interval, int failures);

// No single call to the manager waits longer than this, whatever is left of
// the whole reading's time.
inline constexpr int callTimeoutMilliseconds = 2000;

// Asks the user's service manager on the session bus for its running units,
// taking at most `timeout` seconds in all. Blocking: run it off the main
// thread. Absent when no manager answers on the bus, a call times out, or the
// unit list is not in the manager's form.
std::optional<Table> table(double timeout);
// The same over the given bus (tests use a private one).
std::optional<Table> table(const QDBusConnection &bus, double timeout);

// One row of the manager's unit list (ListUnits), fields in its order.
struct ListedUnit {
    QString name;
    QString description;
    QString loadState;
    QString activeState;
    QString subState;
    QString following;
    QDBusObjectPath path;
    uint jobId = 0;
    QString jobType;
    QDBusObjectPath jobPath;
};
// One process of a unit (GetUnitProcesses): its control group, pid and command line.
struct UnitProcess {
    QString controlGroup;
    uint pid = 0;
    QString command;
};

QDBusArgument &operator<<(QDBusArgument &argument, const ListedUnit &unit);
const QDBusArgument &operator>>(const QDBusArgument &argument, ListedUnit &unit);
QDBusArgument &operator<<(QDBusArgument &argument, const UnitProcess &process);
const QDBusArgument &operator>>(const QDBusArgument &argument, UnitProcess &process);
// Makes both records and their lists known to the bus; safe from any thread.
void registerTypes();

} // namespace ServiceUnits
} // namespace korvane

Q_DECLARE_METATYPE(korvane::ServiceUnits::ListedUnit)
Q_DECLARE_METATYPE(korvane::ServiceUnits::UnitProcess)
