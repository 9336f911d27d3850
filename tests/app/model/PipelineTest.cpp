// One tick's timeline events and the read-outs derived from the latest reading.
#include "ModelFixture.h"
#include "app/model/ReadOuts.h"
#include "concurrency/OffMainThread.h"

#include <QSemaphore>

#include <atomic>

namespace korvane::test {
namespace {

class Pipeline : public ModelFixture {
protected:
    // The next passes return this reading.
    void next(Pressure pressure, const QString &thermal, QList<ProcessRecord> processes = {},
              QList<Workload> workloads = {}, std::optional<double> cpu = std::nullopt)
    {
        // The arguments are copied because the lambda runs later on the worker thread, and again
        // at each pass until the next call replaces it. The date comes from the clock at the time
        // of the pass.
        readings.set([=](const QDateTime &now) {
            Sample sample = plainSample(now);
            sample.pressure = pressure;
            sample.thermal = thermal;
            sample.cpu = cpu;
            return Collection{sample, processes, workloads, {}};
        });
    }
    // Keeps the order of the model's list, oldest first, so last() on the result is the newest
    // event of that kind.
    QList<VeskEvent> eventsOf(const AppModel &model, const QString &kind) const
    {
        QList<VeskEvent> found;
        for (const VeskEvent &event : model.events())
            if (event.kind == kind)
                found.append(event);
        return found;
    }
};

Workload workload(const QString &name, QList<ProcessRecord> processes)
{
    Workload w;
    w.id = QStringLiteral("process:") + name;
    w.name = name;
    w.processes = std::move(processes);
    return w;
}

ProcessRecord measured(int32_t pid, const QString &path, std::optional<uint64_t> footprint, std::optional<double> cpu,
                       std::optional<int64_t> growth = std::nullopt)
{
    ProcessRecord p = process(pid, 1, path);
    p.footprint = footprint;
    p.cpu = cpu;
    p.growth = growth;
    return p;
}

TEST_F(Pipeline, PressureThermalAndProcessEventsFollowTheFirstTick)
{
    const ProcessRecord editor = process(200, 1, "/usr/bin/node");
    next(Pressure::normal, "Normal", {editor});
    const auto model = start();
    // The first tick only records what it saw.
    EXPECT_EQ(model->events().size(), 1);

    // Four pids are new here, but sleep is not a developer tool, so three are told. The editor was
    // there at the first tick and is not new.
    QList<ProcessRecord> three{editor, process(201, 1, "/usr/bin/python3"), process(202, 1, "/usr/bin/sleep"),
                               process(203, 1, "/usr/bin/cargo"), process(204, 1, "/usr/bin/node")};
    next(Pressure::warning, "Serious", three);
    tick(*model);
    const auto pressure = eventsOf(*model, "pressure");
    ASSERT_EQ(pressure.size(), 1);
    EXPECT_EQ(pressure[0].title, QStringLiteral("Memory pressure: elevated"));
    EXPECT_EQ(pressure[0].detail, QStringLiteral("Changed from normal to elevated."));
    const auto thermal = eventsOf(*model, "thermal");
    ASSERT_EQ(thermal.size(), 1);
    EXPECT_EQ(thermal[0].title, QStringLiteral("Thermals: serious"));
    EXPECT_EQ(thermal[0].detail, QStringLiteral("Changed from normal."));
    auto started = eventsOf(*model, "process");
    ASSERT_EQ(started.size(), 1);
    EXPECT_EQ(started[0].title, QStringLiteral("3 developer processes started"));
    // Indexes 1, 3 and 4 are python3, cargo and node; index 0 was known before and index 2 is
    // sleep.
    EXPECT_EQ(started[0].detail, QStringList({three[1].displayName(), three[3].displayName(), three[4].displayName()})
                                     .join(QStringLiteral(", ")));

    QList<ProcessRecord> one = three;
    one.append(process(205, 1, "/usr/bin/node"));
    next(Pressure::critical, "Serious", one);
    tick(*model);
    EXPECT_EQ(eventsOf(*model, "pressure").last().title, QStringLiteral("Memory pressure: critical"));
    EXPECT_EQ(eventsOf(*model, "pressure").last().detail, QStringLiteral("Changed from elevated to critical."));
    // Still serious, as in the tick before: an event marks a change, not a state that lasts.
    EXPECT_EQ(eventsOf(*model, "thermal").size(), 1);
    EXPECT_EQ(eventsOf(*model, "process").last().title, QStringLiteral("1 developer process started"));

    QList<ProcessRecord> six = one;
    for (int32_t pid = 300; pid < 306; ++pid)
        six.append(process(pid, 1, "/usr/bin/node"));
    next(Pressure::critical, "Serious", six);
    tick(*model);
    started = eventsOf(*model, "process");
    EXPECT_EQ(started.last().title, QStringLiteral("6 developer processes started"));
    // The title counts all six, while the detail stops at four parts so that the line stays short.
    EXPECT_EQ(started.last().detail.split(QStringLiteral(", ")).size(), 4);
}

// One growth is told once, although it stays in the five-minute figure for
// five minutes; another workload growing is told too, two minutes apart at
// most, and the same one again once its window has passed.
TEST_F(Pipeline, AGrowingWorkloadIsToldOncePerGrowth)
{
    const int64_t grown = 600ll << 20;
    next(Pressure::normal, "Normal", {},
         {workload("builder", {measured(400, "/usr/bin/cargo", 1ull << 30, 5, grown)})});
    // Growth differs from pressure and processes: the figure compares over time by itself, so the
    // first tick may already tell it.
    const auto model = start();
    auto growth = eventsOf(*model, "growth");
    ASSERT_EQ(growth.size(), 1);
    EXPECT_EQ(growth[0].title, QStringLiteral("builder is growing"));
    EXPECT_EQ(growth[0].detail, QStringLiteral("Memory grew by 600 MiB in five minutes."));

    // The same allocation, still in the figure: every tick for its five minutes.
    for (int i = 0; i < 4; ++i) {
        // Four steps of 74 seconds make 296, just inside the 300 seconds for which the builder's
        // growth counts as told.
        clock.advance(74);
        tick(*model);
    }
    EXPECT_EQ(eventsOf(*model, "growth").size(), 1);

    // Another workload, within two minutes of an event: not yet; after them: yes.
    next(Pressure::normal, "Normal", {}, {workload("indexer", {measured(401, "/usr/bin/idx", 1ull << 30, 5, grown)})});
    tick(*model);
    // At 296 seconds the last event is more than two minutes old and the indexer has not been told
    // yet, so its event comes at once.
    EXPECT_EQ(eventsOf(*model, "growth").size(), 2);
    clock.advance(60);
    tick(*model);
    // At 356 seconds the indexer was told only 60 seconds ago.
    EXPECT_EQ(eventsOf(*model, "growth").size(), 2);

    // Past its window the builder's growth is a new one.
    next(Pressure::normal, "Normal", {},
         {workload("builder", {measured(400, "/usr/bin/cargo", 2ull << 30, 5, grown)})});
    // Now at 417 seconds: 121 after the indexer's event, which clears the two minutes between
    // events, and more than 300 after the builder's own, which makes its growth new.
    clock.advance(61);
    tick(*model);
    growth = eventsOf(*model, "growth");
    ASSERT_EQ(growth.size(), 3);
    EXPECT_EQ(growth.last().title, QStringLiteral("builder is growing"));

    // The indexer's growth, still in its figure, is not told again after the builder's.
    next(Pressure::normal, "Normal", {}, {workload("indexer", {measured(401, "/usr/bin/idx", 1ull << 30, 5, grown)})});
    // Now at 538 seconds. The two minutes since the builder's event are over, but the indexer was
    // told 242 seconds ago. Remembering only the latest workload told would let a repeat through
    // here.
    clock.advance(121);
    tick(*model);
    EXPECT_EQ(eventsOf(*model, "growth").size(), 3);
}

TEST_F(Pipeline, HeadlineFollowsTheFirstRuleThatApplies)
{
    struct Case {
        Pressure pressure;
        const char *thermal;
        std::optional<double> cpu;
        const char *headline;
    };
    // The rows drop one cause after another, so each shows which rule comes next: critical
    // pressure, elevated pressure, heat, then CPU. CPU has to be above 85, as 85.5 and 85 show.
    // Unknown pressure gets the neutral line, since it does not prove there is room.
    const QList<Case> cases{
        {Pressure::critical, "Critical", 99, "Your computer is struggling for memory"},
        {Pressure::warning, "Critical", 99, "Your computer is short on memory"},
        {Pressure::normal, "Serious", 99, "Your computer is running hot"},
        {Pressure::normal, "Warm", 85.5, "Your computer is working hard"},
        {Pressure::normal, "Warm", 85, "Your computer has room to breathe"},
        {Pressure::unknown, "Normal", 40, "Your computer"},
    };
    // Held from before the model exists, so the headline can be read while there is no sample at
    // all.
    readings.hold();
    auto model = std::make_unique<AppModel>(environment());
    model->setPaused(true);
    // The model is paused as well, yet the missing first reading decides the text.
    EXPECT_EQ(ReadOuts::headline(*model), QStringLiteral("Reading your computer\u2026"));
    // Covers the first pass and the six ticks below.
    readings.open(100);
    waitForLoop(*model);
    model->setPaused(false);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.headline);
        next(c.pressure, c.thermal, {}, {}, c.cpu);
        tick(*model);
        EXPECT_EQ(ReadOuts::headline(*model), QString::fromUtf8(c.headline));
    }
}

