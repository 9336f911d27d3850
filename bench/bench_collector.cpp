// Cost of one full sampling pass on the live machine, as it is and with
// thousands of extra sleeping processes of our own, beside the cost of listing
// the same table with ps.
#include "core/sampling/Collector.h"
#include "core/sampling/Subprocess.h"

#include "SleepingChildren.h"

#include <benchmark/benchmark.h>


namespace {

using korvane::SleepingChildren;

void perProcess(benchmark::State &state, int processes)
{
    state.counters["processes"] = processes;
    // Time per listed process: elapsed time / (processes x iterations).
    state.counters["per_process"] = benchmark::Counter(
        processes, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_CollectorPass(benchmark::State &state)
{
    SleepingChildren sleepers(int(state.range(0)));
    if (sleepers.count() < state.range(0)) {
        state.SkipWithError("could not start the sleeping processes");
        return;
    }
    korvane::Collector collector;
    // The first pass fills the caches a running program has; measure the steady state.
    int processes = int(collector.collect(false, false).processes.size());
    for (auto _ : state) {
        korvane::Collection collection = collector.collect(false, false);
        processes = int(collection.processes.size());
        benchmark::DoNotOptimize(collection);
    }
    perProcess(state, processes);
}

void BM_PsTable(benchmark::State &state)
{
    SleepingChildren sleepers(int(state.range(0)));
    if (sleepers.count() < state.range(0)) {
        state.SkipWithError("could not start the sleeping processes");
        return;
    }
    int lines = 0;
    for (auto _ : state) {
        const korvane::Subprocess::Result result = korvane::Subprocess::run(
            QStringLiteral("/usr/bin/ps"), {QStringLiteral("-eo"), QStringLiteral("pid,ppid,rss,args")}, 64 * 1024,
            60.0);
        if (!result.succeeded()) {
            state.SkipWithError("ps failed");
            return;
        }
        benchmark::DoNotOptimize(result);
    }
    // The same table the pass reads: count it once, outside the timing.
    korvane::Collector counter;
    lines = int(counter.collect(false, false).processes.size());
    perProcess(state, lines);
}

} // namespace

BENCHMARK(BM_CollectorPass)->Arg(0)->Arg(1000)->Arg(3000)->Unit(benchmark::kMillisecond)->UseRealTime();
// ps runs as a child: only wall time says what it costs.
BENCHMARK(BM_PsTable)->Arg(0)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
