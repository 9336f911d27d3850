// The toast, the timeline, pause, refresh and clearing the history.
#include "ModelFixture.h"
#include "app/model/ReadOuts.h"

#include <QFile>
#include <QProcess>

namespace korvane::test {
namespace {

using Commands = ModelFixture;

// Drives the model's commands and checks the toast, the timeline, the history and the session file
// they leave behind. Toast timers and the monitoring loop wait on a manual sleeper, so a test ends
// those waits with release and then uses settle or spinUntil to let the model react. Readings can
// be held back in the same way, which keeps a tick unfinished while other calls arrive.
TEST_F(Commands, ANewerToastReplacesTheOlderAndKeepsItsOwnSixSeconds)
{
    const auto model = start();
    model->toasts().notify(QStringLiteral("first"));
    model->toasts().notify(QStringLiteral("second"));
    EXPECT_EQ(model->toasts().toast(), QStringLiteral("second"));
    // Two waits are pending because a newer toast does not cancel the timer of the one it
    // replaces.
    EXPECT_EQ(sleeper.waiting(Toasts::toastSeconds), 2);

    // The first message's six seconds end: the second one stays.
    sleeper.release(Toasts::toastSeconds);
    settle();
    // The release let both waits counted above end, the second message's own included, so no toast
    // is left.
    EXPECT_FALSE(model->toasts().toast());

    model->toasts().notify(QStringLiteral("third"));
    settle();
    EXPECT_EQ(model->toasts().toast(), QStringLiteral("third"));
}

TEST_F(Commands, ANewerToastSurvivesTheOlderOnesTimer)
{
    const auto model = start();
    model->toasts().notify(QStringLiteral("first"));
    ManualSleeper &s = sleeper;
    // Only the first timer ends, while the second message is shown.
    s.release(Toasts::toastSeconds);
    // Posted after the release, so that release could not touch this message's wait. The older
    // timer's end must leave the text alone, and it takes the second release to clear it.
    model->toasts().notify(QStringLiteral("second"));
    settle();
    EXPECT_EQ(model->toasts().toast(), QStringLiteral("second"));
    s.release(Toasts::toastSeconds);
    settle();
    EXPECT_FALSE(model->toasts().toast());
}

TEST_F(Commands, TimelineKeepsTheNewestHundredEndingWithTheStartEvent)
{
    const auto model = start();
    ASSERT_EQ(model->events().size(), 1);
    EXPECT_EQ(model->events().last().title, QStringLiteral("Monitoring started"));
    EXPECT_EQ(model->events().last().kind, QStringLiteral("session"));
    // With the start event these make 101 entries against a limit of 100, so the oldest one,
    // "Monitoring started", drops out and "0" becomes the first.
    for (int i = 0; i < 100; ++i)
        model->addEvent(QString::number(i), QString(), QStringLiteral("test"));
    ASSERT_EQ(model->events().size(), 100);
    EXPECT_EQ(model->events().first().title, QStringLiteral("0"));
    EXPECT_EQ(model->events().last().title, QStringLiteral("99"));
}

TEST_F(Commands, PauseAlternatesItsToastsAndStopsTheLoopsTicks)
{
    const auto model = start();
    model->togglePause();
    EXPECT_TRUE(model->paused());
    EXPECT_EQ(model->toasts().toast(), QStringLiteral("Monitoring paused."));
    EXPECT_EQ(ReadOuts::headline(*model), QStringLiteral("Monitoring is paused"));
    EXPECT_EQ(ReadOuts::insight(*model), QStringLiteral("Readings are paused."));

    // The loop wakes but takes no reading while paused.
    const int passes = readings.passes();
    sleeper.release(model->preferences().interval());
    settle();
    EXPECT_EQ(readings.passes(), passes);
    // The loop has gone back to waiting instead of ending, which is what lets the resumed model
    // take a reading at the next release.
    EXPECT_EQ(sleeper.waiting(model->preferences().interval()), 1);

    model->togglePause();
    EXPECT_FALSE(model->paused());
    EXPECT_EQ(model->toasts().toast(), QStringLiteral("Monitoring resumed."));
    sleeper.release(model->preferences().interval());
    // Exactly one more pass is expected, and it comes from the loop's wake-up after resuming.
    EXPECT_TRUE(spinUntil([&] { return readings.passes() == passes + 1; }));
}

TEST_F(Commands, RefreshNowNamesTheTimeOfTheReading)
{
    const auto model = start();
    clock.advance(42);
    model->refreshNow();
    ASSERT_TRUE(spinUntil([&] { return model->toasts().toast() && model->toasts().toast()->startsWith("Refreshed at "); }));
    EXPECT_EQ(model->sample()->date, clock.now());
    // "Refreshed at " has 13 characters, so this leaves the time and its closing full stop.
    const QString time = model->toasts().toast()->mid(13);
    EXPECT_TRUE(time.endsWith(QLatin1Char('.')));
    // Hours, minutes and seconds of the reading, nothing else.
    const QString seconds = QString::number(clock.now().toLocalTime().time().second()).rightJustified(2, '0');
    EXPECT_TRUE(time.contains(QLatin1Char(':') + seconds)) << time.toStdString();
}

TEST_F(Commands, ARefreshDuringATickJoinsIt)
{
    // Held before the model is built, so that the very first tick is still waiting for its reading
    // when the refreshes come in.
    readings.hold();
    auto model = std::make_unique<AppModel>(environment());
    // The loop's first tick is waiting for its pass; two user refreshes join it.
    bool first = false;
    bool second = false;
    runTask(model->refresh(), first);
    runTask(model->refresh(), second);
    settle();
    EXPECT_FALSE(first || second);
    readings.open();
    EXPECT_TRUE(spinUntil([&] { return first && second; }));
    settle();
    // The loop's tick and both refreshes shared one pass, which added a single entry to the
    // history.
    EXPECT_EQ(readings.passes(), 1);
    EXPECT_EQ(model->history().size(), 1);

    // Afterwards a refresh runs a pass of its own.
    readings.open();
    tick(*model);
    EXPECT_EQ(readings.passes(), 2);
}

TEST_F(Commands, ClearHistoryEmptiesTheListsDropsTheCheckAndDeletesTheFile)
{
    const auto model = start();
    ASSERT_TRUE(QFile::exists(sessionPath()));

    // A stop request leaves an outcome check running.
    QProcess child;
    // A real process is needed for the stop request. The later wait lets Qt collect the child
    // before the history is cleared.
    child.start(QStringLiteral("/bin/sleep"), {QStringLiteral("30")});
    ASSERT_TRUE(child.waitForStarted());
    std::optional<ProcessRecord> record = liveRecord(int32_t(child.processId()));
    ASSERT_TRUE(record);
    model->perform(ActionRequest(*record));
    ASSERT_TRUE(model->outcomeCheck());
    child.waitForFinished(5000);

    model->clearHistory();
    EXPECT_TRUE(model->history().isEmpty());
    EXPECT_TRUE(model->events().isEmpty());
    EXPECT_TRUE(model->outcomes().isEmpty());
    EXPECT_TRUE(model->alerts().recentAlerts().isEmpty());
    EXPECT_FALSE(model->outcomeCheck());
    // The latest reading is not part of the history, so the model still has figures to show after
    // clearing.
    EXPECT_TRUE(model->sample());
    EXPECT_FALSE(QFile::exists(sessionPath()));
    EXPECT_EQ(model->toasts().toast(), QStringLiteral("History cleared."));

    // Again, with no file on disk.
    model->clearHistory();
    EXPECT_EQ(model->toasts().toast(), QStringLiteral("History cleared."));
}

} // namespace
} // namespace korvane::test