TEST_F(Pipeline, InsightAndTopGrowth)
{
    const Workload big = workload("big", {measured(10, "/usr/bin/a", 3ull << 30, 10)});
    const Workload busy = workload("busy", {measured(11, "/usr/bin/b", 1ull << 30, 90)});
    const Workload busyToo = workload("busy too", {measured(12, "/usr/bin/c", 1ull << 20, 90)});
    // Exactly 128 MiB (128 * 1024 * 1024). The cases below expect no top growth with it, so growth
    // has to be above this figure to count.
    const Workload edge = workload("edge", {measured(13, "/usr/bin/d", 1ull << 20, 0, 134'217'728)});
    const Workload grower = workload("grower", {measured(14, "/usr/bin/e", 1ull << 20, 0, 200ll << 20)});
    // Grows as much as "grower" but comes later in the list, so it must not be named.
    const Workload twin = workload("twin", {measured(15, "/usr/bin/f", 1ull << 20, 0, 200ll << 20)});

    struct Case {
        const char *name;
        Pressure pressure;
        std::optional<double> cpu;
        QList<Workload> workloads;
        QString insight;
        std::optional<QString> top;
    };
    // Growth goes before pressure, and pressure before CPU: in the second row "busy" has 90 and
    // total CPU is 99, yet the largest memory is named. Without workloads there is nothing to
    // name, so even elevated pressure ends in the calm text. In the last row 85 is not above the
    // limit.
    const QList<Case> cases{
        {"grower named first", Pressure::critical, 99, {big, edge, grower, twin},
         "grower grew by 200 MiB in the last 5 minutes.", QString("grower")},
        {"largest memory under pressure", Pressure::warning, 99, {big, busy, edge}, "big uses the most memory: 3 GiB.",
         std::nullopt},
        {"busiest, earliest on a tie", Pressure::normal, 99, {big, busy, busyToo}, "busy is using the most CPU.",
         std::nullopt},
        {"pressure without workloads", Pressure::warning, 99, {}, "Nothing unusual right now.", std::nullopt},
        {"calm", Pressure::normal, 85, {big, busy}, "Nothing unusual right now.", std::nullopt},
    };
    const auto model = start();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        next(c.pressure, "Normal", {}, c.workloads, c.cpu);
        tick(*model);
        EXPECT_EQ(ReadOuts::insight(*model), c.insight);
        const auto top = ReadOuts::topGrowth(*model);
        EXPECT_EQ(top ? std::optional(top->name) : std::nullopt, c.top);
    }
    // A growth that would be named is in the reading on purpose, to show that the pause goes
    // before it.
    next(Pressure::normal, "Normal", {}, {grower}, 10);
    tick(*model);
    model->setPaused(true);
    EXPECT_EQ(ReadOuts::insight(*model), QStringLiteral("Readings are paused."));
}

