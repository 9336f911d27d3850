/*
 * Lays out the model's selected incident as three steps: the captured evidence, the processes to
 * look at next, and the result. The evidence is a snapshot, while the process rows are looked up
 * in the model's current list, so the two can differ. The page's own buttons stop nothing: they
 * switch pages, select a process or replace the incident with a fresh one. build() makes all
 * widgets anew, so the groups the user has opened are remembered in m_open.
 */
#include "Tavrel/agents-alerts/InvestigationPage.h"

#include "Tavrel/agents-alerts/IncidentChart.h"
#include "Tavrel/agents-alerts/OutcomePanel.h"
#include "Tavrel/agents-alerts/Parts.h"
#include "TavrelCore/sampling/TimeText.h"
#include "Tavrel/kit/Card.h"
#include "Tavrel/kit/Divider.h"
#include "Tavrel/kit/EmptyState.h"
#include "Tavrel/kit/HStack.h"
#include "Tavrel/kit/KitLabel.h"
#include "Tavrel/kit/RowIcon.h"
#include "Tavrel/kit/Rows.h"
#include "Tavrel/kit/SectionHeader.h"
#include "Tavrel/kit/Theme.h"
#include "Tavrel/kit/Typo.h"
#include "Tavrel/kit/ValueText.h"
#include "Tavrel/model/AppModel.h"
#include "TavrelCore/sampling/Display.h"

#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace korvane {

InvestigationPage::InvestigationPage(AppModel &model, QWidget *parent) : RebuiltPage(model, parent)
{
    rebuild();
}

// The figure beside a work follows the incident's focus: memory gives bytes, any other focus gives
// the CPU share.
QString InvestigationPage::workValue(const IncidentWork &work, OutcomeFocus focus)
{
    if (focus == OutcomeFocus::memory)
        return Display::bytes(work.memory);
    return Display::percent(work.cpu) + QStringLiteral(" CPU");
}

// Makes a new incident from the model's present state, with a new id and title. Only the focus is
// taken from the one shown, so a memory incident is still about memory after Refresh.
IncidentContext InvestigationPage::refreshed(const AppModel &model, const IncidentContext &shown)
{
    // Before the first sample there is no sample date, so the clock's time is used.
    const QDateTime start = model.sample() ? model.sample()->date : model.clock().now();
    return model.context(QUuid::createUuid(), QStringLiteral("Current readings"), model.insight(), start, shown.focus);
}

QWidget *InvestigationPage::build()
{
    AppModel &m = model();
    const std::optional<IncidentContext> &selected = m.selectedIncident();
    if (!selected) {
        return new Card(new EmptyState(QStringLiteral("magnifyingglass"), QStringLiteral("Nothing to investigate"),
                                       QStringLiteral("Open an alert to investigate it.")),
                        16);
    }
    // Groups of works outside this incident are forgotten. With A and B open and an incident
    // holding B and C, m_open keeps only B, and C starts closed. The return above comes first, so
    // having no selection leaves m_open as it was.
    QSet<QString> works;
    for (const IncidentWork &work : selected->works)
        works.insert(work.id);
    m_open.intersect(works);

    auto *page = new QWidget;
    QVBoxLayout *stack = Parts::columnLayout(page, 16);
    stack->addWidget(evidenceCard(*selected));
    stack->addWidget(nextStepCard(*selected));
    auto *result = new SectionHeader(QStringLiteral("3 \u00b7 Result"));
    result->setContentsMargins(4, 8, 4, 0);
    stack->addWidget(result);
    stack->addWidget(new OutcomePanel(m));
    // The placeholder appears only with neither an outcome check nor a finished outcome; either
    // one removes it.
    if (!m.outcomeCheck() && m.outcomes().isEmpty())
        stack->addWidget(new Card(new KitLabel(QStringLiteral("The before-and-after for your next action appears here."),
                                               Typo::detail(), Theme::secondary()),
                                  16));
    return page;
}

QWidget *InvestigationPage::evidenceCard(const IncidentContext &incident)
{
    auto *content = new QWidget;
    QVBoxLayout *stack = Parts::columnLayout(content, 12);
    auto *captured = new KitLabel(QStringLiteral("Captured ") + TimeText::timeOfDay(incident.captured),
                                  Typo::tabularDigits(Typo::caption()), Theme::secondary(), KitLabel::Lines::one);
    stack->addWidget(new SectionHeader(QStringLiteral("1 \u00b7 Evidence"), QString(), captured));
    stack->addWidget(Parts::column({new KitLabel(incident.title, Typo::title(), Theme::primary()),
                                    new KitLabel(incident.evidence, Typo::body(), Theme::secondary())},
                                   4));
    // A single reading makes no line to draw, so the chart needs at least two.
    if (incident.readings.size() >= 2)
        stack->addWidget(new IncidentChart(incident));
    // Copied so that the row function holds no reference to the incident, which the model can
    // replace.
    const OutcomeFocus focus = incident.focus;
    stack->addWidget(new Rows(
        incident.works, [](const IncidentWork &work) { return work.id; },
        [focus](const IncidentWork &work) {
            auto *row = new QWidget;
            auto *line = new HStack(VerticalAlignment::center, 12, row);
            line->setMinimumHeight(28);
            auto *icon = new RowIcon(work.icon);
            icon->setFont(Typo::rowTitle());
            line->addFixed(icon);
            line->addFlexible(new KitLabel(work.name, Typo::rowTitle(), Theme::primary(), KitLabel::Lines::one));
            line->addSpacer(12);
            line->addFixed(new ValueText(workValue(work, focus), std::nullopt, 120));
            return row;
        }));
    return new Card(content, 16);
}

