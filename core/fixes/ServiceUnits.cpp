/*
 * Asks systemd's user manager over D-Bus which units are running and sorts their pids into all
 * units, services, and services that get restarted. The public table() overloads register the
 * D-Bus types, fetch the unit list in one call, then query single units through an Asker, which
 * holds the shared deadline and failure flag. Helpers turn missing or odd answers into an absent
 * value, so the loop must check failed() to tell a lost manager from a unit that merely ended. No
 * partly read table is ever returned.
 */
#include "core/fixes/ServiceUnits.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QList>
#include <QVariant>

#include <algorithm>
#include <limits>
#include <mutex>

namespace korvane::ServiceUnits {

// The field order is the wire format: ten fields matching the signature a(ssssssouso) that table()
// checks. Reordering them here or in the reader would put values into the wrong members.
QDBusArgument &operator<<(QDBusArgument &argument, const ListedUnit &unit)
{
    argument.beginStructure();
    argument << unit.name << unit.description << unit.loadState << unit.activeState << unit.subState
             << unit.following << unit.path << unit.jobId << unit.jobType << unit.jobPath;
    argument.endStructure();
    return argument;
}

// Must read in exactly the order the writer uses, since D-Bus structures carry no field names,
// only positions.
const QDBusArgument &operator>>(const QDBusArgument &argument, ListedUnit &unit)
{
    argument.beginStructure();
    argument >> unit.name >> unit.description >> unit.loadState >> unit.activeState >> unit.subState
        >> unit.following >> unit.path >> unit.jobId >> unit.jobType >> unit.jobPath;
    argument.endStructure();
    return argument;
}

// Writes the (sus) structure: control group string, unsigned pid, command string.
QDBusArgument &operator<<(QDBusArgument &argument, const UnitProcess &process)
{
    argument.beginStructure();
    argument << process.controlGroup << process.pid << process.command;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, UnitProcess &process)
{
    argument.beginStructure();
    argument >> process.controlGroup >> process.pid >> process.command;
    argument.endStructure();
    return argument;
}

// Has to run before a list of either record is cast out of a reply, because QtDBus finds the
// streaming operators through this registration. The once flag lets table() call it on every
// reading at no real cost.
void registerTypes()
{
    static std::once_flag once;
    std::call_once(once, [] {
        qDBusRegisterMetaType<ListedUnit>();
        qDBusRegisterMetaType<QList<ListedUnit>>();
        qDBusRegisterMetaType<UnitProcess>();
        qDBusRegisterMetaType<QList<UnitProcess>>();
    });
}

// With an interval of 60, three failures give 480, and five would give 1920, which is cut to 1800.
// An interval already above maxRetryWait skips the loop and comes back unchanged, so backing off
// never shortens the caller's own interval.
double nextAsking(double interval, int failures)
{
    double wait = interval;
    // Stopping at the limit keeps a long run of failures from doubling without end.
    for (int i = 0; i < failures && wait < maxRetryWait; ++i)
        wait *= 2;
    return std::min(wait, std::max(interval, maxRetryWait));
}

namespace {

const QString managerService = QStringLiteral("org.freedesktop.systemd1");
const QString managerPath = QStringLiteral("/org/freedesktop/systemd1");
const QString managerInterface = QStringLiteral("org.freedesktop.systemd1.Manager");
const QString serviceInterface = QStringLiteral("org.freedesktop.systemd1.Service");
const QString scopeInterface = QStringLiteral("org.freedesktop.systemd1.Scope");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

// The signatures of the manager's answers that are read.
const QString unitListSignature = QStringLiteral("a(ssssssouso)");
const QString processListSignature = QStringLiteral("a(sus)");

const QString serviceSuffix = QStringLiteral(".service");
const QString scopeSuffix = QStringLiteral(".scope");
const QString appPrefix = QStringLiteral("app-");
// The slashes on both sides make this match a whole path component, so a group such as
// "/myapp.slice/" does not count.
const QString appSlice = QStringLiteral("/app.slice/");

// A unit's pid: the manager itself (1) and "none" (0) are never units we report.
std::optional<int32_t> unitPID(uint pid)
{
    if (pid < 2 || pid > uint(std::numeric_limits<int32_t>::max()))
        return std::nullopt;
    return int32_t(pid);
}

// Calls to the manager within one reading's time. A call the manager does not
// answer in time, or a manager gone from the bus, fails the whole reading; an
// error about one unit (it ended meanwhile) only leaves that answer out.
class Asker {
public:
    // The timeout is in seconds and the timer in milliseconds. Clamping at zero matters because
    // QDeadlineTimer takes a negative time as "forever". The bus is kept by reference and must
    // outlive this object.
    Asker(const QDBusConnection &bus, double timeout)
        : m_bus(bus), m_deadline(qint64(std::max(0.0, timeout) * 1000))
    {
    }

