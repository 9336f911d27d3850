// The monitoring loop, one tick of readings and the session save.
#include "app/model/AppModel.h"

#include "app/model/AgentsModel.h"
#include "app/model/EventLoopTurn.h"
#include "app/model/ReadOuts.h"
#include "app/model/SlowDownModel.h"
#include "concurrency/OffMainThread.h"
#include "core/sampling/Display.h"
#include "platform/DateCoding.h"
#include "platform/MemoryRelease.h"

#include <QPointer>
#include <QPromise>
#include <QSignalBlocker>

#include <QCoroFuture>

namespace korvane {

using DateCoding::secondsSince;

QCoro::Task<> AppModel::monitor()
{
    // The loop holds the model weakly and ends once it is gone.
    QPointer<AppModel> self(this);
    for (;;) {
        if (!self)
            co_return;
        if (!self->m_paused) {
            co_await self->refresh();
            if (!self)
                co_return;
        }
        // Read after the tick, so a new interval applies from this sleep on.
        const double seconds = self->m_preferences.interval();
        const SleepFn sleep = self->m_env.sleep;
        co_await sleep(seconds);
    }
}

QCoro::Task<> AppModel::refresh()
{
    if (m_pass) {
        // Join the pass in progress instead of starting a second one.
        QFuture<void> running = m_pass->future();
        co_await running;
        co_return;
    }
    const auto pass = std::make_shared<QPromise<void>>();
    pass->start();
    m_pass = pass;
    QPointer<AppModel> self(this);
    co_await collectAndPublish();
    if (self)
        self->m_pass.reset();
    pass->finish();
}

QCoro::Task<> AppModel::collectAndPublish()
{
    QPointer<AppModel> self(this);
    QFuture<Pass> started = startPass();
    Pass pass = co_await started;
    if (!self || !pass.collection)
        co_return;
    std::optional<Collection> &collection = pass.collection;

    const Sample sample = collection->sample;
    {
        // The pages show the reading once it is taken in whole (below), not
        // at the next break beside the previous reading's findings.
        const QSignalBlocker whole(self.data());
        self->publishReading(std::move(*collection));
        self->m_slowDown->observe(self->m_processes);
        self->observeOutcome(sample);
        self->keepHistory(sample);
        self->m_alerts->readAuthorization(sample.date, false);
    }
    co_await letEventsThrough();
    if (!self)
        co_return;
    // The fix model reads the same reading before the rest of the tick.
    QCoro::Task<> ingest = self->m_recovery->ingest(self->m_processes, sample, self->m_history,
                                                          self->m_kernelThreads, std::move(pass.inputs));
    co_await std::move(ingest);
    if (!self)
        co_return;
    Q_EMIT self->changed();
    // The agents page reads the fix model's snapshot of this very reading.
    if (const std::optional<Snapshot> &snapshot = self->m_recovery->lastSnapshot();
        snapshot && snapshot->sample.date == sample.date)
        self->m_agents->ingest(*snapshot, self->m_recovery->forecast());
    self->m_watcherKeeper->supervise(sample.date);
    self->recordPressure();
    self->recordThermal();
    self->recordNewDeveloperProcesses();
    self->recordGrowth();
    const std::optional<Snapshot> &facted = self->m_recovery->lastSnapshot();
    const SnapshotFacts *facts =
        facted && facted->sample.date == sample.date ? self->m_recovery->lastFacts() : nullptr;
    QCoro::Task<> alerts = self->m_alerts->observe(sample, self->m_processes, facts);
    co_await std::move(alerts);
    if (!self)
        co_return;
    co_await self->saveSessionIfDue();
    if (!self)
        co_return;
    // After a burst of processes has ended, the larger tables' pages go back
    // to the system once this tick no longer holds them.
    if (self->m_tableSize.shrank(self->m_processes.size()))
        OffMainThread::run([] { MemoryRelease::releaseFreed(); });
}

QFuture<AppModel::Pass> AppModel::startPass() const
{
    const CollectFn collect = m_env.collect;
    const bool enableGPU = m_preferences.gpuEnabled();
    const bool probeProtected = m_preferences.projectFolderAccess();
    std::function<RecoveryModel::ReadingInputs()> inputs = m_recovery->inputsWork(m_clock.now());
    auto figures = m_recovery->figuresWork();
    return OffMainThread::read([collect, enableGPU, probeProtected, inputs = std::move(inputs),
                               figures = std::move(figures)] {
        Pass pass{collect(enableGPU, probeProtected), {}};
        pass.inputs = inputs();
        // What the tables give by themselves is worked out here too, not on
        // the main thread while the reading is applied.
        if (pass.collection)
            pass.inputs->figures = figures(pass.collection->processes, pass.collection->kernelThreads);
        return pass;
    });
}

void AppModel::publishReading(Collection collection)
{
    m_sample = std::move(collection.sample);
    m_processes = std::move(collection.processes);
    m_kernelThreads = std::move(collection.kernelThreads);
    m_workloads = std::move(collection.workloads);
    m_processor = std::move(collection.processor);
    Q_EMIT changed();
}

void AppModel::keepHistory(const Sample &sample)
{
    m_history.append(sample);
    m_history.removeIf([&sample](const Sample &kept) {
        return DateCoding::secondsBetween(kept.date, sample.date) >= historyWindow;
    });
    if (m_history.size() > historyCap)
        m_history.remove(0, m_history.size() - historyCap);
    Q_EMIT changed();
}

void AppModel::recordPressure()
{
    const Pressure pressure = m_sample ? m_sample->pressure : Pressure::unknown;
    if (m_lastPressure && *m_lastPressure != pressure) {
        const QString from = m_lastPressure->title().toLower();
        const QString to = pressure.title().toLower();
        addEvent(QStringLiteral("Memory pressure: ") + to,
                 QStringLiteral("Changed from ") + from + QStringLiteral(" to ") + to + QStringLiteral("."),
                 QStringLiteral("pressure"));
    }
    m_lastPressure = pressure;
}

void AppModel::recordThermal()
{
    if (!m_sample)
        return;
    const QString thermal = m_sample->thermal;
    if (m_lastThermal && *m_lastThermal != thermal)
        addEvent(QStringLiteral("Thermals: ") + thermal.toLower(),
                 QStringLiteral("Changed from ") + m_lastThermal->toLower() + QStringLiteral("."),
                 QStringLiteral("thermal"));
    m_lastThermal = thermal;
}

void AppModel::recordNewDeveloperProcesses()
{
    // Kept by identity value (the id text's three numbers), so no text is
    // formatted or hashed per process.
    QSet<ProcessRecord::Key> ids;
    ids.reserve(m_processes.size());
    QList<const ProcessRecord *> started;
    for (const ProcessRecord &process : m_processes) {
        const ProcessRecord::Key id = process.key();
        ids.insert(id);
        // The first tick only learns what is running.
        if (!m_knownProcesses.isEmpty() && !m_knownProcesses.contains(id) && process.isDeveloper())
            started.append(&process);
    }
    if (!started.isEmpty()) {
        QStringList names;
        for (qsizetype i = 0; i < std::min(started.size(), namesInProcessEvent); ++i)
            names.append(started[i]->displayName());
        addEvent(QString::number(started.size()) + QStringLiteral(" developer process")
                     + (started.size() == 1 ? QString() : QStringLiteral("es")) + QStringLiteral(" started"),
                 names.join(QStringLiteral(", ")), QStringLiteral("process"));
    }
    m_knownProcesses = std::move(ids);
}

// The window the growth figure covers (Workload::growth is "in five minutes").
constexpr double growthWindow = 300;

void AppModel::recordGrowth()
{
    const std::optional<Workload> grower = ReadOuts::topGrowth(*this);
    if (!grower)
        return;
    const int64_t growth = grower->growth();
    const QDateTime now = m_clock.now();
    if (growth <= growthEventThreshold || secondsSince(m_lastGrowthAlert, now) <= growthEventGap)
        return;
    // The growth is measured over five minutes, so one growth stays in the
    // figure that long: the timeline already tells of it when this workload's
    // last growth event is younger than that.
    const QString title = grower->name + QStringLiteral(" is growing");
    for (auto event = m_events.crbegin(); event != m_events.crend(); ++event) {
        const double age = secondsSince(event->date, now);
        if (age >= growthWindow)
            break;
        if (age >= 0 && event->kind == QLatin1String("growth") && event->title == title)
            return;
    }
    addEvent(title,
             QStringLiteral("Memory grew by ") + Display::bytes(uint64_t(growth)) + QStringLiteral(" in five minutes."),
             QStringLiteral("growth"));
    m_lastGrowthAlert = now;
}

QCoro::Task<> AppModel::saveSessionIfDue()
{
    const QDateTime now = m_clock.now();
    if (!m_preferences.saveHistory() || secondsSince(m_lastSave, now) <= sessionSavePeriod)
        co_return;
    m_lastSave = now;
    QPointer<AppModel> self(this);
    QFuture<void> saved = startSave();
    co_await saved;
    // History was switched off while the file was being written.
    if (self && !self->m_preferences.saveHistory())
        self->m_sessionFile.remove();
}

QFuture<void> AppModel::startSave() const
{
    // A failed save is tried again at the next period; nothing is shown.
    return OffMainThread::run([file = m_sessionFile, session = SavedSession{m_history, m_events}] {
        file.save(session);
    });
}

} // namespace korvane
