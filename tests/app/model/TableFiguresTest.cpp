// The figures a reading's tables give by themselves (busiest names, app
// footprints, system work, large system services, heavy tools), worked out
// beside the collector against the running apps the fix model held then,
// against the same figures worked out while the reading is taken in.
#include "ModelFixture.h"
#include "app/model/RecoveryModel.h"

namespace korvane::test {
namespace {

// Feeds two recovery models the same chain of readings and expects equal results after each one.
// The first model gets its figures worked out ahead, from the state it held before the reading;
// the second gets no inputs and has to work them out itself. Both share the fixture's clock and
// settings, but each has its own product folder and its own app list, which the test changes
// between readings. State carries over from step to step, so the steps only make sense in order.
class TableFigures : public ModelFixture {
protected:
    // The environment keeps the pointer, not a copy of the list, so the list has to outlive the
    // model built from it. The name gives each model its own folder, so neither finds what the
    // other wrote there.
    RecoveryModel::Environment recoveryEnvironment(const QString &name, const QList<RunningApp> *apps)
    {
        RecoveryModel::Environment env;
        env.clock = &clock;
        env.defaults = defaults.get();
        env.productFolder = folder() + QStringLiteral("/") + name;
        env.sleep = sleeper.function();
        // Reads the list anew at each call: assigning to it changes what the next app scan finds.
        env.runningApps = [apps] { return *apps; };
        env.frontmost = [] { return AppLaunch::Frontmost{true, std::nullopt}; };
        env.terminateApplication = [] {};
        env.applicationInFront = [] { return false; };
        env.startCompanion = false;
        env.watchSleep = false;
        return env;
    }

