#pragma once

#include "Tavrel/dashboard/RebuiltPage.h"
#include "TavrelCore/sampling/ProcessorReading.h"
#include "TavrelCore/sampling/Workload.h"

#include <QPointer>

#include <optional>

namespace korvane {

// How busy the processor is: one sentence about the busy cores and who keeps
// them busy, a bar per core, the graphics chip's load, graphics memory and
// heat, and below them the busiest processes. Side by side where the card is
// wide enough for both columns, stacked otherwise.
class ProcessorCard : public RebuiltPage {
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
    QWidget *build() override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QWidget *cores();
    QWidget *side();

    // Follows the model by itself, so it moves into each new content
    // instead of being built again with it.
    QPointer<QWidget> m_busyList;
    bool m_wide = false;
};

} // namespace korvane
