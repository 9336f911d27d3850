/*
 * Keeps a list of workloads in step with the model. The list follows AppModel::changed, and
 * refresh() reads the filtered workloads and syncs one WorkloadEntry per workload id; an unfolded
 * entry syncs its WorkloadProcessLines by process id in the same way. The constructors of both row
 * types leave the texts empty, and setWorkload and setProcess fill them at creation and at later
 * readings. Whether a workload is unfolded is decided by m_expanded in WorkloadList alone: a click
 * on a row calls toggle(), which changes the set and refreshes, and the entry is then told the
 * result.
 */
#include "Tavrel/storage-network/WorkloadList.h"

#include "Tavrel/kit/Card.h"
#include "Tavrel/kit/DisclosureChevron.h"
#include "Tavrel/kit/Divider.h"
#include "Tavrel/kit/EmptyState.h"
#include "Tavrel/kit/HStack.h"
#include "Tavrel/kit/KeyedRows.h"
#include "Tavrel/kit/KitAccessibility.h"
#include "Tavrel/kit/KitLabel.h"
#include "Tavrel/kit/QuietButtonStyle.h"
#include "Tavrel/kit/RowIcon.h"
#include "Tavrel/kit/StatusBadge.h"
#include "Tavrel/kit/Theme.h"
#include "Tavrel/kit/Typo.h"
#include "Tavrel/kit/ValueText.h"
#include "Tavrel/model/AppModel.h"
#include "Tavrel/storage-network/WorkloadRowButton.h"
#include "Tavrel/storage-network/WorkloadsView.h"
#include "TavrelCore/sampling/Display.h"

#include <QDesktopServices>
#include <QDir>
#include <QEvent>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace korvane {

namespace {

// A caption heading over a figure column, right-aligned in its width.
KitLabel *columnHeading(const QString &text, int width, QWidget *parent)
{
    auto *label = new KitLabel(text, Typo::caption(), Theme::secondary(), KitLabel::Lines::one, parent);
    // The rows give their figures the same WorkloadsView widths, which is what keeps a heading
    // above its column.
    label->setFixedWidth(width);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

// A title over a secondary line, each on one line, 2 apart.
QWidget *titlePair(const QString &title, const QFont &titleFont, const QString &detail, QWidget *parent)
{
    auto *pair = new QWidget(parent);
    auto *layout = new QVBoxLayout(pair);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    // The title has to be created before the detail: callers fetch the two labels with
    // findChildren by position, 0 for the title and 1 for the detail.
    layout->addWidget(new KitLabel(title, titleFont, Theme::primary(), KitLabel::Lines::one, pair));
    layout->addWidget(new KitLabel(detail, Typo::caption(), Theme::secondary(), KitLabel::Lines::one, pair));
    return pair;
}

// Holds the place of a column that a row does not fill, so the figures beside it stay aligned. It
// is 1 high so that it never sets the row's height.
QWidget *emptyColumn(int width, QWidget *parent)
{
    auto *space = new QWidget(parent);
    space->setFixedSize(width, 1);
    return space;
}

} // namespace

// One process of an unfolded workload: its name, kind, growth, memory and
// CPU, and a click that inspects it.
class WorkloadProcessLine : public WorkloadRowButton {
public:
    // Takes just the id from the process. The texts and the record to inspect wait for setProcess,
    // which must run before the line is of use.
    WorkloadProcessLine(AppModel &model, const ProcessRecord &process, QWidget *parent = nullptr) : WorkloadRowButton(parent)
    {
        setObjectName(QStringLiteral("process:") + process.id());
        auto *stack = new HStack(VerticalAlignment::center, 12, this);
        stack->setContentsMargins(16, 6, 16, 6);
        // Stands where the workload's row above has its icon, so the process names start under the
        // workload's name.
        stack->addFixed(emptyColumn(24, this));
        QWidget *names = titlePair(QString(), Typo::body(), QString(), this);
        // Positions follow the order in which titlePair creates its labels.
        m_name = names->findChildren<KitLabel *>().value(0);
        m_category = names->findChildren<KitLabel *>().value(1);
        stack->addFlexible(names);
        stack->addSpacer(12);
        m_growth = new KitLabel(QString(), Typo::tabularDigits(Typo::caption()), Theme::warning(), KitLabel::Lines::one,
                                this);
        stack->addFixed(m_growth);
        m_memory = new ValueText(QString(), Theme::primary(), WorkloadsView::memoryColumn, this);
        stack->addFixed(m_memory);
        m_cpu = new ValueText(QString(), std::nullopt, WorkloadsView::cpuColumn, this);
        stack->addFixed(m_cpu);
        QFont inspectFont = Typo::detail();
        inspectFont.setWeight(QFont::Medium);
        // A plain label, not a button: the whole line takes the click. It uses the width of the
        // count column, so it sits under the workload's number of processes.
        auto *inspect = new KitLabel(QStringLiteral("Inspect"), inspectFont, Theme::accent(), KitLabel::Lines::one, this);
        inspect->setFixedWidth(WorkloadsView::countColumn);
        inspect->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        stack->addFixed(inspect);
        stack->addFixed(emptyColumn(WorkloadsView::chevronColumn, this));
        // The record of the latest reading is the one inspected.
        connect(this, &QAbstractButton::clicked, this, [this, &model] { model.setSelectedProcess(m_process); });
    }

