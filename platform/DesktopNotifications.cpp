/*
 * Posts notices to the notification service over D-Bus without waiting, and turns its replies and
 * signals into Qt signals keyed by our own ids. m_pending holds the ids whose Notify call is
 * unanswered, m_serverIds the numbers the service has given; post, withdraw and onAnswer work on
 * these two tables together. listen subscribes to the service and asks who owns its name, and
 * incoming signals are dropped while no owner is known. Nothing here takes a lock, so calls belong
 * on the object's own thread.
 */
#include "platform/DesktopNotifications.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QVariantMap>

namespace korvane {

namespace {
const QString servicePath = QStringLiteral("/org/freedesktop/Notifications");
// How long a post's answer is awaited before the post counts as failed.
constexpr int postTimeoutMs = 2000;
} // namespace

const QString DesktopNotifications::serviceName = QStringLiteral("org.freedesktop.Notifications");

DesktopNotifications::DesktopNotifications(const QString &appName, QObject *parent)
    : DesktopNotifications(appName, QDBusConnection::sessionBus(), parent)
{
}

DesktopNotifications::DesktopNotifications(const QString &appName, const QDBusConnection &bus,
                                           QObject *parent)
    : QObject(parent), m_appName(appName), m_bus(bus)
{
    listen();
}

DesktopNotifications::~DesktopNotifications() = default;

void DesktopNotifications::listen()
{
    if (!m_bus.isConnected()) {
        // Without a bus no owner can appear, so the answer is final at once: known, and not
        // authorized. authorizationChanged is not emitted in this case.
        m_ownerKnown = true;
        return;
    }
    // The slots are looked up by their signature text at run time, so a renamed slot still
    // compiles but no longer connects. They take the whole message because fromServiceOwner needs
    // its sender.
    m_bus.connect(serviceName, servicePath, serviceName, QStringLiteral("ActionInvoked"), this,
                  SLOT(onActionInvoked(QDBusMessage)));
    m_bus.connect(serviceName, servicePath, serviceName, QStringLiteral("NotificationClosed"), this,
                  SLOT(onClosed(QDBusMessage)));
    // Who owns the name: the bus announces every change; the first answer
    // comes from asking it once, without waiting.
    auto *owners = new QDBusServiceWatcher(serviceName, m_bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(owners, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString &, const QString &, const QString &owner) { setOwner(owner); });
    // Asked after the watcher is in place, so a change between the two steps is still heard. A
    // name without an owner brings an error reply, which becomes an empty owner below.
    QDBusMessage ask = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                      QStringLiteral("/org/freedesktop/DBus"),
                                                      QStringLiteral("org.freedesktop.DBus"),
                                                      QStringLiteral("GetNameOwner"));
    ask << serviceName;
    auto *asked = new QDBusPendingCallWatcher(m_bus.asyncCall(ask, postTimeoutMs), this);
    connect(asked, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *call) {
        call->deleteLater();
        // An announcement that came first is newer than this answer.
        if (m_ownerKnown)
            return;
        const QDBusMessage reply = call->reply();
        setOwner(reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
                     ? reply.arguments().constFirst().toString()
                     : QString());
    });
}

void DesktopNotifications::setOwner(const QString &owner)
{
    const bool wasKnown = m_ownerKnown;
    const bool was = authorized();
    m_owner = owner;
    m_ownerKnown = true;
    // The first answer is announced even when it is "no service", so a listener can stop waiting.
    // A direct change from one owner to another leaves authorized() true and emits nothing.
    if (!wasKnown || was != authorized())
        Q_EMIT authorizationChanged(authorized());
}

bool DesktopNotifications::post(const Notice &notice)
{
    m_error.clear();
    if (!m_bus.isConnected()) {
        m_error = QStringLiteral("No session bus to reach the notification service.");
        return false;
    }
    // The earlier post's answer brings the number this one replaces.
    if (const auto pending = m_pending.find(notice.id); pending != m_pending.end()) {
        // A new post cancels a withdrawal made during the wait. Only the newest notice is kept: if
        // A is unanswered and B then C are posted, C follows A, while B is not sent and gets no
        // answer of its own.
        pending->withdrawn = false;
        pending->next = notice;
        return true;
    }
    send(notice);
    return true;
}

void DesktopNotifications::send(const Notice &notice)
{
    QStringList actions;
    // The service expects one flat list of alternating keys and labels, so two buttons make four
    // strings.
    for (const NoticeAction &action : notice.actions)
        actions << action.key << action.label;
    QVariantMap hints;
    // The urgency hint is defined as a byte, hence uchar; an int would travel as a different D-Bus
    // type.
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(notice.critical ? 2 : 1)));
    if (!notice.threadId.isEmpty())
        hints.insert(QStringLiteral("x-korvane-thread"), notice.threadId);

    QDBusMessage call = QDBusMessage::createMethodCall(serviceName, servicePath, serviceName,
                                                       QStringLiteral("Notify"));
    // The order and types are those of Notify: sender, number to replace, icon, title, body,
    // actions, hints, expiry. Number 0 asks for a new notice and must stay unsigned; expiry -1
    // leaves the duration to the service.
    call << m_appName << m_serverIds.value(notice.id, 0u) << QString() << notice.title << notice.body
         << actions << hints << int(-1);
    m_pending.insert(notice.id, Pending{});
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, postTimeoutMs), this);
    // The id is captured by value because the notice may be gone when the answer comes.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, id = notice.id](QDBusPendingCallWatcher *call) {
        call->deleteLater();
        onAnswer(id, call->reply());
    });
}

