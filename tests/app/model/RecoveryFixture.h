#pragma once

// The fix model inside an application model on fakes: readings the test
// writes, a clock it moves, and sleeps it releases by length; plus a real
// child process for fixes to act on.

#include "ModelFixture.h"

#include "app/model/RecoveryModel.h"
#include "shim/vq.h"

#include <QFile>
#include <QProcess>

#include <filesystem>
#include <csignal>

namespace korvane::test {

// A process of the test's own that waits for signals; killed however the test ends.
class Child {
public:
    Child()
    {
        m_process.setProgram(QString::fromStdString(std::filesystem::canonical(KORVANE_HELPER_idle_child).string()));
        m_process.start();
        if (m_process.waitForStarted(10000) && m_process.waitForReadyRead(10000))
            m_record = liveRecord(int32_t(m_process.processId()));
    }
    ~Child()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    const std::optional<ProcessRecord> &record() const { return m_record; }
    // Running and not yet reaped-to-be: a zombie counts as gone.
    bool alive() const
    {
        return m_record && vq_process_alive(m_record->pid, m_record->startSec, m_record->startUsec) == 1;
    }

private:
    QProcess m_process;
    std::optional<ProcessRecord> m_record;
};

// The state letter of /proc/PID/stat ("S", "T", ...).
inline QString processState(int32_t pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray stat = file.readAll();
    const qsizetype close = stat.lastIndexOf(')');
    return close < 0 ? QString() : QString::fromLatin1(stat.mid(close + 2, 1));
}

class RecoveryFixture : public ModelFixture {
protected:
    AppModel::Environment recoveryEnvironment()
    {
        AppModel::Environment env = environment();
        env.sleep = sleeps.function();
        return env;
    }

    // A model whose first reading the fix model has taken in.
    std::unique_ptr<AppModel> startModel(AppModel::Environment env)
    {
        auto model = std::make_unique<AppModel>(std::move(env));
        EXPECT_TRUE(spinUntil([&] { return model->recovery().scans() >= 1 && !model->recovery().fixing(); }));
        settle();
        return model;
    }

    // Moves the clock on, then takes one reading.
    void readingAfter(AppModel &model, double seconds)
    {
        clock.advance(seconds);
        const qint64 before = model.recovery().scans();
        tick(model);
        EXPECT_GT(model.recovery().scans(), before);
    }

    static std::optional<FixRun::Phase::Case> phaseOf(const AppModel &model)
    {
        const std::optional<FixRun> &run = model.recovery().run();
        return run ? std::optional(run->phase.value) : std::nullopt;
    }

    ManualSleeper sleeps;
};

} // namespace korvane::test
