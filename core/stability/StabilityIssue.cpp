/*
 * Gives stability issues their stored text form and stable identity, and decides when an issue may
 * be announced again. Kinds convert to text in rawValue alone; the reverse lookups go through it,
 * so the two directions can't drift apart. IssueNotices keeps the last announcement per issue id,
 * and due both reads and updates that record, so calling it counts as announcing what it returns.
 */
#include "core/stability/StabilityIssue.h"

#include <utility>

namespace korvane {

QString rawValue(StabilityKind kind)
{
    // A new kind needs a case here and an entry in allStabilityKinds; without the latter its text
    // is written but can't be read back.
    switch (kind) {
    case StabilityKind::heat: return QStringLiteral("heat");
    case StabilityKind::cpuSaturated: return QStringLiteral("cpuSaturated");
    case StabilityKind::lowDisk: return QStringLiteral("lowDisk");
    case StabilityKind::repeatedRestarts: return QStringLiteral("repeatedRestarts");
    case StabilityKind::lidClosedWork: return QStringLiteral("lidClosedWork");
    case StabilityKind::growth: return QStringLiteral("growth");
    case StabilityKind::budget: return QStringLiteral("budget");
    case StabilityKind::stuckWindow: return QStringLiteral("stuckWindow");
    }
    return {};
}

std::optional<StabilityKind> stabilityKind(const QString &text)
{
    for (StabilityKind kind : allStabilityKinds) {
        if (rawValue(kind) == text)
            return kind;
    }
    return std::nullopt;
}

QJsonValue toJson(StabilityKind kind)
{
    return rawValue(kind);
}

std::optional<StabilityKind> stabilityKindFromJson(const QJsonValue &value)
{
    if (!value.isString())
        return std::nullopt;
    return stabilityKind(value.toString());
}

StabilityIssue::StabilityIssue(StabilityKind kind_, bool severe_, QString headline_, QString detail_,
                               QString advice_, std::optional<QString> subject_)
    : kind(kind_)
    , severe(severe_)
    , headline(std::move(headline_))
    , detail(std::move(detail_))
    , advice(std::move(advice_))
    , subject(std::move(subject_))
{
}

QString StabilityIssue::id() const
{
    if (!subject)
        return rawValue(kind);
    return rawValue(kind) + QLatin1Char(':') + *subject;
}

double IssueNotices::cooldown(const StabilityIssue &issue)
{
    // Restarts and growth change slowly; saying them more than daily is noise.
    if (issue.kind == StabilityKind::repeatedRestarts || issue.kind == StabilityKind::growth)
        return 86400;
    return issue.severe ? 1200 : 3600;
}

bool IssueNotices::said(const QString &id) const
{
    return m_last.contains(id);
}

void IssueNotices::markSaid(const StabilityIssue &issue, const QDateTime &now)
{
    // Replaces any earlier notice for the id, severity included, so the next cooldown runs from
    // now.
    m_last.insert(issue.id(), Notice{issue.severe, now});
}

std::vector<StabilityIssue> IssueNotices::due(std::span<const StabilityIssue> issues,
                                              const QDateTime &now)
{
    std::vector<StabilityIssue> result;
    for (const StabilityIssue &issue : issues) {
        const auto entry = m_last.constFind(issue.id());
        bool isDue = entry == m_last.constEnd();
        if (!isDue) {
            // Turning severe skips the cooldown once. The notice changes only on an announcement:
            // severe at 0 s and mild at 600 s leaves the notice severe, so severe again at 900 s
            // is no escalation and waits until 1200 s.
            const bool escalated = issue.severe && !entry->severe;
            // A clock that went back gives a negative elapsed time: not due.
            const double elapsed = entry->date.msecsTo(now) / 1000.0;
            isDue = escalated || elapsed >= cooldown(issue);
        }
        if (isDue) {
            // Recorded inside the loop, so a second issue with the same id in one call is held
            // back unless it escalates.
            markSaid(issue, now);
            result.push_back(issue);
        }
    }
    return result;
}

} // namespace korvane
