/*
 * Builds a card with a virtual list in which a workload's row unfolds into its folder and process
 * lines. refresh() takes the filtered workloads from the model, flattens them with lines() and
 * hands the result to VirtualRows, which uses fill() for the widgets and a paint callback for the
 * backgrounds. While the pointer or the keyboard is in the list, refresh() merges the reading into
 * the shown order through held(); m_held records this, so that leaving the list brings another
 * refresh. Clicks go back to toggle() or to the model's selection.
 */
#include "app/storage-network/WorkloadList.h"

#include "kit/Card.h"
#include "kit/DisclosureChevron.h"
#include "kit/Divider.h"
#include "kit/EmptyState.h"
#include "kit/HStack.h"
#include "kit/KitAccessibility.h"
#include "kit/KitLabel.h"
#include "kit/QuietButtonStyle.h"
#include "kit/RowIcon.h"
#include "kit/StatusBadge.h"
#include "kit/Theme.h"
#include "kit/Typo.h"
#include "kit/ValueText.h"
#include "kit/VirtualRows.h"
#include "app/model/AppModel.h"
#include "app/model/ReadOuts.h"
#include "app/model/ProcessLabel.h"
#include "app/storage-network/WorkloadRowButton.h"
#include "app/storage-network/WorkloadsView.h"
#include "core/sampling/Display.h"

#include <QApplication>
#include <QCursor>
#include <QDesktopServices>
#include <QDir>
#include <QPainter>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace korvane {

namespace {

// A caption heading over a figure column, right-aligned in its width.
KitLabel *columnHeading(const QString &text, int width, QWidget *parent)
{
    auto *label = new KitLabel(text, Typo::caption(), Theme::secondary(), KitLabel::Lines::one, parent);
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
    // The callers pick these two labels out by their order as children, title first and detail
    // second, so the order of creation has to stay.
    layout->addWidget(new KitLabel(title, titleFont, Theme::primary(), KitLabel::Lines::one, pair));
    layout->addWidget(new KitLabel(detail, Typo::caption(), Theme::secondary(), KitLabel::Lines::one, pair));
    return pair;
}

// Holds a column's width where a line has nothing to show, so the columns beside it still line up.
// A height of 1 keeps it from making the line taller.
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
    // The figure columns take their widths from WorkloadsView, as the header and WorkloadRow do,
    // so a width changed there moves them all together. The empty 24 in front indents the names.
    explicit WorkloadProcessLine(AppModel &model) : m_model(model)
    {
        auto *stack = new HStack(VerticalAlignment::center, 12, this);
        stack->setContentsMargins(16, 6, 16, 6);
        stack->addFixed(emptyColumn(24, this));
        QWidget *names = titlePair(QString(), Typo::body(), QString(), this);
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
        auto *inspect = new KitLabel(QStringLiteral("Inspect"), inspectFont, Theme::accent(), KitLabel::Lines::one, this);
        // A label, not a button: it fills the column where a workload shows its process count, and
        // the click belongs to the whole line.
        inspect->setFixedWidth(WorkloadsView::countColumn);
        inspect->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        stack->addFixed(inspect);
        stack->addFixed(emptyColumn(WorkloadsView::chevronColumn, this));
        // The record of the latest reading is the one inspected.
        connect(this, &QAbstractButton::clicked, this, [this, &model] { model.selection().setSelectedProcess(m_process); });
    }

    // Called on each fill, so it writes every field that depends on the process. Replacing
    // m_process here is what makes a later click select the record now shown.
    void setProcess(const ProcessRecord &process)
    {
        m_process = process;
        setObjectName(QStringLiteral("process:") + process.id());
        const QString name = processLabel(m_model, process);
        setAccessibleName(name);
        m_name->setText(name);
        m_category->setText(process.category());
        const std::optional<QString> growth = WorkloadsView::growthLabel(process.growth);
        // The text is cleared as well as hidden, so no earlier growth figure stays in the label.
        m_growth->setVisible(growth.has_value());
        m_growth->setText(growth.value_or(QString()));
        m_memory->setText(Display::bytes(process.footprint));
        m_cpu->setText(Display::percent(process.cpu));
    }

private:
    AppModel &m_model;
    ProcessRecord m_process;
    KitLabel *m_name;
    KitLabel *m_category;
    KitLabel *m_growth;
    ValueText *m_memory;
    ValueText *m_cpu;
};

