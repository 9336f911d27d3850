#include "core/fixes/HoldWatchdog.h"

#include "shim/vq.h"

#include <QFile>

#include <memory>
#include <vector>

#include <algorithm>
#include <cmath>
#include <limits>
#include <unistd.h>

namespace korvane::HoldWatchdog {

namespace {

constexpr uint64_t microsecondsPerSecond = 1'000'000;

// Reads /proc/PID/stat, drops everything up to the end of the process name
// (which may hold spaces and parentheses) and compares field 22, the start
// ticks, with the recorded ones before the signal. A pid that is gone or now
// someone else's process is left alone.
const QString resumeFunction = QStringLiteral(
    "r() { read -r s 2>/dev/null < /proc/$1/stat || return; s=${s##*\") \"}; "
    "set -- $1 $2 $s; [ \"${22}\" = \"$2\" ] && kill -CONT $1 2>/dev/null; }");

} // namespace

std::optional<Boot> Boot::current()
{
    uint64_t sec = 0, usec = 0;
    if (vq_boot_time(&sec, &usec) != VQ_OK)
        return std::nullopt;
    const long hz = sysconf(_SC_CLK_TCK);
    if (hz <= 0)
        return std::nullopt;
    return Boot{sec, uint64_t(hz)};
}

std::optional<uint64_t> startTicks(const Target &target, const Boot &boot)
{
    if (target.startTicks != 0)
        return target.startTicks;
    if (boot.hz == 0 || boot.hz > microsecondsPerSecond || target.startSec < boot.btime)
        return std::nullopt;
    const uint64_t usecPerTick = microsecondsPerSecond / boot.hz;
    if (target.startUsec % usecPerTick != 0 || target.startUsec / usecPerTick >= boot.hz)
        return std::nullopt;
    const uint64_t seconds = target.startSec - boot.btime;
    if (seconds > (std::numeric_limits<uint64_t>::max() - boot.hz) / boot.hz)
        return std::nullopt;
    return seconds * boot.hz + target.startUsec / usecPerTick;
}

QStringList command(const HeldItem &item, const QDateTime &now, const Boot &boot)
{
    const double left = double(now.msecsTo(item.until)) / 1000.0;
    const int64_t seconds = std::max<int64_t>(int64_t(std::ceil(left)) + grace, minimumSleep);
    // The sleep is a child of the shell: a cancel (SIGTERM to the shell) ends
    // it too, instead of leaving it to run out the hold unowned. After the
    // wait the trap goes, so $! is never used once it may be reused.
    QString script = QStringLiteral("trap 'kill $! 2>/dev/null; exit 0' TERM; sleep ") + QString::number(seconds)
        + QStringLiteral(" & wait $!; trap - TERM; set -f; ") + resumeFunction;
    // Children before their parents, as a normal resume does.
    for (qsizetype i = item.targets.size() - 1; i >= 0; --i) {
        const Target &target = item.targets[i];
        const auto ticks = startTicks(target, boot);
        if (!ticks || target.pid <= 0)
            continue;
        script += QStringLiteral("; r ") + QString::number(target.pid) + QLatin1Char(' ')
            + QString::number(*ticks);
    }
    script += QStringLiteral("; exit 0");
    return {QStringLiteral("-c"), script};
}

namespace {

// The held-back process's gate: closed unused, the process ends without
// running the shell.
class Gate {
public:
    explicit Gate(int32_t fd) : m_fd(fd) {}
    ~Gate() { release(false); }
    Gate(const Gate &) = delete;
    Gate &operator=(const Gate &) = delete;

    void release(bool run)
    {
        if (m_fd < 0)
            return;
        vq_gate_release(m_fd, run ? 1 : 0);
        m_fd = -1;
    }

private:
    int32_t m_fd;
};

} // namespace

std::optional<HoldBook::WatchdogStart> startHeldBack(const HeldItem &item, const QDateTime &now,
                                                     const QString &shell)
{
    const auto boot = Boot::current();
    if (!boot)
        return std::nullopt;
    // Everything the new process needs is made before it exists: between its
    // fork and exec it may only wait and run.
    const QByteArray program = QFile::encodeName(shell);
    // The exec comes after the record: a shell that can't run must be told now.
    if (::access(program.constData(), X_OK) != 0)
        return std::nullopt;
    QList<QByteArray> words{program};
    for (const QString &argument : command(item, now, *boot))
        words.append(argument.toUtf8());
    std::vector<char *> argv;
    for (QByteArray &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    int32_t pid = 0;
    int32_t fd = -1;
    if (vq_spawn_gated(program.constData(), argv.data(), &pid, &fd) != VQ_OK)
        return std::nullopt;
    auto gate = std::make_shared<Gate>(fd);
    VQStart started{};
    if (vq_process_start_at(nullptr, pid, &started) != VQ_OK)
        return std::nullopt; // the gate closes: it never runs
    return HoldBook::WatchdogStart{HeldItem::Watchdog{pid, started.sec, started.usec, started.ticks},
                                   [gate](bool run) { gate->release(run); }};
}

std::optional<HeldItem::Watchdog> start(const HeldItem &item, const QDateTime &now, const QString &shell)
{
    const auto started = startHeldBack(item, now, shell);
    if (!started)
        return std::nullopt;
    started->release(true);
    return started->watchdog;
}

std::optional<HeldItem::Watchdog> arm(const HeldItem &item, const QDateTime &now,
                                      const QString &book, const QString &shell)
{
    const auto started = startHeldBack(item, now, shell);
    if (!started)
        return std::nullopt;
    const auto recorded = HoldBook::update(book, [&](HoldBook &held) {
        if (!held.heldIDs().contains(item.id))
            return false;
        held.setWatchdog(item.id, started->watchdog);
        return true;
    });
    const bool named = recorded.ran && recorded.result && recorded.error.isEmpty();
    started->release(named);
    if (!named)
        return std::nullopt;
    return started->watchdog;
}

void cancel(const HeldItem::Watchdog &watchdog)
{
    vq_cancel_own_at(nullptr, watchdog.pid, {watchdog.startSec, watchdog.startUsec, watchdog.startTicks});
}

} // namespace korvane::HoldWatchdog
