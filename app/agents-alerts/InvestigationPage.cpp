/*
 * Shows the selected incident in three steps: its evidence, the processes behind it with ways to
 * act, and the outcome of an action. The constructor builds all cards once and follows the model;
 * refresh() then switches between the empty state and the incident, and showIncident() fills the
 * cards in place. Evidence comes from the stored incident, while the process lists are matched
 * against the model's current processes on each refresh. Rows and groups are kept by id, so they
 * last from one refresh to the next.
 */
#include "app/agents-alerts/InvestigationPage.h"

#include "app/agents-alerts/IncidentChart.h"
#include "app/model/AppModel.h"
#include "app/model/ReadOuts.h"
#include "app/shared/OutcomePanel.h"
#include "app/shared/Parts.h"
#include "core/sampling/AlikeNames.h"
#include "core/sampling/Display.h"
#include "core/sampling/TimeText.h"
#include "kit/Card.h"
#include "kit/Divider.h"
#include "kit/EmptyState.h"
#include "kit/HStack.h"
#include "kit/KitLabel.h"
#include "kit/RowIcon.h"
#include "kit/SectionHeader.h"
#include "kit/Theme.h"
#include "kit/Typo.h"
#include "kit/ValueText.h"

#include <QHash>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QVBoxLayout>

#include <algorithm>

namespace korvane {

namespace {

// Leaves a label alone when its text is unchanged, as refresh() runs on each model change.
void setText(KitLabel *label, const QString &text)
{
    if (label->text() != text)
        label->setText(text);
}

// One process behind a workload: its name, when it started, its memory and
// a way to inspect it; or, once it has gone, a line that says so.
class ProcessRow : public QWidget {
public:
    // Builds both forms of the row, the running one and the line for a process that has gone;
    // update() shows exactly one of them.
    explicit ProcessRow(AppModel &model)
    {
        QVBoxLayout *layout = Parts::columnLayout(this, 0);
        m_running = new QWidget;
        m_running->setContentsMargins(0, 4, 0, 4);
        auto *line = new HStack(VerticalAlignment::center, 12, m_running);
        m_name = new KitLabel(QString(), Typo::body(), Theme::primary(), KitLabel::Lines::one);
        // Wraps rather than cut where the column is narrow.
        m_started = new KitLabel(QString(), Typo::caption(), Theme::secondary(), KitLabel::Lines::wrap);
        line->addFlexible(Parts::column({m_name, m_started}, 2));
        line->addSpacer(12);
        m_footprint = new ValueText(QString(), std::nullopt, 88);
        line->addFixed(m_footprint);
        QPointer<AppModel> app(&model);
        // m_current is empty until update() finds the process running, and again once it has gone;
        // a click then selects nothing.
        m_inspect = Parts::quiet(QStringLiteral("Inspect"), QString(), [this, app] {
            if (app && m_current)
                app->selection().setSelectedProcess(*m_current);
        });
        // A frame of fixed width gives the button column the same width in each row, so the memory
        // figures beside it line up.
        auto *frame = new QWidget;
        frame->setFixedWidth(56);
        auto *frameLine = new HStack(VerticalAlignment::center, 0, frame);
        frameLine->addSpacer(0);
        frameLine->addFixed(m_inspect);
        line->addFixed(frame);
        layout->addWidget(m_running);

        m_gone = new KitLabel(QString(), Typo::caption(), Theme::secondary());
        m_gone->setContentsMargins(0, 4, 0, 4);
        layout->addWidget(m_gone);
    }