// A workload's row: icon, name and subtitle, its figures and the chevron;
// a click unfolds or folds it.
class WorkloadRow : public WorkloadRowButton {
public:
    // The row keeps only the workload's id and holds no fold state of its own: a click asks the
    // list to toggle that id, and the new state comes back through setWorkload().
    explicit WorkloadRow(WorkloadList &list)
    {
        auto *stack = new HStack(VerticalAlignment::center, 12, this);
        stack->setContentsMargins(16, 8, 16, 8);
        // At least 44 high with its insets.
        stack->setMinimumHeight(44 - 2 * 8);
        m_icon = new RowIcon(QString(), std::nullopt, this);
        stack->addFixed(m_icon);
        QWidget *names = titlePair(QString(), Typo::rowTitle(), QString(), this);
        m_name = names->findChildren<KitLabel *>().value(0);
        m_subtitle = names->findChildren<KitLabel *>().value(1);
        stack->addFlexible(names);
        stack->addSpacer(12);
        m_memory = new ValueText(QString(), Theme::primary(), WorkloadsView::memoryColumn, this);
        stack->addFixed(m_memory);
        m_cpu = new ValueText(QString(), std::nullopt, WorkloadsView::cpuColumn, this);
        stack->addFixed(m_cpu);
        m_count = new ValueText(QString(), std::nullopt, WorkloadsView::countColumn, this);
        stack->addFixed(m_count);
        m_chevron = new DisclosureChevron(false, QStringLiteral("Details"), this);
        // The chevron is only a picture of the state. Mouse presses pass through it to the row, it
        // takes no keyboard focus, and assistive tools read the unfolded state from the row's own
        // value, set in setWorkload().
        m_chevron->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_chevron->setFocusPolicy(Qt::NoFocus);
        KitAccessibility::hide(m_chevron);
        stack->addFixed(m_chevron);
        connect(this, &QAbstractButton::clicked, &list, [this, &list] { list.toggle(m_id); });
    }

    void setWorkload(const Workload &workload, bool unfolded)
    {
        m_id = workload.id;
        setObjectName(QStringLiteral("workload:") + workload.id);
        setAccessibleName(workload.name);
        KitAccessibility::setValue(this, DisclosureChevron::accessibilityValue(unfolded));
        m_icon->setSymbol(workload.icon);
        m_name->setText(workload.name);
        m_subtitle->setText(workload.subtitle);
        // A workload with no memory reading shows the absent mark, which is not the same as zero
        // bytes.
        m_memory->setText(workload.hasMemory() ? Display::bytes(workload.memory()) : Display::absent);
        m_cpu->setText(WorkloadsView::cpuText(workload));
        m_count->setText(QString::number(workload.processes.size()));
        // A reading that leaves the fold as it was does not touch the chevron.
        if (m_chevron->expanded() != unfolded)
            m_chevron->setExpanded(unfolded);
    }

private:
    QString m_id;
    RowIcon *m_icon;
    KitLabel *m_name;
    KitLabel *m_subtitle;
    ValueText *m_memory;
    ValueText *m_cpu;
    ValueText *m_count;
    DisclosureChevron *m_chevron;
};

