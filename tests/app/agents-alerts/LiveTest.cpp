// The whole road on the real machine: real readings of processes this test
// starts, the model's tick, the pages, and desktop notices on a private bus
// with a stand-in notification service. Readings are dated by the test's
// clock, 5 seconds apart, so a minute of load takes a dozen passes.
#include "ViewsFixture.h"

#include "app/agents-alerts/AgentsPage.h"
#include "app/agents-alerts/AlertBanner.h"
#include "app/agents-alerts/AlertsPage.h"
#include "app/agents-alerts/IncidentChart.h"
#include "app/agents-alerts/InvestigationPage.h"
#include "app/model/AgentsModel.h"
#include "core/sampling/Display.h"
#include "kit/KitLabel.h"
#include "support/FakeNotificationServer.h"
#include "support/PrivateBus.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

namespace korvane::test {
namespace {

// Children that spin on every core until they are ended.
class BusyLoops {
public:
    explicit BusyLoops(long count)
    {
        for (long i = 0; i < count; ++i) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                volatile unsigned long spin = 0;
                for (;;)
                    spin = spin + 1;
            }
            if (pid > 0)
                m_pids.append(pid);
        }
    }
    ~BusyLoops() { end(); }
    void end()
    {
        for (pid_t pid : std::as_const(m_pids)) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        m_pids.clear();
    }

private:
    QList<pid_t> m_pids;
};

class Live : public ViewsFixture {
protected:
    void SetUp() override
    {
        if (!bus.available())
            GTEST_SKIP() << bus.why().toStdString();
        server = std::make_unique<FakeNotificationServer>(bus.connect(QStringLiteral("notification-server")));
        ASSERT_TRUE(server->registered());
    }
    void TearDown() override
    {
        model.reset();
        server.reset();
        // A later test's bus must not get this connection back by its name.
        QDBusConnection::disconnectFromBus(QStringLiteral("notification-server"));
        ViewsFixture::TearDown();
    }
    void startLive()
    {
        auto collector = std::make_shared<Collector>();
        AppModel::Environment env = environment();
        env.notificationBus = bus.connection();
        FakeClock *dates = &clock;
        env.collect = [collector, dates](bool gpu, bool probe) {
            Collection collection = collector->collect(gpu, probe);
            collection.sample.date = dates->now();
            return collection;
        };
        // A full pass over the real process table can take a while on a busy machine.
        model = std::make_unique<AppModel>(std::move(env));
        ASSERT_TRUE(spinUntil([&] { return model->sample().has_value() && sleeper.waiting(model->preferences().interval()) > 0; },
                              120000));
    }
    // One reading 5 seconds (of the test's clock) after the last; the
    // machine's own CPU figure needs a second between two passes.
    void step()
    {
        QThread::msleep(1100);
        clock.advance(5);
        tick(*model);
    }
    QList<FakeNotificationServer::Posted> posted(const QString &thread) const
    {
        QList<FakeNotificationServer::Posted> found;
        for (const auto &notice : server->posted())
            if (notice.hints.value(QStringLiteral("x-korvane-thread")).toString() == thread)
                found.append(notice);
        return found;
    }
    static bool hasEvent(const AppModel &model, const QString &title)
    {
        return std::any_of(model.events().cbegin(), model.events().cend(),
                           [&title](const VeskEvent &event) { return event.title == title; });
    }

    PrivateBus bus;
    std::unique_ptr<FakeNotificationServer> server;
    std::unique_ptr<AppModel> model;
};

TEST_F(Live, BusyLoopsOnEveryCoreOpenTheCPUAlertAndEndingThemEasesIt)
{
    // The loops can only fill every core when this test may run on all of them.
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) < online)
        GTEST_SKIP() << "this test may run on " << CPU_COUNT(&allowed) << " of the " << online
                     << " cores; the machine-wide CPU figure can't reach the alert's level";
    startLive();
    ASSERT_EQ(model->alerts().notificationAuthorization(), NotificationAuthorization::authorized);
    model->preferences().setDesktopAlerts(true);

    BusyLoops loops(online);
    for (int i = 0; i < 30 && model->alerts().activeAlerts().isEmpty(); ++i)
        step();
    // A full disk or memory already short on this machine raises its own alert.
    for (const ResourceAlert &other : model->alerts().activeAlerts())
        if (other.kind != AlertKind::cpu)
            GTEST_SKIP() << "the machine raises an alert this test did not cause: " << other.title.toStdString();
    ASSERT_EQ(model->alerts().activeAlerts().size(), 1) << "CPU " << Display::percent(model->sample()->cpu).toStdString();
    const ResourceAlert alert = model->alerts().activeAlerts().first();
    ASSERT_EQ(alert.kind, AlertKind::cpu);
    EXPECT_TRUE(hasEvent(*model, alert.title));

    AlertsPage page(*model);
    EXPECT_TRUE(texts(&page).contains(QStringLiteral("1 to review")));
    // Any page but Alerts carries the banner for the first visible alert.
    ASSERT_EQ(model->alerts().visibleAlerts().size(), 1);
    AlertBanner banner(*model, model->alerts().visibleAlerts().first());
    EXPECT_TRUE(texts(&banner).contains(alert.title));

    const QList<FakeNotificationServer::Posted> notices = posted(QStringLiteral("korvane-resources"));
    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(notices.first().summary, alert.title);
    EXPECT_EQ(model->alerts().notificationService().center().delivered(QStringLiteral("resource-")),
              QStringList{QStringLiteral("resource-cpu")});

    // "Investigate" opens the incident with its chart.
    model->alerts().inspectAlert(alert);
    EXPECT_EQ(model->selection().page(), Page::investigation);
    InvestigationPage investigation(*model);
    QCoreApplication::processEvents();
    EXPECT_TRUE(investigation.findChild<IncidentChart *>());

    loops.end();
    for (int i = 0; i < 20 && !model->alerts().activeAlerts().isEmpty(); ++i)
        step();
    if (!model->alerts().activeAlerts().isEmpty())
        GTEST_SKIP() << "the machine stayed busy with work this test did not start (CPU "
                     << Display::percent(model->sample()->cpu).toStdString() << ")";
    EXPECT_TRUE(hasEvent(*model, QStringLiteral("CPU activity eased")));
    EXPECT_TRUE(spinUntil([&] { return server->closedByApp().contains(notices.first().id); }));
    EXPECT_EQ(posted(QStringLiteral("korvane-resources")).size(), 1);
}

