// Notices the main application hands to the watcher, the answers to clicks on
// our notices, and the hand-off of every request to the main application.
#include "KorvaneWatch/Watch.h"

#include "KorvaneWatch/MainAppHandOff.h"
#include "core/alerts/WakeKey.h"
#include "core/alerts/WatchContract.h"
#include "core/companion/StoreLinks.h"
#include "core/sampling/Display.h"

namespace korvane {

namespace {

// "freed": an unsigned decimal count, a leading "+" allowed; anything else is 0.
uint64_t freedBytes(const std::optional<QString> &text)
{
    if (!text)
        return 0;
    QStringView digits(*text);
    if (digits.startsWith(QLatin1Char('+')))
        digits = digits.mid(1);
    if (digits.isEmpty())
        return 0;
    // Checked by hand because toULongLong() accepts more than digits, such as surrounding spaces
    // or a sign. "+512" gives 512, while "++5" still has a "+" here and gives 0.
    for (QChar c : digits)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return 0;
    bool ok = false;
    const qulonglong value = digits.toULongLong(&ok);
    // A count too large for 64 bits, such as 18446744073709551616, clears ok and reads as 0
    // instead of a wrapped number.
    return ok ? uint64_t(value) : 0;
}

std::optional<QString> field(const SignedNotice::Fields &fields, const QString &key)
{
    const auto found = fields.constFind(key);
    if (found == fields.constEnd())
        return std::nullopt;
    // A key present with an empty value gives an empty string, not nullopt, so the callers'
    // value_or() defaults apply only when the key is missing.
    return found.value();
}

} // namespace

std::optional<SignedNotice::Fields> Watch::verified(const QString &name, const std::optional<QVariantMap> &userInfo)
{
    const QDateTime now = m_services.clock->now();
    const std::optional<SignedNotice::Verified> notice =
        SignedNotice::verify(name, userInfo, WakeKey::load(m_services.keyPath), now);
    // The order matters: a notice that fails verification never reaches accept(), so it leaves no
    // signature in the replay window.
    if (!notice || !m_noticeReplays.accept(notice->signature, now))
        return std::nullopt;
    return notice->fields;
}

void Watch::postNotice(const std::optional<QVariantMap> &userInfo)
{
    const std::optional<SignedNotice::Fields> verifiedFields = verified(WatchContract::postNotice, userInfo);
    if (!verifiedFields)
        return;
    const SignedNotice::Fields &fields = *verifiedFields;
    const std::optional<QString> id = field(fields, QStringLiteral("id"));
    const std::optional<QString> title = field(fields, QStringLiteral("title"));
    const std::optional<QString> body = field(fields, QStringLiteral("body"));
    // Only presence is tested: an empty body still goes out, while a notice lacking one of the
    // three keys is dropped whole.
    if (!id || !title || !body)
        return;
    Notice notice;
    notice.id = *id;
    notice.title = *title;
    notice.body = *body;
    notice.threadId = field(fields, QStringLiteral("thread")).value_or(QStringLiteral("korvane"));
    deliver(notice, {false, field(fields, QStringLiteral("page"))});
}

void Watch::autopilotFinished(const std::optional<QVariantMap> &userInfo)
{
    const std::optional<SignedNotice::Fields> verifiedFields = verified(WatchContract::autopilotFinished, userInfo);
    if (!verifiedFields)
        return;
    const SignedNotice::Fields &fields = *verifiedFields;
    // A missing "acted" compares unequal to "1", so it counts as not acted: no notice is posted
    // and m_lastScan keeps its value.
    if (field(fields, QStringLiteral("acted")) != QStringLiteral("1"))
        return;
    const uint64_t freed = freedBytes(field(fields, QStringLiteral("freed")));
    Notice notice;
    notice.id = QStringLiteral("autopilot-") + QString::number(m_services.clock->now().toSecsSinceEpoch());
    // The sender's title wins, even over a freed count. Without one, "1048576" gives the title
    // with the amount, and a missing, zero or unreadable count gives the last one.
    if (const std::optional<QString> title = field(fields, QStringLiteral("title")))
        notice.title = *title;
    else if (freed > 0)
        notice.title = QStringLiteral("Autopilot freed ") + Display::bytes(freed);
    else
        notice.title = QStringLiteral("Autopilot acted, but little memory came back");
    notice.body = field(fields, QStringLiteral("outcome")).value_or(QStringLiteral("Open Korvane to see the receipt."));
    notice.threadId = QStringLiteral("korvane-autopilot");
    deliver(notice, {false, autopilotPage});
    // The next tick scans again.
    m_lastScan = QDateTime();
}

// Only clicks on notices this watcher posted reach here: the notification
// layer drops ids it did not issue and signals not sent by the service's
// current owner. A dismissal is not a click and opens nothing.
void Watch::respond(const QString &id, const QString &action)
{
    // The notice itself and its buttons lead to the same place, since the route alone decides what
    // opens.
    Q_UNUSED(action);
    const auto route = m_routes.constFind(id);
    if (route == m_routes.constEnd())
        return;
    // Worked out while the iterator into m_routes is still valid; the delayed call carries only
    // the finished link.
    const QUrl link = route->shield ? WatchContract::rescueURL()
                                    : WatchContract::openURL(route->page.value_or(yourComputerPage));
    // The zero delay lets this handler return before the application is opened, and having this
    // object as context cancels the call if the Watch is destroyed first.
    QTimer::singleShot(0, this, [this, link] { openInApp(link); });
}

void Watch::openInApp(const QUrl &link)
{
    // Either service function may be unset. An unset or failing openInMainApp moves on to
    // openPlainly, and with that unset too the link is dropped silently.
    if (m_services.openInMainApp && m_services.openInMainApp(link))
        return;
    // The program is not beside us: the desktop picks the handler of the scheme.
    if (m_services.openPlainly)
        m_services.openPlainly(link);
}

void Watch::rescue()
{
    openInApp(WatchContract::rescueURL());
}

void Watch::trayPresence(bool shown)
{
    // The flag lives in the settings rather than in a field, so a watcher restarted during the
    // same spell without a tray does not repeat the notice.
    const bool told = m_defaults.boolValue(traylessNoticeKey).value_or(false);
    if (shown) {
        // Removing the flag is what lets a later spell be told again; the check spares the
        // settings a removal when nothing was stored.
        if (told)
            m_defaults.remove(traylessNoticeKey);
        return;
    }
    if (told)
        return;
    // Set before the notice is delivered, so further calls with no tray return early above.
    m_defaults.setBool(traylessNoticeKey, true);
    Notice notice;
    notice.id = traylessNoticeID;
    notice.title = QStringLiteral("Korvane Watch keeps watching without an icon");
    notice.body = QStringLiteral("Your desktop shows no system tray, so Korvane Watch has no icon. It still warns you "
                                 "before memory or disk run out. Open Korvane from your launcher to see what it found "
                                 "or to turn it off.");
    // A click opens the application.
    deliver(notice, {});
}

void Watch::openApp()
{
    openInApp(WatchContract::openURL());
}

void Watch::openTidewell()
{
    // Before the first sample, or when the last one has no disk reading, this is nullopt and
    // tidewellNeed() gets to decide without a figure.
    const std::optional<uint64_t> freeDisk =
        m_history.isEmpty() ? std::nullopt : m_history.last().freeDisk;
    const int64_t need = MainAppHandOff::tidewellNeed(freeDisk);
    // The larger of the two is asked for, so the request never falls below tidewellMinimum however
    // small the need.
    const int64_t asked = std::max(need, MainAppHandOff::tidewellMinimum);
    if (m_services.openWith
        && m_services.openWith(MainAppHandOff::tidewellID, MainAppHandOff::tidewellLink + QString::number(asked)))
        return;
    // Reached when openWith is unset or returns false. Only when there is no store link either
    // does the request end at our own storage page.
    if (const std::optional<QUrl> store = StoreLinks::tidewell(QStringLiteral("watch-panel"), true)) {
        if (m_services.openPlainly)
            m_services.openPlainly(*store);
        return;
    }
    openInApp(WatchContract::openURL(storagePage));
}

} // namespace korvane