    bool failed() const { return m_failed; }

    // Sends one blocking call and returns only a proper reply. Once the reading has failed, later
    // calls return at once without touching the bus, so callers may make several calls and check
    // failed() afterwards.
    std::optional<QDBusMessage> call(QDBusMessage message)
    {
        if (m_failed)
            return std::nullopt;
        const qint64 left = m_deadline.remainingTime();
        if (left == 0) {
            m_failed = true;
            return std::nullopt;
        }
        // Asking must never start a manager that isn't running.
        message.setAutoStartService(false);
        // The shorter limit wins: with 5000 ms left a call waits up to 2000 ms, with 300 ms left
        // only 300 ms.
        const int wait = int(std::min<qint64>(left, callTimeoutMilliseconds));
        const QDBusMessage reply = m_bus.call(message, QDBus::Block, wait);
        if (reply.type() == QDBusMessage::ReplyMessage)
            return reply;
        // Anything that is neither a reply nor an error also counts as a lost manager. An error
        // outside the unreachable() list leaves the flag clear, so the reading goes on with the
        // next unit.
        if (reply.type() != QDBusMessage::ErrorMessage || unreachable(QDBusError(reply)))
            m_failed = true;
        return std::nullopt;
    }

    // The value of one of a unit's properties.
    std::optional<QVariant> property(const QDBusObjectPath &unit, const QString &interface, const QString &name)
    {
        QDBusMessage get = QDBusMessage::createMethodCall(managerService, unit.path(), propertiesInterface,
                                                          QStringLiteral("Get"));
        get << interface << name;
        const auto reply = call(get);
        // The reply must be a single variant; its content can be of any type, so text() and
        // mainPID() check that themselves.
        if (!reply || reply->signature() != QLatin1String("v") || reply->arguments().size() != 1)
            return std::nullopt;
        return qvariant_cast<QDBusVariant>(reply->arguments().constFirst()).variant();
    }

    std::optional<QString> text(const QDBusObjectPath &unit, const QString &interface, const QString &name)
    {
        const auto value = property(unit, interface, name);
        if (!value || value->typeId() != QMetaType::QString)
            return std::nullopt;
        return value->toString();
    }

    // Unlike the property calls this goes to the manager object and takes the unit's name, not its
    // object path.
    std::optional<QList<UnitProcess>> processes(const QString &unit)
    {
        QDBusMessage get = QDBusMessage::createMethodCall(managerService, managerPath, managerInterface,
                                                          QStringLiteral("GetUnitProcesses"));
        get << unit;
        const auto reply = call(get);
        if (!reply || reply->signature() != processListSignature || reply->arguments().size() != 1)
            return std::nullopt;
        return qdbus_cast<QList<UnitProcess>>(reply->arguments().constFirst());
    }

private:
    // Separates errors that mean nobody is answering from those about one unit. NameHasNoOwner is
    // compared by name as it is not among the enumerated cases here.
    static bool unreachable(const QDBusError &error)
    {
        switch (error.type()) {
        case QDBusError::ServiceUnknown:
        case QDBusError::NoReply:
        case QDBusError::Timeout:
        case QDBusError::TimedOut:
        case QDBusError::NoServer:
        case QDBusError::NoNetwork:
        case QDBusError::Disconnected:
            return true;
        default:
            return error.name() == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner");
        }
    }