// The project folder of an unfolded workload, with "Show in folder".
class WorkloadFolderLine : public QWidget {
public:
    WorkloadFolderLine()
    {
        auto *stack = new HStack(VerticalAlignment::center, 12, this);
        stack->setContentsMargins(16, 0, 16, 0);
        stack->setMinimumHeight(36);
        stack->addFixed(new RowIcon(QStringLiteral("folder"), Theme::secondary(), this));
        m_shown = new KitLabel(QString(), Typo::caption(), Theme::secondary(), KitLabel::Lines::one, this);
        stack->addFlexible(m_shown);
        stack->addSpacer(12);
        auto *reveal = new QPushButton(QStringLiteral("Show in folder"), this);
        reveal->setAccessibleName(reveal->text());
        quietButton(reveal);
        // The whole folder, never the shortened text.
        connect(reveal, &QPushButton::clicked, reveal, [this] { QDesktopServices::openUrl(QUrl::fromLocalFile(m_path)); });
        stack->addFixed(reveal);
        stack->addFixed(emptyColumn(WorkloadsView::chevronColumn, this));
    }

    // Keeps the full path for the button and shows a shortened one. The two must change together,
    // or the button would open another folder than the one named.
    void setFolder(const QString &path)
    {
        m_path = path;
        m_shown->setText(WorkloadsView::shownFolder(path, QDir::homePath()));
    }

private:
    KitLabel *m_shown;
    QString m_path;
};

WorkloadList::WorkloadList(AppModel &model, QWidget *parent) : LiveView(parent), m_model(model)
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *column = new QWidget;
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(header());
    layout->addWidget(new Divider(column));
    m_rows = new VirtualRows(column);
    // The kinds are given no number here, so the order of these calls has to match LineKind: row,
    // folder, process, inset, divider. The last two have no widget and only a fixed height.
    m_rows->addKind({[this] { return new WorkloadRow(*this); }});
    m_rows->addKind({[] { return new WorkloadFolderLine; }});
    m_rows->addKind({[this] { return new WorkloadProcessLine(m_model); }});
    // The unfolded part's 4 of bottom inset, and the divider under each block.
    m_rows->addKind({{}, 4});
    m_rows->addKind({{}, 1});
    m_rows->setFill([this](QWidget *widget, const VirtualRows::Line &line) { fill(widget, line); });
    m_rows->setPaint([rows = m_rows](QPainter &painter, const QRect &rect, const VirtualRows::Line &line) {
        const QPalette &palette = rows->palette();
        if (line.kind == dividerKind) {
            painter.fillRect(rect, Theme::line().resolve(palette));
            return;
        }
        // Rows keep the card's own background. Folder, process and inset lines go on to the tint
        // below, so it runs unbroken down to the divider.
        if (line.kind == rowKind)
            return;
        // The fill at 60 % over the card, so the unfolded lines read as one group.
        QColor fill = Theme::fill().resolve(palette);
        // Scales the theme's own alpha rather than setting a fixed one: 0.5 becomes 0.3.
        fill.setAlphaF(float(fill.alphaF() * 0.6));
        painter.fillRect(rect, fill);
    });
    layout->addWidget(m_rows);
    m_empty = new EmptyState(QStringLiteral("magnifyingglass"), QStringLiteral("No matches"),
                             QStringLiteral("Try another name, or turn off Developer tools."), false, column);
    layout->addWidget(m_empty);
    outer->addWidget(new Card(column, 0));
    follow(&model, &AppModel::changed);
    // The keyboard leaving the list lets the order catch up, as the pointer leaving does.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *old, QWidget *now) {
        // Only focus that was in the list and is now outside counts; a null `now` is outside too.
        // Moving from one line to another does nothing, and a pointer still resting on the list
        // keeps the order held.
        if (m_held && old && m_rows->isAncestorOf(old) && !(now && m_rows->isAncestorOf(now)) && !holding())
            refreshNow();
    });
    // refresh() writes to m_agents, m_rows and m_empty, so the first one has to wait until all
    // three exist.
    refreshNow();
}

WorkloadList::~WorkloadList() = default;

void WorkloadList::toggle(const QString &id)
{
    // remove() tells whether the id was there: if so the workload is now folded, if not it is
    // added and unfolds.
    if (!m_expanded.remove(id))
        m_expanded.insert(id);
    refreshNow();
}

QAbstractButton *WorkloadList::row(const QString &id) const
{
    // A row's key is the bare workload id, so what is found under it is a WorkloadRow; null passes
    // through the cast unchanged.
    return static_cast<QAbstractButton *>(m_rows->widget(id));
}

