#pragma once

#include "platform/AtomicFile.h"
#include "platform/ProductFolder.h"

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

// What autopilot remembers, and the fixed catalogue of the fixes it may ever
// run by itself. The main application keeps the state and hands it to the
// watcher through "autopilot.json" in the product folder.

namespace korvane {

// One kind of fix the user lets run without asking. `id` is a finding's
// `detectorID`; rules and findings are matched on that text alone.
struct AutopilotRule {
    QString id;
    bool enabled = false;
    // Fires allowed within the last 24 hours.
    int64_t maxPerDay = 0;
    // Seconds that must pass between two fires.
    double cooldown = 0;
    // When the user last switched the rule on; kept when it is switched off.
    std::optional<QDateTime> approvedAt;

    AutopilotRule() = default;
    AutopilotRule(QString id, bool enabled, int64_t maxPerDay, double cooldown,
                  std::optional<QDateTime> approvedAt = std::nullopt);

    // "approvedAt" is written only when present; dates are seconds since 2001.
    QJsonObject toJson() const;
    // Absent when a required key is missing or a value has the wrong type.
    static std::optional<AutopilotRule> fromJson(const QJsonValue &json);

    friend bool operator==(const AutopilotRule &, const AutopilotRule &) = default;
};

// The whole autopilot memory.
struct AutopilotState {
    // Hand-approved commands kept, newest last.
    static constexpr qsizetype approvedCap = 500;
    // The file in the product folder that carries the state to the watcher.
    static inline const QString fileName = QStringLiteral("autopilot.json");

    // In stored order; where two rules share an id the first one counts.
    QList<AutopilotRule> rules;
    bool paused = false;
    // Rule id -> when it fired, in the order recorded.
    QMap<QString, QList<QDateTime>> fires;
    // Target commands of fixes the user ran by hand, oldest first, unnormalised.
    QStringList approvedCommands;

    AutopilotState() = default;
    explicit AutopilotState(QList<AutopilotRule> rules);

    // All four keys, always; dates are seconds since 2001.
    QJsonObject toJson() const;
    // Absent when "rules" is missing, or any key holds a value of the wrong
    // type: nothing is taken from a rejected document. "paused", "fires" and
    // "approvedCommands" may be absent or null.
    static std::optional<AutopilotState> fromJson(const QJsonValue &json);

    // The state stored in the folder, as the watcher sees it: absent when the
    // file is missing, unreadable or rejected. Reading never changes the file.
    static std::optional<AutopilotState> read(const ProductFolder &folder);
    // The state the main application starts from: the stored one with every
    // default rule it lacks appended, switched off; the default rules when
    // nothing usable is stored.
    static AutopilotState load(const ProductFolder &folder);
    // `rules` followed by each default rule whose id none of them has.
    static QList<AutopilotRule> withDefaultRules(QList<AutopilotRule> rules);

    // Replaces the file atomically, creating the folder owner-only first. A
    // file there that doesn't read as a state is set aside (named with
    // `now`), not overwritten, so nothing the user had is lost.
    AtomicFile::WriteResult save(const ProductFolder &folder, const QDateTime &now) const;

    friend bool operator==(const AutopilotState &, const AutopilotState &) = default;
};

// The catalogue: which finding kinds autopilot may ever fix on its own.
namespace AutopilotEngine {

// Rule id -> the description shown beside the rule; exactly seven entries.
const QMap<QString, QString> &eligible();
// Rules that act on processor grounds: they need neither sustained memory
// pressure nor the minimum estimate.
const QSet<QString> &cpuRules();
// The rule that needs the browser companion.
inline const QString companionRuleID = QStringLiteral("browser.discard");

inline constexpr int64_t defaultMaxPerDay = 6;
inline constexpr double defaultCooldown = 1800.0;

// One rule per catalogue id in ascending byte order of the id, all switched
// off, with the default limit and cooldown and no approval date.
const QList<AutopilotRule> &defaultRules();

// The rule for the creative suite's background helpers: that suite has no
// build for this system, so its detector never finds them here.
inline const QString creativeRuleID = QStringLiteral("creative.adobe");

// The rules shown to the user, in order: the companion's rule only while the
// companion is published, never the creative suite's rule (it could never
// act here). Hidden rules stay in the stored state as they were.
QList<AutopilotRule> visibleRules(const QList<AutopilotRule> &rules, bool companionPublished);

} // namespace AutopilotEngine
} // namespace korvane