    // Called again for the same line at later readings, so it must set all that can change,
    // including what an earlier reading may have left behind.
    void setProcess(const ProcessRecord &process)
    {
        m_process = process;
        const QString name = process.displayName();
        setAccessibleName(name);
        m_name->setText(name);
        m_category->setText(process.category());
        const std::optional<QString> growth = WorkloadsView::growthLabel(process.growth);
        // Without a growth label the text is hidden and also emptied, so an old warning cannot
        // linger from an earlier reading.
        m_growth->setVisible(growth.has_value());
        m_growth->setText(growth.value_or(QString()));
        m_memory->setText(Display::bytes(process.footprint));
        m_cpu->setText(Display::percent(process.cpu));
    }

private:
    // A copy, because the workloads that refresh() reads are a local list and are gone by the time
    // of a click.
    ProcessRecord m_process;
    KitLabel *m_name;
    KitLabel *m_category;
    KitLabel *m_growth;
    ValueText *m_memory;
    ValueText *m_cpu;
};

// A workload's row, its unfolded part (folder and processes) while it is
// unfolded, and the divider under them.
class WorkloadEntry : public QWidget {
public:
    // The workload serves for its id and icon here. Both stay as they are for the life of the row;
    // the rest comes through setWorkload.
    WorkloadEntry(AppModel &model, WorkloadList &list, const Workload &workload) : m_model(model)
    {
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);

        m_button = new WorkloadRowButton(this);
        m_button->setObjectName(QStringLiteral("workload:") + workload.id);
        auto *stack = new HStack(VerticalAlignment::center, 12, m_button);
        stack->setContentsMargins(16, 8, 16, 8);
        // At least 44 high with its insets.
        stack->setMinimumHeight(44 - 2 * 8);
        stack->addFixed(new RowIcon(workload.icon, std::nullopt, m_button));
        QWidget *names = titlePair(QString(), Typo::rowTitle(), QString(), m_button);
        // Position 0 is the title and 1 the detail, as titlePair creates them.
        m_name = names->findChildren<KitLabel *>().value(0);
        m_subtitle = names->findChildren<KitLabel *>().value(1);
        stack->addFlexible(names);
        stack->addSpacer(12);
        m_memory = new ValueText(QString(), Theme::primary(), WorkloadsView::memoryColumn, m_button);
        stack->addFixed(m_memory);
        m_cpu = new ValueText(QString(), std::nullopt, WorkloadsView::cpuColumn, m_button);
        stack->addFixed(m_cpu);
        m_count = new ValueText(QString(), std::nullopt, WorkloadsView::countColumn, m_button);
        stack->addFixed(m_count);
        m_chevron = new DisclosureChevron(false, QStringLiteral("Details"), m_button);
        // The chevron is just a picture of the state. Clicks pass through to the row's button, it
        // takes no keyboard focus and it is hidden from accessibility, so the row acts as one
        // control; setWorkload puts the unfolded state on the button instead.
        m_chevron->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_chevron->setFocusPolicy(Qt::NoFocus);
        KitAccessibility::hide(m_chevron);
        stack->addFixed(m_chevron);
        // The id is copied because the workload reference may not outlive the constructor. The
        // entry does not unfold itself: toggle() refreshes the list, which calls setWorkload with
        // the new state.
        connect(m_button, &QAbstractButton::clicked, &list, [&list, id = workload.id] { list.toggle(id); });
        layout->addWidget(m_button);