TEST_F(Pipeline, FilteredWorkloadsSearchAndOrder)
{
    const Workload editor = workload("Editor", {measured(1234, "/usr/bin/node", 3ull << 30, 5)});
    // The pid begins with the editor's 1234, so a search that matched parts of a pid would find
    // both.
    const Workload browser = workload("Browser", {measured(12345, "/usr/bin/firefox", 2ull << 30, 40)});
    const Workload player = workload("Player", {measured(77, "/usr/bin/mpv", 1ull << 30, 40)});
    next(Pressure::normal, "Normal", {}, {editor, browser, player});
    const auto model = start();

    const auto names = [&] {
        QStringList list;
        for (const Workload &w : ReadOuts::filteredWorkloads(*model))
            list.append(w.name);
        return list;
    };
    EXPECT_EQ(names(), (QStringList{"Editor", "Browser", "Player"}));
    // Space around the text is ignored, and so is letter case.
    model->selection().setSearch(QStringLiteral("  edit \n"));
    EXPECT_EQ(names(), (QStringList{"Editor"}));
    // No workload has this name; it is found through the process inside it.
    model->selection().setSearch(QStringLiteral("FIREFOX"));
    EXPECT_EQ(names(), (QStringList{"Browser"}));
    model->selection().setSearch(QStringLiteral("1234"));
    EXPECT_EQ(names(), (QStringList{"Editor"}));
    model->selection().setSearch(QString());
    model->selection().setSortByCPU(true);
    // Browser and Player tie at 40 and Browser stays first; Editor, first by memory, is last with
    // 5.
    EXPECT_EQ(names(), (QStringList{"Browser", "Player", "Editor"}));
    // The CPU order is still on, but only the workload running node counts as a developer's.
    model->selection().setDevelopersOnly(true);
    EXPECT_EQ(names(), (QStringList{"Editor"}));
}

