/*
 * Builds the application's URLs, makes the decisions that must come out the same in each program,
 * and keeps the shared mute. The WatchContract functions work from their arguments alone and take
 * the current time as a parameter. SharedSnooze is the part with storage: set writes or removes
 * the end date and can then send a bus signal, while until judges expiry on reading, so a date
 * that has passed may simply stay stored.
 */
#include "core/alerts/WatchContract.h"

#include "platform/BusSignals.h"

#include <QUrlQuery>

namespace korvane {

namespace WatchContract {

std::optional<NoticePermission> noticePermission(qint64 raw)
{
    switch (raw) {
    case 0: return NoticePermission::notAsked;
    case 1: return NoticePermission::denied;
    case 2: return NoticePermission::allowed;
    default: return std::nullopt;
    }
}

QUrl rescueURL()
{
    return QUrl(QStringLiteral("korvane://rescue"));
}

QUrl openURL()
{
    return QUrl(QStringLiteral("korvane://open"));
}

QUrl openURL(const QString &page)
{
    QUrl url;
    url.setScheme(QStringLiteral("korvane"));
    url.setHost(QStringLiteral("open"));
    QUrlQuery query;
    // Encoding the page first keeps it a single value: "a&b" becomes "a%26b" instead of starting a
    // second query item.
    query.addQueryItem(QStringLiteral("page"),
                       QString::fromLatin1(QUrl::toPercentEncoding(page)));
    url.setQuery(query);
    if (!url.isValid())
        return openURL();
    return url;
}

bool helperOnDuty(bool enabled, bool running, const std::optional<QDateTime> &heartbeat,
                  NoticePermission permission, const QDateTime &now)
{
    // Each condition can veto alone, and a missing or invalid heartbeat counts as no sign of life.
    // An age of 179.9 seconds still passes, 180 does not.
    if (!enabled || !running || permission != NoticePermission::allowed || !heartbeat
        || !heartbeat->isValid())
        return false;
    // A heartbeat from the future counts as fresh.
    return double(heartbeat->msecsTo(now)) / 1000.0 < heartbeatFreshness;
}

QDateTime weeklyDue(const QDateTime &before, const QTimeZone &zone)
{
    if (!before.isValid() || !zone.isValid())
        return before;
    const QDate start = before.toTimeZone(zone).date();
    // Eight days always reach back past one Monday 10:00.
    for (int back = 0; back <= 8; ++back) {
        // On a Wednesday the match comes at back = 2. On a Monday at 09:00, today's 10:00 is still
        // ahead, so the loop goes on to the Monday at back = 7.
        const QDate day = start.addDays(-back);
        if (day.dayOfWeek() != Qt::Monday)
            continue;
        // A 10:00 skipped by a clock change moves to the next valid time; a
        // repeated one resolves to its first occurrence.
        const QDateTime candidate(day, QTime(10, 0), zone);
        // Dates compare as instants, so the zone of `before` does not matter. The result is in
        // UTC, unlike the fallback, which is returned as given.
        if (candidate.isValid() && candidate <= before)
            return candidate.toUTC();
    }
    return before;
}

bool resolvedEnabled(std::optional<bool> stored, bool alreadyRegistered)
{
    // A stored "off" wins even when the login item is registered; registration counts only while
    // nothing is stored.
    return stored.value_or(alreadyRegistered);
}

bool shouldUnregister(std::optional<bool> stored, bool registered)
{
    return stored.has_value() && !*stored && registered;
}

} // namespace WatchContract

namespace SharedSnooze {

SettingsStore &defaults()
{
    // Built on the first call and then shared, so callers in this program work on one store
    // object.
    static SettingsStore store(WatchContract::suite);
    return store;
}

std::optional<QDateTime> until(const SettingsStore &store, const QDateTime &now)
{
    // The end itself is outside the mute: a date equal to `now` gives no value.
    const auto date = store.dateValue(WatchContract::Key::snoozeUntil);
    if (!date || !date->isValid() || *date <= now)
        return std::nullopt;
    return date;
}

bool isSnoozed(const SettingsStore &store, const QDateTime &now)
{
    return until(store, now).has_value();
}

SetResult set(const std::optional<QDateTime> &until, SettingsStore &store, bool notify)
{
    SetResult result;
    result.write = until ? store.setDate(WatchContract::Key::snoozeUntil, *until)
                         : store.remove(WatchContract::Key::snoozeUntil);
    if (!result.write || !notify)
        return result;
    // Sent after the write, so a receiver that reads the store on this signal can find the new
    // date. If posting fails, the date stays stored and only notifyError tells of it.
    const auto posted = BusSignals::post(WatchContract::snoozeChanged);
    if (!posted)
        result.notifyError = posted.error;
    return result;
}

} // namespace SharedSnooze

} // namespace korvane