    static void ingest(RecoveryModel &recovery, const QList<ProcessRecord> &processes, const Sample &sample,
                       const QList<ProcessRecord> &kernelThreads,
                       std::optional<RecoveryModel::ReadingInputs> inputs)
    {
        bool done = false;
        run(recovery, processes, sample, kernelThreads, std::move(inputs), done);
        EXPECT_TRUE(spinUntil([&] { return done; }, 20000));
    }

private:
    // The tables are taken by value because the coroutine may be suspended while they are still
    // needed; its frame then owns them. The model and the flag are references and must outlive the
    // run.
    static QCoro::Task<> run(RecoveryModel &recovery, QList<ProcessRecord> processes, Sample sample,
                             QList<ProcessRecord> kernelThreads, std::optional<RecoveryModel::ReadingInputs> inputs,
                             bool &done)
    {
        QList<Sample> history;
        // Only this one sample is handed over as history, the same for both models.
        history.append(sample);
        QCoro::Task<> ingest = recovery.ingest(processes, sample, history, kernelThreads, std::move(inputs));
        co_await std::move(ingest);
        done = true;
    }
};

ProcessRecord running(int32_t pid, uint64_t startSec, const QString &path, uint64_t footprint, double cpu,
                      uint32_t uid = 0)
{
    ProcessRecord p;
    p.pid = pid;
    p.ppid = 1;
    p.uid = uid;
    p.startSec = startSec;
    p.path = path;
    // The last part of the path: "/usr/sbin/rsyslogd" gives "rsyslogd".
    p.name = path.section(QLatin1Char('/'), -1);
    p.footprint = footprint;
    p.resident = footprint;
    p.cpu = cpu;
    return p;
}

TEST_F(TableFigures, WorkedOutBesideTheCollectorTheyEqualThoseWorkedOutWhenTaken)
{
    constexpr uint64_t MiB = 1024 * 1024;
    // Pid 40 is that of the code process below, as 60 is that of slack. The helper, pid 41, has no
    // app entry of its own and shares only the folder /usr/share/code.
    const RunningApp editor{QStringLiteral("com.microsoft.VSCode"), QStringLiteral("Code"),
                            QStringLiteral("/usr/share/code"), 40, false, true};
    const RunningApp chat{QStringLiteral("com.tinyspeck.slackmacgap"), QStringLiteral("Slack"),
                          QStringLiteral("/usr/lib/slack"), 60, false, true};
    const ProcessRecord kworker = running(9, 1, QStringLiteral("kworker/0:1"), 0, 12);
    struct Step {
        const char *what;
        QList<ProcessRecord> processes;
        QList<RunningApp> apps; // what the app scan finds at this reading
    };
    const ProcessRecord daemon = running(30, 100, QStringLiteral("/usr/sbin/rsyslogd"), 900 * MiB, 3);
    const ProcessRecord code = running(40, 110, QStringLiteral("/usr/share/code/code"), 700 * MiB, 40, 1000);
    const ProcessRecord codeHelper = running(41, 111, QStringLiteral("/usr/share/code/code-helper"), 300 * MiB, 5, 1000);
    const ProcessRecord slack = running(60, 120, QStringLiteral("/usr/lib/slack/slack"), 400 * MiB, 20, 1000);
    // Same pid and start time, so still the same process; only memory (900 to 1500 MiB) and CPU (3
    // to 60) differ.
    ProcessRecord daemonGrown = daemon;
    daemonGrown.footprint = 1500 * MiB;
    daemonGrown.cpu = 60;
    // pid 40 again, started later: another process.
    const ProcessRecord reused = running(40, 500, QStringLiteral("/usr/sbin/cupsd"), 1200 * MiB, 7);
    // Each step is chosen for what the first model still holds from the one before. In the fourth,
    // its figures are worked out against the editor while the scan finds only the chat app, so
    // figures kept unadjusted would be out of date. The last step repeats the one before, where
    // the apps held are already the right ones.
    const QList<Step> steps = {
        {"first reading", {daemon, code}, {}},
        {"an app starts and is found", {daemon, code, codeHelper}, {editor}},
        {"figures change", {daemonGrown, code, codeHelper}, {editor}},
        {"a second app while the first ends", {daemonGrown, codeHelper, slack}, {chat}},
        {"its pid comes back as a service", {daemonGrown, reused, slack}, {chat}},
        {"every app ends", {daemon, reused}, {}},
        {"nothing changes", {daemon, reused}, {}},
    };

    // Declared before the models, so destroyed after them: their environments point at these
    // lists.
    QList<RunningApp> beside;
    QList<RunningApp> taken;
    RecoveryModel besideCollector(recoveryEnvironment(QStringLiteral("beside"), &beside));
    RecoveryModel whenTaken(recoveryEnvironment(QStringLiteral("taken"), &taken));
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        // One past the scan interval, so that an app scan is due at every reading and the new list
        // is picked up.
        clock.advance(RecoveryModel::appScan + 1);
        const Sample sample = plainSample(clock.now());
        const QList<ProcessRecord> kernelThreads{kworker};
        // The pass starts against the apps of the reading before; the app
        // scan of this reading then finds these.
        const auto figures = besideCollector.figuresWork();
        // Gathered while the list still holds the previous step's apps; it is replaced only after
        // the figures are done.
        RecoveryModel::ReadingInputs inputs = besideCollector.inputsWork(clock.now())();
        inputs.figures = figures(step.processes, kernelThreads);
        beside = step.apps;
        taken = step.apps;
        ingest(besideCollector, step.processes, sample, kernelThreads, std::move(inputs));
        ingest(whenTaken, step.processes, sample, kernelThreads, std::nullopt);

        // A third answer, straight from the static function with the apps the second model ended
        // up holding. It catches footprints that are wrong in both models alike.
        const RecoveryModel::TableFigures expected = RecoveryModel::tableFigures(
            step.processes, kernelThreads, whenTaken.sidecars().runningApps, {}, true);
        // Compared first, as differing app lists would explain differences in the figures below.
        EXPECT_EQ(besideCollector.sidecars().runningApps, whenTaken.sidecars().runningApps);
        EXPECT_EQ(besideCollector.appFootprints(), whenTaken.appFootprints());
        EXPECT_EQ(besideCollector.appFootprints(), expected.appFootprints);
        EXPECT_EQ(besideCollector.systemServices(), whenTaken.systemServices());
        EXPECT_EQ(besideCollector.systemActivities(), whenTaken.systemActivities());
        EXPECT_EQ(besideCollector.detectedTools(), whenTaken.detectedTools());
        EXPECT_EQ(besideCollector.stabilityIssues(), whenTaken.stabilityIssues());
    }
}

} // namespace
} // namespace korvane::test
