/*
 * Sends alerts and notices to the desktop's notification service and turns the user's presses on
 * them into callbacks. Every kind of delivery passes through post(), which remembers under the
 * notice's ID the page it should open, if any. When an action comes back, respond() looks that
 * page up, route() chooses what it means, and the matching callback runs if one is set. A
 * remembered page is dropped when its notice is closed, withdrawn or reported as not shown.
 */
#include "app/model/AlertNotifications.h"

#include "app/model/Page.h"

#include <QCoroSignal>
#include <QPointer>

#include <algorithm>

namespace korvane {

namespace {

const QString appName = QStringLiteral("Korvane");

// Only muting has a route of its own. Open and Review both end in Route::open, because resource
// alerts are posted without a page.
QList<NoticeAction> resourceActions()
{
    return {{AlertNotifications::defaultAction, QStringLiteral("Open")},
            {AlertNotifications::reviewAction, QStringLiteral("Review in Korvane")},
            {AlertNotifications::snoozeAction, QStringLiteral("Mute for an hour")}};
}

// Both of these lead to Route::rescue, since route() looks at the shield's ID before it looks at
// the action.
QList<NoticeAction> shieldActions()
{
    return {{AlertNotifications::defaultAction, QStringLiteral("Open")},
            {AlertNotifications::rescueAction, QStringLiteral("Free memory now")}};
}

} // namespace

AlertNotifications::AlertNotifications(QObject *parent)
    : AlertNotifications(QDBusConnection::sessionBus(), parent)
{
}

AlertNotifications::AlertNotifications(const QDBusConnection &bus, QObject *parent)
    : QObject(parent), m_bus(bus), m_center(std::make_unique<DesktopNotifications>(appName, bus))
{
    connect(m_center.get(), &DesktopNotifications::activated, this, &AlertNotifications::respond);
    connect(m_center.get(), &DesktopNotifications::closed, this, [this](const QString &id) { m_pages.remove(id); });
    // Covers every notice, whichever method posted it: one that was not shown can't be clicked, so
    // its page goes and the error is kept.
    connect(m_center.get(), &DesktopNotifications::answered, this,
            [this](const QString &id, bool shown, const QString &error) {
                if (shown)
                    return;
                m_pages.remove(id);
                m_error = error;
            });
}

AlertNotifications::~AlertNotifications() = default;

NotificationAuthorization AlertNotifications::status() const
{
    // Anything short of authorized reads as not determined.
    return m_center->authorized() ? NotificationAuthorization::authorized : NotificationAuthorization::notDetermined;
}

// The ID depends on the kind alone, so remove() can rebuild it without having kept the alert.
QString AlertNotifications::requestID(AlertKind kind)
{
    return QStringLiteral("resource-") + kind.rawValue();
}

QString AlertNotifications::issueID(const StabilityIssue &issue)
{
    return QStringLiteral("issue-") + issue.id();
}

QString AlertNotifications::issuePage(const StabilityIssue &issue)
{
    return rawValue(issue.kind == StabilityKind::lowDisk ? Page::disk : Page::overview);
}

// True means the notice was accepted for sending; whether it was shown is reported later by the
// answered signal.
bool AlertNotifications::post(const Notice &notice, const std::optional<QString> &page)
{
    m_error.clear();
    if (!m_center->post(notice)) {
        m_error = m_center->error();
        return false;
    }
    // The page is recorded only after acceptance. A notice without one clears what an earlier
    // notice of the same ID left behind.
    if (page)
        m_pages.insert(notice.id, *page);
    else
        m_pages.remove(notice.id);
    return true;
}

QCoro::Task<NotificationAuthorization> AlertNotifications::knownStatus()
{
    QPointer<DesktopNotifications> center(m_center.get());
    // Waits only while it is unknown whether the service has an owner. After the wait only the
    // guarded pointer is used, as the object may be gone.
    if (!center->ownerKnown())
        co_await qCoro(center.data(), &DesktopNotifications::authorizationChanged);
    co_return center && center->authorized() ? NotificationAuthorization::authorized
                                             : NotificationAuthorization::notDetermined;
}

QCoro::Task<bool> AlertNotifications::deliver(const ResourceAlert &alert)
{
    const QString id = requestID(alert.kind);
    QPointer<DesktopNotifications> center(m_center.get());
    if (!post({id, alert.title, resourceBody, resourceThread, resourceActions(), false}, std::nullopt))
        co_return false;
    // The answer comes when it comes; the thread goes on meanwhile.
    while (center) {
        // The signal carries the answers for all notices. With two alerts waiting, the answer to
        // the second wakes both, and the first sees a foreign ID and waits again.
        const auto [answered, shown, error] = co_await qCoro(center.data(), &DesktopNotifications::answered);
        if (answered == id)
            co_return shown;
    }
    co_return false;
}

bool AlertNotifications::deliverShield(const QString &title, const QString &body, bool critical)
{
    return post({shieldID, title, body, shieldThread, shieldActions(), critical}, std::nullopt);
}

bool AlertNotifications::deliverIssue(const StabilityIssue &issue)
{
    return post({issueID(issue), issue.headline, issue.detail + QLatin1Char(' ') + issue.advice, stabilityThread,
                 {{defaultAction, QStringLiteral("Open")}}, false},
                issuePage(issue));
}

bool AlertNotifications::deliverNotice(const Notice &notice, const std::optional<QString> &page)
{
    Notice withClick = notice;
    // A notice that offers only a "later" button becomes Open, later; one that already has the
    // default action is left as it is, so the key never appears twice.
    const bool clickable = std::any_of(notice.actions.cbegin(), notice.actions.cend(),
                                       [](const NoticeAction &action) { return action.key == defaultAction; });
    if (!clickable)
        withClick.actions.prepend({defaultAction, QStringLiteral("Open")});
    return post(withClick, page);
}

void AlertNotifications::remove(AlertKind kind)
{
    m_center->withdraw(requestID(kind));
    m_pages.remove(requestID(kind));
}

// Covers the resource alerts only; shield, stability and other notices stay up.
void AlertNotifications::removeAll()
{
    for (AlertKind kind : AlertKind::allCases)
        remove(kind);
}

// The order of the tests decides. The shield's ID wins over any action, muting wins over a page,
// and a page wins over plain opening: a disk notice pressed with the default action gives
// openPage, while the mute action on it would give snooze.
AlertNotifications::Route AlertNotifications::route(const QString &id, const QString &action,
                                                    const std::optional<QString> &page)
{
    // The service reports a dismissal as a closing, never as an action; an
    // empty key is the only thing that could stand for one here.
    const bool dismissed = action.isEmpty();
    if (id == shieldID && !dismissed)
        return Route::rescue;
    if (action == snoozeAction)
        return Route::snooze;
    if (page && !dismissed)
        return Route::openPage;
    if (!dismissed)
        return Route::open;
    return Route::nothing;
}

void AlertNotifications::respond(const QString &id, const QString &action)
{
    const auto found = m_pages.constFind(id);
    // The page is copied out of the table before a callback runs, because a callback may post or
    // remove notices and change the table.
    const std::optional<QString> page = found == m_pages.constEnd() ? std::nullopt : std::optional(found.value());
    const auto run = [](const std::function<void()> &callback) {
        if (callback)
            callback();
    };
    switch (route(id, action, page)) {
    case Route::rescue:
        run(onRescue);
        break;
    case Route::snooze:
        run(onSnooze);
        break;
    case Route::openPage:
        // The page is certain to be set here, as route() gives openPage only when it was handed
        // one.
        if (onOpenPage)
            onOpenPage(*page);
        break;
    case Route::open:
        run(onOpen);
        break;
    case Route::nothing:
        break;
    }
}

} // namespace korvane
