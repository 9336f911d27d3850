/*
 * Turns the user's memory limit into a byte cap, measures how far a session total exceeds it, and
 * decides when an overrun is worth a notice. A loaded budget is checked against the installed
 * memory, so the stored number is not taken as it is. The notice side keeps its own state,
 * lastSent and stillOver, which has to be carried from one call to the next; readings within the
 * limit must be passed in too, since they end an episode.
 */
#include "core/diagnosis/AgentBudget.h"

#include "core/sampling/Display.h"

#include <algorithm>
#include <limits>

namespace korvane {

namespace {

// (physical + half a gigabyte) / unit when that sum is above one unit, else 1:
// the nearest whole number of units, never 0. Wide arithmetic so the sum
// can't wrap.
qint64 roundedUnits(uint64_t physical, uint64_t unit)
{
    const unsigned __int128 rounded = (unsigned __int128)physical + AgentBudget::gigabyte / 2;
    return rounded > unit ? qint64(rounded / unit) : 1;
}

} // namespace

AgentBudget::AgentBudget(bool enabled_, qint64 gigabytes_)
    : enabled(enabled_), gigabytes(std::max<qint64>(gigabytes_, 1))
{
}

uint64_t AgentBudget::limit() const
{
    // The constructor raises the limit to at least 1, but the field is public and can be lowered
    // later; cast to unsigned, a negative value would become a huge cap.
    if (gigabytes <= 0)
        return 0;
    const uint64_t units = uint64_t(gigabytes);
    // A limit beyond what 64 bits hold is no limit at all.
    if (units > std::numeric_limits<uint64_t>::max() / gigabyte)
        return std::numeric_limits<uint64_t>::max();
    return units * gigabyte;
}

qint64 AgentBudget::installedGigabytes(uint64_t physical)
{
    return roundedUnits(physical, gigabyte);
}

qint64 AgentBudget::suggested(uint64_t physical)
{
    // 16 GB gives 16.5 / 2, cut to 8; 3 GB gives 3.5 / 2, cut to 1.
    return roundedUnits(physical, 2 * gigabyte);
}

AgentBudget::Range AgentBudget::range(uint64_t physical)
{
    return {1, installedGigabytes(physical)};
}

std::optional<uint64_t> AgentBudget::over(uint64_t total) const
{
    if (!enabled)
        return std::nullopt;
    const uint64_t cap = limit();
    if (total > cap)
        return total - cap;
    return std::nullopt;
}

AgentBudget AgentBudget::load(const SettingsStore &defaults, uint64_t physical)
{
    // A missing value reads as 0, which fails the range test below just as an oversized limit
    // does.
    qint64 stored = defaults.integerValue(gigabytesKey).value_or(0);
    if (stored < 1 || stored > installedGigabytes(physical))
        stored = suggested(physical);
    return AgentBudget(defaults.boolValue(enabledKey).value_or(false), stored);
}

SettingsStore::WriteResult AgentBudget::save(SettingsStore &defaults) const
{
    // Both writes run before either result is looked at, so a failed switch doesn't keep the limit
    // from being stored.
    const SettingsStore::WriteResult first = defaults.setBool(enabledKey, enabled);
    const SettingsStore::WriteResult second = defaults.setInteger(gigabytesKey, gigabytes);
    return first ? second : first;
}

bool AgentBudgetNotices::due(bool over, const QDateTime &now)
{
    if (!over) {
        stillOver = false;
        return false;
    }
    if (!lastSent) {
        stillOver = true;
        lastSent = now;
        return true;
    }
    const double elapsed = double(lastSent->msecsTo(now)) / 1000.0;
    // Read before it is overwritten: the previous state picks the gap. With a notice at 0 s and a
    // spell under the limit, being over again at 700 s is due (600 s gap); without that spell it
    // waits for 3600 s.
    const bool wasOver = stillOver;
    stillOver = true;
    // A clock that went backwards makes a notice due rather than silencing it.
    const double gap = wasOver ? repeatAfter : minimumGap;
    if (elapsed < 0 || elapsed >= gap) {
        lastSent = now;
        return true;
    }
    return false;
}

AgentBudgetNotices::Text AgentBudgetNotices::text(uint64_t total, const AgentBudget &budget,
                                                  qint64 sessions)
{
    return {QStringLiteral("AI agents are over their memory limit"),
            QString::number(sessions) + QStringLiteral(" session")
                + (sessions == 1 ? QString() : QStringLiteral("s")) + QStringLiteral(" use ")
                + Display::bytes(total) + QStringLiteral(" together; your limit is ")
                + Display::bytes(budget.limit())
                + QStringLiteral(". Open Korvane to choose what to close.")};
}

} // namespace korvane