        // Must come before tint(), which sets the palette of m_unfolded, and before the first
        // setWorkload, which uses the folder row and m_processes made in it.
        m_unfolded = unfoldedPart();
        tint();
        layout->addWidget(m_unfolded);
        layout->addWidget(new Divider(this));
    }

    // The row's own figures are updated in either state, the folder and process lines just while
    // unfolded. Unfolding goes through here too, so lines that have gone stale are brought up to
    // date at the moment they appear.
    void setWorkload(const Workload &workload, bool unfolded)
    {
        m_button->setAccessibleName(workload.name);
        KitAccessibility::setValue(m_button, DisclosureChevron::accessibilityValue(unfolded));
        m_name->setText(workload.name);
        m_subtitle->setText(workload.subtitle);
        // A workload without a memory figure shows the absent mark, so it cannot be mistaken for
        // one that uses 0 bytes.
        m_memory->setText(workload.hasMemory() ? Display::bytes(workload.memory()) : Display::absent);
        m_cpu->setText(WorkloadsView::cpuText(workload));
        m_count->setText(QString::number(workload.processes.size()));
        // Refreshes are frequent and mostly leave the state alone, so the chevron is touched just
        // when it differs.
        if (m_chevron->expanded() != unfolded)
            m_chevron->setExpanded(unfolded);
        m_unfolded->setVisible(unfolded);
        // A folded workload's processes are not kept up to date.
        if (!unfolded)
            return;
        // Empty when the workload has no project folder. The folder row is then hidden along with
        // its button, so the empty path is not opened.
        m_path = workload.projectPath.value_or(QString());
        m_folder->setVisible(workload.projectPath.has_value());
        m_shownFolder->setText(WorkloadsView::shownFolder(m_path, QDir::homePath()));
        // Lines are matched by process id: a process that is still there keeps its widget and gets
        // a new record through setProcess, and a new process gets a new line.
        m_processes->sync(
            workload.processes, [](const ProcessRecord &process) { return process.id(); },
            [this](const ProcessRecord &process) { return new WorkloadProcessLine(m_model, process); },
            [](WorkloadProcessLine *line, const ProcessRecord &process, int) { line->setProcess(process); });
    }

protected:
    void changeEvent(QEvent *event) override
    {
        QWidget::changeEvent(event);
        // Light or dark: the unfolded part's fill follows.
        if (event->type() == QEvent::PaletteChange)
            tint();
    }

private:
    // The fill at 60 % over the card, so the unfolded lines read as one group.
    void tint()
    {
        // Starts from the entry's own palette and not from that of m_unfolded, so the 0.6 is
        // applied once however often this runs: an opaque fill ends at 0.6, not at 0.36 the second
        // time. Setting the palette of the child sends no palette change to the entry, so
        // changeEvent does not loop.
        QPalette tint = palette();
        QColor fill = Theme::fill().resolve(tint);
        fill.setAlphaF(float(fill.alphaF() * 0.6));
        tint.setColor(QPalette::Window, fill);
        m_unfolded->setPalette(tint);
    }

    // Builds the part once, empty, and sets m_folder, m_shownFolder and m_processes on the way;
    // setWorkload fills and shows it.
    QWidget *unfoldedPart()
    {
        auto *tinted = new QWidget(this);
        // A plain QWidget paints no background by default. With this it fills itself with the
        // Window colour, the role that tint() sets.
        tinted->setAutoFillBackground(true);
        auto *lines = new QVBoxLayout(tinted);
        lines->setContentsMargins(0, 0, 0, 4);
        lines->setSpacing(0);

        m_folder = new QWidget(tinted);
        auto *stack = new HStack(VerticalAlignment::center, 12, m_folder);
        stack->setContentsMargins(16, 0, 16, 0);
        stack->setMinimumHeight(36);
        stack->addFixed(new RowIcon(QStringLiteral("folder"), Theme::secondary(), m_folder));
        m_shownFolder = new KitLabel(QString(), Typo::caption(), Theme::secondary(), KitLabel::Lines::one, m_folder);
        stack->addFlexible(m_shownFolder);
        stack->addSpacer(12);
        auto *reveal = new QPushButton(QStringLiteral("Show in folder"), m_folder);
        reveal->setAccessibleName(reveal->text());
        quietButton(reveal);
        // The whole folder, never the shortened text.
        connect(reveal, &QPushButton::clicked, reveal, [this] { QDesktopServices::openUrl(QUrl::fromLocalFile(m_path)); });
        stack->addFixed(reveal);
        stack->addFixed(emptyColumn(WorkloadsView::chevronColumn, m_folder));
        lines->addWidget(m_folder);
        // The process lines start at layout index 1, right after the folder row at 0, which stays
        // in the layout even while hidden.
        m_processes = std::make_unique<KeyedRows<QString, WorkloadProcessLine>>(lines, 1);
        return tinted;
    }

