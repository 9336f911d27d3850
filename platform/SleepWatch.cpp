#include "platform/SleepWatch.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>

#include <chrono>
#include <cerrno>
#include <limits>
#include <ctime>

#include <sys/timerfd.h>
#include <unistd.h>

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

SleepWatch::~SleepWatch()
{
    if (m_clockChange >= 0)
        ::close(m_clockChange);
}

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
        if (!m_options.followClockChanges || !followClockChanges())
            m_timer.start(std::chrono::milliseconds(qint64(m_options.pollSeconds * 1000)));
    }
    return m_logind;
}

void SleepWatch::onPrepareForSleep(bool sleeping)
{
    if (!sleeping)
        Q_EMIT woke();
}

bool SleepWatch::followClockChanges()
{
    m_clockChange = ::timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    if (m_clockChange < 0)
        return false;
    if (!armClockChange()) {
        ::close(m_clockChange);
        m_clockChange = -1;
        return false;
    }
    m_clockNotifier = new QSocketNotifier(m_clockChange, QSocketNotifier::Read, this);
    connect(m_clockNotifier, &QSocketNotifier::activated, this, &SleepWatch::clockChanged);
    return true;
}

// A timer set for the far future that the kernel cancels when the real-time
// clock is set, which it also does when the machine resumes.
bool SleepWatch::armClockChange()
{
    itimerspec far{};
    far.it_value.tv_sec = std::numeric_limits<time_t>::max() / 2;
    return ::timerfd_settime(m_clockChange, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &far, nullptr) == 0;
}

void SleepWatch::clockChanged()
{
    // A cancelled timer reads as ECANCELED once; it must be set again to
    // hear of the next change.
    uint64_t expirations = 0;
    while (::read(m_clockChange, &expirations, sizeof expirations) < 0 && errno == EINTR) {
    }
    if (!armClockChange()) {
        // Without the kernel's notice, the clocks are compared on a timer.
        m_clockNotifier->setEnabled(false);
        m_timer.start(std::chrono::milliseconds(qint64(m_options.pollSeconds * 1000)));
    }
    checkClocks();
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
