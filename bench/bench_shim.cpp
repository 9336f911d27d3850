// Cost of the native layer's readings on the live machine: the machine
// counters, the process table as it is, and the process table with about a
// thousand extra sleeping processes of our own.
#include "vq.h"

#include "SleepingChildren.h"

#include <benchmark/benchmark.h>


namespace {

using korvane::SleepingChildren;

void readTable(benchmark::State &state)
{
    int32_t count = 0;
    for (auto _ : state) {
        int32_t denied = 0;
        VQProcess *table = vq_processes(&count, &denied);
        benchmark::DoNotOptimize(table);
        vq_free_processes(table);
    }
    state.counters["processes"] = count;
    // Time per process entry: elapsed time / (entries x iterations).
    state.counters["per_process"] = benchmark::Counter(
        count, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_Machine(benchmark::State &state)
{
    for (auto _ : state) {
        VQMachine machine = vq_machine();
        benchmark::DoNotOptimize(machine);
    }
}

void BM_Processes(benchmark::State &state)
{
    readTable(state);
}

void BM_ProcessesWithSleepers(benchmark::State &state)
{
    const int wanted = static_cast<int>(state.range(0));
    SleepingChildren sleepers(wanted);
    if (sleepers.count() < wanted) {
        state.SkipWithError("could not start the extra processes");
        return;
    }
    readTable(state);
    state.counters["extra"] = sleepers.count();
}

} // namespace

BENCHMARK(BM_Machine)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Processes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProcessesWithSleepers)->Arg(1000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
