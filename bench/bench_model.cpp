// Cost of one monitoring tick of the application model (the sampling pass on
// a worker, then the per-reading pipeline on the main thread), on the live
// machine as it is and with about a thousand extra sleeping processes.
#include "Tavrel/model/AppModel.h"

#include "SleepingChildren.h"

#include <QCoreApplication>
#include <QPromise>
#include <QTemporaryDir>

#include <QCoroFuture>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

using korvane::AppModel;
using korvane::SleepingChildren;

// The model's own loop sleeps until the benchmark ends, so only the measured ticks run.
QCoro::Task<> sleepUntilTheEnd(std::shared_ptr<QPromise<void>> end)
{
    QFuture<void> ended = end->future();
    co_await ended;
}

void BM_ModelTick(benchmark::State &state)
{
    SleepingChildren sleepers(int(state.range(0)));
    if (sleepers.count() < state.range(0)) {
        state.SkipWithError("could not start the sleeping processes");
        return;
    }
    QTemporaryDir folder;
    korvane::Defaults defaults(QStringLiteral("com.korvane.mac"), folder.filePath("config"));
    auto end = std::make_shared<QPromise<void>>();
    end->start();

    AppModel::Environment env;
    env.defaults = &defaults;
    env.productFolder = folder.filePath("data/Korvane");
    env.sleep = [end](double) { return sleepUntilTheEnd(end); };
    env.reveal = [](const QString &) {};
    AppModel model(env);
    // The loop's first tick fills the collector's caches and saves the session once.
    QCoro::waitFor(model.refresh());

    for (auto _ : state)
        QCoro::waitFor(model.refresh());
    state.counters["processes"] = double(model.processes().size());
    end->finish();
}

} // namespace

BENCHMARK(BM_ModelTick)->Arg(0)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
