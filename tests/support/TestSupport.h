#pragma once

#include "platform/Clock.h"

namespace korvane::ProcessNaming {
struct Context;
}

#include <QByteArray>
#include <QString>
#include <QTimeZone>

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

// Path of a file or folder under tests/fixtures.
QString fixturePath(const QString &relative);

// A file's whole content; empty when it cannot be read.
QByteArray readAll(const QString &path);
// Replaces a file's content byte for byte; a failure fails the test.
void writeRaw(const QString &path, const QByteArray &bytes);

// Naming context of the tests: home "/home/u" and the desktop entries of
// tests/fixtures/approots (user folder first, then system).
const ProcessNaming::Context &fixtureNamingContext();

} // namespace korvane::test
