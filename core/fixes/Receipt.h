#pragma once

#include "core/diagnosis/FixModel.h"
#include "core/diagnosis/Measurement.h"
#include "core/fixes/Undo.h"

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <optional>

namespace korvane {

// The record of one fix: what was fixed, what it was expected to free, the
// readings before and after, what was freed and one sentence on the outcome.
// Every version of it is upserted into the ledger by `id`.
struct Receipt {
    // Below these the amounts are noise and are not told.
    static constexpr uint64_t noticeableBytes = 1'048'576;      // 1 MiB
    static constexpr uint64_t shortfallEstimate = 67'108'864;   // 64 MiB
    static constexpr uint64_t noticeableSwapDrop = 67'108'864;  // 64 MiB
    static constexpr double noticeableSwapInRate = 1'048'576.0; // bytes per second

    static inline const QString measuringText = QStringLiteral("Measuring…");
    static inline const QString restartMeasuringText =
        QStringLiteral("Restarted · measuring what stays freed…");

    QUuid id;
    QDateTime date;
    QString title;
    QString appName;
    // The finding's pack as its stored text.
    QString pack;
    uint64_t estimatedBytes = 0;
    uint64_t freedBytes = 0;
    Measurement before;
    Measurement after;
    bool confirmed = false;
    bool byAutopilot = false;
    QString outcome;
    // True for a fix that restarts what it stops; otherwise absent.
    std::optional<bool> restarted;
    // Restarting fixes only: after minus before, positive when more is in use.
    std::optional<int64_t> netChange;
    std::optional<Undo> undo;
    std::optional<QDateTime> undone;

    Receipt() = default;
    // A new receipt, with a fresh id, for a finding about to be fixed.
    Receipt(const Finding &finding, const Measurement &before, bool byAutopilot,
            const QDateTime &date, std::optional<Undo> undo);
    // The same from plain values; `restarted` false leaves it absent.
    Receipt(const QUuid &id, const QDateTime &date, QString title, QString appName, QString pack,
            uint64_t estimatedBytes, const Measurement &before, bool byAutopilot, bool restarted);

    // Stores an after-measurement and recomputes what was freed and the outcome.
    // `cameBack`, where the caller knows it, says whether what was stopped
    // started again; without it a shortfall with half the memory still there
    // is read as that.
    void record(const Measurement &after, bool confirmed, std::optional<bool> cameBack = std::nullopt);
    void markUndone(const QDateTime &at);

    // Dates as ISO-8601 text; the four optional fields left out when absent.
    QJsonObject toJson() const;
    // The first twelve keys are required, the last four may be missing.
    static Decoded<Receipt> fromJson(const QJsonValue &json);

    static inline const QString cameBackText = QStringLiteral("it came back after it was stopped");

    friend bool operator==(const Receipt &, const Receipt &) = default;
};

} // namespace korvane
