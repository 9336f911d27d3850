#pragma once

#include "platform/SettingsStore.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>
#include <utility>

namespace korvane {

// The user's memory limit for all coding-agent sessions together, in whole
// GiB (units of 2^30 bytes, shown as "GiB").
struct AgentBudget {
    static constexpr uint64_t gigabyte = 1073741824;
    static inline const QString enabledKey = QStringLiteral("agentBudgetEnabled");
    static inline const QString gigabytesKey = QStringLiteral("agentBudgetGigabytes");

    // A limit below 1 GB is raised to 1.
    AgentBudget(bool enabled, qint64 gigabytes);

    bool enabled;
    qint64 gigabytes;

    // The limit in bytes.
    uint64_t limit() const;

    // The installed memory in whole gigabytes, rounded to the nearest; at least 1.
    static qint64 installedGigabytes(uint64_t physical);
    // The default limit: half the installed memory; at least 1.
    static qint64 suggested(uint64_t physical);

    // The limits the user may choose, both ends included.
    struct Range {
        qint64 lowerBound;
        qint64 upperBound;
        friend bool operator==(const Range &, const Range &) = default;
    };
    static Range range(uint64_t physical);

    // How many bytes `total` is above the limit; nothing when the budget is off
    // or the total is within it.
    std::optional<uint64_t> over(uint64_t total) const;

    // The stored budget; a missing or out-of-range limit becomes the suggested
    // one, a missing switch reads as off.
    static AgentBudget load(const SettingsStore &defaults, uint64_t physical);
    SettingsStore::WriteResult save(SettingsStore &defaults) const;

    friend bool operator==(const AgentBudget &, const AgentBudget &) = default;
};

// When to tell the user that the sessions are over their limit: on entering
// that state (at most every ten minutes), then hourly while it lasts.
struct AgentBudgetNotices {
    // Seconds after the last notice before a new episode notifies again.
    static constexpr double minimumGap = 600;
    // Seconds between repeats while the sessions stay over.
    static constexpr double repeatAfter = 3600;

    explicit AgentBudgetNotices(std::optional<QDateTime> lastSent_ = std::nullopt,
                                bool stillOver_ = false)
        : lastSent(std::move(lastSent_)), stillOver(stillOver_) {}

    // When a notice was last due.
    std::optional<QDateTime> lastSent;
    // The previous call saw the sessions over the limit.
    bool stillOver;

    // Records whether the sessions are over now; true when a notice is due.
    bool due(bool over, const QDateTime &now);

    struct Text {
        QString title;
        QString body;
        friend bool operator==(const Text &, const Text &) = default;
    };
    static Text text(uint64_t total, const AgentBudget &budget, qint64 sessions);

    friend bool operator==(const AgentBudgetNotices &, const AgentBudgetNotices &) = default;
};

} // namespace korvane
