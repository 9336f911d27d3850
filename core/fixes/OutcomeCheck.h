#pragma once

#include "core/sampling/Pressure.h"
#include "core/sampling/Sample.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <optional>

namespace korvane {

// What a before-and-after check compares.
enum class OutcomeFocus { cpu, memory };

enum class OutcomeVerdict { improved, unchanged, worsened, mixed, insufficient, interrupted };

// The stored texts are the case names.
QString rawValue(OutcomeFocus focus);
QString rawValue(OutcomeVerdict verdict);

// A set of readings boiled down to what a comparison needs.
struct OutcomeSummary {
    // Median of the finite CPU values; absent when there are none.
    std::optional<double> cpu;
    // The most severe pressure; unknown when there are no readings or any is unknown.
    Pressure pressure = Pressure::unknown;
    // Median occupied memory of the readings that have it.
    std::optional<uint64_t> occupied;
    int count = 0;
    // Seconds from the oldest to the newest reading; 0 for fewer than two.
    double span = 0;

    // The summary of no readings.
    OutcomeSummary() = default;
    explicit OutcomeSummary(QList<Sample> samples);

    friend bool operator==(const OutcomeSummary &, const OutcomeSummary &) = default;
};

struct OutcomeResult {
    QUuid id;
    QString action;
    QDateTime started;
    QDateTime ended;
    OutcomeVerdict verdict = OutcomeVerdict::insufficient;
    OutcomeSummary before;
    OutcomeSummary after;
    QString detail;
    // The receipt of what the action freed, for a stop.
    std::optional<QUuid> receipt;

    // The heading shown above `detail`.
    QString title() const;

    friend bool operator==(const OutcomeResult &, const OutcomeResult &) = default;
};

// One minute after a user action, says whether conditions changed, comparing
// the readings just before it with the last half minute of the minute after.
// The owner feeds it one reading per tick; it never claims the action caused
// the change, and it keeps a bounded number of readings.
struct OutcomeCheck {
    // Readings of the baseline: at most this old, at or before the action.
    static constexpr double baselineWindow = 35;
    static constexpr int minimumReadings = 3;
    // Least span of the baseline and of the after-window.
    static constexpr double minimumSpan = 15;
    // The newest baseline reading's greatest age before the action.
    static constexpr double maximumBaselineAge = 15;
    // The greatest gap between two consecutive baseline readings.
    static constexpr double maximumBaselineGap = 15;
    static constexpr double observation = 60;
    static constexpr double afterWindow = 30;
    static constexpr int kept = 24;
    // Percentage points of CPU that count as a change.
    static constexpr double cpuChange = 10;
    // Percentage points by which other activity must move to blur the result.
    static constexpr double otherActivityChange = 15;

    static inline const QString missedText =
        QStringLiteral("Monitoring missed part of the minute, so there is no result.");
    static inline const QString notEnoughText =
        QStringLiteral("There were not enough readings for a before-and-after comparison.");
    static inline const QString cpuUnavailableText =
        QStringLiteral("CPU readings were unavailable for part of this comparison.");
    static inline const QString pressureUnavailableText =
        QStringLiteral("Memory pressure was unavailable for part of this comparison.");
    static inline const QString mixedText = QStringLiteral(
        "Other activity or memory pressure changed too, so the effect of your action can't be separated.");
    static inline const QString comparedText = QStringLiteral(
        "Readings before your action, compared with the last 30 seconds of the minute after it. "
        "This is a change in conditions, not proof that your action caused it.");

    OutcomeCheck(QString action, OutcomeFocus focus, QDateTime at, const QList<Sample> &baseline,
                 std::optional<QString> subjectID = std::nullopt,
                 std::optional<double> beforeOtherCPU = std::nullopt);

    QUuid id;
    QString action;
    OutcomeFocus focus;
    QDateTime started;
    OutcomeSummary before;
    std::optional<QString> subjectID;
    // The receipt of what the action freed, for a stop; its result keeps it.
    std::optional<QUuid> receipt;
    bool baselineValid = false;
    std::optional<double> beforeOtherCPU;
    // Accepted readings since the action, oldest first, at most `kept`.
    QList<Sample> samples;
    QList<double> otherCPU;
    std::optional<QDateTime> previous;

    int sampleCount() const { return int(samples.size()); }

    // A result once the check is over (the caller then drops the check),
    // otherwise nothing. Readings out of order or repeated are ignored; a gap
    // above `maximumGap` seconds ends the check as interrupted.
    std::optional<OutcomeResult> observe(const Sample &sample, std::optional<double> otherActivityCPU,
                                         double maximumGap);
    // An interrupted result with the given sentence; the check is unchanged.
    OutcomeResult interrupt(const QDateTime &at, const QString &reason) const;
    // Whole seconds left of the observation minute, rounded up; 0 once it is over.
    int remaining(const QDateTime &at) const;

private:
    OutcomeResult result(const QDateTime &ended, OutcomeVerdict verdict, OutcomeSummary after,
                         QString detail) const;
};

} // namespace korvane