QAbstractButton *WorkloadList::processLine(const QString &processId) const
{
    return static_cast<QAbstractButton *>(m_rows->widget(lineKey(processId)));
}

QAbstractButton *WorkloadList::reveal(const QString &id)
{
    return static_cast<QAbstractButton *>(m_rows->reveal(id));
}

// The prefix keeps the keys of process lines apart from those of workload rows, which are bare
// ids. Equal ids would otherwise name two lines with one key.
QString WorkloadList::lineKey(const QString &processId)
{
    return QStringLiteral("line\n") + processId;
}

// An unfolded workload with a folder and three processes gives a row, the folder, three process
// lines, an inset and a divider, seven lines; a folded one gives a row and a divider. Each line
// refers to its workload and process by index, so the lines are valid only for the list they were
// made from.
QList<VirtualRows::Line> WorkloadList::lines(const QList<Workload> &workloads, const QSet<QString> &expanded)
{
    QList<VirtualRows::Line> lines;
    lines.reserve(2 * workloads.size());
    for (qsizetype i = 0; i < workloads.size(); ++i) {
        const Workload &workload = workloads[i];
        lines.append({workload.id, rowKind, int(i)});
        if (expanded.contains(workload.id)) {
            if (workload.projectPath)
                lines.append({QStringLiteral("folder\n") + workload.id, folderKind, int(i)});
            for (qsizetype p = 0; p < workload.processes.size(); ++p)
                lines.append({lineKey(workload.processes[p].id()), processKind, int(i), int(p)});
            // Insets and dividers are drawn without a widget, so they need no key to be found by.
            lines.append({QString(), insetKind, int(i)});
        }
        lines.append({QString(), dividerKind, int(i)});
    }
    return lines;
}

void WorkloadList::fill(QWidget *widget, const VirtualRows::Line &line) const
{
    // The index is used unchecked: it holds because refresh() replaces m_workloads just before it
    // sets the lines made from it.
    const Workload &workload = m_workloads[line.item];
    switch (line.kind) {
    case rowKind:
        static_cast<WorkloadRow *>(widget)->setWorkload(workload, m_expanded.contains(workload.id));
        break;
    case folderKind:
        static_cast<WorkloadFolderLine *>(widget)->setFolder(workload.projectPath.value_or(QString()));
        break;
    case processKind:
        static_cast<WorkloadProcessLine *>(widget)->setProcess(workload.processes[line.sub]);
        break;
    // Insets and dividers have no widget to fill.
    default:
        break;
    }
}

namespace {

// The items of `shown` in their places with their `fresh` figures where the
// reading still has them, then (when `admit`) the reading's new ones in its order.
template <typename T, typename Key>
QList<T> holdPlaces(const QList<T> &shown, const QList<T> &fresh, Key key, bool admit)
{
    // Maps each key to its index in the reading, so a shown item finds its new figures without a
    // search through the list.
    QHash<QString, qsizetype> at;
    at.reserve(fresh.size());
    for (qsizetype i = 0; i < fresh.size(); ++i)
        at.insert(key(fresh[i]), i);
    QList<T> result;
    result.reserve(std::max(shown.size(), fresh.size()));
    QSet<QString> placed;
    // With A, B, C shown and a reading of C, A, D, this gives A and C with new figures and B with
    // its last ones, in the order A, B, C. D follows only when `admit` is set.
    for (const T &item : shown) {
        const QString k = key(item);
        const auto found = at.constFind(k);
        result.append(found == at.cend() ? item : fresh[*found]);
        placed.insert(k);
    }
    if (admit)
        for (const T &item : fresh)
            if (!placed.contains(key(item)))
                result.append(item);
    return result;
}

} // namespace

