/*
 * Shows the processor's state as a sentence, core bars, graphics and heat, above a list of busy
 * processes. The constructor builds the widgets, arranges them for the current width, follows the
 * model's changed signal and refreshes once. From then on refresh() carries the model's values
 * into the widgets, while resizeEvent() has arrange() switch between side by side and stacked.
 * Both refresh() and arrange() set whether the bars' column shows, and must keep to the same rule.
 */
#include "app/dashboard/ProcessorCard.h"

#include "app/dashboard/CoreBars.h"
#include "app/dashboard/GraphicsMeter.h"
#include "app/dashboard/HeatIndicator.h"
#include "kit/Card.h"
#include "kit/Divider.h"
#include "kit/Metric.h"
#include "kit/MetricRow.h"
#include "kit/SectionHeader.h"
#include "kit/TextColumn.h"
#include "app/model/AppModel.h"
#include "app/model/ReadOuts.h"
#include "app/shared/BusyProcessList.h"
#include "core/sampling/Display.h"
#include "core/sampling/ProcessorSummary.h"

#include <QHBoxLayout>
#include <QResizeEvent>
#include <QVBoxLayout>

namespace korvane {

namespace {

constexpr int barHeight = 44;
constexpr int barGap = 3;
constexpr int groupGap = 16;

} // namespace

ProcessorCard::ProcessorCard(AppModel &model, QWidget *parent) : LiveView(parent), m_model(model)
{
    auto *content = new QWidget;
    auto *stack = new QVBoxLayout(content);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(12);
    m_header = new SectionHeader(QStringLiteral("Processor"), sentence(std::nullopt, {}));
    stack->addWidget(m_header);

    auto *middle = new QWidget;
    // A plain QBoxLayout, because arrange() later turns its direction without rebuilding the
    // contents.
    m_middle = new QBoxLayout(QBoxLayout::TopToBottom, middle);
    m_middle->setContentsMargins(0, 0, 0, 0);
    // The bars' column keeps its place even without bars, when side by side.
    m_barsColumn = new QWidget;
    auto *barsStack = new QVBoxLayout(m_barsColumn);
    barsStack->setContentsMargins(0, 0, 0, 0);
    m_middle->addWidget(m_barsColumn);
    m_divider = new Divider;
    m_middle->addWidget(m_divider);
    // Must come before arrange() and refreshNow(), which use the panel and the widgets side()
    // makes.
    m_side = side();
    m_middle->addWidget(m_side);
    stack->addWidget(middle);
    // The busy list follows the model by itself.
    stack->addWidget(new BusyProcessList(model));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new Card(content, padding));
    // resizeEvent() acts only on a change of form, so the first arrangement is made here.
    arrange(wide(width()));
    follow(&model, &AppModel::changed);
    refreshNow();
}

QString ProcessorCard::sentence(const std::optional<ProcessorReading> &reading, const QList<Workload> &workloads)
{
    // Without a reading the workloads are left out too, even if there are some.
    if (!reading)
        return ProcessorSummary::sentence(std::nullopt, 0, {}, std::nullopt);
    std::vector<ProcessorSummary::User> users;
    users.reserve(size_t(workloads.size()));
    for (const Workload &w : workloads)
        users.emplace_back(w.name, w.cpu());
    return ProcessorSummary::sentence(reading->busyCount, reading->coreCount(), users, reading->coresWorth());
}

// The padding comes off both sides first, since the minimum widths apply inside the card.
bool ProcessorCard::wide(int cardWidth)
{
    // Both columns at their least, the gaps around the divider and the divider.
    return cardWidth - 2 * padding >= barsMinimum + sideMinimum + 2 * columnSpacing + 1;
}

void ProcessorCard::resizeEvent(QResizeEvent *event)
{
    LiveView::resizeEvent(event);
    // m_wide holds the form now in use, so a differing answer means switching to the other one.
    if (wide(event->size().width()) != m_wide)
        arrange(!m_wide);
}

