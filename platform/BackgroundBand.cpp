#include "platform/BackgroundBand.h"

#include "shim/vq.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QFile>
#include <QList>

#include <cerrno>
#include <mutex>
#include <sched.h>

namespace korvane::band_bus {

// One entry of the user manager's a(sv) property lists.
struct UnitProperty {
    QString name;
    QDBusVariant value;
};
using UnitProperties = QList<UnitProperty>;

// One entry of the auxiliary-unit list a(sa(sv)); always empty here.
struct AuxUnit {
    QString name;
    UnitProperties properties;
};
using AuxUnits = QList<AuxUnit>;

QDBusArgument &operator<<(QDBusArgument &argument, const UnitProperty &property)
{
    argument.beginStructure();
    argument << property.name << property.value;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, UnitProperty &property)
{
    argument.beginStructure();
    argument >> property.name >> property.value;
    argument.endStructure();
    return argument;
}

QDBusArgument &operator<<(QDBusArgument &argument, const AuxUnit &unit)
{
    argument.beginStructure();
    argument << unit.name << unit.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, AuxUnit &unit)
{
    argument.beginStructure();
    argument >> unit.name >> unit.properties;
    argument.endStructure();
    return argument;
}

} // namespace korvane::band_bus

Q_DECLARE_METATYPE(korvane::band_bus::UnitProperty)
Q_DECLARE_METATYPE(korvane::band_bus::AuxUnit)

