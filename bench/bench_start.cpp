// From starting the application to the first answer of its single-instance
// socket: a second start hands over a link and exits 0. Measured with an
// empty product folder and with 10,000 kept copies ("NAME.corrupt-SECONDS")
// in it, which the application tells off its window's thread; the second
// figure should stay close to the first. Each run uses a home of its own
// (HOME and the XDG folders) and the offscreen platform, so no display is
// needed. Counters: socket_ms is the time until the socket file exists.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

QString programPath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/../bin/Korvane");
}

QProcessEnvironment privateEnvironment(const QTemporaryDir &home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    env.insert(QStringLiteral("XDG_STATE_HOME"), home.filePath(QStringLiteral("state")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("run")));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
}

void startToFirstAnswer(benchmark::State &state)
{
    const int copies = int(state.range(0));
    const QString program = programPath();
    if (!QFileInfo(program).isExecutable()) {
        state.SkipWithError("no built Korvane beside the benchmarks");
        return;
    }
    double socketMs = 0;
    for (auto _ : state) {
        QTemporaryDir home;
        for (const char *dir : {"run", "config/Korvane", "data/Korvane"}) {
            QDir().mkpath(home.filePath(QLatin1String(dir)));
            QFile::setPermissions(home.filePath(QLatin1String(dir)),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        const QString product = home.filePath(QStringLiteral("data/Korvane"));
        for (int i = 0; i < copies; ++i) {
            QFile copy(product + QStringLiteral("/history.json.corrupt-%1").arg(1700000000 + i));
            if (copy.open(QIODevice::WriteOnly))
                copy.write("{");
        }
        const QProcessEnvironment env = privateEnvironment(home);
        QProcess first;
        first.setProcessEnvironment(env);
        first.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QElapsedTimer timer;
        timer.start();
        first.start(program, {});
        first.waitForStarted();
        const QString socket =
            home.filePath(QStringLiteral("run/korvane-main-%1.socket").arg(first.processId()));
        while (!QFile::exists(socket) && timer.elapsed() < 300'000 && first.state() == QProcess::Running)
            QThread::msleep(2);
        socketMs = double(timer.elapsed());
        bool answered = false;
        while (!answered && timer.elapsed() < 300'000 && first.state() == QProcess::Running) {
            QProcess second;
            second.setProcessEnvironment(env);
            second.start(program, {QStringLiteral("korvane://open?page=History")});
            answered = second.waitForFinished(300'000) && second.exitStatus() == QProcess::NormalExit
                && second.exitCode() == 0;
        }
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        first.terminate();
        if (!first.waitForFinished(15000)) {
            first.kill();
            first.waitForFinished(5000);
        }
        if (!answered) {
            state.SkipWithError("the running copy never answered a second start");
            break;
        }
        state.SetIterationTime(seconds);
    }
    state.counters["socket_ms"] = socketMs;
    state.counters["kept_copies"] = copies;
}

} // namespace

BENCHMARK(startToFirstAnswer)->Arg(0)->Arg(10000)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