// A reading is shown once it is taken in whole; while taking it in waits on
// a service outside the program (here the running applications, asked on a
// worker), the pages are told of it, and again once it is taken in.
TEST_F(Pipeline, AReadingWhoseTakingInWaitsOnAServiceIsShownMeanwhile)
{
    // One permit: the question asked during the start is answered at once, and the next one waits
    // until the test releases it.
    auto answers = std::make_shared<QSemaphore>(1);
    // Shared ownership, as the worker may still hold the lambda when the test's own variables are
    // gone.
    auto asked = std::make_shared<std::atomic<int>>(0);
    AppModel::Environment env = environment();
    env.runningApps = [answers, asked] {
        // Counted before the wait, so the test can see that the question was asked while it is
        // still unanswered.
        ++*asked;
        answers->acquire();
        return QList<RunningApp>();
    };
    auto model = start(env);
    // What the first reading left to workers is in.
    OffMainThread::waitForDone(30000);
    // Workers hand their results back through the event loop, so it has to turn before the first
    // reading is fully taken in.
    settle();
    ASSERT_EQ(*asked, 1);
    const QDateTime first = model->sample()->date;
    int told = 0;
    // Connected only now, so that signals from the first reading are not counted.
    QObject::connect(model.get(), &AppModel::changed, [&told] { ++told; });

    // The applications are asked again at this reading, and answer only when let.
    clock.advance(60);
    bool done = false;
    runTask(model->refresh(), done);
    // Told before the wait; the worker asks as soon as it is free.
    EXPECT_TRUE(spinUntil([&] { return told > 0 && *asked == 2; }, 5000));
    // The refresh is still waiting on the worker, yet the sample already carries the new date: the
    // pages have something to show.
    EXPECT_FALSE(done);
    EXPECT_GT(model->sample()->date, first);

    const int whileWaiting = told;
    // Also needed for the end of the test: TearDown waits for the workers, and this one would
    // otherwise stay blocked.
    answers->release();
    EXPECT_TRUE(spinUntil([&] { return done; }));
    // A second signal has to follow, or the pages would keep what they drew before the
    // applications were known.
    EXPECT_GT(told, whileWaiting);
}

} // namespace
} // namespace korvane::test