    // `found`: the candidate's current record, null once it has gone;
    // `title`: its name, told apart from the group's other rows.
    using QWidget::update;
    // Called at every refresh of the group, so a row can change from running to gone and back if
    // the record reappears.
    void update(const ProcessRecord &candidate, const ProcessRecord *found, const QString &title)
    {
        const QString id = candidate.id();
        const bool running = found != nullptr;
        m_running->setVisible(running);
        m_gone->setVisible(!running);
        if (!running) {
            // Drops the old record, so the row cannot select a process that is no longer listed.
            m_current.reset();
            // The name comes from the incident's own record, since there is no current one to ask.
            setText(m_gone, candidate.name + QStringLiteral(" is no longer running."));
            return;
        }
        // Copied because `found` points into a table that lives only for the caller's update; the
        // click comes later.
        m_current = *found;
        // The start is kept in seconds since the epoch, which is UTC, and is turned into local
        // time for display.
        const QDateTime started = QDateTime::fromSecsSinceEpoch(qint64(found->startSec), Qt::UTC).toLocalTime();
        setText(m_name, title);
        setText(m_started, QStringLiteral("Started ") + TimeText::abbreviatedDateTime(started));
        setText(m_footprint, Display::bytes(found->footprint));
        m_inspect->setObjectName(QStringLiteral("inspectProcess:") + id);
    }

private:
    QWidget *m_running;
    KitLabel *m_name;
    KitLabel *m_started;
    ValueText *m_footprint;
    QPushButton *m_inspect;
    KitLabel *m_gone;
    std::optional<ProcessRecord> m_current;
};

} // namespace

// One workload of the evidence: its symbol, name and figure.
class InvestigationPage::WorkRow : public QWidget {
public:
    WorkRow()
    {
        auto *line = new HStack(VerticalAlignment::center, 12, this);
        line->setMinimumHeight(28);
        m_icon = new RowIcon(QString());
        m_icon->setFont(Typo::rowTitle());
        line->addFixed(m_icon);
        m_name = new KitLabel(QString(), Typo::rowTitle(), Theme::primary(), KitLabel::Lines::one);
        line->addFlexible(m_name);
        line->addSpacer(12);
        m_value = new ValueText(QString(), std::nullopt, 120);
        line->addFixed(m_value);
    }

    using QWidget::update;
    // The focus decides which figure workValue() writes, so a kept row switches between memory and
    // CPU when the incident's focus changes.
    void update(const IncidentWork &work, OutcomeFocus focus)
    {
        m_icon->setSymbol(work.icon);
        setText(m_name, work.name);
        setText(m_value, workValue(work, focus));
    }

private:
    RowIcon *m_icon;
    KitLabel *m_name;
    ValueText *m_value;
};

// The processes of one workload, in a list the user opens; it stays open
// or closed across readings and refreshes of the incident.
class InvestigationPage::WorkGroup : public QWidget {
public:
    // The process rows go into an inner widget that the disclosure group shows or hides as a
    // whole.
    explicit WorkGroup(AppModel &model) : m_model(model)
    {
        QVBoxLayout *layout = Parts::columnLayout(this, 0);
        auto *rows = new QWidget;
        m_list = Parts::columnLayout(rows, 0);
        rows->setContentsMargins(8, 4, 0, 0);
        m_rows = std::make_unique<KeyedRows<QString, ProcessRow>>(m_list);
        m_group = new DisclosureGroup(QString(), Typo::body(), rows, false);
        layout->addWidget(m_group);
    }

    DisclosureGroup *group() const { return m_group; }