    const QDBusConnection &m_bus;
    QDeadlineTimer m_deadline;
    bool m_failed = false;
};

// The pid an application scope's name ends in ("app-gnome-editor-4242.scope").
std::optional<int32_t> trailingPID(const QString &unit)
{
    // The name must end in ".scope", which table() has checked before calling scopeLeader(), since
    // chopped() may not remove more than the string holds.
    const QStringView stem = QStringView(unit).chopped(scopeSuffix.size());
    const qsizetype dash = stem.lastIndexOf(u'-');
    if (dash < 0)
        return std::nullopt;
    const QStringView digits = stem.mid(dash + 1);
    // Ten digits are enough for any int32 value and always fit a qlonglong, so the conversion
    // below cannot overflow.
    if (digits.isEmpty() || digits.size() > 10
        || !std::all_of(digits.begin(), digits.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
        return std::nullopt;
    const qlonglong value = digits.toLongLong();
    // Checked before narrowing to uint: 4294967298 would otherwise wrap round to 2 and pass as a
    // valid pid.
    if (value > std::numeric_limits<int32_t>::max())
        return std::nullopt;
    return unitPID(uint(value));
}

// The pid in the name is used only if the manager still lists it in the scope, as that process may
// have ended while others live on. Members with pid 0 or 1 are passed over, and a scope without
// usable members gives nothing.
std::optional<int32_t> scopeLeader(Asker &ask, const QString &unit)
{
    const auto members = ask.processes(unit);
    if (!members)
        return std::nullopt;
    const auto named = trailingPID(unit);
    std::optional<int32_t> first;
    for (const UnitProcess &member : *members) {
        const auto pid = unitPID(member.pid);
        if (!pid)
            continue;
        if (pid == named)
            return pid;
        if (!first)
            first = pid;
    }
    return first;
}

// A service without a main process reports MainPID 0, which unitPID() turns into nothing, so
// table() skips it.
std::optional<int32_t> mainPID(Asker &ask, const QDBusObjectPath &unit)
{
    const auto value = ask.property(unit, serviceInterface, QStringLiteral("MainPID"));
    if (!value || value->typeId() != QMetaType::UInt)
        return std::nullopt;
    return unitPID(value->toUInt());
}

} // namespace

std::optional<Table> table(double timeout)
{
    return table(QDBusConnection::sessionBus(), timeout);
}

std::optional<Table> table(const QDBusConnection &bus, double timeout)
{
    if (!bus.isConnected())
        return std::nullopt;
    registerTypes();
    Asker ask(bus, timeout);
    const auto listing = ask.call(
        QDBusMessage::createMethodCall(managerService, managerPath, managerInterface, QStringLiteral("ListUnits")));
    // The signature is compared before the cast, so the rows are only unpacked when they have the
    // shape ListedUnit reads.
    if (!listing || listing->signature() != unitListSignature || listing->arguments().size() != 1)
        return std::nullopt;

    Table result;
    for (const ListedUnit &unit : qdbus_cast<QList<ListedUnit>>(listing->arguments().constFirst())) {
        const bool service = unit.name.endsWith(serviceSuffix);
        const bool scope = unit.name.endsWith(scopeSuffix);
        if ((!service && !scope) || unit.subState != QLatin1String("running"))
            continue;
        const QString &interface = service ? serviceInterface : scopeInterface;
        // Desktops start applications as "app-" units inside app.slice; the
        // slice's other units (a terminal's server and its tabs) are the
        // user's programs too, never services that restart what they run.
        bool application = unit.name.startsWith(appPrefix);
        if (!application) {
            // Asked only when the name doesn't settle it, which saves a round trip for each "app-"
            // unit out of the shared time.
            const auto group = ask.text(unit.path, interface, QStringLiteral("ControlGroup"));
            application = group && group->contains(appSlice);
        }

        std::optional<int32_t> pid;
        if (service)
            pid = mainPID(ask, unit.path);
        else if (application)
            pid = scopeLeader(ask, unit.name);
        // Any other scope is a group of processes started outside the
        // applications (a login session, a multiplexer); nothing restarts
        // them, and they are no unit we report.
        if (ask.failed())
            return std::nullopt;
        if (!pid)
            continue;

        // The three inserts run from widest to narrowest, so keepAlivePIDs stays within
        // servicePIDs and that within pids. Only services get past the application check, because
        // other scopes were given no pid.
        result.pids.insert(*pid);
        if (application)
            continue;
        result.servicePIDs.insert(*pid);
        const auto restart = ask.text(unit.path, interface, QStringLiteral("Restart"));
        if (ask.failed())
            return std::nullopt;
        // An unreadable or empty Restart value leaves the service out of keepAlivePIDs without
        // failing the reading.
        if (restart && !restart->isEmpty() && *restart != QLatin1String("no"))
            result.keepAlivePIDs.insert(*pid);
    }
    return result;
}

} // namespace korvane::ServiceUnits
