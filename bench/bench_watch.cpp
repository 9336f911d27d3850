// Cost of the watcher's two recurring jobs on the live machine as it is and
// with about a thousand extra sleeping processes: the 10-second tick (one
// cheap machine reading and the decisions around it, including the hold
// book's locked read) and the scan (a full process pass on a worker, then
// the diagnosis and the trackers on the main thread).
#include "KorvaneWatch/Watch.h"
#include "KorvaneWatch/WatchServices.h"
#include "core/alerts/WatchContract.h"

#include "SleepingChildren.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

using namespace korvane;

// A watcher over the live machine whose files live in a temporary folder and
// whose notices go nowhere (no bus).
struct BenchWatch {
    QTemporaryDir folder;
    std::unique_ptr<SettingsStore> defaults;
    std::unique_ptr<DesktopNotifications> center;
    std::unique_ptr<Watch> watch;
    int scans = 0;

    BenchWatch()
    {
        WatchServices services = WatchServices::live();
        const QString data = folder.filePath("share/Korvane");
        services.productFolder = data;
        services.stabilityPath = data + "/stability.json";
        services.growthPath = data + "/growth.json";
        services.holdsPath = data + "/holds.json";
        services.keyPath = data + "/watch.key";
        // Nothing is ever started from a benchmark.
        services.openInMainApp = [](const QUrl &) { return true; };
        services.openPlainly = [](const QUrl &) { return true; };
        defaults = std::make_unique<SettingsStore>(WatchContract::suite, folder.filePath("config"));
        const QDBusConnection none(QStringLiteral("no-bus"));
        center = std::make_unique<DesktopNotifications>(QStringLiteral("KorvaneWatch"), none);
        watch = std::make_unique<Watch>(std::move(services), *defaults, *center, none);
        QObject::connect(watch.get(), &Watch::scanFinished, [this] { ++scans; });
    }

    // Sleeps in an event loop (no polling) until the scan count is reached.
    void waitForScans(int count)
    {
        if (scans >= count)
            return;
        QEventLoop loop;
        const QMetaObject::Connection done =
            QObject::connect(watch.get(), &Watch::scanFinished, &loop, [&] {
                if (scans >= count)
                    loop.quit();
            });
        loop.exec();
        QObject::disconnect(done);
    }
};

bool enough(const SleepingChildren &sleepers, benchmark::State &state)
{
    if (sleepers.count() >= state.range(0))
        return true;
    state.SkipWithError("could not start the sleeping processes");
    return false;
}

void BM_WatchTick(benchmark::State &state)
{
    SleepingChildren sleepers(int(state.range(0)));
    if (!enough(sleepers, state))
        return;
    BenchWatch bench;
    // The first tick starts a scan and writes the heartbeat; later ones don't
    // for minutes, which is the steady state measured.
    bench.watch->tick();
    bench.waitForScans(1);
    QCoreApplication::processEvents();
    for (auto _ : state) {
        bench.watch->tick();
        QCoreApplication::processEvents(); // the warning steps it started
    }
}

void BM_WatchScan(benchmark::State &state)
{
    SleepingChildren sleepers(int(state.range(0)));
    if (!enough(sleepers, state))
        return;
    BenchWatch bench;
    // The first scan fills the collector's caches, reads the service manager's
    // jobs (then at most once a minute) and saves the growth history.
    bench.watch->tick();
    bench.waitForScans(1);
    for (auto _ : state) {
        bench.watch->scan(bench.watch->history().last());
        bench.waitForScans(bench.scans + 1);
    }
    state.counters["rescuable"] = double(bench.watch->rescuable().size());
}

// The first scan after a burst: every process in it is new to the watcher,
// so each is read and recognised in full (the next scans carry them over).
void BM_WatchScanAfterBurst(benchmark::State &state)
{
    BenchWatch bench;
    bench.watch->tick();
    bench.waitForScans(1);
    for (auto _ : state) {
        state.PauseTiming();
        auto sleepers = std::make_unique<SleepingChildren>(int(state.range(0)));
        state.ResumeTiming();
        if (!enough(*sleepers, state))
            break;
        bench.watch->scan(bench.watch->history().last());
        bench.waitForScans(bench.scans + 1);
        state.PauseTiming();
        sleepers.reset();
        // The burst's end is read too, so the next one is new again.
        bench.watch->scan(bench.watch->history().last());
        bench.waitForScans(bench.scans + 1);
        state.ResumeTiming();
    }
}

} // namespace

BENCHMARK(BM_WatchScanAfterBurst)->Arg(3000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_WatchTick)->Arg(0)->Arg(1000)->Arg(3000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WatchScan)->Arg(0)->Arg(1000)->Arg(3000)->Unit(benchmark::kMillisecond)->UseRealTime();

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
