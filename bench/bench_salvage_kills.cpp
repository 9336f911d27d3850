// The kill trial over a salvage, through the real watcher program: four
// sleeping children of this program are stopped and named in a hold book
// over the size cap, so the watcher's first change takes it over the slow
// way (reads it, keeps a copy, writes the new book, resumes). The watcher is
// started on that book and killed (SIGKILL) at a random moment of its start
// and salvage; then it is started again, as the next login would, and every
// child must be running again within 30 s. KORVANE_TRIAL_KILLS sets the
// number of kills (100).
//
// It stops and kills processes, so it runs only in a private PID namespace
// of its own (unshare -pf --mount-proc, or -Urpf where only a user namespace
// may be made), with a session bus of its own (dbus-run-session): it re-starts
// itself there and refuses to run anywhere else. It acts only on its own
// children and the watchers it started.
#include "core/fixes/HoldBook.h"
#include "core/sampling/ProcessRecord.h"
#include "shim/vq.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace korvane;

namespace {

constexpr const char *innerMark = "KORVANE_TRIAL_INSIDE";
constexpr const char *outerNamespace = "KORVANE_TRIAL_OUTER_PIDNS";
constexpr int32_t runningState = 1;
constexpr int32_t stoppedState = 2;

QString pidNamespace()
{
    return QFileInfo(QStringLiteral("/proc/self/ns/pid")).symLinkTarget();
}

std::optional<ProcessRecord> liveRecord(int32_t pid)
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

bool until(const std::function<bool()> &condition, int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > milliseconds)
            return false;
        QThread::msleep(5);
    }
    return true;
}

struct Children {
    QList<ProcessRecord> members;

    bool allIn(int32_t state) const
    {
        for (const ProcessRecord &r : members)
            if (vq_process_state(r.pid, r.startSec, r.startUsec) != state)
                return false;
        return true;
    }
    void signalAll(int signal) const
    {
        for (const ProcessRecord &r : members)
            ::kill(r.pid, signal);
    }
};

// The book: the children's item, behind an item whose label alone is over
// the cap, so the book is read only to be salvaged.
QByteArray overCapBook(const Children &children)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    HeldItem item;
    item.id = children.members.first().id();
    item.label = QStringLiteral("sleep");
    for (const ProcessRecord &r : children.members)
        item.targets.append(Target(r));
    item.since = now;
    item.until = now.addSecs(1200);
    HeldItem filler = item;
    filler.id = QStringLiteral("filler");
    filler.label = QString(int(HoldBook::maxFileBytes), QLatin1Char('x'));
    HoldBook book;
    book.items = {filler, item};
    return book.encoded();
}

class Trial {
public:
    explicit Trial(QString watcher) : m_watcher(std::move(watcher)) {}

    // Writes the book into a fresh home and starts the watcher there.
    void prepare(QTemporaryDir &home, const QByteArray &book, QProcess &watcher)
    {
        for (const char *dir : {"run", "config/Korvane", "data/Korvane"}) {
            QDir().mkpath(home.filePath(QLatin1String(dir)));
            QFile::setPermissions(home.filePath(QLatin1String(dir)),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        QFile file(bookPath(home));
        file.open(QIODevice::WriteOnly);
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        file.write(book);
        file.close();
        start(home, watcher);
    }

    void start(QTemporaryDir &home, QProcess &watcher)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("run")));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        watcher.setProcessEnvironment(env);
        watcher.setProcessChannelMode(QProcess::ForwardedOutputChannel);
        watcher.setStandardErrorFile(QProcess::nullDevice());
        watcher.start(m_watcher, {});
        watcher.waitForStarted(10000);
    }

    static QString bookPath(const QTemporaryDir &home)
    {
        return home.filePath(QStringLiteral("data/Korvane/holds.json"));
    }

    static void end(QProcess &watcher, int signal)
    {
        if (watcher.state() == QProcess::NotRunning)
            return;
        if (watcher.processId() > 0)
            ::kill(pid_t(watcher.processId()), signal);
        if (!watcher.waitForFinished(15000)) {
            watcher.kill();
            watcher.waitForFinished(5000);
        }
    }

