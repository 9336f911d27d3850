/*
 * Lays out the processor's sentence, core bars, graphics and heat readings, and the busy process
 * list in one card. The content is rebuilt when the model changes and when a resize crosses the
 * width limit. build() records the layout it chose in m_wide, and resizeEvent compares the new
 * width with that. The process list is made once and moves from the old content to the new.
 */
#include "Tavrel/dashboard/ProcessorCard.h"

#include "Tavrel/dashboard/CoreBars.h"
#include "Tavrel/dashboard/GraphicsMeter.h"
#include "Tavrel/dashboard/HeatIndicator.h"
#include "Tavrel/kit/Card.h"
#include "Tavrel/kit/Divider.h"
#include "Tavrel/kit/Metric.h"
#include "Tavrel/kit/MetricRow.h"
#include "Tavrel/kit/SectionHeader.h"
#include "Tavrel/model/AppModel.h"
#include "Tavrel/storage-network/BusyProcessList.h"
#include "TavrelCore/sampling/Display.h"
#include "TavrelCore/sampling/ProcessorSummary.h"

#include <QHBoxLayout>
#include <QResizeEvent>
#include <QVBoxLayout>

namespace korvane {

namespace {

constexpr int barHeight = 44;
constexpr int barGap = 3;
constexpr int groupGap = 16;

} // namespace

ProcessorCard::ProcessorCard(AppModel &model, QWidget *parent)
    : RebuiltPage(model, parent), m_busyList(new BusyProcessList(model))
{
    // The first build has to start here: build() is virtual, and a call from the base constructor
    // would not reach this class. The list already exists by then, so build() can place it.
    rebuild();
}

QString ProcessorCard::sentence(const std::optional<ProcessorReading> &reading, const QList<Workload> &workloads)
{
    if (!reading)
        return ProcessorSummary::sentence(std::nullopt, 0, {}, std::nullopt);
    std::vector<ProcessorSummary::User> users;
    users.reserve(size_t(workloads.size()));
    for (const Workload &w : workloads)
        users.emplace_back(w.name, w.cpu());
    return ProcessorSummary::sentence(reading->busyCount, reading->coreCount(), users, reading->coresWorth());
}

// With the present constants the columns need 300 + 260 + 48 + 1 = 609. Adding 16 of padding on
// each side makes 641 the narrowest wide card.
bool ProcessorCard::wide(int cardWidth)
{
    // Both columns at their least, the gaps around the divider and the divider.
    return cardWidth - 2 * padding >= barsMinimum + sideMinimum + 2 * columnSpacing + 1;
}

void ProcessorCard::resizeEvent(QResizeEvent *event)
{
    RebuiltPage::resizeEvent(event);
    // Only a change of layout is worth a rebuild. Going from 700 to 800 keeps the content, while
    // going from 700 to 600 replaces it at once.
    if (wide(event->size().width()) != m_wide)
        rebuild();
}

QWidget *ProcessorCard::cores()
{
    const auto &reading = model().processor();
    if (!reading || reading->groups.empty())
        return nullptr;
    return new CoreBars(reading->groups, barHeight, barGap, groupGap);
}

QWidget *ProcessorCard::side()
{
    const auto &reading = model().processor();
    const bool gpuOn = model().gpuEnabled();
    // Empty both without a reading and when the reading has no graphics data, so the meter is also
    // told whether a reading exists.
    const std::optional<GPUReading> gpu = reading ? reading->gpu : std::nullopt;
    QList<QWidget *> metrics;
    if (gpuOn && gpu && gpu->memoryInUse) {
        auto *memory = new Metric(QStringLiteral("Graphics memory"), Display::bytes(*gpu->memoryInUse));
        memory->setToolTip(QStringLiteral("Part of your computer's memory, used for drawing the screen and "
                                          "graphics work."));
        metrics.append(memory);
    }
    metrics.append(new HeatIndicator(model().heat()));

    auto *panel = new QWidget;
    auto *stack = new QVBoxLayout(panel);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(12);
    stack->addWidget(new GraphicsMeter(gpu, gpuOn, !reading));
    stack->addWidget(new MetricRow(metrics));
    return panel;
}

QWidget *ProcessorCard::build()
{
    m_wide = wide(width());
    auto *content = new QWidget;
    auto *stack = new QVBoxLayout(content);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(12);
    stack->addWidget(new SectionHeader(QStringLiteral("Processor"), sentence(model().processor(), model().workloads())));

    auto *middle = new QWidget;
    QWidget *bars = cores();
    if (m_wide) {
        auto *row = new QHBoxLayout(middle);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(columnSpacing);
        // The bars' column keeps its place even without bars.
        row->addWidget(bars ? bars : new QWidget, barsMinimum, Qt::AlignTop);
        // Turns the divider upright: one pixel wide, with its height free to follow the row.
        auto *divider = new Divider;
        divider->setFixedWidth(1);
        divider->setMinimumHeight(0);
        divider->setMaximumHeight(QWIDGETSIZE_MAX);
        divider->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
        row->addWidget(divider);
        // Here the constants act as stretch factors, sharing the width 300 to 260.
        row->addWidget(side(), sideMinimum, Qt::AlignTop);
    } else {
        auto *column = new QVBoxLayout(middle);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(16);
        if (bars)
            column->addWidget(bars);
        column->addWidget(new Divider);
        column->addWidget(side());
    }
    stack->addWidget(middle);
    // Adding the list to this layout takes it out of the old content, which rebuild() retires only
    // after build() returns. Without that order the list would go with the old content.
    if (m_busyList)
        stack->addWidget(m_busyList);
    return new Card(content, padding);
}

} // namespace korvane