namespace korvane::BackgroundBand {

namespace {

using band_bus::AuxUnits;
using band_bus::UnitProperties;
using band_bus::UnitProperty;

const QString managerService = QStringLiteral("org.freedesktop.systemd1");
const QString managerPath = QStringLiteral("/org/freedesktop/systemd1");
const QString managerInterface = QStringLiteral("org.freedesktop.systemd1.Manager");
const QString scopePrefix = QStringLiteral("korvane-slow-");
const QString scopeSuffix = QStringLiteral(".scope");

// The user manager's CPU weights: 0 is "idle", 100 the default of every unit.
constexpr qulonglong idleWeight = 0;
constexpr qulonglong defaultWeight = 100;
constexpr double pollStep = 0.05;

// The kernel's number for the idle scheduling policy in /proc/PID/stat.
constexpr int idlePolicy = SCHED_IDLE;

void registerTypes()
{
    static std::once_flag once;
    std::call_once(once, [] {
        qDBusRegisterMetaType<UnitProperty>();
        qDBusRegisterMetaType<UnitProperties>();
        qDBusRegisterMetaType<band_bus::AuxUnit>();
        qDBusRegisterMetaType<AuxUnits>();
    });
}

std::optional<QByteArray> readSmall(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.read(64 * 1024);
}

// The scheduling policy field of /proc/PID/stat: the 41st, counted past the
// command name, which may itself hold spaces and parentheses.
std::optional<int> schedulingPolicy(int32_t pid, const Roots &roots)
{
    const auto stat = readSmall(roots.proc + QLatin1Char('/') + QString::number(pid) + QStringLiteral("/stat"));
    if (!stat)
        return std::nullopt;
    const qsizetype close = stat->lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    const QList<QByteArray> fields = stat->mid(close + 1).simplified().split(' ');
    constexpr qsizetype policyIndex = 41 - 3; // fields after the name start at the 3rd
    if (fields.size() <= policyIndex)
        return std::nullopt;
    bool ok = false;
    const int policy = fields.at(policyIndex).toInt(&ok);
    return ok ? std::optional<int>(policy) : std::nullopt;
}

// The process's place in the unified control-group hierarchy; nothing when
// unreadable or when it leads outside the hierarchy (a namespaced "/..").
std::optional<QString> cgroupPath(int32_t pid, const Roots &roots)
{
    const auto text = readSmall(roots.proc + QLatin1Char('/') + QString::number(pid) + QStringLiteral("/cgroup"));
    if (!text)
        return std::nullopt;
    for (const QByteArray &line : text->split('\n')) {
        if (!line.startsWith("0::"))
            continue;
        const QString path = QString::fromUtf8(line.mid(3));
        if (!path.startsWith(QLatin1Char('/')) || path.split(QLatin1Char('/')).contains(QStringLiteral("..")))
            return std::nullopt;
        return path;
    }
    return std::nullopt;
}

bool cgroupIdle(const QString &cgroup, const Roots &roots)
{
    // A pure unified hierarchy sits at the root; a hybrid one under "unified".
    for (const QString &base : {roots.cgroup, roots.cgroup + QStringLiteral("/unified")}) {
        if (const auto idle = readSmall(base + cgroup + QStringLiteral("/cpu.idle")))
            return idle->trimmed() == "1";
    }
    return false;
}

// The scope of ours the process sits in ("korvane-slow-<digits>.scope"),
// which may be its parent's; empty when it is in none.
QString ourScope(int32_t pid)
{
    const auto path = cgroupPath(pid, Roots());
    if (!path)
        return {};
    const QString leaf = path->section(QLatin1Char('/'), -1);
    if (!leaf.startsWith(scopePrefix) || !leaf.endsWith(scopeSuffix))
        return {};
    const QString digits = leaf.mid(scopePrefix.size(), leaf.size() - scopePrefix.size() - scopeSuffix.size());
    bool ok = false;
    if (digits.isEmpty() || digits.toInt(&ok) <= 0 || !ok)
        return {};
    return leaf;
}

int32_t callStatus(const QDBusMessage &reply)
{
    if (reply.type() == QDBusMessage::ReplyMessage)
        return VQ_OK;
    const QString name = reply.errorName();
    if (name == QStringLiteral("org.freedesktop.DBus.Error.AccessDenied")
        || name == QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown")
        || name == QStringLiteral("org.freedesktop.DBus.Error.NameHasNoOwner"))
        return VQ_REFUSED;
    if (name == QStringLiteral("org.freedesktop.systemd1.UnitExists"))
        return EEXIST;
    if (name == QStringLiteral("org.freedesktop.DBus.Error.NoReply")
        || name == QStringLiteral("org.freedesktop.DBus.Error.Timeout"))
        return ETIMEDOUT;
    return EIO;
}

UnitProperty property(const QString &name, const QVariant &value)
{
    return UnitProperty{name, QDBusVariant(value)};
}

int32_t setWeight(const QDBusConnection &bus, const QString &unit, qulonglong weight)
{
    QDBusMessage call = QDBusMessage::createMethodCall(managerService, managerPath, managerInterface,
                                                       QStringLiteral("SetUnitProperties"));
    const UnitProperties properties{property(QStringLiteral("CPUWeight"), QVariant::fromValue(weight))};
    call << unit << true << QVariant::fromValue(properties);
    return callStatus(bus.call(call));
}

int32_t startScope(const QDBusConnection &bus, const QString &unit, int32_t pid)
{
    QDBusMessage call = QDBusMessage::createMethodCall(managerService, managerPath, managerInterface,
                                                       QStringLiteral("StartTransientUnit"));
    const UnitProperties properties{
        property(QStringLiteral("PIDs"), QVariant::fromValue(QList<uint>{uint(pid)})),
        property(QStringLiteral("CPUWeight"), QVariant::fromValue(idleWeight)),
    };
    call << unit << QStringLiteral("fail") << QVariant::fromValue(properties) << QVariant::fromValue(AuxUnits());
    return callStatus(bus.call(call));
}

bool inScopeBand(int32_t pid, const QString &unit)
{
    const auto path = cgroupPath(pid, Roots());
    return path && path->section(QLatin1Char('/'), -1) == unit && cgroupIdle(*path, Roots());
}

} // namespace

QString scopeName(int32_t pid)
{
    return scopePrefix + QString::number(pid) + scopeSuffix;
}

int32_t setThroughScope(int32_t pid, uint32_t on, const QDBusConnection &bus, Clock &clock)
{
    if (on > 1)
        return VQ_BAD_ARGUMENT;
    const QString current = ourScope(pid);
    if (!on && current.isEmpty())
        return VQ_OK; // never moved, nothing to put back
    if (!bus.isConnected() || !bus.interface() || !bus.interface()->isServiceRegistered(managerService).value())
        return VQ_REFUSED;
    registerTypes();
    if (!on)
        return setWeight(bus, current, defaultWeight);

    const QString unit = current.isEmpty() ? scopeName(pid) : current;
    const int32_t rc = current.isEmpty() ? startScope(bus, unit, pid) : setWeight(bus, current, idleWeight);
    if (rc != VQ_OK)
        return rc;
    // The manager moves the process when its job runs, after the reply.
    for (double waited = 0;; waited += pollStep) {
        if (inScopeBand(pid, unit))
            return VQ_OK;
        if (waited >= scopeWait)
            break;
        clock.sleep(pollStep);
    }
    // Not in the band after all (no CPU controller for user units, say): put
    // back what was asked for, so nothing turns idle later unrecorded.
    setWeight(bus, unit, defaultWeight);
    return VQ_REFUSED;
}

int32_t set(int32_t pid, uint64_t startSec, uint64_t startUsec, uint32_t uid, const QString &path, uint32_t on,
            Clock &clock)
{
    return set(pid, startSec, startUsec, 0, uid, path, on, clock);
}

int32_t set(int32_t pid, uint64_t startSec, uint64_t startUsec, uint64_t startTicks, uint32_t uid,
            const QString &path, uint32_t on, Clock &clock)
{
    if (on > 1)
        return VQ_BAD_ARGUMENT;
    const QByteArray native = path.toUtf8();
    const VQStart start{startSec, startUsec, startTicks};
    int32_t rc = validate_target_at(nullptr, pid, start, uid, native.constData(), 1, nullptr);
    if (rc != VQ_OK)
        return rc;

    if (on) {
        rc = vq_set_background_at(nullptr, pid, start, uid, native.constData(), 1);
        if (rc == VQ_OK)
            return VQ_OK;
        if (rc != VQ_REFUSED) {
            // A half-applied band (some threads moved) is taken back.
            vq_set_background_at(nullptr, pid, start, uid, native.constData(), 0);
            return rc;
        }
        rc = setThroughScope(pid, 1, QDBusConnection::sessionBus(), clock);
        if (rc != VQ_OK)
            return rc;
        // The manager takes a bare pid: make sure it still is the same process.
        rc = validate_target_at(nullptr, pid, start, uid, native.constData(), 1, nullptr);
        if (rc != VQ_OK)
            setThroughScope(pid, 0, QDBusConnection::sessionBus(), clock);
        return rc;
    }

    rc = vq_set_background_at(nullptr, pid, start, uid, native.constData(), 0);
    // Refused only matters when there is idle scheduling to take back.
    if (rc == VQ_REFUSED && schedulingPolicy(pid, Roots()) != idlePolicy)
        rc = VQ_OK;
    if (rc != VQ_OK)
        return rc;
    return setThroughScope(pid, 0, QDBusConnection::sessionBus(), clock);
}

std::optional<int32_t> priority(int32_t pid, const Roots &roots)
{
    if (pid <= 0)
        return std::nullopt;
    const auto policy = schedulingPolicy(pid, roots);
    if (!policy)
        return std::nullopt;
    if (*policy == idlePolicy)
        return bandPriority;
    const auto cgroup = cgroupPath(pid, roots);
    if (cgroup && cgroupIdle(*cgroup, roots))
        return bandPriority;
    return normalPriority;
}

} // namespace korvane::BackgroundBand