private:
    QString m_watcher;
};

int inner(const QString &watcherPath)
{
    const int kills = qEnvironmentVariableIsSet("KORVANE_TRIAL_KILLS") ? qEnvironmentVariableIntValue("KORVANE_TRIAL_KILLS")
                                                                        : 100;
    Children children;
    QList<QProcess *> sleepers;
    // The children run a copy of sleep under a name of their own, so that
    // nothing on a busy machine that ends sleepers by name or path takes ours.
    QTemporaryDir programs;
    const QString child = programs.filePath(QStringLiteral("salvage-trial-child"));
    if (!QFile::copy(QStandardPaths::findExecutable(QStringLiteral("sleep")), child)
        || !QFile::setPermissions(child, QFile::ReadOwner | QFile::ExeOwner)) {
        std::puts("bench_salvage_kills: failed: no copy of sleep for the children");
        return 1;
    }
    for (int i = 0; i < 4; ++i) {
        auto *sleeper = new QProcess;
        sleeper->start(child, {QStringLiteral("100000")});
        sleeper->waitForStarted(5000);
        sleepers.append(sleeper);
    }
    for (QProcess *sleeper : sleepers) {
        std::optional<ProcessRecord> record;
        until([&] { return (record = liveRecord(int32_t(sleeper->processId()))).has_value(); }, 5000);
        if (!record) {
            std::puts("bench_salvage_kills: failed: a child could not be read back");
            return 1;
        }
        children.members.append(*record);
    }
    Trial trial(watcherPath);

    // How long a start takes to salvage the book: the kills fall in 1.5x that.
    qint64 window = 0;
    {
        QTemporaryDir home;
        children.signalAll(SIGSTOP);
        until([&] { return children.allIn(stoppedState); }, 10000);
        QElapsedTimer timer;
        timer.start();
        const QByteArray book = overCapBook(children);
        QProcess watcher;
        trial.prepare(home, book, watcher);
        const bool done = until(
            [&] {
                return QFileInfo(Trial::bookPath(home)).size() < HoldBook::maxFileBytes && children.allIn(runningState);
            },
            60000);
        window = timer.elapsed();
        Trial::end(watcher, SIGTERM);
        if (!done) {
            children.signalAll(SIGCONT);
            std::puts("bench_salvage_kills: failed: an unkilled watcher did not salvage the book within 60 s");
            return 1;
        }
    }
    for (QProcess *sleeper : sleepers) {
        if (sleeper->state() != QProcess::Running || sleeper->waitForFinished(0)) {
            std::printf("bench_salvage_kills: failed: a child of the trial ended during the first salvage (%s)\n",
                        qPrintable(sleeper->errorString()));
            return 1;
        }
    }
    std::printf("one start and salvage of a %lld-byte book: %lld ms; kills fall within the first %lld ms\n",
                (long long)overCapBook(children).size(), (long long)window, (long long)(window * 3 / 2));

    const quint32 seed = qEnvironmentVariableIsSet("KORVANE_TRIAL_SEED") ? quint32(qEnvironmentVariableIntValue("KORVANE_TRIAL_SEED"))
                                                                         : QRandomGenerator::system()->generate();
    QRandomGenerator random(seed);
    int beforeSalvaged = 0;
    int leftStopped = 0;
    QList<qint64> recoveries;
    for (int k = 0; k < kills; ++k) {
        if (!children.allIn(runningState) && !children.allIn(stoppedState)) {
            std::printf("bench_salvage_kills: failed: a child of the trial ended before kill %d\n", k);
            return 1;
        }
        QTemporaryDir home;
        children.signalAll(SIGSTOP);
        until([&] { return children.allIn(stoppedState); }, 10000);
        // Made again each time, so no hold in it has expired by itself.
        QProcess watcher;
        trial.prepare(home, overCapBook(children), watcher);
        QThread::usleep(random.bounded(quint32(window * 1500)));
        if (watcher.processId() > 0)
            ::kill(pid_t(watcher.processId()), SIGKILL);
        watcher.waitForFinished(10000);
        if (!(QFileInfo(Trial::bookPath(home)).size() < HoldBook::maxFileBytes && children.allIn(runningState)))
            ++beforeSalvaged;

        // The next start.
        QElapsedTimer timer;
        timer.start();
        QProcess next;
        trial.start(home, next);
        const bool running = until([&] { return children.allIn(runningState); }, 30000);
        recoveries.append(timer.elapsed());
        Trial::end(next, SIGTERM);
        if (k % 10 == 9)
            std::printf("%d kills done\n", k + 1);
        if (!running) {
            ++leftStopped;
            std::printf("kill %d: a child stayed stopped after the next start\n", k);
        }
        children.signalAll(SIGCONT);
    }
    std::sort(recoveries.begin(), recoveries.end());
    std::printf("salvage kill trial (real KorvaneWatch, private PID namespace, seed %u): %d kills, %d landed before "
                "the salvage was done, %d left a child stopped after the next start; the next start had every child "
                "running within %lld ms (median) / %lld ms (slowest)\n",
                seed, kills, beforeSalvaged, leftStopped, (long long)recoveries.value(recoveries.size() / 2),
                (long long)recoveries.value(recoveries.size() - 1));
    for (QProcess *sleeper : sleepers) {
        sleeper->kill();
        sleeper->waitForFinished(5000);
        delete sleeper;
    }
    return leftStopped == 0 ? 0 : 1;
}

