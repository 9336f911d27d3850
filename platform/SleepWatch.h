#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <functional>

namespace korvane {

// Tells when the machine woke from sleep.
//
// It listens for logind's PrepareForSleep(false) on the system bus. Where
// there is no logind, it compares CLOCK_BOOTTIME with CLOCK_MONOTONIC: only
// the first counts the time spent suspended, so a growth of their difference
// is a sleep that just ended. The kernel says when to compare them: a
// real-time timer that is cancelled when the clock is set is also cancelled
// when the machine resumes, so nothing runs while the machine is awake. Only
// where that timer cannot be made are the clocks compared every few seconds.
//
//     SleepWatch watch;
//     connect(&watch, &SleepWatch::woke, ...);
//     watch.start();
class SleepWatch : public QObject {
    Q_OBJECT
public:
    struct Options {
        // Listen to logind; false uses the clocks alone.
        bool useLogind = true;
        // Compare the clocks when the kernel says the clock changed or the
        // machine resumed; false compares them every pollSeconds.
        bool followClockChanges = true;
        // How often the clocks are compared.
        double pollSeconds = 5;
        // A difference that grew by more than this is a sleep.
        double jumpSeconds = 2;
        // Seconds suspended since boot (boot time minus monotonic time).
        std::function<double()> suspendedSeconds = SleepWatch::suspendedSeconds;
    };

    explicit SleepWatch(QObject *parent = nullptr);
    explicit SleepWatch(Options options, QObject *parent = nullptr);
    ~SleepWatch() override;

    // Starts watching; true when logind is followed, false when the clocks are.
    bool start();
    bool usesLogind() const { return m_logind; }
    // Whether the clocks are compared on a timer (no logind, and no kernel
    // notice of clock changes).
    bool polls() const { return m_timer.isActive(); }

    // CLOCK_BOOTTIME minus CLOCK_MONOTONIC, in seconds.
    static double suspendedSeconds();

Q_SIGNALS:
    // The machine has just resumed.
    void woke();

private Q_SLOTS:
    void onPrepareForSleep(bool sleeping);

private:
    void checkClocks();
    bool followClockChanges();
    bool armClockChange();
    void clockChanged();

    Options m_options;
    QTimer m_timer;
    int m_clockChange = -1;
    QSocketNotifier *m_clockNotifier = nullptr;
    double m_lastSuspended = 0;
    bool m_logind = false;
    bool m_started = false;
};

} // namespace korvane