// Gives each work's candidate processes a group of their own, followed by the page buttons. A
// group starts open if m_open has its work, and its toggle keeps m_open up to date for the next
// build.
QWidget *InvestigationPage::nextStepCard(const IncidentContext &incident)
{
    AppModel &m = model();
    QPointer<AppModel> app(&m);
    auto *content = new QWidget;
    QVBoxLayout *stack = Parts::columnLayout(content, 12);
    stack->addWidget(new SectionHeader(
        QStringLiteral("2 \u00b7 Next step"),
        QStringLiteral("Stopping work can interrupt a build or lose unsaved progress. Nothing changes automatically.")));
    for (const IncidentWork &work : incident.works) {
        auto *rows = new QWidget;
        QVBoxLayout *list = Parts::columnLayout(rows, 0);
        rows->setContentsMargins(8, 4, 0, 0);
        for (const ProcessRecord &candidate : work.candidates)
            list->addWidget(processRow(candidate));
        auto *group = new DisclosureGroup(QStringLiteral("Processes in ") + work.name, Typo::body(), rows,
                                          m_open.contains(work.id));
        // The handler outlives the loop's reference to the work, so it takes its own copy of the
        // id.
        const QString id = work.id;
        connect(group, &DisclosureGroup::toggled, this, [this, id](bool open) {
            if (open)
                m_open.insert(id);
            else
                m_open.remove(id);
        });
        stack->addWidget(group);
    }
    stack->addWidget(new Divider);

    auto *buttons = new QWidget;
    auto *line = new HStack(VerticalAlignment::center, 8, buttons);
    line->addFixed(Parts::secondary(QStringLiteral("Open Your Computer"), QStringLiteral("openOverview"), [app] {
        if (app)
            app->setPage(Page::overview);
    }));
    if (incident.focus == OutcomeFocus::memory)
        line->addFixed(Parts::secondary(QStringLiteral("Open Memory & models"), QStringLiteral("openRecover"), [app] {
            if (app)
                app->setPage(Page::recover);
        }));
    line->addSpacer(0);
    // A copy is needed here, since a press replaces the selected incident that the reference comes
    // from.
    const IncidentContext shown = incident;
    line->addFixed(Parts::secondary(QStringLiteral("Refresh"), QStringLiteral("refreshIncident"), [app, shown] {
        if (app)
            app->setSelectedIncident(refreshed(*app, shown));
    }));
    stack->addWidget(buttons);
    return new Card(content, 16);
}

// Looks the candidate up in the current process list by id and not by name, so another process
// with the same name does not pass for it. One that has ended leaves a line with the name recorded
// in the incident.
QWidget *InvestigationPage::processRow(const ProcessRecord &candidate)
{
    const QList<ProcessRecord> &processes = model().processes();
    const QString id = candidate.id();
    const auto found = std::find_if(processes.cbegin(), processes.cend(),
                                    [&id](const ProcessRecord &process) { return process.id() == id; });
    if (found == processes.cend()) {
        auto *gone = new KitLabel(candidate.name + QStringLiteral(" is no longer running."), Typo::caption(),
                                  Theme::secondary());
        gone->setContentsMargins(0, 4, 0, 4);
        return gone;
    }
    // From here on the current record is used, so the memory shown is the present figure, not the
    // captured one. The copy keeps Inspect working after the list has changed.
    const ProcessRecord current = *found;
    QPointer<AppModel> app(&model());
    auto *row = new QWidget;
    row->setContentsMargins(0, 4, 0, 4);
    auto *line = new HStack(VerticalAlignment::center, 12, row);
    // startSec counts seconds since 1970 in UTC: 86400 is 2 January 1970, 00:00 UTC, which is then
    // shown in local time.
    const QDateTime started = QDateTime::fromSecsSinceEpoch(qint64(current.startSec), Qt::UTC).toLocalTime();
    line->addFlexible(Parts::column(
        {new KitLabel(current.name, Typo::body(), Theme::primary(), KitLabel::Lines::one),
         new KitLabel(QStringLiteral("Started ") + TimeText::abbreviatedDateTime(started),
                      Typo::caption(), Theme::secondary(), KitLabel::Lines::one)},
        2));
    line->addSpacer(12);
    line->addFixed(new ValueText(Display::bytes(current.footprint), std::nullopt, 88));
    QPushButton *inspect = Parts::quiet(QStringLiteral("Inspect"), QStringLiteral("inspectProcess:") + id, [app, current] {
        if (app)
            app->setSelectedProcess(current);
    });
    // The fixed frame gives the button's column the same width in each row, so the memory figures
    // line up.
    auto *frame = new QWidget;
    frame->setFixedWidth(56);
    auto *frameLine = new HStack(VerticalAlignment::center, 0, frame);
    frameLine->addSpacer(0);
    frameLine->addFixed(inspect);
    line->addFixed(frame);
    return row;
}

} // namespace korvane
