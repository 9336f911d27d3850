#pragma once

#include "kit/LiveView.h"
#include "core/sampling/ProcessorReading.h"
#include "core/sampling/Workload.h"

#include <QPointer>

#include <optional>

class QBoxLayout;

namespace korvane {

// How busy the processor is: one sentence about the busy cores and who keeps
// them busy, a bar per core, the graphics chip's load, graphics memory and
// heat, and below them the busiest processes. Side by side where the card is
// wide enough for both columns, stacked otherwise. Built once: a reading
// changes the figures, a change of width only turns the layout.
class AppModel;
class CoreBars;
class Divider;
class GraphicsMeter;
class HeatIndicator;
class Metric;
class SectionHeader;

class ProcessorCard : public LiveView {
    Q_OBJECT

public:
    static constexpr int barsMinimum = 300;
    static constexpr int sideMinimum = 260;
    static constexpr int columnSpacing = 24;
    static constexpr int padding = 16;

    explicit ProcessorCard(AppModel &model, QWidget *parent = nullptr);

    static QString sentence(const std::optional<ProcessorReading> &reading, const QList<Workload> &workloads);
    // Whether a card this wide shows the bars and the side panel side by side.
    static bool wide(int cardWidth);
    bool showsWide() const { return m_wide; }

protected:
    void refresh() override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QWidget *side();
    void arrange(bool wide);

    AppModel &m_model;
    SectionHeader *m_header = nullptr;
    QBoxLayout *m_middle = nullptr;
    QWidget *m_barsColumn = nullptr;
    CoreBars *m_bars = nullptr; // made with the first reading of the cores
    Divider *m_divider = nullptr;
    QWidget *m_side = nullptr;
    GraphicsMeter *m_graphics = nullptr;
    Metric *m_graphicsMemory = nullptr;
    HeatIndicator *m_heat = nullptr;
    bool m_wide = false;
};

} // namespace korvane
