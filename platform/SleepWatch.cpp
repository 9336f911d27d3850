#include "platform/SleepWatch.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>

#include <chrono>
#include <ctime>

namespace korvane {

namespace {

const QString login1 = QStringLiteral("org.freedesktop.login1");

double secondsOf(clockid_t clock)
{
    timespec ts{};
    if (clock_gettime(clock, &ts) != 0)
        return 0;
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

} // namespace

SleepWatch::SleepWatch(QObject *parent)
    : SleepWatch(Options{}, parent)
{
}

SleepWatch::SleepWatch(Options options, QObject *parent)
    : QObject(parent), m_options(std::move(options))
{
    m_timer.setTimerType(Qt::CoarseTimer);
    connect(&m_timer, &QTimer::timeout, this, &SleepWatch::checkClocks);
}

SleepWatch::~SleepWatch() = default;

double SleepWatch::suspendedSeconds()
{
    return secondsOf(CLOCK_BOOTTIME) - secondsOf(CLOCK_MONOTONIC);
}

bool SleepWatch::start()
{
    if (m_started)
        return m_logind;
    m_started = true;
    if (m_options.useLogind) {
        QDBusConnection bus = QDBusConnection::systemBus();
        if (bus.isConnected() && bus.interface()
            && bus.interface()->isServiceRegistered(login1).value()) {
            // The signal's sender is checked by the bus match on the service name.
            m_logind = bus.connect(login1, QStringLiteral("/org/freedesktop/login1"),
                                   QStringLiteral("org.freedesktop.login1.Manager"),
                                   QStringLiteral("PrepareForSleep"), this,
                                   SLOT(onPrepareForSleep(bool)));
        }
    }
    if (!m_logind) {
        m_lastSuspended = m_options.suspendedSeconds();
        m_timer.start(std::chrono::milliseconds(qint64(m_options.pollSeconds * 1000)));
    }
    return m_logind;
}

void SleepWatch::onPrepareForSleep(bool sleeping)
{
    if (!sleeping)
        Q_EMIT woke();
}

void SleepWatch::checkClocks()
{
    const double suspended = m_options.suspendedSeconds();
    const double grown = suspended - m_lastSuspended;
    m_lastSuspended = suspended;
    if (grown > m_options.jumpSeconds)
        Q_EMIT woke();
}

} // namespace korvane