QList<Workload> WorkloadList::held(const QList<Workload> &shown, const QList<Workload> &fresh,
                                   const QSet<QString> &expanded, qsizetype anchor)
{
    // One entry is made for each shown workload, in order, before any new ones. So result[i] and
    // shown[i] are the same workload, which the loop below relies on.
    QList<Workload> result = holdPlaces(shown, fresh, [](const Workload &w) { return w.id; }, true);
    for (qsizetype i = 0; i < shown.size(); ++i) {
        // A folded workload has no process lines on the page to keep still, so it takes the
        // reading's processes in their new order.
        if (!expanded.contains(shown[i].id))
            continue;
        // Unfolded, its lines are on the page: they keep their places too.
        result[i].processes = holdPlaces(shown[i].processes, result[i].processes,
                                         [](const ProcessRecord &p) { return p.id(); }, i >= anchor);
    }
    return result;
}

// Keyboard focus in a line is enough by itself; without it the pointer has to be over the list. A
// hidden list never holds.
bool WorkloadList::holding() const
{
    if (!isVisible())
        return false;
    const QWidget *focused = QApplication::focusWidget();
    if (focused && m_rows->isAncestorOf(focused))
        return true;
    // The pointer came in (the list itself stays put under it), and is still
    // over it: asked of the window system only then.
    if (!underMouse())
        return false;
    const QPoint pointer = QCursor::pos();
    if (!rect().contains(mapFromGlobal(pointer)))
        return false;
    // The pointer can be inside the rectangle while a popup or another window covers the list
    // there; that does not count as pointing at it.
    const QWidget *under = QApplication::widgetAt(pointer);
    return under && (under == this || isAncestorOf(under));
}

// The line with the keyboard wins, and the pointer is asked only when there is none. With the
// pointer over the column header and no line focused the result is -1.
qsizetype WorkloadList::anchor() const
{
    int line = -1;
    const QWidget *focused = QApplication::focusWidget();
    if (focused && m_rows->isAncestorOf(focused))
        line = m_rows->lineOf(focused);
    const QPoint pointer = m_rows->mapFromGlobal(QCursor::pos());
    if (line < 0 && m_rows->rect().contains(pointer))
        line = m_rows->lineAt(pointer.y());
    // These are still the lines of the previous refresh, so the index fits the old m_workloads.
    // refresh() has to ask for the anchor before it replaces either.
    const QList<VirtualRows::Line> &shown = m_rows->lines();
    return line >= 0 && line < shown.size() ? shown[line].item : -1;
}

// Keeps the shown order only when the same search, filter and sort made it, the list is not empty
// and holding() is true. Otherwise the reading's own order is taken.
void WorkloadList::refresh()
{
    m_agents->setText(WorkloadsView::agentBadge(ReadOuts::agentProcesses(m_model)));
    const Selection &selection = m_model.selection();
    // A search of " api " with developers off and sorting by CPU gives "api", the separator and
    // "01". Trimming means that added blanks at the ends do not count as a new search.
    const QString madeFor = selection.search().trimmed() + QChar(0x1f) + QString::number(selection.developersOnly())
                            + QString::number(selection.sortByCPU());
    // A reading changes figures while the user points at the list or works
    // in it with the keyboard; the order and new rows catch up once they leave.
    const bool hold = madeFor == m_madeFor && !m_workloads.isEmpty() && holding();
    QList<Workload> fresh = ReadOuts::filteredWorkloads(m_model);
    m_workloads = hold ? held(m_workloads, fresh, m_expanded, anchor()) : std::move(fresh);
    m_held = hold;
    m_madeFor = madeFor;
    // m_workloads must be in place by now, since filling a line reads it by index.
    m_rows->setLines(lines(m_workloads, m_expanded));
    m_empty->setVisible(m_workloads.isEmpty());
}

void WorkloadList::leaveEvent(QEvent *event)
{
    LiveView::leaveEvent(event);
    // With the keyboard still in a line, the pointer leaving changes nothing; the focus handler
    // set up in the constructor then brings the order up to date.
    if (m_held && !holding())
        refreshNow();
}

// Uses the same side insets, gaps and column widths as the rows, so the headings stand over their
// figures. It also makes m_agents, whose text refresh() writes.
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
