#pragma once

#include "platform/AtomicFile.h"
#include "platform/Clock.h"
#include "platform/KeptCopy.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>

#include <cstdint>
#include <optional>

namespace korvane {

// Per app, the highest memory footprint seen in each clock hour over the
// last three days. Kept as "growth.json" in the product folder.
struct GrowthHistory {
    struct GrowthPoint {
        // Start of a clock hour (a whole multiple of 3600 s since 1970, UTC).
        QDateTime hour;
        // Largest footprint recorded in that hour, in bytes.
        uint64_t peak = 0;

        friend bool operator==(const GrowthPoint &, const GrowthPoint &) = default;
    };

    // Smaller apps are not worth tracking.
    static constexpr uint64_t recordFrom = 268'435'456;
    static constexpr qsizetype keepPoints = 72;
    // An app whose newest point is this old is forgotten.
    static constexpr qint64 keepSeconds = 259'200;
    static constexpr qsizetype keepApps = 40;
    static inline const QString fileName = QStringLiteral("growth.json");

    // App name -> hourly peaks, oldest first.
    QMap<QString, QList<GrowthPoint>> points;

    // Takes one reading of per-app footprints.
    void record(const QMap<QString, uint64_t> &footprints, const QDateTime &at);

    // "growth.json" in the product folder.
    static QString defaultURL();
    // A missing file gives an empty history. One that can't be read or
    // decoded also gives an empty history, and is first set aside as
    // "growth.json.corrupt-<SECONDS>" so the next save can't lose it.
    // `kept` tells when a damaged file was set aside.
    static GrowthHistory load(const QString &path, const Clock &clock = SystemClock::shared(),
                              std::optional<KeptCopy> *kept = nullptr);
    // Writes the file atomically (owner-only) in an owner-only folder; a
    // file in the way that is not a history is set aside, not overwritten.
    AtomicFile::WriteResult save(const QString &path, const Clock &clock = SystemClock::shared()) const;

    // {"points": {APP: [{"hour": ISO-8601, "peak": bytes}, ...]}}
    QJsonObject toJson() const;
    // Strict: every key present, dates in whole seconds.
    static std::optional<GrowthHistory> fromJson(const QJsonObject &json);

    friend bool operator==(const GrowthHistory &, const GrowthHistory &) = default;
};

// An app whose memory has climbed steadily for hours.
struct GrowthTrend {
    QString app;
    // Average growth in bytes per hour over the window.
    uint64_t perHour = 0;
    // Whole hours from the window's first point to its last, at least 1.
    int64_t hours = 1;
    uint64_t from = 0;
    uint64_t to = 0;

    // "APP grew from X to Y in N hours, about Z an hour, and hasn't come back down."
    QString summary() const;

    friend bool operator==(const GrowthTrend &, const GrowthTrend &) = default;
};

namespace GrowthWatch {

// How far back a trend looks.
inline constexpr qint64 windowSeconds = 43'200;
inline constexpr qsizetype minimumPoints = 4;
// A trend must end at least this high ...
inline constexpr uint64_t minimumPeak = 1'610'612'736;
// ... and have grown at least this much per hour.
inline constexpr uint64_t minimumPerHour = 314'572'800;
// Share of steps that must not fall.
inline constexpr double risingShare = 0.75;

// The apps growing steadily in the last hours, fastest first.
QList<GrowthTrend> trends(const GrowthHistory &history, const QDateTime &now);

} // namespace GrowthWatch
} // namespace korvane
