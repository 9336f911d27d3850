#pragma once

// A model on fakes: its own defaults and product folder in a temporary
// folder, a clock and sleeps the test moves, and readings the test writes.

#include "concurrency/OffMainThread.h"
#include "app/model/AppModel.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMutex>
#include <QPromise>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThreadPool>

#include <QCoroFuture>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>

namespace korvane::test {

// Runs the event loop until the condition holds; false after the time limit.
inline bool spinUntil(const std::function<bool()> &condition, int milliseconds = 10000)
{
    QDeadlineTimer deadline(milliseconds);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// The process as the live table shows it now.
inline std::optional<ProcessRecord> liveRecord(int32_t pid)
{
    int32_t count = 0;
    int32_t denied = 0;
    VQProcess *table = vq_processes(&count, &denied);
    std::optional<ProcessRecord> found;
    for (int32_t i = 0; table && i < count; ++i)
        if (table[i].pid == pid)
            found = ProcessRecord::fromNative(table[i]);
    vq_free_processes(table);
    return found;
}

// Every sleep waits until the test releases it.
class ManualSleeper {
public:
    AppModel::SleepFn function()
    {
        return [this](double seconds) { return wait(seconds); };
    }
    // Resumes the sleeps of this length that are waiting now.
    void release(double seconds)
    {
        release([seconds](double s) { return s == seconds; });
    }
    // Resumes every waiting sleep the test picks by its length; says how many.
    int release(const std::function<bool(double)> &which)
    {
        // Resuming a sleeper may start the next sleep at once: finish a taken copy.
        QList<Pending> due;
        QList<Pending> still;
        for (const Pending &p : std::as_const(m_pending))
            (which(p.seconds) ? due : still).append(p);
        m_pending = still;
        for (const Pending &p : due)
            p.promise->finish();
        return int(due.size());
    }
    int waiting(double seconds) const
    {
        return waiting([seconds](double s) { return s == seconds; });
    }
    int waiting(const std::function<bool(double)> &which) const
    {
        return int(std::count_if(m_pending.cbegin(), m_pending.cend(), [&](const Pending &p) { return which(p.seconds); }));
    }

private:
    struct Pending {
        double seconds;
        std::shared_ptr<QPromise<void>> promise;
    };
    QCoro::Task<> wait(double seconds)
    {
        auto promise = std::make_shared<QPromise<void>>();
        promise->start();
        m_pending.append({seconds, promise});
        QFuture<void> released = promise->future();
        co_await released;
    }
    QList<Pending> m_pending;
};

// Hands out the readings the test prepared, one per pass, on the worker thread.
class FakeReadings {
public:
    AppModel::CollectFn function()
    {
        return [this](bool, bool) {
            if (m_gate)
                m_gate->acquire();
            ++m_passes;
            QMutexLocker lock(&m_mutex);
            return m_next(m_clock->now());
        };
    }
    explicit FakeReadings(FakeClock &clock) : m_clock(&clock) {}
    // Lets every waiting pass go, for good.
    void openAll()
    {
        if (m_gate)
            m_gate->release(1 << 20);
    }

    // What the next passes return, built from the clock's time.
    void set(std::function<Collection(const QDateTime &now)> next)
    {
        QMutexLocker lock(&m_mutex);
        m_next = std::move(next);
    }
    // Passes wait for open() from now on.
    void hold() { m_gate = std::make_unique<QSemaphore>(0); }
    void open(int passes = 1) { m_gate->release(passes); }
    int passes() const { return m_passes; }

private:
    FakeClock *m_clock;
    QMutex m_mutex;
    std::function<Collection(const QDateTime &)> m_next = [](const QDateTime &now) {
        return Collection{plainSample(now), {}, {}, {}};
    };
    std::unique_ptr<QSemaphore> m_gate;
    std::atomic<int> m_passes{0};
};

class ModelFixture : public ::testing::Test {
protected:
    ModelFixture()
    {
        EXPECT_TRUE(m_folder.isValid());
        defaults = std::make_unique<SettingsStore>(QStringLiteral("com.korvane.mac"), m_folder.filePath("config"), clock);
    }

    // Work a test's models left running (a pass, a save) ends while the
    // fakes and folders it uses still exist.
    void TearDown() override
    {
        readings.openAll();
        OffMainThread::waitForDone(30000);
        settle();
    }

    QString productFolder() const { return m_folder.filePath(QStringLiteral("data/Korvane")); }
    QString sessionPath() const { return productFolder() + QStringLiteral("/session.json"); }
    QString folder() const { return m_folder.path(); }

    AppModel::Environment environment()
    {
        AppModel::Environment env;
        env.clock = &clock;
        env.defaults = defaults.get();
        env.productFolder = productFolder();
        env.collect = readings.function();
        env.sleep = sleeper.function();
        env.reveal = [this](const QString &path) { revealed.append(path); };
        return env;
    }

    // A model whose first tick has finished.
    std::unique_ptr<AppModel> start(AppModel::Environment env)
    {
        // Counted before the model exists: its first pass starts at once.
        const int before = readings.passes();
        auto model = std::make_unique<AppModel>(std::move(env));
        // The tick is over once the loop sleeps.
        EXPECT_TRUE(spinUntil([&] {
            return readings.passes() > before && model->sample().has_value()
                && sleeper.waiting(model->preferences().interval()) > 0;
        }));
        return model;
    }
    std::unique_ptr<AppModel> start() { return start(environment()); }

    // Until the loop has finished its tick and sleeps.
    void waitForLoop(AppModel &model)
    {
        EXPECT_TRUE(spinUntil([&] { return sleeper.waiting(model.preferences().interval()) > 0; }));
    }
    // One more tick, as the loop would run it after its sleep.
    void tick(AppModel &model)
    {
        bool done = false;
        runTask(model.refresh(), done);
        EXPECT_TRUE(spinUntil([&] { return done; }));
    }
    // Lets queued work (a session save, a resumed sleep) finish.
    static void settle()
    {
        QDeadlineTimer deadline(100);
        while (!deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // Work queued in the last moment (a view rebuilt, then the queued
        // showing of its new content) runs too, or a slow machine would see
        // the view half done.
        for (int round = 0; round < 3; ++round)
            QCoreApplication::sendPostedEvents();
    }
    static QCoro::Task<> runTask(QCoro::Task<> task, bool &done)
    {
        co_await task;
        done = true;
    }

    QTemporaryDir m_folder;
    FakeClock clock;
    std::unique_ptr<SettingsStore> defaults;
    ManualSleeper sleeper;
    FakeReadings readings{clock};
    QStringList revealed;
};

} // namespace korvane::test
