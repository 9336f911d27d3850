#pragma once

#include "platform/Clock.h"

namespace korvane::ProcessNaming {
struct Context;
}

#include <QByteArray>
#include <QList>
#include <QString>
#include <QTimeZone>

#include <initializer_list>
#include <optional>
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

// A file's whole content; empty when it cannot be read.
QByteArray readAll(const QString &path);
// Replaces a file's content byte for byte; a failure fails the test.
void writeRaw(const QString &path, const QByteArray &bytes);
// Writes root/relative, making its folders first; a file that cannot be
// opened fails the test.
void writeFile(const QString &root, const QString &relative, const QByteArray &content);
// The permission bits of the path itself (a link is not followed); 0 when absent.
unsigned modeOf(const QString &path);

// Naming context of the tests: home "/home/u" and the desktop entries of
// tests/fixtures/approots (user folder first, then system).
const ProcessNaming::Context &fixtureNamingContext();

} // namespace korvane::test
