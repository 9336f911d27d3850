#pragma once

#include "core/sampling/FileSystemSpace.h"
#include "core/sampling/Sample.h"

#include <QList>
#include <QWidget>

#include <cstdint>
#include <optional>

class QDateTimeAxis;
class QScatterSeries;
class QValueAxis;

namespace korvane {

class AppModel;
class EmptyState;
class KitLabel;
class Meter;
class Metric;

// The disk that holds the home folder: how full it is, a warning when little
// is left, and its free space over the last half hour. Read-only; built once
// and brought up to date by the page on every reading.
class StorageOverview : public QWidget {
    Q_OBJECT

public:
    // Counted as `df` counts them: `used` is total minus the file system's
    // free blocks, `free` what is available to the user, and `reserved` the
    // rest, kept for the system and neither used nor free for the user.
    struct Capacity {
        uint64_t total = 0;
        uint64_t free = 0;
        uint64_t used = 0;
        uint64_t reserved = 0;
        bool operator==(const Capacity &) const = default;
    };

    // Below this share free the disk counts as low (exactly 5 % is not).
    static constexpr double lowShare = 0.05;
    // The chart looks back this far from the latest sample ...
    static constexpr double trendWindow = 1800;
    // ... and draws at most this many points before the last one.
    static constexpr qsizetype trendPoints = 90;
    static constexpr int chartHeight = 96;

    static inline const QString lowText = QStringLiteral("Disk space is low.");

    explicit StorageOverview(AppModel &model, QWidget *parent = nullptr);

    // Shows the model's latest reading: figures, meter and chart points.
    void showReading();

    // Absent without a usable reading (missing, total 0, free above total).
    // `reserved` is the home file system's reserve, read apart from the
    // reading since it is a property of the file system.
    static std::optional<Capacity> capacity(const std::optional<Sample> &sample, uint64_t reserved = 0);
    static bool isLow(const Capacity &capacity);
    // Samples of the same disk within the window before the latest, thinned
    // to at most 91, oldest first.
    static QList<Sample> trend(const std::optional<Sample> &latest, const QList<Sample> &history);
    // Used of used and free, as `df` writes Use%: "42.5%".
    static double usedFraction(const Capacity &capacity);
    static QString usedShare(const Capacity &capacity);
    // Why Used and Free may not add up to Capacity, and why other tools may
    // show other figures.
    static QString differenceText(const Capacity &capacity);
    // "400 GB used, 100 GB free, of 500 GB"
    static QString accessibleValue(const Capacity &capacity);
    // The y axis label of a value in gigabytes; empty for a value that is not a number.
    static QString axisLabel(double gigabytes);

private:
    QWidget *capacityBlock();
    QWidget *trendChart();

    AppModel &m_model;
    QWidget *m_capacity;
    KitLabel *m_share;
    QWidget *m_warning;
    QWidget *m_meterSlot;
    Meter *m_meter = nullptr;
    std::optional<bool> m_meterLow;
    Metric *m_used;
    Metric *m_free;
    Metric *m_total;
    EmptyState *m_unavailable;
    KitLabel *m_difference;
    // The home file system's own counts, read again when its size changes.
    std::optional<FileSystemSpace::Figures> m_volume;
    QWidget *m_trend;
    QScatterSeries *m_series;
    QDateTimeAxis *m_timeAxis;
    QValueAxis *m_freeAxis;
};

} // namespace korvane
