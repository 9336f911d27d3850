// Cost of the window's work for one reading, page by page: one monitoring
// tick of the model with the page shown (the model's own pipeline on the main
// thread, then whatever the page does with the reading: updating, laying out,
// painting), next to the same tick with no page shown. The difference is the
// page's cost per reading. Processor time is the main thread's.
//
// KORVANE_BENCH_PROCESSES=300,3300 runs every page again with the process
// table filled to each of those counts by sleeping `sleep` programs (run it
// in a private PID namespace, `unshare -Urpf --mount-proc`, so the counts are
// the benchmark's own); main_ms is the main thread's processor time per
// reading, workloads the number of workloads listed.
#include "app/model/AppModel.h"
#include "app/model/ReadOuts.h"
#include "app/model/Page.h"
#include "app/dashboard/ProcessorLine.h"
#include "app/shell/MenuPanel.h"
#include "app/shell/PageFactory.h"
#include "app/shell/ShellServices.h"

#include <QApplication>
#include <QDir>
#include <QPromise>
#include <QScrollArea>
#include <QTemporaryDir>

#include <QCoroFuture>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <ctime>
#include <memory>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <string>
#include <thread>

namespace {

using namespace korvane;

QCoro::Task<> sleepUntilTheEnd(std::shared_ptr<QPromise<void>> end)
{
    QFuture<void> ended = end->future();
    co_await ended;
}

// Ordinary sleeping programs (`sleep`, in /), enough to bring the process
// table to `wanted`. One small shell starts them (forking this large process
// thousands of times would cost more than the readings measured); they share
// its process group and go with it, and with the namespace should the
// benchmark die first.
class SleepingPrograms {
public:
    explicit SleepingPrograms(int wanted)
    {
        const int extra = wanted - processCount();
        if (extra <= 0)
            return;
        const std::string loop = "cd / && i=0; while [ $i -lt " + std::to_string(extra)
            + " ]; do sleep 100000 & i=$((i+1)); done; wait";
        const pid_t parent = getpid();
        m_shell = fork();
        if (m_shell == 0) {
            setpgid(0, 0);
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent)
                _exit(0);
            execl("/bin/sh", "sh", "-c", loop.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        if (m_shell < 0)
            return;
        setpgid(m_shell, m_shell);
        // Started when the table holds them all (or after half a minute).
        for (int tries = 0; tries < 300 && processCount() < wanted; ++tries)
            usleep(100'000);
    }
    ~SleepingPrograms()
    {
        if (m_shell <= 0)
            return;
        kill(-m_shell, SIGKILL);
        // The shell, and in a PID namespace (where this is its first process)
        // the sleepers it left: every child in its process group.
        while (waitpid(-m_shell, nullptr, 0) > 0) {
        }
    }
    SleepingPrograms(const SleepingPrograms &) = delete;
    SleepingPrograms &operator=(const SleepingPrograms &) = delete;

    static int processCount()
    {
        return int(QDir(QStringLiteral("/proc")).entryList({QStringLiteral("[0-9]*")}, QDir::Dirs).size());
    }

private:
    pid_t m_shell = -1;
};

// How long the main thread keeps a posted event waiting: a helper thread
// posts one every 5 ms; the longest wait is the longest the window would
// leave the window system (a ping, a click) unanswered.
class StallProbe : public QObject {
public:
    StallProbe()
    {
        m_thread = std::thread([this] {
            while (m_running.load()) {
                QCoreApplication::postEvent(this, new Probe(std::chrono::steady_clock::now()));
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    }
    ~StallProbe() override
    {
        m_running = false;
        m_thread.join();
        QCoreApplication::removePostedEvents(this);
    }
    double longestMs() const { return m_longest; }
    int over16() const { return m_over16; }

protected:
    bool event(QEvent *event) override
    {
        if (event->type() != Probe::kind)
            return QObject::event(event);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now()
                                                                    - static_cast<Probe *>(event)->sent)
                              .count();
        m_longest = std::max(m_longest, ms);
        m_over16 += ms > 16;
        return true;
    }

private:
    struct Probe : QEvent {
        static constexpr QEvent::Type kind = QEvent::Type(QEvent::User + 45);
        explicit Probe(std::chrono::steady_clock::time_point at) : QEvent(kind), sent(at) {}
        std::chrono::steady_clock::time_point sent;
    };
    std::atomic<bool> m_running{true};
    std::thread m_thread;
    double m_longest = 0;
    int m_over16 = 0;
};

double threadMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

void settle()
{
    for (int i = 0; i < 4; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

// The tray's quick panel shown (tray = true) instead of a page.
void pageReading(benchmark::State &state, std::optional<Page> page, bool tray = false, int processes = 0)
{
    const SleepingPrograms sleepers(processes);
    QTemporaryDir folder;
    SettingsStore defaults(QStringLiteral("com.korvane.mac"), folder.filePath("config"));
    auto end = std::make_shared<QPromise<void>>();
    end->start();
    AppModel::Environment env;
    env.defaults = &defaults;
    env.productFolder = folder.filePath("data/Korvane");
    env.sleep = [end](double) { return sleepUntilTheEnd(end); };
    env.reveal = [](const QString &) {};
    AppModel model(env);
    // Two ticks first: rates and trends need a previous reading.
    QCoro::waitFor(model.refresh());
    QCoro::waitFor(model.refresh());

    QScrollArea window;
    window.setWidgetResizable(true);
    window.resize(980, 700);
    ShellServices services;
    services.defaults = &defaults;
    services.processorLine = [](AppModel &m, QWidget *parent) -> QWidget * { return new ProcessorLine(m, parent); };
    if (page) {
        model.selection().setPage(*page);
        window.setWidget(makePage(*page, model, services, nullptr));
    }
    if (tray)
        window.setWidget(new MenuPanel(model, services));
    window.show();
    settle();

    double mainMs = 0;
    StallProbe probe;
    for (auto _ : state) {
        const double before = threadMs();
        QCoro::waitFor(model.refresh());
        settle();
        mainMs += threadMs() - before;
    }
    state.counters["main_ms"] = benchmark::Counter(mainMs, benchmark::Counter::kAvgIterations);
    state.counters["stall_ms"] = probe.longestMs();
    state.counters["over16"] = probe.over16();
    state.counters["processes"] = double(model.processes().size());
    state.counters["workloads"] = double(ReadOuts::filteredWorkloads(model).size());
    end->finish();
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::RegisterBenchmark("PageReading/none", [](benchmark::State &state) { pageReading(state, {}); })
        ->Unit(benchmark::kMillisecond)
        ->MinTime(2);
    benchmark::RegisterBenchmark("PageReading/TrayPanel", [](benchmark::State &state) {
        pageReading(state, {}, true);
    })->Unit(benchmark::kMillisecond)->MinTime(2);
    for (Page page : allPages()) {
        if (page == Page::settings || page == Page::focus)
            continue; // Preferences is not a reading's page; focus shows the overview page
        const std::string name = "PageReading/" + rawValue(page).toStdString();
        benchmark::RegisterBenchmark(name.c_str(), [page](benchmark::State &state) { pageReading(state, page); })
            ->Unit(benchmark::kMillisecond)
            ->MinTime(2);
    }
    // The same pages with the process table filled to each count asked for.
    for (const QString &count : qEnvironmentVariable("KORVANE_BENCH_PROCESSES").split(u',', Qt::SkipEmptyParts)) {
        const int processes = count.trimmed().toInt();
        if (processes <= 0)
            continue;
        for (Page page : allPages()) {
            if (page == Page::settings || page == Page::focus)
                continue;
            const std::string name = "PageReading/" + rawValue(page).toStdString() + "/" + std::to_string(processes);
            benchmark::RegisterBenchmark(name.c_str(), [page, processes](benchmark::State &state) {
                pageReading(state, page, false, processes);
            })->Unit(benchmark::kMillisecond)->MinTime(2);
        }
        benchmark::RegisterBenchmark(("PageReading/none/" + std::to_string(processes)).c_str(),
                                     [processes](benchmark::State &state) { pageReading(state, {}, false, processes); })
            ->Unit(benchmark::kMillisecond)
            ->MinTime(2);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