// Whatever one branch sets, the other sets again, so nothing is left over after a switch. A
// property added to one branch needs its counterpart in the other.
void ProcessorCard::arrange(bool wide)
{
    m_wide = wide;
    if (wide) {
        m_middle->setDirection(QBoxLayout::LeftToRight);
        m_middle->setSpacing(columnSpacing);
        // The least widths double as stretch factors, so the columns share the width in that
        // ratio.
        m_middle->setStretchFactor(m_barsColumn, barsMinimum);
        m_middle->setStretchFactor(m_side, sideMinimum);
        m_middle->setAlignment(m_barsColumn, Qt::AlignTop);
        m_middle->setAlignment(m_side, Qt::AlignTop);
        // One pixel wide and free in height. Both limits are set because the stacked form leaves
        // the opposite ones behind.
        m_divider->setMinimumSize(1, 0);
        m_divider->setMaximumSize(1, QWIDGETSIZE_MAX);
        m_divider->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    } else {
        m_middle->setDirection(QBoxLayout::TopToBottom);
        m_middle->setSpacing(16);
        m_middle->setStretchFactor(m_barsColumn, 0);
        m_middle->setStretchFactor(m_side, 0);
        m_middle->setAlignment(m_barsColumn, {});
        m_middle->setAlignment(m_side, {});
        m_divider->setMinimumSize(0, 1);
        m_divider->setMaximumSize(QWIDGETSIZE_MAX, 1);
        m_divider->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    // Stacked, an empty column is hidden so it takes no spacing. m_bars is still null before the
    // first reading with groups, and its own hidden flag is read because isVisible() would also be
    // false whenever the column is hidden.
    m_barsColumn->setVisible(wide || (m_bars && !m_bars->isHidden()));
}

QWidget *ProcessorCard::side()
{
    m_graphicsMemory = new Metric(QStringLiteral("Graphics memory"), Display::absent);
    m_graphicsMemory->setToolTip(QStringLiteral("Part of your computer's memory, used for drawing the screen and "
                                                "graphics work."));
    m_heat = new HeatIndicator(std::nullopt);

    auto *panel = new QWidget;
    auto *stack = new QVBoxLayout(panel);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(12);
    m_graphics = new GraphicsMeter(std::nullopt, true, true);
    stack->addWidget(m_graphics);
    stack->addWidget(new MetricRow({m_graphicsMemory, m_heat}));
    return panel;
}

void ProcessorCard::refresh()
{
    const auto &reading = m_model.processor();
    m_header->textColumn()->setDetail(sentence(reading, m_model.workloads()));

    // A reading may come without core groups, which counts as having no bars.
    const bool hasBars = reading && !reading->groups.empty();
    // The bars are made at the first reading that has groups. Later readings reuse them, and they
    // are hidden rather than deleted when the groups are gone.
    if (hasBars && !m_bars) {
        m_bars = new CoreBars(reading->groups, barHeight, barGap, groupGap);
        m_barsColumn->layout()->addWidget(m_bars);
    } else if (hasBars) {
        m_bars->setGroups(reading->groups);
    }
    if (m_bars)
        m_bars->setVisible(hasBars);
    m_barsColumn->setVisible(m_wide || hasBars);

    const bool gpuOn = m_model.preferences().gpuEnabled();
    const std::optional<GPUReading> gpu = reading ? reading->gpu : std::nullopt;
    // Needs the setting on, a graphics reading and a memory figure in it; the value is
    // dereferenced below on that condition alone.
    const bool graphicsMemory = gpuOn && gpu && gpu->memoryInUse;
    m_graphicsMemory->setVisible(graphicsMemory);
    if (graphicsMemory)
        m_graphicsMemory->setValue(Display::bytes(*gpu->memoryInUse));
    m_heat->update(ReadOuts::heat(m_model));
    // The last argument tells having no reading at all apart from a reading without graphics data.
    m_graphics->update(gpu, gpuOn, !reading);
}

} // namespace korvane
