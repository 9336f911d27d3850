/*
 * Asks the settings portal over D-Bus for the colour scheme and listens for its changes. start()
 * subscribes first and then reads the current value without blocking. The read's reply and later
 * change signals both pass through valueFrom(), and each ends in colorSchemeChanged() with 0, 1, 2
 * or, when there is no usable answer, -1.
 */
#include "kit/PortalColorScheme.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace korvane {

namespace {
const QString service = QStringLiteral("org.freedesktop.portal.Desktop");
const QString path = QStringLiteral("/org/freedesktop/portal/desktop");
const QString interface = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearanceNamespace = QStringLiteral("org.freedesktop.appearance");
const QString colorSchemeKey = QStringLiteral("color-scheme");
} // namespace

PortalColorScheme::PortalColorScheme(QDBusConnection bus, QObject *parent)
    : ColorSchemeSource(parent), m_bus(std::move(bus))
{
}

std::optional<quint32> PortalColorScheme::valueFrom(const QVariant &reply)
{
    // Each pass takes off one variant, so a 1 wrapped twice needs two passes and a bare 1 none.
    // What is still wrapped after four falls to the default below and is no answer.
    QVariant value = reply;
    // A variant inside a variant: unwrap a few levels, never loop forever.
    for (int depth = 0; depth < 4 && value.canConvert<QDBusVariant>()
                        && value.metaType() == QMetaType::fromType<QDBusVariant>();
         ++depth)
        value = qvariant_cast<QDBusVariant>(value).variant();
    // The type is checked before converting because toLongLong() would also accept strings,
    // booleans and fractions, which are no valid answer here.
    switch (value.metaType().id()) {
    case QMetaType::UInt:
    case QMetaType::Int:
    case QMetaType::UChar:
    case QMetaType::UShort:
    case QMetaType::Short:
    case QMetaType::ULongLong:
    case QMetaType::LongLong: {
        bool ok = false;
        const qlonglong number = value.toLongLong(&ok);
        if (ok && number >= 0 && number <= 2)
            return quint32(number);
        return std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

void PortalColorScheme::start()
{
    if (!m_bus.isConnected()) {
        Q_EMIT colorSchemeChanged(-1);
        return;
    }
    // The connection filters by the portal's owner, so only its signals
    // count. The slot takes the whole message: its arguments are checked
    // there rather than matched by a signature.
    m_bus.connect(service, path, interface, QStringLiteral("SettingChanged"), this,
                  SLOT(onSettingChanged(QDBusMessage)));
    // Sent after subscribing, so that a change made while the read is under way still arrives as a
    // signal.
    read(QStringLiteral("ReadOne"));
}

// Calls the given read method and reports its result once, trying the older method first if the
// portal doesn't know this one.
void PortalColorScheme::read(const QString &method)
{
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, method);
    call << appearanceNamespace << colorSchemeKey;
    // Without a reply in 2000 ms the call finishes with an error, which is reported as -1. The
    // watcher is a child of this object, so a read still waiting goes with it.
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, 2000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, method](QDBusPendingCallWatcher *w) {
        // Deleted later, not at once, because the watcher is still emitting its signal and its
        // reply is read below.
        w->deleteLater();
        const QDBusMessage reply = w->reply();
        if (reply.type() == QDBusMessage::ErrorMessage || reply.arguments().isEmpty()) {
            // Portals before ReadOne know only the deprecated Read.
            if (method == QLatin1String("ReadOne")
                && reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.UnknownMethod")) {
                // Happens at most once: when Read is unknown too, the method name no longer
                // matches and -1 is reported.
                read(QStringLiteral("Read"));
                return;
            }
            Q_EMIT colorSchemeChanged(-1);
            return;
        }
        const auto value = valueFrom(reply.arguments().constFirst());
        Q_EMIT colorSchemeChanged(value ? int(*value) : -1);
    });
}

void PortalColorScheme::onSettingChanged(const QDBusMessage &message)
{
    const QList<QVariant> arguments = message.arguments();
    // The same signal announces changes of other settings. They are dropped without a report,
    // since passing them on would overwrite the scheme with an unrelated value or -1.
    if (arguments.size() != 3 || arguments[0].toString() != appearanceNamespace
        || arguments[1].toString() != colorSchemeKey)
        return;
    const auto scheme = valueFrom(arguments[2]);
    Q_EMIT colorSchemeChanged(scheme ? int(*scheme) : -1);
}

} // namespace korvane
