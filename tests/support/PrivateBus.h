#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QString>

#include <optional>

namespace korvane::test {

// A dbus-daemon of the test's own (session configuration), so bus tests
// neither need nor disturb the desktop's session bus. `available()` is false
// (with `why()`) when dbus-daemon is missing or did not start: skip then.
//
// exportAsSession() points DBUS_SESSION_BUS_ADDRESS at it for children the
// test starts and for code that opens QDBusConnection::sessionBus() (Qt reads
// the variable when the session bus is first used in the process, so call it
// before anything touches the session bus).
class PrivateBus {
public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus &) = delete;
    PrivateBus &operator=(const PrivateBus &) = delete;

    bool available() const { return m_connection.has_value(); }
    QString why() const { return m_why; }
    QString address() const { return m_address; }
    // A connection of the test's own to this bus.
    QDBusConnection connection() const { return *m_connection; }
    // Opens another, separate connection (a second "program" on the bus).
    QDBusConnection connect(const QString &name) const;
    void exportAsSession() const;

private:
    QProcess m_daemon;
    QString m_address;
    QString m_name;
    QString m_why;
    std::optional<QDBusConnection> m_connection;
};

} // namespace korvane::test
