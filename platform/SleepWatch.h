#pragma once

#include <QObject>
#include <QTimer>

#include <functional>

namespace korvane {

// Tells when the machine woke from sleep.
//
// It listens for logind's PrepareForSleep(false) on the system bus. Where
// there is no logind, it compares CLOCK_BOOTTIME with CLOCK_MONOTONIC every
// few seconds: only the first counts the time spent suspended, so a growth of
// their difference is a sleep that just ended.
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

    // CLOCK_BOOTTIME minus CLOCK_MONOTONIC, in seconds.
    static double suspendedSeconds();

Q_SIGNALS:
    // The machine has just resumed.
    void woke();

private Q_SLOTS:
    void onPrepareForSleep(bool sleeping);

private:
    void checkClocks();

    Options m_options;
    QTimer m_timer;
    double m_lastSuspended = 0;
    bool m_logind = false;
    bool m_started = false;
};

} // namespace korvane