    AppModel &m_model;
    WorkloadRowButton *m_button;
    KitLabel *m_name;
    KitLabel *m_subtitle;
    ValueText *m_memory;
    ValueText *m_cpu;
    ValueText *m_count;
    DisclosureChevron *m_chevron;
    QWidget *m_unfolded;
    QWidget *m_folder;
    KitLabel *m_shownFolder;
    // The full path for opening the folder; m_shownFolder has the shortened form.
    QString m_path;
    std::unique_ptr<KeyedRows<QString, WorkloadProcessLine>> m_processes;
};

WorkloadList::WorkloadList(AppModel &model, QWidget *parent) : LiveView(parent), m_model(model)
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *column = new QWidget;
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Also creates m_agents, which refresh() writes to.
    layout->addWidget(header());
    layout->addWidget(new Divider(column));
    // The count is 2 here, for the header and the divider, so rows start at index 2. The empty
    // state is added afterwards and therefore stays below them.
    m_rows = std::make_unique<KeyedRows<QString, WorkloadEntry>>(layout, layout->count());
    m_empty = new EmptyState(QStringLiteral("magnifyingglass"), QStringLiteral("No matches"),
                             QStringLiteral("Try another name, or turn off Developer tools."), false, column);
    layout->addWidget(m_empty);
    outer->addWidget(new Card(column, 0));
    follow(&model, &AppModel::changed);
    // Has to be last, since refresh() uses m_agents, m_rows and m_empty.
    refreshNow();
}

// Defined here and not in the header because the header just declares KeyedRows, and the
// unique_ptr needs the complete type to delete it.
WorkloadList::~WorkloadList() = default;

// QSet::remove returns false when the id was not in the set, which is the case where it has to be
// added. The refresh follows at once, so the click does not wait for the next reading.
void WorkloadList::toggle(const QString &id)
{
    if (!m_expanded.remove(id))
        m_expanded.insert(id);
    refreshNow();
}

QWidget *WorkloadList::entry(const QString &id) const
{
    return m_rows->row(id);
}

void WorkloadList::refresh()
{
    // Counts agents over the model's processes and not over the filtered workloads, so the badge
    // does not depend on which rows the filter leaves.
    m_agents->setText(WorkloadsView::agentBadge(WorkloadsView::agentCount(m_model.processes())));
    const QList<Workload> workloads = m_model.filteredWorkloads();
    // The new entry gets the list itself so that its click can reach toggle(). The fold state is
    // looked up by id at each sync, so a row created anew for a returning workload opens as it
    // was.
    m_rows->sync(
        workloads, [](const Workload &workload) { return workload.id; },
        [this](const Workload &workload) { return new WorkloadEntry(m_model, *this, workload); },
        [this](WorkloadEntry *entry, const Workload &workload, int) {
            entry->setWorkload(workload, m_expanded.contains(workload.id));
        });
    m_empty->setVisible(workloads.isEmpty());
}

// Repeats the insets, spacing and trailing columns of a workload's row. A column added, moved or
// resized there has to change here too.
QWidget *WorkloadList::header()
{
    auto *row = new QWidget;
    auto *stack = new HStack(VerticalAlignment::center, 12, row);
    stack->setContentsMargins(16, 8, 16, 8);
    stack->addFixed(new KitLabel(QStringLiteral("Name"), Typo::caption(), Theme::secondary(), KitLabel::Lines::one, row));
    stack->addSpacer(12);
    m_agents = new StatusBadge(QString(), Theme::accent(), row);
    stack->addFixed(m_agents);
    stack->addFixed(columnHeading(QStringLiteral("Memory"), WorkloadsView::memoryColumn, row));
    stack->addFixed(columnHeading(QStringLiteral("CPU"), WorkloadsView::cpuColumn, row));
    stack->addFixed(columnHeading(QStringLiteral("Processes"), WorkloadsView::countColumn, row));
    stack->addFixed(emptyColumn(WorkloadsView::chevronColumn, row));
    return row;
}

} // namespace korvane