    using QWidget::update;
    // Collects the candidates' ids, finds their current records in one pass over the model's
    // processes, works out titles that tell them apart, and then updates the rows.
    void update(const IncidentWork &work)
    {
        m_group->setLabel(QStringLiteral("Processes in ") + work.name);
        // The candidates still running, as they are now, each named apart
        // from the others of the group that read alike.
        QSet<QString> wanted;
        // A set of ids lets the pass below test each process once instead of searching the
        // processes again for each candidate.
        for (const ProcessRecord &candidate : work.candidates)
            wanted.insert(candidate.id());
        QHash<QString, ProcessRecord> current;
        // If two processes share an id, the first one is kept.
        for (const ProcessRecord &process : m_model.processes())
            if (const QString id = process.id(); wanted.contains(id) && !current.contains(id))
                current.insert(id, process);
        // Holds running candidates only, in the incident's order, so a process that has gone has
        // no influence on how the others are named.
        QList<std::pair<QString, ProcessRecord>> rows;
        for (const ProcessRecord &candidate : work.candidates)
            if (const auto found = current.constFind(candidate.id()); found != current.cend())
                rows.append({found->name, *found});
        const QStringList labels = AlikeNames::together(rows);
        QHash<QString, QString> titles;
        // The labels are read by position: labels[i] belongs to rows[i]. Keying them by id lets
        // the row update below find them although the candidates that have gone are missing from
        // this list.
        for (qsizetype i = 0; i < rows.size(); ++i)
            titles.insert(rows[i].second.id(), labels[i]);
        // Syncs all candidates, not just the running ones, so a process that has ended keeps its
        // row and says so.
        m_rows->sync(
            work.candidates, [](const ProcessRecord &candidate) { return candidate.id(); },
            [this](const ProcessRecord &) { return new ProcessRow(m_model); },
            [&current, &titles](ProcessRow *row, const ProcessRecord &candidate, int) {
                // The pointer is valid only during this call. For a process that has gone, the
                // title is an empty string, which the row does not use.
                const auto found = current.constFind(candidate.id());
                row->update(candidate, found == current.cend() ? nullptr : &*found, titles.value(candidate.id()));
            });
    }

private:
    AppModel &m_model;
    QVBoxLayout *m_list;
    std::unique_ptr<KeyedRows<QString, ProcessRow>> m_rows;
    DisclosureGroup *m_group;
};

InvestigationPage::InvestigationPage(AppModel &model, QWidget *parent) : LiveView(parent), m_model(model)
{
    QVBoxLayout *layout = Parts::columnLayout(this, 0);
    // This card and m_incident take turns: refresh() shows one and hides the other.
    m_nothing = new Card(new EmptyState(QStringLiteral("magnifyingglass"), QStringLiteral("Nothing to investigate"),
                                        QStringLiteral("Open an alert to investigate it.")),
                         16);
    layout->addWidget(m_nothing);

    m_incident = new QWidget;
    QVBoxLayout *stack = Parts::columnLayout(m_incident, 16);
    // This call and the next also create m_works, m_groups and the labels that showIncident()
    // fills, so both must run before refreshNow().
    stack->addWidget(evidenceCard());
    stack->addWidget(nextStepCard());
    auto *result = new SectionHeader(QStringLiteral("3 \u00b7 Result"));
    result->setContentsMargins(4, 8, 4, 0);
    stack->addWidget(result);
    stack->addWidget(new OutcomePanel(model));
    m_placeholder = new Card(new KitLabel(QStringLiteral("The before-and-after for your next action appears here."),
                                          Typo::detail(), Theme::secondary()),
                             16);
    stack->addWidget(m_placeholder);
    layout->addWidget(m_incident);

    follow(&model, &AppModel::changed);
    refreshNow();
}

InvestigationPage::~InvestigationPage() = default;

// Any focus other than memory gets the CPU figure, with " CPU" after the percentage.
QString InvestigationPage::workValue(const IncidentWork &work, OutcomeFocus focus)
{
    if (focus == OutcomeFocus::memory)
        return Display::bytes(work.memory);
    return Display::percent(work.cpu) + QStringLiteral(" CPU");
}

// Makes a new incident from the present readings and keeps only the focus of the one shown. The
// fresh id matters: showIncident() compares ids to decide whether the chart must be rebuilt.
IncidentContext InvestigationPage::refreshed(const AppModel &model, const IncidentContext &shown)
{
    // Starts at the latest sample, so the chart's rule falls on that reading; the clock is used
    // only before there is a sample.
    const QDateTime start = model.sample() ? model.sample()->date : model.clock().now();
    return model.alerts().context(QUuid::createUuid(), QStringLiteral("Current readings"), ReadOuts::insight(model),
                                  start, shown.focus);
}

// Finds the group by its workload's id; null when the incident last shown has no such workload.
DisclosureGroup *InvestigationPage::processList(const QString &workId) const
{
    WorkGroup *group = m_groups->row(workId);
    return group ? group->group() : nullptr;
}

void InvestigationPage::refresh()
{
    const std::optional<IncidentContext> &selected = m_model.alerts().selectedIncident();
    m_nothing->setVisible(!selected);
    m_incident->setVisible(selected.has_value());
    // Without a selection the old contents stay in the hidden widgets and are written over when
    // the next incident is shown.
    if (selected)
        showIncident(*selected);
    // Gives way as soon as a check is under way or there is any outcome, whichever incident is
    // selected.
    m_placeholder->setVisible(!m_model.outcomeCheck() && m_model.outcomes().isEmpty());
}

// Fills the existing widgets from the incident. It runs on each model change while one is
// selected, so it must cope with being called again for the same incident.
void InvestigationPage::showIncident(const IncidentContext &incident)
{
    setText(m_captured, QStringLiteral("Captured ") + TimeText::timeOfDay(incident.captured));
    setText(m_title, incident.title);
    setText(m_evidence, incident.evidence);

    // The chart shows the incident's own readings: it changes only with the incident.
    const bool charted = incident.readings.size() >= 2;
    // A chart needs at least two readings. The same id with enough readings skips both blocks and
    // keeps the chart; a new id deletes it here and builds another below; too few readings delete
    // it and leave none.
    if (!charted || m_charted != incident.id) {
        // Deleting the widget also takes it out of the slot's layout. The pointer is cleared next
        // because the check below relies on it.
        delete m_chart;
        m_chart = nullptr;
        m_charted = QUuid();
    }
    if (charted && !m_chart) {
        m_chart = new IncidentChart(incident);
        m_chartSlot->layout()->addWidget(m_chart);
        m_charted = incident.id;
    }
    m_chartSlot->setVisible(charted);

    const OutcomeFocus focus = incident.focus;
    // Keyed by workload id, so a refreshed incident reuses the rows of workloads it shares with
    // the one before.
    m_works->sync(
        incident.works, [](const IncidentWork &work) { return work.id; },
        [](const IncidentWork &) { return new ListItem(new WorkRow); },
        [focus](ListItem *item, const IncidentWork &work, int index) {
            static_cast<WorkRow *>(item->row())->update(work, focus);
            item->setFirst(index == 0);
        });
    // The same workloads and keys as above, but each group looks up its processes in the model, so
    // its rows can change while the evidence stands still.
    m_groups->sync(
        incident.works, [](const IncidentWork &work) { return work.id; },
        [this](const IncidentWork &) { return new WorkGroup(m_model); },
        [](WorkGroup *group, const IncidentWork &work, int) { group->update(work); });
    // The memory page is offered only for an incident about memory.
    m_openRecover->setVisible(focus == OutcomeFocus::memory);
}

// Builds the card with empty texts and sets the members that showIncident() writes to; meant to
// run once, from the constructor.
QWidget *InvestigationPage::evidenceCard()
{
    auto *content = new QWidget;
    QVBoxLayout *stack = Parts::columnLayout(content, 12);
    m_captured = new KitLabel(QString(), Typo::tabularDigits(Typo::caption()), Theme::secondary(), KitLabel::Lines::one);
    stack->addWidget(new SectionHeader(QStringLiteral("1 \u00b7 Evidence"), QString(), m_captured));
    m_title = new KitLabel(QString(), Typo::title(), Theme::primary());
    m_evidence = new KitLabel(QString(), Typo::body(), Theme::secondary());
    stack->addWidget(Parts::column({m_title, m_evidence}, 4));
    m_chartSlot = new QWidget;
    // The slot needs its layout from the start, because showIncident() adds the chart through
    // layout().
    Parts::columnLayout(m_chartSlot, 0);
    stack->addWidget(m_chartSlot);
    auto *works = new QWidget;
    m_works = std::make_unique<KeyedRows<QString, ListItem>>(Parts::columnLayout(works, 0));
    stack->addWidget(works);
    return new Card(content, 16);
}

// Creates m_groups and m_openRecover, which showIncident() uses, so like evidenceCard() it runs
// once, before the first refresh.
QWidget *InvestigationPage::nextStepCard()
{
    QPointer<AppModel> app(&m_model);
    auto *content = new QWidget;
    QVBoxLayout *stack = Parts::columnLayout(content, 12);
    stack->addWidget(new SectionHeader(
        QStringLiteral("2 \u00b7 Next step"),
        QStringLiteral("Stopping work can interrupt a build or lose unsaved progress. Nothing changes automatically.")));
    auto *groups = new QWidget;
    m_groups = std::make_unique<KeyedRows<QString, WorkGroup>>(Parts::columnLayout(groups, 12));
    stack->addWidget(groups);
    stack->addWidget(new Divider);

    auto *buttons = new QWidget;
    auto *line = new HStack(VerticalAlignment::center, 8, buttons);
    // The button handlers here capture only the guarded model pointer, not the page, and do
    // nothing once the model is gone.
    line->addFixed(Parts::secondary(QStringLiteral("Open Your Computer"), QStringLiteral("openOverview"), [app] {
        if (app)
            app->selection().setPage(Page::overview);
    }));
    // "&&": a lone "&" would mark a shortcut letter instead of showing.
    m_openRecover = Parts::secondary(QStringLiteral("Open Memory && models"), QStringLiteral("openRecover"), [app] {
        if (app)
            app->selection().setPage(Page::recover);
    });
    // The accessible name is set separately with a single "&", as the doubled one serves only the
    // drawn title.
    m_openRecover->setAccessibleName(QStringLiteral("Open Memory & models"));
    line->addFixed(m_openRecover);
    line->addSpacer(0);
    // Does nothing when no incident is selected. Otherwise refreshed() returns a complete new
    // incident, which then replaces the one it was made from.
    line->addFixed(Parts::secondary(QStringLiteral("Refresh"), QStringLiteral("refreshIncident"), [app] {
        if (app && app->alerts().selectedIncident())
            app->alerts().setSelectedIncident(refreshed(*app, *app->alerts().selectedIncident()));
    }));
    stack->addWidget(buttons);
    return new Card(content, 16);
}

} // namespace korvane
