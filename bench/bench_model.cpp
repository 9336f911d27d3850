// Cost of one monitoring tick of the application model (the sampling pass on
// a worker, then the per-reading pipeline on the main thread), on the live
// machine as it is and with about a thousand extra sleeping processes; also
// with the application's own watcher control (the watcher switched off and
// not running, as on most machines), which asks every reading whether the
// watcher runs. CPU time counts every thread of the process.
#include "app/model/AppModel.h"
#include "app/shell/WatchHelper.h"

#include "SleepingChildren.h"

#include <QCoreApplication>
#include <QTimer>
#include <QPromise>
#include <QTemporaryDir>

#include <QCoroFuture>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <memory>

namespace {

using korvane::AppModel;
using korvane::SleepingChildren;

double threadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// The model's own loop sleeps until the benchmark ends, so only the measured ticks run.
QCoro::Task<> sleepUntilTheEnd(std::shared_ptr<QPromise<void>> end)
{
    QFuture<void> ended = end->future();
    co_await ended;
}

void modelTick(benchmark::State &state, bool withWatcher)
{
    SleepingChildren sleepers(int(state.range(0)));
    if (sleepers.count() < state.range(0)) {
        state.SkipWithError("could not start the sleeping processes");
        return;
    }
    QTemporaryDir folder;
    korvane::SettingsStore defaults(QStringLiteral("com.korvane.mac"), folder.filePath("config"));
    auto end = std::make_shared<QPromise<void>>();
    end->start();

    AppModel::Environment env;
    env.defaults = &defaults;
    env.productFolder = folder.filePath("data/Korvane");
    env.sleep = [end](double) { return sleepUntilTheEnd(end); };
    env.reveal = [](const QString &) {};
    std::unique_ptr<korvane::WatchHelper> watch;
    if (withWatcher) {
        korvane::WatchHelper::Environment w;
        w.watcherProgram = QCoreApplication::applicationDirPath() + QStringLiteral("/../bin/KorvaneWatch");
        w.mainProgram = QCoreApplication::applicationFilePath();
        w.autostartFolder = folder.filePath("autostart");
        w.defaults = &defaults;
        w.ownBuild = QStringLiteral("bench");
        w.post = [](const QString &, const QMap<QString, QString> &) {};
        watch = std::make_unique<korvane::WatchHelper>(w);
        env.watcher = watch.get();
    }
    AppModel model(env);
    if (watch)
        watch->follow(model);
    // The loop's first tick fills the collector's caches and saves the session once.
    QCoro::waitFor(model.refresh());

    // The main thread's share, and its longest stretch of work without
    // returning to the event loop (what a user sees as a stall), from a timer
    // that fires whenever the loop is free. Counted in the thread's own
    // processor time, so a busy machine's waits for a core do not count.
    double last = threadSeconds();
    double longest = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const double now = threadSeconds();
        longest = std::max(longest, now - last);
        last = now;
    });
    ticker.start(1);
    double mainThreadSeconds = 0;
    for (auto _ : state) {
        last = threadSeconds();
        const double before = last;
        QCoro::waitFor(model.refresh());
        // The reading's last stretch ends the wait without a turn of the
        // loop that the timer would see.
        const double after = threadSeconds();
        longest = std::max(longest, after - last);
        mainThreadSeconds += after - before;
    }
    ticker.stop();
    state.counters["processes"] = double(model.processes().size());
    state.counters["main_ms"] = benchmark::Counter(mainThreadSeconds * 1000, benchmark::Counter::kAvgIterations);
    state.counters["stall_ms"] = longest * 1000;
    end->finish();
}

void BM_ModelTick(benchmark::State &state)
{
    modelTick(state, false);
}

void BM_ModelTickWithWatcherControl(benchmark::State &state)
{
    modelTick(state, true);
}

} // namespace

BENCHMARK(BM_ModelTick)->Arg(0)->Arg(300)->Arg(1000)->Arg(3000)->Arg(5000)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_ModelTickWithWatcherControl)
    ->Arg(0)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // KORVANE_BENCH_TICKS=N: one run of N readings per count (for a profiler
    // attached after the sleeping processes started), not the library's
    // growing trial runs, each of which starts its processes again.
    if (const int ticks = qEnvironmentVariableIntValue("KORVANE_BENCH_TICKS"); ticks > 0) {
        for (const int count : {300, 1000, 3000, 5000})
            benchmark::RegisterBenchmark("BM_ModelTickFixed", BM_ModelTick)
                ->Arg(count)
                ->Iterations(ticks)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->MeasureProcessCPUTime();
    }
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
