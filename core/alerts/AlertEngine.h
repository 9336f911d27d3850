#pragma once

#include "core/alerts/ResourceAlert.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>

#include <map>
#include <optional>
#include <utility>

namespace korvane {

// Turns per-tick readings into resource alerts. Each kind must hold for a
// dwell time before it opens, escalates after 10 s of urgency and closes only
// after 30 s of calm; readings that stop or jump end alerts as interrupted.
// A plain value without timers: every call brings its own time.
class AlertEngine {
public:
    using Transitions = QList<AlertTransition>;

    static constexpr double escalateAfter = 10;
    static constexpr double clearAfter = 30;
    static constexpr double defaultCPUThreshold = 85;

    AlertEngine() = default;

    // Open alerts, urgent first, then oldest start.
    QList<ResourceAlert> active() const;
    int baselineCount() const { return int(m_baseline.size()); }

    // Ends everything as interrupted and forgets all history.
    Transitions reset(const QDateTime &at);
    // Ends and forgets the kinds that are no longer enabled.
    Transitions configure(const QSet<AlertKind> &enabled, const QDateTime &at);
    // One tick; `maximumGap` in seconds.
    Transitions observe(const AlertObservation &observation, const QSet<AlertKind> &enabled,
                        double maximumGap);

private:
    struct State {
        std::optional<QDateTime> since;
        std::optional<QDateTime> clearSince;
        std::optional<QDateTime> urgentSince;
        std::optional<QString> subject;
        double threshold = defaultCPUThreshold;
        std::optional<ResourceAlert> alert;
    };

    Transitions interrupt(AlertKind kind, const QDateTime &at);
    Transitions advance(AlertKind kind, const QDateTime &now, bool high, bool clear, double dwell,
                        bool urgent, const QString &title, const QString &detail,
                        const std::optional<QString> &subject);

    Transitions observeDisk(const AlertObservation &observation);
    Transitions observeMemory(const AlertObservation &observation);
    Transitions observeCPU(const AlertObservation &observation);
    Transitions observeGrowth(const AlertObservation &observation);

    static AlertTransition endedInterrupted(ResourceAlert alert, const QDateTime &at);

    // Keyed by the kind's case, so iteration follows the fixed kind order.
    std::map<AlertKind::Case, State> m_states;
    std::optional<QDateTime> m_previous;
    // (date, CPU percent), oldest first: quiet readings the CPU threshold adapts to.
    QList<std::pair<QDateTime, double>> m_baseline;
};

} // namespace korvane
