#include "core/fixes/ServiceUnits.h"

#include "support/PrivateBus.h"

#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QThread>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <ostream>
#include <string>

using namespace korvane;

namespace korvane::ServiceUnits {
// Readable sets in failure messages.
void PrintTo(const Table &table, std::ostream *out)
{
    const auto sorted = [](const QSet<int32_t> &pids) {
        QList<int32_t> list(pids.begin(), pids.end());
        std::sort(list.begin(), list.end());
        std::string text;
        for (int32_t pid : list)
            text += std::to_string(pid) + " ";
        return text;
    };
    *out << "pids {" << sorted(table.pids) << "} services {" << sorted(table.servicePIDs) << "} kept alive {"
         << sorted(table.keepAlivePIDs) << "}";
}
} // namespace korvane::ServiceUnits

namespace {

QSet<int32_t> set(std::initializer_list<int32_t> pids)
{
    return QSet<int32_t>(pids);
}

const QString managerPath = QStringLiteral("/org/freedesktop/systemd1");
const QString userGroup = QStringLiteral("/user.slice/user-1000.slice/user@1000.service");

struct FakeUnit {
    QString name;
    QString subState;
    QVariantMap properties = {};
    QList<uint> processes = {};
    // Ended after the list was sent: every question about it is an error.
    bool gone = false;
    // Its process list comes back in another form.
    bool oddProcesses = false;
};

// What a user's session might run, with the units that must not count.
const QList<FakeUnit> sessionUnits{
    {"dbus.service", "running",
     {{"MainPID", 1190u}, {"Restart", "no"}, {"ControlGroup", userGroup + "/session.slice/dbus.service"}}},
    {"pipewire.service", "running",
     {{"MainPID", 1502u}, {"Restart", "on-failure"}, {"ControlGroup", userGroup + "/session.slice/pipewire.service"}}},
    // Running with no main process (it forked away): no pid to report.
    {"tracker-miner-fs-3.service", "running", {{"MainPID", 0u}, {"Restart", "on-abnormal"}, {"ControlGroup", ""}}},
    // Failed and finished units are no jobs, whatever pid they still show.
    {"backup.service", "failed", {{"MainPID", 1600u}, {"Restart", "always"}}},
    {"cleanup.service", "dead", {{"MainPID", 1601u}, {"Restart", "no"}}},
    // The scope's own pid, named in its name and living in it.
    {"app-gnome-firefox\\x2desr-2345.scope", "running", {}, {2400, 2345}},
    // The named pid is gone: the scope's first process.
    {"app-gnome-code-4321.scope", "running", {}, {4390, 4391}},
    {"app-org.kde.konsole@8f2c.service", "running",
     {{"MainPID", 5120u}, {"Restart", "on-failure"}, {"ControlGroup", userGroup + "/app.slice/app-org.kde.konsole@8f2c.service"}}},
    // Everything in app.slice is the user's programs.
    {"gnome-terminal-server.service", "running",
     {{"MainPID", 5900u}, {"Restart", "no"},
      {"ControlGroup", userGroup + "/app.slice/app-org.gnome.Terminal.slice/gnome-terminal-server.service"}}},
    {"vte-spawn-0b7e.scope", "running",
     {{"ControlGroup", userGroup + "/app.slice/app-org.gnome.Terminal.slice/vte-spawn-0b7e.scope"}}, {6000}},
    // The manager itself and other scopes outside app.slice are no jobs.
    {"init.scope", "running", {{"ControlGroup", userGroup + "/init.scope"}}, {1100}},
    {"graphical-session.target", "active", {}},
    // Answers that can't be read leave the unit out and the rest stands.
    {"gone.service", "running", {{"MainPID", 1700u}}, {}, true},
    {"odd.service", "running", {{"MainPID", "1800"}, {"Restart", 1u}, {"ControlGroup", 7u}}},
    {"app-broken-7000.scope", "running", {}, {7000}, false, true},
};

// A stand-in for the user's service manager: answers the unit list, a unit's
// processes and its properties from a fixed set of units. It answers on a
// thread of its own, so the code under test may wait on it.
class FakeManager : public QDBusVirtualObject {
public:
    enum class Mode { Answers, ListInAnotherForm, SilentOnProperties };