void DesktopNotifications::onAnswer(const QString &id, const QDBusMessage &reply)
{
    // Taken out as a copy, so slots of answered may change m_pending without touching what is used
    // below.
    const Pending pending = m_pending.take(id);
    // A timeout arrives as an error message too, so silence and refusal share the failure branch.
    const bool shown = reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty();
    QString error;
    if (shown) {
        const uint serverId = reply.arguments().constFirst().toUInt();
        if (pending.withdrawn) {
            // Withdrawn while it was on its way: it goes as soon as it has a number.
            m_serverIds.remove(id);
            close(serverId);
        } else {
            m_serverIds.insert(id, serverId);
        }
    } else {
        error = reply.errorMessage().isEmpty() ? QStringLiteral("The notification service did not answer.")
                                               : reply.errorMessage();
        m_error = error;
    }
    // shown says that the service accepted the post; it is true even for a withdrawn notice that
    // was just closed.
    Q_EMIT answered(id, shown, error);
    // Follows a failed post as well. It comes after the table update, so send finds the number to
    // replace.
    if (pending.next)
        send(*pending.next);
}

void DesktopNotifications::close(uint serverId)
{
    if (!m_bus.isConnected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(serviceName, servicePath, serviceName,
                                                       QStringLiteral("CloseNotification"));
    call << serverId;
    m_bus.send(call);
}

void DesktopNotifications::withdraw(const QString &id)
{
    withdraw(QStringList{id});
}

void DesktopNotifications::withdraw(const QStringList &ids)
{
    for (const QString &id : ids) {
        if (const auto pending = m_pending.find(id); pending != m_pending.end()) {
            // A sent call can't be recalled, so it is only marked, and onAnswer closes the notice
            // once its number is known.
            pending->withdrawn = true;
            pending->next.reset();
        }
        // Not an alternative to the branch above: while a replacement is unanswered, the notice on
        // screen still has its earlier number here.
        const auto found = m_serverIds.constFind(id);
        if (found == m_serverIds.constEnd())
            continue;
        // Copied first, since erase invalidates the iterator.
        const uint serverId = found.value();
        m_serverIds.erase(found);
        close(serverId);
    }
}

QStringList DesktopNotifications::delivered() const
{
    // An id whose replacement is unanswered can be in both tables; the contains check below keeps
    // it from being listed twice.
    QStringList ids = m_serverIds.keys();
    // A post on its way counts: withdrawing it must reach it.
    for (auto it = m_pending.cbegin(); it != m_pending.cend(); ++it)
        if (!it->withdrawn && !m_serverIds.contains(it.key()))
            ids.append(it.key());
    ids.sort();
    return ids;
}

QStringList DesktopNotifications::delivered(const QString &prefix) const
{
    QStringList ids;
    for (const QString &id : delivered())
        if (id.startsWith(prefix))
            ids << id;
    return ids;
}

// Any program on the bus may emit a signal with the service's interface and
// path; only the connection that owns the service name speaks for it.
bool DesktopNotifications::fromServiceOwner(const QDBusMessage &message) const
{
    // Both sides are unique connection names such as ":1.42", not the well-known service name.
    return !m_owner.isEmpty() && m_owner == message.service();
}

std::optional<QString> DesktopNotifications::idFor(uint serverId) const
{
    for (auto it = m_serverIds.constBegin(); it != m_serverIds.constEnd(); ++it)
        if (it.value() == serverId)
            return it.key();
    return std::nullopt;
}

void DesktopNotifications::onActionInvoked(const QDBusMessage &message)
{
    const QList<QVariant> arguments = message.arguments();
    if (arguments.size() < 2 || !fromServiceOwner(message))
        return;
    const std::optional<QString> id = idFor(arguments.at(0).toUInt());
    // The service also reports on other programs' notices; their numbers are not in the table.
    if (!id)
        return;
    Q_EMIT activated(*id, arguments.at(1).toString());
}

void DesktopNotifications::onClosed(const QDBusMessage &message)
{
    const QList<QVariant> arguments = message.arguments();
    if (arguments.isEmpty() || !fromServiceOwner(message))
        return;
    const std::optional<QString> id = idFor(arguments.at(0).toUInt());
    if (!id)
        return;
    // Removed before the signal, so a slot that posts the same id again gets a new notice instead
    // of replacing a closed one.
    m_serverIds.remove(*id);
    Q_EMIT closed(*id);
}

} // namespace korvane
