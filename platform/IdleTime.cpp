/*
 * Asks the desktop's idle monitors over D-Bus in turn and gives the first usable number. `ask`
 * makes one blocking call and `number` reads its reply. The free function that takes a bus asks
 * afresh each time, while `Monitors` remembers for each monitor until when to leave it out. The
 * function without arguments goes through one such object, kept for the whole run.
 */
#include "platform/IdleTime.h"

#include <QDBusMessage>
#include <QMetaType>
#include <QVariant>

namespace korvane::IdleTime {

namespace {

struct Monitor {
    const char *service;
    const char *path;
    const char *interface;
    const char *method;
};

// In order of preference. Both report milliseconds.
constexpr Monitor monitors[] = {
    {"org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core",
     "org.gnome.Mutter.IdleMonitor", "GetIdletime"},
    {"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver",
     "GetSessionIdleTime"},
};

// Accepts signed and unsigned replies alike; a negative count or another type is taken as no
// answer.
std::optional<uint64_t> number(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::ULongLong:
        return value.toULongLong();
    case QMetaType::UInt:
        return value.toUInt();
    case QMetaType::LongLong:
    case QMetaType::Int: {
        const qlonglong signedValue = value.toLongLong();
        if (signedValue < 0)
            return std::nullopt;
        return uint64_t(signedValue);
    }
    default:
        return std::nullopt;
    }
}

std::optional<uint64_t> ask(const QDBusConnection &bus, const Monitor &monitor, int timeout)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        QString::fromLatin1(monitor.service), QString::fromLatin1(monitor.path),
        QString::fromLatin1(monitor.interface), QString::fromLatin1(monitor.method));
    // Asking must never start a service that isn't running.
    call.setAutoStartService(false);
    const QDBusMessage reply = bus.call(call, QDBus::Block, timeout);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1)
        return std::nullopt;
    return number(reply.arguments().constFirst());
}

} // namespace

std::optional<uint64_t> milliseconds()
{
    static Monitors session;
    return session.milliseconds(QDBusConnection::sessionBus());
}

std::optional<uint64_t> Monitors::milliseconds(const QDBusConnection &bus, int timeout)
{
    if (!bus.isConnected())
        return std::nullopt;
    // A monitor and its deadline share an index, so both arrays must have the same length.
    static_assert(std::size(monitors) == std::tuple_size_v<decltype(m_absentUntil)>);
    for (size_t i = 0; i < std::size(monitors); ++i) {
        {
            // Held for the deadline only, not for the bus call below, which may block for the
            // whole timeout.
            const std::lock_guard lock(m_lock);
            if (!m_absentUntil[i].hasExpired())
                continue;
        }
        const std::optional<uint64_t> idle = ask(bus, monitors[i], timeout);
        if (!idle) {
            const std::lock_guard lock(m_lock);
            // With a recheck of 60 s, a failure at second 100 keeps this monitor out until second
            // 160. An answer sets no deadline, so a working monitor is asked at each reading.
            m_absentUntil[i] = QDeadlineTimer(m_recheck);
            continue;
        }
        return idle;
    }
    return std::nullopt;
}

std::optional<uint64_t> milliseconds(const QDBusConnection &bus, int timeout)
{
    if (!bus.isConnected())
        return std::nullopt;
    for (const Monitor &monitor : monitors) {
        if (const auto idle = ask(bus, monitor, timeout))
            return idle;
    }
    return std::nullopt;
}

} // namespace korvane::IdleTime
