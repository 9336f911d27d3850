#pragma once

#include <functional>

#include "core/sampling/ProcessRecord.h"
#include "core/sampling/Sample.h"
#include "platform/Clock.h"

namespace korvane::ProcessNaming {
struct Context;
}

#include <QByteArray>
#include <QList>
#include <QString>
#include <QTimeZone>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>

namespace korvane::test {

// A clock that moves only when the test says so; sleep() advances it.
class FakeClock final : public Clock {
public:
    explicit FakeClock(QDateTime start = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC),
                       double uptime = 1000.0)
        : m_now(start), m_uptime(uptime) {}

    QDateTime now() const override { return m_now; }
    double uptime() const override { return m_uptime; }
    void sleep(double seconds) override { advance(seconds); }

    // Moves the clock to a moment, for tests that compare it with the start
    // times of processes they start.
    void set(const QDateTime &at) { m_now = at; }

    void advance(double seconds)
    {
        m_now = m_now.addMSecs(qint64(seconds * 1000.0));
        m_uptime += seconds;
        sleeps += seconds;
    }

    double sleeps = 0;

private:
    QDateTime m_now;
    double m_uptime;
};

// Sets environment variables for its lifetime; when it ends, each variable it
// touched gets back its earlier value, or is unset again if it had none.
class ScopedEnvironment {
public:
    ScopedEnvironment() = default;
    explicit ScopedEnvironment(std::initializer_list<std::pair<const char *, QByteArray>> values);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment &) = delete;
    ScopedEnvironment &operator=(const ScopedEnvironment &) = delete;

    // Sets the variable, remembering its value from before the first change.
    void set(const char *name, const QByteArray &value);

private:
    QList<std::pair<QByteArray, std::optional<QByteArray>>> m_saved;
};

// Path of a file or folder under tests/fixtures.
QString fixturePath(const QString &relative);

// Reads from `fd` until `count` bytes have come or the writer closes its end
// (or reading fails); returns what came.
std::string readUpTo(int fd, size_t count);

// A file's whole content; empty when it cannot be read.
QByteArray readAll(const QString &path);
// Replaces a file's content byte for byte; a failure fails the test.
void writeRaw(const QString &path, const QByteArray &bytes);
// Writes root/relative, making its folders first; a file that cannot be
// opened fails the test.
void writeFile(const QString &root, const QString &relative, const QByteArray &content);
// The permission bits of the path itself (a link is not followed); 0 when absent.
unsigned modeOf(const QString &path);

// What can be planted at a path a program opens: what it must refuse without
// blocking. A device is reached through a symbolic link to /dev/null, as
// making one needs privileges.
enum class OddKind { plain, fifo, socket, link, folder, deviceLink };
const char *oddKindName(OddKind kind);
inline constexpr OddKind oddKinds[] = {OddKind::plain,  OddKind::fifo,   OddKind::socket,
                                       OddKind::link,   OddKind::folder, OddKind::deviceLink};
// Puts one at `path` (its folder must exist); false when it could not be made.
// A socket stays bound until the process ends; a plain file holds `content`.
bool plantOdd(const QString &path, OddKind kind, const QByteArray &content = {});
// Whether a plain file or symbolic link stands at `path` (false for the others).
bool plainOrLinkAt(const QString &path);

// Runs `call` on a thread of its own and waits up to `milliseconds` for it;
// false when it has not returned by then (the thread is then left behind: the
// test fails instead of hanging).
bool returnsWithin(int milliseconds, std::function<void()> call);

// Naming context with home "/home/u" and no desktop entries at all.
const ProcessNaming::Context &homeNamingContext();

// Start time of process() when no other base is given.
inline constexpr uint64_t processStartBase = 1'600'000'000;

// A process of uid 1000 named after the last component of its path. It
// started at startBase + pid seconds, so every pid is a different process.
ProcessRecord process(int32_t pid, int32_t ppid, const QString &path, uint64_t startBase = processStartBase);

// The pid of every entry of a list (processes, targets, ...), in order.
template <typename List>
QList<int32_t> pids(const List &list)
{
    QList<int32_t> result;
    for (const auto &entry : list)
        result.append(entry.pid);
    return result;
}

// A reading at `date` of a 16 GiB machine under normal pressure and normal
// heat, with nothing else measured.
Sample plainSample(const QDateTime &date);

// Naming context of the tests: home "/home/u" and the desktop entries of
// tests/fixtures/approots (user folder first, then system).
const ProcessNaming::Context &fixtureNamingContext();

} // namespace korvane::test
