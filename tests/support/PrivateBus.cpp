/*
 * Starts a dbus-daemon as a child process, reads the address it prints and opens a named
 * connection to it. Each failing step records a reason and returns early, leaving the connection
 * unset, which is what marks the bus as unavailable.
 */
#include "support/PrivateBus.h"

#include <QDBusError>
#include <QStandardPaths>
#include <QUuid>

namespace korvane::test {

PrivateBus::PrivateBus()
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (program.isEmpty()) {
        m_why = QStringLiteral("dbus-daemon is not installed");
        return;
    }
    m_daemon.start(program, {QStringLiteral("--session"), QStringLiteral("--print-address"),
                             QStringLiteral("--nofork"), QStringLiteral("--nopidfile")});
    if (!m_daemon.waitForStarted(30000)) {
        m_why = QStringLiteral("dbus-daemon did not start: ") + m_daemon.errorString();
        return;
    }
    // Output may arrive in pieces, so this waits for a whole line. If the daemon exits first, the
    // line read below is empty and its error output becomes the reason.
    while (!m_daemon.canReadLine() && m_daemon.state() == QProcess::Running)
        m_daemon.waitForReadyRead(30000);
    m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    if (m_address.isEmpty()) {
        m_why = QStringLiteral("dbus-daemon gave no address: ")
            + QString::fromUtf8(m_daemon.readAllStandardError());
        return;
    }
    // Qt keeps connections by name within the process, so a fresh UUID keeps two buses from
    // sharing one.
    m_name = QStringLiteral("private-bus-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QDBusConnection bus = QDBusConnection::connectToBus(m_address, m_name);
    if (!bus.isConnected()) {
        m_why = QStringLiteral("could not connect to the private bus: ") + bus.lastError().message();
        QDBusConnection::disconnectFromBus(m_name);
        return;
    }
    m_connection = bus;
}

PrivateBus::~PrivateBus()
{
    if (m_connection) {
        // Our own handle is dropped before Qt's named entry, and both before the daemon is killed.
        m_connection.reset();
        QDBusConnection::disconnectFromBus(m_name);
    }
    if (m_daemon.state() != QProcess::NotRunning) {
        m_daemon.kill();
        m_daemon.waitForFinished(30000);
    }
}

QDBusConnection PrivateBus::connect(const QString &name) const
{
    return QDBusConnection::connectToBus(m_address, name);
}

void PrivateBus::exportAsSession() const
{
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_address.toUtf8());
}

} // namespace korvane::test