bool unshareWorks(const QStringList &options)
{
    QProcess probe;
    probe.start(QStringLiteral("unshare"), options + QStringList{QStringLiteral("true")});
    return probe.waitForFinished(10000) && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0;
}

} // namespace

int main(int argc, char **argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QCoreApplication app(argc, argv);
    const QString watcher = QCoreApplication::applicationDirPath() + QStringLiteral("/../bin/KorvaneWatch");
    if (!QFileInfo(watcher).isExecutable()) {
        std::printf("bench_salvage_kills: skipped: no built KorvaneWatch at %s\n", qPrintable(watcher));
        return 0;
    }
    if (qEnvironmentVariableIsSet(innerMark)) {
        // Only inside the namespace this program made for itself.
        if (pidNamespace().isEmpty() || pidNamespace() == qEnvironmentVariable(outerNamespace)) {
            std::puts("bench_salvage_kills: refused: not inside a private PID namespace");
            return 1;
        }
        return inner(QFileInfo(watcher).canonicalFilePath());
    }
    for (const char *tool : {"unshare", "dbus-run-session"}) {
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty()) {
            std::printf("bench_salvage_kills: skipped: %s is not installed\n", tool);
            return 0;
        }
    }
    QStringList command;
    for (const QStringList &options : {QStringList{QStringLiteral("-pf"), QStringLiteral("--mount-proc")},
                                       QStringList{QStringLiteral("-Urpf"), QStringLiteral("--mount-proc")}}) {
        if (unshareWorks(options)) {
            // A shell stays the namespace's first process, so the trial and
            // its children are ordinary processes there.
            command = options
                + QStringList{QStringLiteral("sh"), QStringLiteral("-c"), QStringLiteral("\"$@\"; status=$?; exit $status"), QStringLiteral("sh"),
                              QStringLiteral("dbus-run-session"), QStringLiteral("--"),
                              QCoreApplication::applicationFilePath()};
            break;
        }
    }
    if (command.isEmpty()) {
        std::puts("bench_salvage_kills: skipped: unshare could not make a private PID namespace here");
        return 0;
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QLatin1String(innerMark), QStringLiteral("1"));
    env.insert(QLatin1String(outerNamespace), pidNamespace());
    QProcess outer;
    outer.setProcessEnvironment(env);
    outer.setProcessChannelMode(QProcess::ForwardedChannels);
    outer.start(QStringLiteral("unshare"), command);
    outer.waitForFinished(-1);
    return outer.exitCode();
}
