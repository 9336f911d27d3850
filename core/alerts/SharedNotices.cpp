/*
 * Decides whether a notice may be posted now and records the answer in the settings store in the
 * same call. Issues share one map of stamps, read whole, changed and written back by due and
 * markSaid, while the freeze warning has a single stamp that shieldDue replaces and shieldCalm
 * removes. Asking is therefore not free of effects: a positive answer starts the waiting interval
 * even if the caller then shows nothing.
 */
#include "core/alerts/SharedNotices.h"

#include "platform/DateCoding.h"

namespace korvane::SharedNotices {

namespace {

const QString severeEntry = QStringLiteral("severe");
const QString dateEntry = QStringLiteral("date");
const QString riskEntry = QStringLiteral("risk");

// A missing entry, a value of another type and an invalid date all come back as absent, which the
// callers treat as if no stamp existed.
std::optional<QDateTime> stampDate(const SettingsValue::Map &stamp)
{
    const auto entry = stamp.find(dateEntry);
    if (entry == stamp.end())
        return std::nullopt;
    const auto date = entry->toDate();
    if (!date || !date->isValid())
        return std::nullopt;
    return date;
}

// Usable only when every entry is itself a map; anything else starts afresh.
SettingsValue::Map readIssueStamps(const SettingsStore &store)
{
    const auto stored = store.mapValue(issuesKey);
    if (!stored)
        return {};
    // One entry that is not a map discards the whole set, so every issue then counts as never
    // announced.
    for (const SettingsValue &entry : *stored) {
        if (entry.type() != SettingsValue::Type::map)
            return {};
    }
    return *stored;
}

SettingsValue stampFor(const StabilityIssue &issue, const QDateTime &now)
{
    return SettingsValue::map({{severeEntry, SettingsValue::boolean(issue.severe)},
                               {dateEntry, SettingsValue::date(now)}});
}

bool issueDue(const StabilityIssue &issue, const SettingsValue::Map &stamps, const QDateTime &now)
{
    const auto found = stamps.find(issue.id());
    if (found == stamps.end())
        return true;
    const SettingsValue::Map stamp = found->toMap().value_or(SettingsValue::Map{});
    const auto date = stampDate(stamp);
    if (!date)
        return true;
    // Only the step from not severe to severe skips the cooldown; an issue already stamped as
    // severe goes on to the time check below.
    if (issue.severe) {
        // A problem that has become severe is announced again at once.
        const auto wasSevere = stamp.value(severeEntry, SettingsValue::boolean(false)).toBool();
        if (!wasSevere.value_or(false))
            return true;
    }
    const double elapsed = DateCoding::secondsBetween(*date, now);
    // With a tolerance of 60, a stamp 30 seconds ahead gives -30 and still holds the issue back,
    // while one 90 seconds ahead gives -90 and is ignored.
    return elapsed >= IssueNotices::cooldown(issue) || elapsed < -futureTolerance;
}

} // namespace

std::vector<StabilityIssue> due(std::span<const StabilityIssue> issues, const QDateTime &now,
                                SettingsStore &store)
{
    SettingsValue::Map stamps = readIssueStamps(store);
    std::vector<StabilityIssue> result;
    for (const StabilityIssue &issue : issues) {
        if (!issueDue(issue, stamps, now))
            continue;
        // Stamped inside the loop, so a second issue with the same id in this batch is judged
        // against the stamp just made.
        stamps.insert(issue.id(), stampFor(issue, now));
        result.push_back(issue);
    }
    if (result.empty())
        return result;
    // Pruning runs only when a write is needed anyway. Fresh stamps have an elapsed time of 0 and
    // stay; undated ones and those 48 hours old or more go.
    for (auto it = stamps.begin(); it != stamps.end();) {
        const auto date = stampDate(it->toMap().value_or(SettingsValue::Map{}));
        if (!date || DateCoding::secondsBetween(*date, now) >= stampLifetime)
            it = stamps.erase(it);
        else
            ++it;
    }
    // A failed write only means the other program may repeat a notice.
    store.setMap(issuesKey, stamps);
    return result;
}

void markSaid(const StabilityIssue &issue, const QDateTime &now, SettingsStore &store)
{
    SettingsValue::Map stamps = readIssueStamps(store);
    stamps.insert(issue.id(), stampFor(issue, now));
    store.setMap(issuesKey, stamps);
}

bool shieldDue(MemoryRisk risk, const QDateTime &now, SettingsStore &store)
{
    if (const auto stamp = store.mapValue(shieldKey)) {
        const auto storedRisk = stamp->value(riskEntry, SettingsValue::boolean(false)).toInteger();
        const auto date = stampDate(*stamp);
        // A stamp holds back only the same or a lower risk, so a rise in risk is announced at
        // once. The interval follows the risk asked about, not the stored one: 600 seconds after a
        // critical warning another critical one is due (480), but a lower one waits until 1800.
        if (storedRisk && date && *storedRisk >= risk.rawValue()) {
            const double elapsed = DateCoding::secondsBetween(*date, now);
            const double interval =
                risk == MemoryRisk::critical ? shieldCriticalRepeat : shieldRepeat;
            if (elapsed < interval && elapsed >= -futureTolerance)
                return false;
        }
    }
    store.setMap(shieldKey, {{riskEntry, SettingsValue::integer(risk.rawValue())},
                             {dateEntry, SettingsValue::date(now)}});
    return true;
}

// With the stamp gone, the next shieldDue answers true whatever the time since the last warning.
void shieldCalm(SettingsStore &store)
{
    if (store.value(shieldKey))
        store.remove(shieldKey);
}

} // namespace korvane::SharedNotices
