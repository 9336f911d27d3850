#pragma once

#include "kit/ListItem.h"
#include "kit/KeyedRows.h"
#include "kit/LiveView.h"
#include "kit/ThemeColor.h"
#include "core/sampling/Sample.h"

#include <QList>
#include <QPair>

#include <memory>
#include <optional>

namespace korvane {

// The live dashboard of the whole machine ("System activity"): a headline,
// four metric cards with short trend lines, one insight, the apps and
// projects holding the most memory, a breakdown of memory and memory
// pressure over the last 30 minutes. It changes nothing but the page shown
// and the workloads page's search text. Built once; a reading changes its
// figures in place.
class AppModel;
class EmptyState;
class KitLabel;
class Meter;
class MetricCard;
class PressureChart;
class Row;
class StatusBadge;
class WorkloadCompactRow;

class SystemActivityPage : public LiveView {
    Q_OBJECT

public:
    static constexpr int appsShown = 5;
    static constexpr int chartHeight = 120;

    explicit SystemActivityPage(AppModel &model, QWidget *parent = nullptr);

    // The arguments of one metric card.
    struct Metric {
        QString title;
        QString value;
        QString caption;
        QList<double> values;
        std::optional<ThemeColor> color;
        double upper = 100;
    };
    static QList<Metric> metrics(const std::optional<Sample> &sample, const QList<Sample> &history,
                                 bool gpuEnabled);

    static QString headlineSymbol(const std::optional<Sample> &sample);
    // "16 GB memory · 8 cores · 412 processes".
    static QString headlineDetail(const std::optional<Sample> &sample, int cores);
    // Occupied over physical memory (0 taken as 1), at most 1; 0 without a reading.
    static double memoryFraction(const std::optional<Sample> &sample);
    // The memory card's five labelled values.
    static QList<QPair<QString, QString>> memoryRows(const std::optional<Sample> &sample);
    // What a memory row counts, in the words of /proc/meminfo.
    static QString memoryRowHelp(const QString &label);
    // "In zswap", or "In zram" where zram devices hold the compressed memory.
    static QString compressedLabel();
    static inline const QString kernelLabel = QStringLiteral("Kernel and locked");
    static inline const QString noSwapText = QStringLiteral("None set up");

    AppModel &model() const { return m_model; }
    // The row shown for a workload, by its id; null when it is not among the first.
    WorkloadCompactRow *appRow(const QString &id) const;

protected:
    void refresh() override;

private:
    QWidget *headline();
    QWidget *metricCards();
    QWidget *insight();
    QWidget *appsCard();
    QWidget *memoryCard();
    QWidget *pressureCard();

    AppModel &m_model;
    Row *m_headline = nullptr;
    QList<MetricCard *> m_metrics;
    Row *m_insight = nullptr;
    QString m_inspectSearch;
    std::unique_ptr<KeyedRows<QString, ListItem>> m_apps;
    EmptyState *m_appsLoading = nullptr;
    KitLabel *m_used = nullptr;
    Meter *m_memoryMeter = nullptr;
    QList<KitLabel *> m_memoryValues;
    PressureChart *m_chart = nullptr;
    KitLabel *m_updated = nullptr;
    StatusBadge *m_badge = nullptr;
};

} // namespace korvane
