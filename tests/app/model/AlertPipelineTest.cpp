// The alert pipeline of the model: readings open and end alerts, with their
// events, incidents, settings, mute, status line and a clock set back.
#include "AlertFixture.h"
#include "app/model/ReadOuts.h"


#include <QProcess>

#include <unistd.h>

namespace korvane::test {
namespace {

// Feeds the model fixed readings on a fake clock and follows alerts from opening to their end. The
// same alert is checked in the active and recent lists, the events, the captured incident and the
// status line, so a change to one of these usually has to fit the others. Alerts end here through
// calm readings, a changed setting, a pause, a process that exits or a clock set far back. Ticks
// come 5 seconds apart, and the run lengths are chosen around the time each kind of alert needs.
class AlertPipeline : public AlertFixture {
protected:
    static QStringList titles(const AppModel &model, const QString &kind)
    {
        QStringList found;
        for (const VeskEvent &event : model.events())
            if (event.kind == kind)
                found.append(event.title);
        return found;
    }
};

// Every workload built here holds one process with pid 300, whatever its name, so two of them
// differ by id and name and not by pid. The footprint is in bytes.
Workload workload(const QString &name, double cpuPercent, uint64_t footprint)
{
    ProcessRecord p = process(300, 1, QStringLiteral("/usr/bin/") + name);
    p.cpu = cpuPercent;
    p.footprint = footprint;
    Workload w;
    w.id = QStringLiteral("process:") + name;
    w.name = name;
    w.processes = {p};
    return w;
}

TEST_F(AlertPipeline, SustainedCPUOpensAnAlertWithItsIncidentAndCalmEndsIt)
{
    // The two workloads are ordered differently by CPU and by memory: cc1plus leads with 700
    // against 20 percent, node with 2 GiB against 1 GiB. That lets the incident check below tell
    // which ranking was used. The 2u matters, since 2 shifted by 30 is one more than a signed
    // 32-bit int can hold.
    cpu(97, {}, {workload("cc1plus", 700, 1 << 30), workload("node", 20, 2u << 30)});
    const auto model = start();
    EXPECT_EQ(ReadOuts::alertStatus(*model), QStringLiteral("No alerts"));
    run(*model, 65);
    ASSERT_EQ(model->alerts().activeAlerts().size(), 1);
    const ResourceAlert alert = model->alerts().activeAlerts().first();
    EXPECT_EQ(alert.kind, AlertKind::cpu);
    EXPECT_EQ(ReadOuts::alertStatus(*model), QStringLiteral("1 to review"));
    EXPECT_EQ(model->alerts().visibleAlerts().size(), 1);
    EXPECT_TRUE(titles(*model, QStringLiteral("alert")).contains(alert.title));

    // The incident ranks by CPU and holds the readings around the start.
    ASSERT_EQ(model->alerts().incidents().size(), 1);
    const IncidentContext &incident = model->alerts().incidents().first();
    // The incident carries the id of its alert, which ties the two together when the alert is
    // inspected below.
    EXPECT_EQ(incident.id, alert.id);
    EXPECT_EQ(incident.focus, OutcomeFocus::cpu);
    ASSERT_EQ(incident.works.size(), 2);
    EXPECT_EQ(incident.works.first().name, QStringLiteral("cc1plus"));
    EXPECT_GE(incident.readings.size(), 2);

    // Inspecting selects that incident and opens the Investigation page.
    model->alerts().inspectAlert(alert);
    EXPECT_EQ(model->selection().page(), Page::investigation);
    ASSERT_TRUE(model->alerts().selectedIncident());
    EXPECT_EQ(model->alerts().selectedIncident()->id, alert.id);
    // Still one: inspecting selects the incident captured at the opening and does not capture
    // another.
    EXPECT_EQ(model->alerts().incidents().size(), 1);

    // Dismissed: off the banner, still counted.
    model->alerts().dismissAlert(alert);
    // A dismissed alert leaves visibleAlerts but stays active, and the status line still counts it
    // until calm readings end it.
    EXPECT_TRUE(model->alerts().visibleAlerts().isEmpty());
    EXPECT_EQ(ReadOuts::alertStatus(*model), QStringLiteral("1 to review"));

    cpu(5);
    run(*model, 35);
    EXPECT_TRUE(model->alerts().activeAlerts().isEmpty());
    // The dismissal is forgotten with the alert, so the list does not keep entries for alerts that
    // have ended.
    EXPECT_TRUE(model->alerts().dismissedAlerts().isEmpty());
    ASSERT_EQ(model->alerts().recentAlerts().size(), 1);
    EXPECT_EQ(model->alerts().recentAlerts().first().outcome(), QStringLiteral("CPU activity eased"));
    // Events are appended, so the newest one is last. recentAlerts is read from its front instead.
    const VeskEvent last = model->events().last();
    EXPECT_EQ(last.title, QStringLiteral("CPU activity eased"));
    EXPECT_EQ(last.detail, QStringLiteral("CPU activity. Readings stayed lower for 30 seconds."));
}

TEST_F(AlertPipeline, SettingsEndAlertsAsNotConfirmedAndDecideTheStatus)
{
    cpu(97);
    const auto model = start();
    run(*model, 65);
    ASSERT_EQ(model->alerts().activeAlerts().size(), 1);

    // No tick runs between this change and the checks, so the setter itself has to end the open
    // alert.
    model->preferences().setCpuAlerts(false);
    EXPECT_TRUE(model->alerts().activeAlerts().isEmpty());
    ASSERT_EQ(model->alerts().recentAlerts().size(), 1);
    EXPECT_TRUE(model->alerts().recentAlerts().first().interrupted);
    EXPECT_EQ(model->events().last().title, QStringLiteral("Ended \u00b7 not confirmed"));
    EXPECT_EQ(model->events().last().detail, QStringLiteral("CPU activity. Readings stopped or alert settings changed."));
    EXPECT_EQ(ReadOuts::alertStatus(*model), QStringLiteral("No alerts"));

    // Every kind off reads as off even with the master switch on.
    model->preferences().setMemoryAlerts(false);
    model->preferences().setGrowthAlerts(false);
    model->preferences().setDiskAlerts(false);
    EXPECT_TRUE(model->preferences().alertsEnabled());
    EXPECT_EQ(ReadOuts::alertStatus(*model), QStringLiteral("Alerts are off"));
    // One kind is switched back on because the status would otherwise stay at "Alerts are off" and
    // hide the muted and paused texts checked next.
    model->preferences().setDiskAlerts(true);

    // Muted, then paused: paused wins.
    model->alerts().snoozeAlerts();
    EXPECT_TRUE(model->alerts().alertSnoozed());
    EXPECT_TRUE(ReadOuts::alertStatus(*model).startsWith(QStringLiteral("Muted until ")));
    // The mute is readable from the shared defaults as well as from the preferences, and both must
    // give the same end.
    EXPECT_EQ(SharedSnooze::until(*defaults, clock.now()), model->preferences().alertSnoozeUntil());
    model->setPaused(true);
    EXPECT_EQ(ReadOuts::alertStatus(*model), QStringLiteral("Monitoring paused"));
    // The model is still paused and muted here, so the master switch comes before both: off, then
    // paused, then muted.
    model->preferences().setAlertsEnabled(false);
    EXPECT_EQ(ReadOuts::alertStatus(*model), QStringLiteral("Alerts are off"));

    // The settings survive a restart.
    EXPECT_EQ(defaults->boolValue(QStringLiteral("cpuAlerts")), false);
    EXPECT_EQ(defaults->boolValue(QStringLiteral("alertsEnabled")), false);
}

TEST_F(AlertPipeline, PausingEndsOpenAlertsAndTicksChangeNothingWhilePaused)
{
    cpu(97);
    const auto model = start();
    run(*model, 65);
    ASSERT_EQ(model->alerts().activeAlerts().size(), 1);
    model->setPaused(true);
    EXPECT_TRUE(model->alerts().activeAlerts().isEmpty());
    EXPECT_EQ(model->alerts().recentAlerts().size(), 1);
    // Counted after the pause, so that events added by pausing itself are not taken for events
    // from the ticks that follow.
    const qsizetype events = model->events().size();
    run(*model, 120);
    EXPECT_TRUE(model->alerts().activeAlerts().isEmpty());
    EXPECT_EQ(model->events().size(), events);
}

TEST_F(AlertPipeline, AClockSetBackStartsTheAlertsAfreshInsteadOfStalling)
{
    cpu(97);
    const auto model = start();
    run(*model, 65);
    ASSERT_EQ(model->alerts().activeAlerts().size(), 1);

    // An hour back: the open alert ends unconfirmed and readings count again.
    clock.advance(-3600);
    tick(*model);
    EXPECT_TRUE(model->alerts().activeAlerts().isEmpty());
    // The alert is moved to the recent list as interrupted, not as eased, since no calm readings
    // were seen.
    ASSERT_FALSE(model->alerts().recentAlerts().isEmpty());
    EXPECT_TRUE(model->alerts().recentAlerts().first().interrupted);
    // The wait starts over after the reset, so a full 65 seconds of high readings are run before
    // an alert is expected again.
    run(*model, 65);
    EXPECT_EQ(model->alerts().activeAlerts().size(), 1);

    // A few seconds back is an ordinary repeat, not a reset.
    clock.advance(-10);
    tick(*model);
    // Ten seconds back keeps the alert while an hour back ended it, so the limit between a repeat
    // and a reset lies somewhere between the two.
    EXPECT_EQ(model->alerts().activeAlerts().size(), 1);
}

TEST_F(AlertPipeline, AnOutcomeCheckEndsWhenTheClockIsSetBack)
{
    const auto model = start();
    QProcess child;
    // A real child gives the stop request a live process to act on. Its 30 seconds are longer than
    // the 5-second wait below, so it does not simply run out during that wait.
    child.start(QStringLiteral("/bin/sleep"), {QStringLiteral("30")});
    ASSERT_TRUE(child.waitForStarted());
    const std::optional<ProcessRecord> record = liveRecord(int32_t(child.processId()));
    ASSERT_TRUE(record);
    model->perform(ActionRequest(*record));
    ASSERT_TRUE(model->outcomeCheck());
    child.waitForFinished(5000);

    // One ordinary tick forward comes first and leaves the check running, so its end further down
    // is due to the clock going back.
    clock.advance(5);
    tick(*model);
    ASSERT_TRUE(model->outcomeCheck());
    clock.advance(-3600);
    tick(*model);
    EXPECT_FALSE(model->outcomeCheck());
    ASSERT_FALSE(model->outcomes().isEmpty());
    EXPECT_EQ(model->outcomes().first().verdict, OutcomeVerdict::interrupted);
    EXPECT_EQ(model->outcomes().first().detail, OutcomeCheck::missedText);
    EXPECT_EQ(model->events().last().title, QStringLiteral("Observation ended early"));
}

TEST_F(AlertPipeline, GrowthLeavesOutOtherUsersOwnProcessAndUnmeasuredOnes)
{
    const uint64_t gib = 1ull << 30;
    QList<ProcessRecord> processes;
    ProcessRecord grower = process(400, 1, QStringLiteral("/usr/bin/node"));
    grower.uid = uint32_t(::getuid());
    grower.growth = int64_t(gib);
    // Copied from grower so that just the pid, the owner and the growth differ. With 4 GiB against
    // 1 GiB and the first place in the list, stranger would be the likely pick if the owner were
    // ignored.
    ProcessRecord stranger = grower;
    stranger.pid = 401;
    stranger.uid = grower.uid + 1;
    stranger.growth = int64_t(4 * gib);
    ProcessRecord unmeasured = grower;
    unmeasured.pid = 402;
    // An empty growth means not measured, which is different from a growth of zero.
    unmeasured.growth.reset();
    processes = {stranger, unmeasured, grower};
    readings.set([=](const QDateTime &now) { return Collection{plainSample(now), processes, {}, {}}; });
    const auto model = start();
    run(*model, 50);
    ASSERT_EQ(model->alerts().activeAlerts().size(), 1);
    EXPECT_EQ(model->alerts().activeAlerts().first().kind, AlertKind::growth);
    EXPECT_EQ(model->alerts().activeAlerts().first().subjectID, grower.id());

    // The grower exits: the alert ends as such.
    readings.set([=](const QDateTime &now) { return Collection{plainSample(now), {stranger}, {}, {}}; });
    // One tick is enough here, unlike the 30 calm seconds of a CPU alert, because the subject is
    // missing from the process list. The stranger stays in it, so the list is not empty.
    run(*model, 5);
    ASSERT_FALSE(model->alerts().recentAlerts().isEmpty());
    EXPECT_EQ(model->alerts().recentAlerts().first().outcome(), QStringLiteral("Ended \u00b7 the process exited"));
    EXPECT_EQ(model->events().last().detail, QStringLiteral("Memory growth. The process is no longer running."));
}

TEST_F(AlertPipeline, InspectingADiskAlertOpensStorageWithoutAnIncident)
{
    readings.set([](const QDateTime &now) {
        Sample sample = plainSample(now);
        // 2 GiB free of 500 GiB is 0.4 percent. The disk alert opens within 15 seconds, or three
        // ticks, much sooner than the CPU alert.
        sample.totalDisk = 500ull << 30;
        sample.freeDisk = 2ull << 30;
        return Collection{sample, {}, {}, {}};
    });
    const auto model = start();
    run(*model, 15);
    ASSERT_EQ(model->alerts().activeAlerts().size(), 1);
    const ResourceAlert disk = model->alerts().activeAlerts().first();
    EXPECT_EQ(disk.kind, AlertKind::disk);
    // Opening captured one; inspecting adds none and selects nothing.
    const qsizetype incidents = model->alerts().incidents().size();
    model->alerts().inspectAlert(disk);
    EXPECT_EQ(model->selection().page(), Page::disk);
    EXPECT_EQ(model->alerts().incidents().size(), incidents);
    EXPECT_FALSE(model->alerts().selectedIncident());

    model->clearHistory();
    EXPECT_TRUE(model->alerts().incidents().isEmpty());
}

} // namespace
} // namespace korvane::test
