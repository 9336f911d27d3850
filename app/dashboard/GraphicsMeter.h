#pragma once

#include "core/sampling/ProcessorReading.h"

#include <QWidget>

#include <optional>

namespace korvane {

// How busy the graphics chip is, as a percentage and a bar, or why no figure
// can be shown.
class GraphicsMeter : public QWidget {
    Q_OBJECT

public:
    GraphicsMeter(const std::optional<GPUReading> &gpu, bool enabled, bool waiting, QWidget *parent = nullptr);

    using QWidget::update;
    // A new reading, shown in place.
    void update(const std::optional<GPUReading> &gpu, bool enabled, bool waiting);

    // Why there is no figure, first match wins; none when there is a reading.
    static std::optional<QString> unavailable(const std::optional<GPUReading> &gpu, bool enabled, bool waiting);
    // The load rounded to a whole number, halves away from zero: "37%".
    static QString percent(double utilization);
    // "Apple M2, 10 graphics cores": the chip's name and core count, where known.
    static QString chipDetail(const std::optional<GPUReading> &gpu);
    static QString helpText(const std::optional<GPUReading> &gpu);
    static QString accessibleText(const std::optional<GPUReading> &gpu, bool enabled, bool waiting);

private:
    class KitLabel *m_percent;
    class KitLabel *m_message;
    QWidget *m_emptyBar;
    class KitLabel *m_graphics;
    class Meter *m_meter;
};

} // namespace korvane
