#pragma once

#include <QDBusConnection>
#include <QObject>

namespace korvane {

// Tells when the machine is about to power off or reboot: the login manager's
// PrepareForShutdown(true) on the system bus. Without a login manager nothing
// is reported, and the session's end is recorded by the quit that follows
// (the session manager ends the watcher with SIGTERM).
class PowerOffWatch : public QObject {
    Q_OBJECT
public:
    explicit PowerOffWatch(QObject *parent = nullptr);
    PowerOffWatch(const QDBusConnection &systemBus, QObject *parent = nullptr);

    // The login manager's signal is being followed.
    bool observing() const { return m_observing; }

Q_SIGNALS:
    void poweringOff();

private Q_SLOTS:
    void onPrepareForShutdown(bool starting);

private:
    bool m_observing = false;
};

} // namespace korvane