    FakeManager(const QDBusConnection &bus, QList<FakeUnit> units, Mode mode)
        : m_bus(bus), m_units(std::move(units)), m_mode(mode)
    {
        ServiceUnits::registerTypes();
        m_registered = m_bus.registerVirtualObject(managerPath, this, QDBusConnection::SubPath)
            && m_bus.registerService(QStringLiteral("org.freedesktop.systemd1"));
        m_thread.start();
        moveToThread(&m_thread);
    }
    ~FakeManager() override
    {
        m_bus.unregisterService(QStringLiteral("org.freedesktop.systemd1"));
        m_bus.unregisterObject(managerPath, QDBusConnection::UnregisterTree);
        QThread *home = QThread::currentThread();
        QMetaObject::invokeMethod(this, [this, home] { moveToThread(home); }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    bool registered() const { return m_registered; }

    QString introspect(const QString &) const override { return {}; }

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        const QString member = message.member();
        const QVariantList in = message.arguments();
        QDBusMessage reply;
        if (member == QLatin1String("ListUnits")) {
            if (m_mode == Mode::ListInAnotherForm) {
                reply = message.createReply(QVariant(QStringList{QStringLiteral("dbus.service")}));
            } else {
                QList<ServiceUnits::ListedUnit> list;
                for (qsizetype i = 0; i < m_units.size(); ++i) {
                    ServiceUnits::ListedUnit row;
                    row.name = m_units[i].name;
                    row.loadState = QStringLiteral("loaded");
                    row.activeState = m_units[i].subState == QLatin1String("running") ? QStringLiteral("active")
                                                                                      : QStringLiteral("inactive");
                    row.subState = m_units[i].subState;
                    row.path = QDBusObjectPath(unitPath(i));
                    row.jobPath = QDBusObjectPath(QStringLiteral("/"));
                    list.append(row);
                }
                reply = message.createReply(QVariant::fromValue(list));
            }
        } else if (member == QLatin1String("GetUnitProcesses") && in.size() == 1) {
            const FakeUnit *unit = find([&](qsizetype i) { return m_units[i].name == in[0].toString(); });
            if (!unit) {
                reply = message.createErrorReply(QStringLiteral("org.freedesktop.systemd1.NoSuchUnit"), "no unit");
            } else if (unit->oddProcesses) {
                reply = message.createReply(QVariant(QStringList{QStringLiteral("7000")}));
            } else {
                QList<ServiceUnits::UnitProcess> list;
                for (uint pid : unit->processes)
                    list.append({userGroup + "/app.slice/" + unit->name, pid, QStringLiteral("program")});
                reply = message.createReply(QVariant::fromValue(list));
            }
        } else if (member == QLatin1String("Get") && in.size() == 2) {
            if (m_mode == Mode::SilentOnProperties)
                return true; // never answers
            const FakeUnit *unit = find([&](qsizetype i) { return unitPath(i) == message.path(); });
            if (!unit || !unit->properties.contains(in[1].toString()))
                reply = message.createErrorReply(QDBusError::UnknownObject, QStringLiteral("no such property"));
            else
                reply = message.createReply(QVariant::fromValue(QDBusVariant(unit->properties[in[1].toString()])));
        } else {
            reply = message.createErrorReply(QDBusError::UnknownMethod, member);
        }
        connection.send(reply);
        return true;
    }

private:
    static QString unitPath(qsizetype index) { return managerPath + QStringLiteral("/unit/u") + QString::number(index); }

    // The unit at the index that matches, unless it has ended.
    template <typename Match>
    const FakeUnit *find(Match match) const
    {
        for (qsizetype i = 0; i < m_units.size(); ++i) {
            if (match(i))
                return m_units[i].gone ? nullptr : &m_units[i];
        }
        return nullptr;
    }

    QDBusConnection m_bus;
    QList<FakeUnit> m_units;
    Mode m_mode;
    bool m_registered = false;
    QThread m_thread;
};

// Reads on a thread of its own, as the programs do.
std::optional<ServiceUnits::Table> readOffThread(const QDBusConnection &bus, double timeout)
{
    return std::async(std::launch::async, [&] { return ServiceUnits::table(bus, timeout); }).get();
}

} // namespace

TEST(ServiceUnits, ReadsTheUserManagerOnTheBus)
{
    test::PrivateBus bus;
    if (!bus.available())
        GTEST_SKIP() << bus.why().toStdString();

    enum class Manager { Absent, Present };
    struct Case {
        const char *name;
        Manager manager;
        FakeManager::Mode mode;
        QList<FakeUnit> units;
        std::optional<ServiceUnits::Table> expected;
    };
    const Case cases[] = {
        {"a session's units", Manager::Present, FakeManager::Mode::Answers, sessionUnits,
         ServiceUnits::Table{set({1190, 1502, 2345, 4390, 5120, 5900, 6000}), set({1190, 1502}), set({1502})}},
        {"a manager running nothing", Manager::Present, FakeManager::Mode::Answers, {}, ServiceUnits::Table{}},
        {"no manager on the bus", Manager::Absent, FakeManager::Mode::Answers, sessionUnits, std::nullopt},
        {"a unit list in another form", Manager::Present, FakeManager::Mode::ListInAnotherForm, sessionUnits,
         std::nullopt},
        {"a manager that stops answering", Manager::Present, FakeManager::Mode::SilentOnProperties, sessionUnits,
         std::nullopt},
    };
    for (const Case &c : cases) {
        {
            const QDBusConnection managerBus = bus.connect(QStringLiteral("fake-manager"));
            std::optional<FakeManager> manager;
            if (c.manager == Manager::Present) {
                manager.emplace(managerBus, c.units, c.mode);
                ASSERT_TRUE(manager->registered()) << c.name;
            }
            // A manager that answers has the programs' time; one that doesn't is given up on.
            const double timeout = c.mode == FakeManager::Mode::SilentOnProperties ? 0.5 : 5;
            EXPECT_EQ(readOffThread(bus.connection(), timeout), c.expected) << c.name;
        }
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-manager"));
    }
}

TEST(ServiceUnits, NoBusIsNoManager)
{
    const QString name = QStringLiteral("serviceUnits-no-bus");
    {
        const QDBusConnection bus =
            QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/korvane-test-bus"), name);
        EXPECT_EQ(ServiceUnits::table(bus, 0.5), std::nullopt);
    }
    QDBusConnection::disconnectFromBus(name);
}

// A service manager that can't be asked is asked less and less often, up to
// a cap, never less often than the interval itself.
TEST(ServiceUnits, FailedAskingsPutTheNextOneOff)
{
    struct Case {
        double interval;
        int failures;
        double wait;
    };
    const Case cases[] = {
        {60, 0, 60},     {60, 1, 120},        {60, 3, 480},
        {60, 5, 1800},   {60, 1'000'000, 1800}, // capped, however long it failed
        {3600, 0, 3600}, {3600, 4, 3600},     // an interval above the cap stays
    };
    for (const Case &c : cases)
        EXPECT_EQ(ServiceUnits::nextAsking(c.interval, c.failures), c.wait) << c.interval << " " << c.failures;
}
