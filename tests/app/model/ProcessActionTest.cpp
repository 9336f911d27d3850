// Stopping a process: the guards before the signal, the signal itself
// (through the native layer's identity check) and what is recorded after it.
#include "ModelFixture.h"
#include "app/model/NetworkActivityModel.h"
#include "support/HeldSockets.h"

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace korvane::test {
namespace {

// A child of the test running /bin/sleep; reaped (and killed if need be) at the end.
class SleepingChild {
public:
    SleepingChild()
    {
        m_pid = ::fork();
        if (m_pid == 0) {
            ::execl("/bin/sleep", "sleep", "60", static_cast<char *>(nullptr));
            ::_exit(127);
        }
        // Wait until the child runs sleep, so its record names that program.
        spinUntil([this] {
            m_record = liveRecord(m_pid);
            return m_record && m_record->name == QStringLiteral("sleep");
        });
    }
    ~SleepingChild()
    {
        if (!m_reaped) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    const std::optional<ProcessRecord> &record() const { return m_record; }
    // The signal that ended it; 0 when it did not end within a few seconds.
    int endingSignal()
    {
        for (int i = 0; i < 500; ++i) {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_reaped = true;
                return WIFSIGNALED(status) ? WTERMSIG(status) : -1;
            }
            ::usleep(10000);
        }
        return 0;
    }

private:
    pid_t m_pid = -1;
    bool m_reaped = false;
    std::optional<ProcessRecord> m_record;
};

class ProcessAction : public ModelFixture {
protected:
    static QList<const VeskEvent *> actionEvents(const AppModel &model)
    {
        QList<const VeskEvent *> found;
        for (const VeskEvent &event : model.events())
            if (event.kind == QStringLiteral("action"))
                found.append(&event);
        return found;
    }
};

TEST_F(ProcessAction, StopsTheChildWithSigtermAndRecordsIt)
{
    SleepingChild child;
    ASSERT_TRUE(child.record());
    const auto model = start();
    const int passes = readings.passes();

    model->perform(ActionRequest(*child.record()));
    EXPECT_EQ(child.endingSignal(), SIGTERM);

    const QString name = child.record()->displayName();
    const auto events = actionEvents(*model);
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events[0]->title, QStringLiteral("Stop requested"));
    EXPECT_EQ(events[0]->detail, name + QStringLiteral(". Requested by you."));
    EXPECT_EQ(model->toasts().toast(), QStringLiteral("Stop requested. The process may take time to exit, or ignore the request."));
    ASSERT_TRUE(model->outcomeCheck());
    EXPECT_EQ(model->outcomeCheck()->action, QStringLiteral("Asked ") + name + QStringLiteral(" to stop"));
    // The reading's pressure is normal: the check compares CPU.
    EXPECT_EQ(model->outcomeCheck()->focus, OutcomeFocus::cpu);
    EXPECT_EQ(model->outcomeCheck()->subjectID, child.record()->id());
    // A fresh reading follows at once.
    EXPECT_TRUE(spinUntil([&] { return readings.passes() == passes + 1; }));

    // The same request again: the process is gone, nothing is recorded.
    const QUuid check = model->outcomeCheck()->id;
    model->perform(ActionRequest(*child.record()));
    EXPECT_EQ(model->toasts().toast(), QStringLiteral("No action taken: The process is gone or is no longer the same process. "
                                             "The process may have exited or changed."));
    EXPECT_EQ(actionEvents(*model).size(), 1);
    ASSERT_TRUE(model->outcomeCheck());
    EXPECT_EQ(model->outcomeCheck()->id, check);
}

TEST_F(ProcessAction, RefusesWhatItMayNotControlAndAReusedPid)
{
    SleepingChild child;
    ASSERT_TRUE(child.record());
    const auto model = start();

    ProcessRecord init = *child.record();
    init.pid = 1;
    model->perform(ActionRequest(init));
    EXPECT_EQ(model->toasts().toast(), QStringLiteral("This process is protected or belongs to another user."));

    // Another process that had the pid: it started at another moment, in
    // wall time and in ticks since boot alike.
    ProcessRecord reused = *child.record();
    reused.startSec -= 5;
    reused.startTicks = reused.startTicks > 500 ? reused.startTicks - 500 : reused.startTicks + 500;
    model->perform(ActionRequest(reused));
    EXPECT_TRUE(model->toasts().toast()->startsWith(QStringLiteral("No action taken: ")));
    EXPECT_TRUE(actionEvents(*model).isEmpty());
    EXPECT_FALSE(model->outcomeCheck());
    EXPECT_EQ(child.endingSignal(), 0);
}

TEST_F(ProcessAction, WhilePausedTheNewCheckEndsAtOnceAndAnEarlierOneIsInterrupted)
{
    SleepingChild first;
    SleepingChild second;
    ASSERT_TRUE(first.record() && second.record());
    const auto model = start();

    model->perform(ActionRequest(*first.record()));
    ASSERT_TRUE(model->outcomeCheck());
    model->setPaused(true);
    // Pausing ends the running check.
    ASSERT_EQ(model->outcomes().size(), 1);
    EXPECT_EQ(model->outcomes()[0].detail, QStringLiteral("Monitoring was paused, so there is no result."));

    model->perform(ActionRequest(*second.record()));
    EXPECT_EQ(second.endingSignal(), SIGTERM);
    EXPECT_FALSE(model->outcomeCheck());
    ASSERT_EQ(model->outcomes().size(), 2);
    EXPECT_EQ(model->outcomes()[0].verdict, OutcomeVerdict::interrupted);
    EXPECT_EQ(model->outcomes()[0].detail, QStringLiteral("Monitoring is paused, so there is no result."));
    const VeskEvent &outcome = model->events().at(model->events().size() - 2);
    EXPECT_EQ(outcome.kind, QStringLiteral("outcome"));
    EXPECT_EQ(outcome.title, QStringLiteral("Observation ended early"));
    EXPECT_EQ(outcome.detail, model->outcomes()[0].action + QStringLiteral(". Monitoring is paused, so there is no result."));
    EXPECT_EQ(model->events().last().title, QStringLiteral("Stop requested"));
}

// The reading's answer for the port, given when the test says so.
class HeldLookup {
public:
    PortLookup::Runner runner()
    {
        return [this](SocketTable::Wanted) { return answer(); };
    }
    void give(const QList<HeldSocket> &held)
    {
        for (auto &p : m_waiting) {
            p->addResult(PortLookup::Reading(reading(held)));
            p->finish();
        }
        m_waiting.clear();
    }
    int calls = 0;

private:
    QCoro::Task<PortLookup::Reading> answer()
    {
        ++calls;
        auto promise = std::make_shared<QPromise<PortLookup::Reading>>();
        promise->start();
        m_waiting.append(promise);
        QFuture<PortLookup::Reading> given = promise->future();
        co_return co_await given;
    }
    QList<std::shared_ptr<QPromise<PortLookup::Reading>>> m_waiting;
};

TEST_F(ProcessAction, APortRequestIsCheckedAgainAndOnlyOneRunsAtATime)
{
    SleepingChild child;
    ASSERT_TRUE(child.record());
    HeldLookup lookup;
    AppModel::Environment env = environment();
    env.portRunner = lookup.runner();
    const auto model = start(std::move(env));

    const ActionRequest request(*child.record(), uint16_t(3000));
    model->perform(request);
    EXPECT_TRUE(model->actionBusy());
    // A second confirmation meanwhile is dropped.
    model->perform(request);
    EXPECT_EQ(lookup.calls, 1);

    lookup.give({listener(child.record()->pid + 1, "node", 3, "0.0.0.0", 3000)});
    EXPECT_TRUE(spinUntil([&] { return !model->actionBusy(); }));
    EXPECT_EQ(model->toasts().toast(), QStringLiteral("The service on this port changed. Check it again before choosing an action."));
    EXPECT_EQ(child.endingSignal(), 0);

    // Any of several listeners with the request's pid is a match.
    model->perform(request);
    lookup.give({listener(7, "other", 3, "0.0.0.0", 3000), listener(child.record()->pid, "sleep", 4, "::", 3000)});
    // After the stop the port is looked up again, for the page to show, before the action ends.
    EXPECT_TRUE(spinUntil([&] { return lookup.calls == 3; }));
    EXPECT_TRUE(model->actionBusy());
    EXPECT_EQ(child.endingSignal(), SIGTERM);
    EXPECT_EQ(actionEvents(*model).size(), 1);
    lookup.give({});
    EXPECT_TRUE(spinUntil([&] { return !model->actionBusy(); }));
    ASSERT_TRUE(model->networkActivity().portResult());
    EXPECT_EQ(model->networkActivity().portResult()->port, 3000);
    EXPECT_TRUE(model->networkActivity().portResult()->listeners.isEmpty());
}

} // namespace
} // namespace korvane::test
