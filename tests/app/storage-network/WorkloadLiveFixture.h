#pragma once

// The application model on the live machine: the real sampler and socket tables, its
// own defaults and product folder, and sleeps the test releases. Children
// the tests start (a web server in a throwaway git project, a busy loop) are
// stopped when the test ends.

#include "concurrency/OffMainThread.h"
#include "app/model/ModelFixture.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>

namespace korvane::test {

// A child of the test, killed at the end if it still runs.
class TestChild {
public:
    TestChild(const QString &program, const QStringList &arguments, const QString &folder)
    {
        m_process.setProgram(program);
        m_process.setArguments(arguments);
        m_process.setWorkingDirectory(folder);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.start();
        m_process.waitForStarted(5000);
    }
    ~TestChild()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    int32_t pid() const { return int32_t(m_process.processId()); }
    bool running() const { return m_process.state() == QProcess::Running; }
    // True once it has ended (within the limit).
    bool ends(int milliseconds = 10000)
    {
        return spinUntil([this] { return m_process.state() == QProcess::NotRunning; }, milliseconds);
    }

private:
    QProcess m_process;
};

class WorkloadLiveFixture : public ::testing::Test {
protected:
    WorkloadLiveFixture()
    {
        EXPECT_TRUE(m_folder.isValid());
        defaults = std::make_unique<SettingsStore>(QStringLiteral("com.korvane.mac"), m_folder.filePath("config"),
                                              SystemClock::shared());
    }
    void TearDown() override
    {
        model.reset();
        OffMainThread::waitForDone(30000);
    }

    static QString python()
    {
        if (QFileInfo(QStringLiteral("/usr/bin/python3")).isExecutable())
            return QStringLiteral("/usr/bin/python3");
        return QStandardPaths::findExecutable(QStringLiteral("python3"));
    }
    static uint16_t freePort()
    {
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, 0))
            return 0;
        return probe.serverPort();
    }
    static bool accepts(uint16_t port)
    {
        return spinUntil([port] {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, port);
            return socket.waitForConnected(200);
        }, 15000);
    }
    // A throwaway project: a folder that is a git work tree.
    QString project(const QString &name)
    {
        const QString path = m_folder.filePath(name);
        QDir().mkpath(path);
        QProcess git;
        git.setWorkingDirectory(path);
        git.start(QStringLiteral("git"), {QStringLiteral("init"), QStringLiteral("-q")});
        if (!git.waitForFinished(10000) || git.exitCode() != 0)
            QDir().mkpath(path + QStringLiteral("/.git"));
        return QFileInfo(path).canonicalFilePath();
    }

    // The model on the live machine; its first reading has been published.
    void startModel()
    {
        AppModel::Environment env;
        env.clock = &SystemClock::shared();
        env.defaults = defaults.get();
        env.productFolder = m_folder.filePath(QStringLiteral("data/Korvane"));
        env.sleep = sleeper.function();
        env.reveal = [](const QString &) {};
        model = std::make_unique<AppModel>(env);
        ASSERT_TRUE(spinUntil([&] { return model->sample() && sleeper.waiting(model->preferences().interval()) > 0; }, 30000));
    }
    // One more reading now.
    void tick()
    {
        bool done = false;
        runTask(model->refresh(), done);
        ASSERT_TRUE(spinUntil([&] { return done; }, 30000));
    }
    static QCoro::Task<> runTask(QCoro::Task<> task, bool &done)
    {
        co_await task;
        done = true;
    }
    // Runs the task to its end on the event loop.
    static void finish(QCoro::Task<> task)
    {
        bool done = false;
        runTask(std::move(task), done);
        ASSERT_TRUE(spinUntil([&] { return done; }, 30000));
    }
    std::optional<ProcessRecord> record(int32_t pid) const
    {
        for (const ProcessRecord &process : model->processes())
            if (process.pid == pid)
                return process;
        return std::nullopt;
    }
    std::optional<Workload> workloadHolding(int32_t pid) const
    {
        for (const Workload &workload : model->workloads())
            for (const ProcessRecord &member : workload.processes)
                if (member.pid == pid)
                    return workload;
        return std::nullopt;
    }

    QTemporaryDir m_folder;
    std::unique_ptr<SettingsStore> defaults;
    ManualSleeper sleeper;
    std::unique_ptr<AppModel> model;
};

} // namespace korvane::test