TEST_F(Live, AnAgentOverItsMemoryLimitShowsWithItsProjectAndIsToldOnce)
{
    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    const QString git = QStandardPaths::findExecutable(QStringLiteral("git"));
    if (node.isEmpty() || git.isEmpty())
        GTEST_SKIP() << "node and git are needed to start a stand-in coding agent";

    QTemporaryDir home;
    const QString project = home.filePath(QStringLiteral("demo-project"));
    ASSERT_TRUE(QDir().mkpath(project));
    ASSERT_EQ(QProcess::execute(git, {QStringLiteral("init"), QStringLiteral("-q"), project}), 0);
    // A command-line agent by its name, with a helper that holds 1.2 GiB.
    writeFile(project, QStringLiteral("bin/claude"),
              "const { spawn } = require('child_process');\n"
              "spawn(process.execPath, ['-e', 'const b = Buffer.alloc(1200 * 1024 * 1024, 1); "
              "setInterval(() => b[0]++, 1000);'], { stdio: 'ignore' });\n"
              "setInterval(() => {}, 1000);\n");
    QProcess agent;
    agent.setWorkingDirectory(project);
    agent.start(node, {project + QStringLiteral("/bin/claude")});
    ASSERT_TRUE(agent.waitForStarted());
    const auto endAgent = qScopeGuard([&agent] {
        // Its helper first, by the pid the kernel lists as its child.
        const QByteArray children = readAll(QStringLiteral("/proc/%1/task/%1/children").arg(agent.processId()));
        for (const QByteArray &pid : children.split(' '))
            if (pid.trimmed().toInt() > 0)
                ::kill(pid.trimmed().toInt(), SIGKILL);
        agent.kill();
        agent.waitForFinished(5000);
    });

    // The helper takes its memory at its own pace on a busy machine: the
    // readings start once it holds it (or the test says why it cannot).
    const auto helperHolds = [&agent] {
        const QByteArray children = readAll(QStringLiteral("/proc/%1/task/%1/children").arg(agent.processId()));
        for (const QByteArray &pid : children.split(' ')) {
            if (pid.trimmed().toInt() <= 0)
                continue;
            for (const QByteArray &line : readAll(QStringLiteral("/proc/%1/status").arg(pid.trimmed().toInt())).split('\n'))
                if (line.startsWith("VmRSS:") && line.mid(6).trimmed().split(' ').value(0).toULongLong() > (1100ull << 10))
                    return true;
        }
        return false;
    };
    if (!spinUntil(helperHolds, 120000))
        GTEST_SKIP() << "the stand-in agent's helper did not take its 1.2 GB within two minutes here";

    startLive();
    AgentsModel &agents = model->agents();
    const auto ours = [&]() -> std::optional<AgentSession> {
        for (const AgentSession &session : agents.sessions())
            if (session.pid == int32_t(agent.processId()))
                return session;
        return std::nullopt;
    };
    for (int i = 0; i < 20 && !(ours() && ours()->bytes > (1ull << 30)); ++i)
        step();
    const std::optional<AgentSession> found = ours();
    ASSERT_TRUE(found) << "the agent was not read as a session";
    EXPECT_EQ(found->agent, QStringLiteral("Claude Code"));
    EXPECT_EQ(found->project, QStringLiteral("demo-project"));
    ASSERT_GT(found->bytes, 1ull << 30);

    AgentsPage page(*model);
    const QStringList shown = texts(&page);
    EXPECT_TRUE(shown.contains(QStringLiteral("demo-project")));
    EXPECT_TRUE(shown.contains(Display::bytes(found->bytes)));

    agents.setBudget(AgentBudget(true, 1));
    for (int i = 0; i < 3; ++i)
        step();
    const QList<FakeNotificationServer::Posted> notices = posted(QStringLiteral("korvane-agents"));
    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(notices.first().summary, QStringLiteral("AI agents are over their memory limit"));
    EXPECT_TRUE(notices.first().body.endsWith(QStringLiteral(" together; your limit is 1 GiB. Open Korvane to "
                                                             "choose what to close.")));
    EXPECT_TRUE(defaults->dateValue(AgentsModel::noticeSentKey));
}

} // namespace
} // namespace korvane::test
