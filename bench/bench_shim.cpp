// Cost of the native layer's readings on the live machine: the machine
// counters, the process table as it is, and the process table with about a
// thousand extra sleeping processes of our own.
#include "vq.h"

#include "core/sampling/Collector.h"

#include "SleepingChildren.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <vector>


namespace {

using korvane::SleepingChildren;

// Time per process entry: elapsed time / (entries x iterations).
void perProcess(benchmark::State &state, int32_t count)
{
    state.counters["processes"] = count;
    state.counters["per_process"] = benchmark::Counter(
        count, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void readTable(benchmark::State &state)
{
    int32_t count = 0;
    for (auto _ : state) {
        int32_t denied = 0;
        VQProcess *table = vq_processes(&count, &denied);
        benchmark::DoNotOptimize(table);
        vq_free_processes(table);
    }
    perProcess(state, count);
}

// Starts the benchmark's extra sleeping processes; false (the benchmark
// skipped) when they could not all start.
bool started(benchmark::State &state, const SleepingChildren &sleepers)
{
    if (sleepers.count() >= state.range(0))
        return true;
    state.SkipWithError("could not start the extra processes");
    return false;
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
    const SleepingChildren sleepers(static_cast<int>(state.range(0)));
    if (!started(state, sleepers))
        return;
    readTable(state);
    state.counters["extra"] = sleepers.count();
}

// The steady state of a running program: each reading gets the last table.
void BM_NextReadingWithSleepers(benchmark::State &state)
{
    const SleepingChildren sleepers(static_cast<int>(state.range(0)));
    if (!started(state, sleepers))
        return;
    int32_t count = 0, denied = 0;
    VQProcess *last = vq_processes(&count, &denied);
    for (auto _ : state) {
        int32_t next = 0;
        VQProcess *table = vq_processes_since(last, count, &next, &denied);
        benchmark::DoNotOptimize(table);
        vq_free_processes(last);
        last = table;
        count = next;
    }
    vq_free_processes(last);
    perProcess(state, count);
}

// The next reading as the collector takes it, without (0) and with (1) the
// kernel threads it reads for the system-work card: the difference is what
// reading those threads costs.
void BM_NextReadingKernelWorkers(benchmark::State &state)
{
    const char *const *workers = state.range(0) ? korvane::Collector::kernelWorkers : nullptr;
    int32_t count = 0, denied = 0;
    VQProcess *last = vq_processes_kernel_since(nullptr, 0, workers, &count, &denied);
    for (auto _ : state) {
        int32_t next = 0;
        VQProcess *table = vq_processes_kernel_since(last, count, workers, &next, &denied);
        benchmark::DoNotOptimize(table);
        vq_free_processes(last);
        last = table;
        count = next;
    }
    vq_free_processes(last);
    perProcess(state, count);
}

// The kernel's part alone: opening each process's folder and reading its
// stat and status files, which every reading needs.
void BM_StatAndStatusFloor(benchmark::State &state)
{
    const SleepingChildren sleepers(static_cast<int>(state.range(0)));
    if (!started(state, sleepers))
        return;
    int32_t count = 0, denied = 0;
    VQProcess *table = vq_processes(&count, &denied);
    std::vector<int32_t> pids;
    for (int32_t i = 0; i < count; ++i)
        pids.push_back(table[i].pid);
    vq_free_processes(table);
    char buffer[4096];
    for (auto _ : state) {
        for (const int32_t pid : pids) {
            char path[64];
            std::snprintf(path, sizeof path, "/proc/%d", int(pid));
            const int dir = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (dir < 0)
                continue;
            for (const char *file : {"stat", "status"}) {
                const int fd = openat(dir, file, O_RDONLY | O_CLOEXEC);
                if (fd >= 0) {
                    benchmark::DoNotOptimize(read(fd, buffer, sizeof buffer));
                    close(fd);
                }
            }
            close(dir);
        }
    }
    perProcess(state, int32_t(pids.size()));
}

} // namespace

BENCHMARK(BM_NextReadingKernelWorkers)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NextReadingWithSleepers)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StatAndStatusFloor)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Machine)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Processes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProcessesWithSleepers)->Arg(1000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
