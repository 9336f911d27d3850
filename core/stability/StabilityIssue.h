#pragma once

#include <QDateTime>
#include <QJsonValue>
#include <QMap>
#include <QString>

#include <array>
#include <optional>
#include <span>
#include <vector>

namespace korvane {

// What sort of problem a stability issue is. The case name is its text form,
// which is what gets written wherever a kind is stored.
enum class StabilityKind {
    heat,
    cpuSaturated,
    lowDisk,
    repeatedRestarts,
    lidClosedWork,
    growth,
    budget,
    stuckWindow,
};

inline constexpr std::array<StabilityKind, 8> allStabilityKinds = {
    StabilityKind::heat,         StabilityKind::cpuSaturated, StabilityKind::lowDisk,
    StabilityKind::repeatedRestarts, StabilityKind::lidClosedWork, StabilityKind::growth,
    StabilityKind::budget,       StabilityKind::stuckWindow,
};

QString rawValue(StabilityKind kind);
// Absent for any text that is not exactly a case name.
std::optional<StabilityKind> stabilityKind(const QString &rawValue);

QJsonValue toJson(StabilityKind kind);
// Absent unless the value is a string naming a kind.
std::optional<StabilityKind> stabilityKindFromJson(const QJsonValue &value);

// One problem that threatens to make the machine slow, hot or unstable, in the
// one form every rule reports so that both programs show, pace and announce
// them alike.
struct StabilityIssue {
    StabilityKind kind = StabilityKind::heat;
    // Acute: shown and repeated more urgently.
    bool severe = false;
    QString headline;
    QString detail;
    QString advice;
    // What the issue is about when one kind can concern several things at once.
    std::optional<QString> subject;

    StabilityIssue() = default;
    StabilityIssue(StabilityKind kind, bool severe, QString headline, QString detail, QString advice,
                   std::optional<QString> subject = std::nullopt);

    // Names the issue across ticks: "kind", or "kind:subject".
    QString id() const;

    bool operator==(const StabilityIssue &) const = default;
};

// Which issues are due to be announced (again). Kept in memory by its owner.
class IssueNotices {
public:
    struct Notice {
        bool severe = false;
        QDateTime date;
        bool operator==(const Notice &) const = default;
    };

    // Seconds before the same issue is announced again.
    static double cooldown(const StabilityIssue &issue);

    bool said(const QString &id) const;
    void markSaid(const StabilityIssue &issue, const QDateTime &now);
    // The issues due now, in the given order; each one returned is recorded
    // as said at `now`.
    std::vector<StabilityIssue> due(std::span<const StabilityIssue> issues, const QDateTime &now);

    // Per issue id: whether it was severe when last announced, and when.
    const QMap<QString, Notice> &last() const { return m_last; }

    bool operator==(const IssueNotices &) const = default;

private:
    QMap<QString, Notice> m_last;
};

} // namespace korvane
