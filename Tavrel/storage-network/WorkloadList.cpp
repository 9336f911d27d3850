#include "Tavrel/storage-network/WorkloadList.h"

#include "Tavrel/kit/Card.h"
#include "Tavrel/kit/DisclosureChevron.h"
#include "Tavrel/kit/Divider.h"
#include "Tavrel/kit/EmptyState.h"
#include "Tavrel/kit/HStack.h"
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
    layout->addWidget(new KitLabel(title, titleFont, Theme::primary(), KitLabel::Lines::one, pair));
    layout->addWidget(new KitLabel(detail, Typo::caption(), Theme::secondary(), KitLabel::Lines::one, pair));
    return pair;
}

QWidget *emptyColumn(int width, QWidget *parent)
{
    auto *space = new QWidget(parent);
    space->setFixedSize(width, 1);
    return space;
}

} // namespace

WorkloadList::WorkloadList(AppModel &model, QWidget *parent) : RebuiltPage(model, parent)
{
    rebuild();
}

void WorkloadList::toggle(const QString &id)
{
    if (!m_expanded.remove(id))
        m_expanded.insert(id);
    rebuild();
}

QWidget *WorkloadList::build()
{
    auto *column = new QWidget;
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(header());
    layout->addWidget(new Divider(column));

    const QList<Workload> workloads = model().filteredWorkloads();
    for (const Workload &workload : workloads) {
        const bool unfolded = m_expanded.contains(workload.id);
        layout->addWidget(workloadRow(workload, unfolded));
        if (unfolded)
            layout->addWidget(unfoldedPart(workload));
        layout->addWidget(new Divider(column));
    }
    if (workloads.isEmpty())
        layout->addWidget(new EmptyState(QStringLiteral("magnifyingglass"), QStringLiteral("No matches"),
                                         QStringLiteral("Try another name, or turn off Developer tools."), false,
                                         column));
    return new Card(column, 0);
}

QWidget *WorkloadList::header()
{
    auto *row = new QWidget;
    auto *stack = new HStack(VerticalAlignment::center, 12, row);
    stack->setContentsMargins(16, 8, 16, 8);
    stack->addFixed(new KitLabel(QStringLiteral("Name"), Typo::caption(), Theme::secondary(), KitLabel::Lines::one, row));
    stack->addSpacer(12);
    const qsizetype agents = WorkloadsView::agentCount(model().processes());
    stack->addFixed(new StatusBadge(WorkloadsView::agentBadge(agents), Theme::accent(), row));
    stack->addFixed(columnHeading(QStringLiteral("Memory"), WorkloadsView::memoryColumn, row));
    stack->addFixed(columnHeading(QStringLiteral("CPU"), WorkloadsView::cpuColumn, row));
    stack->addFixed(columnHeading(QStringLiteral("Processes"), WorkloadsView::countColumn, row));
    stack->addFixed(emptyColumn(WorkloadsView::chevronColumn, row));
    return row;
}

QWidget *WorkloadList::workloadRow(const Workload &workload, bool unfolded)
{
    auto *button = new WorkloadRowButton;
    button->setObjectName(QStringLiteral("workload:") + workload.id);
    button->setAccessibleName(workload.name);
    KitAccessibility::setValue(button, DisclosureChevron::accessibilityValue(unfolded));
    auto *stack = new HStack(VerticalAlignment::center, 12, button);
    stack->setContentsMargins(16, 8, 16, 8);
    // At least 44 high with its insets.
    stack->setMinimumHeight(44 - 2 * 8);

    auto *icon = new RowIcon(workload.icon, std::nullopt, button);
    stack->addFixed(icon);
    stack->addFlexible(titlePair(workload.name, Typo::rowTitle(), workload.subtitle, button));
    stack->addSpacer(12);
    stack->addFixed(new ValueText(workload.hasMemory() ? Display::bytes(workload.memory()) : Display::absent,
                                  Theme::primary(), WorkloadsView::memoryColumn, button));
    stack->addFixed(new ValueText(WorkloadsView::cpuText(workload), std::nullopt, WorkloadsView::cpuColumn, button));
    stack->addFixed(new ValueText(QString::number(workload.processes.size()), std::nullopt,
                                  WorkloadsView::countColumn, button));
    auto *chevron = new DisclosureChevron(unfolded, QStringLiteral("Details"), button);
    chevron->setAttribute(Qt::WA_TransparentForMouseEvents);
    chevron->setFocusPolicy(Qt::NoFocus);
    KitAccessibility::hide(chevron);
    stack->addFixed(chevron);

    const QString id = workload.id;
    connect(button, &QAbstractButton::clicked, this, [this, id] { toggle(id); });
    return button;
}

QWidget *WorkloadList::unfoldedPart(const Workload &workload)
{
    // The fill at 60 % over the card, so the unfolded lines read as one group.
    auto *tinted = new QWidget;
    tinted->setAutoFillBackground(true);
    QPalette tint = tinted->palette();
    QColor fill = Theme::fill().resolve(tint);
    fill.setAlphaF(float(fill.alphaF() * 0.6));
    tint.setColor(QPalette::Window, fill);
    tinted->setPalette(tint);
    auto *lines = new QVBoxLayout(tinted);
    lines->setContentsMargins(0, 0, 0, 4);
    lines->setSpacing(0);

    if (workload.projectPath) {
        const QString path = *workload.projectPath;
        auto *folder = new QWidget(tinted);
        auto *stack = new HStack(VerticalAlignment::center, 12, folder);
        stack->setContentsMargins(16, 0, 16, 0);
        stack->setMinimumHeight(36);
        stack->addFixed(new RowIcon(QStringLiteral("folder"), Theme::secondary(), folder));
        auto *shown = new KitLabel(WorkloadsView::shownFolder(path, QDir::homePath()), Typo::caption(),
                                   Theme::secondary(), KitLabel::Lines::one, folder);
        stack->addFlexible(shown);
        stack->addSpacer(12);
        auto *reveal = new QPushButton(QStringLiteral("Reveal"), folder);
        reveal->setAccessibleName(reveal->text());
        quietButton(reveal);
        // The whole folder, never the shortened text.
        connect(reveal, &QPushButton::clicked, reveal, [path] { QDesktopServices::openUrl(QUrl::fromLocalFile(path)); });
        stack->addFixed(reveal);
        stack->addFixed(emptyColumn(WorkloadsView::chevronColumn, folder));
        lines->addWidget(folder);
    }

    for (const ProcessRecord &process : workload.processes) {
        auto *line = new WorkloadRowButton(tinted);
        line->setObjectName(QStringLiteral("process:") + process.id());
        const QString name = process.displayName();
        line->setAccessibleName(name);
        auto *stack = new HStack(VerticalAlignment::center, 12, line);
        stack->setContentsMargins(16, 6, 16, 6);
        stack->addFixed(emptyColumn(24, line));
        stack->addFlexible(titlePair(name, Typo::body(), process.category(), line));
        stack->addSpacer(12);
        if (const std::optional<QString> growth = WorkloadsView::growthLabel(process.growth))
            stack->addFixed(new KitLabel(*growth, Typo::tabularDigits(Typo::caption()), Theme::warning(),
                                         KitLabel::Lines::one, line));
        stack->addFixed(new ValueText(Display::bytes(process.footprint), Theme::primary(),
                                      WorkloadsView::memoryColumn, line));
        stack->addFixed(new ValueText(Display::percent(process.cpu), std::nullopt, WorkloadsView::cpuColumn, line));
        QFont inspectFont = Typo::detail();
        inspectFont.setWeight(QFont::Medium);
        auto *inspect = new KitLabel(QStringLiteral("Inspect"), inspectFont, Theme::accent(), KitLabel::Lines::one, line);
        inspect->setFixedWidth(WorkloadsView::countColumn);
        inspect->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        stack->addFixed(inspect);
        stack->addFixed(emptyColumn(WorkloadsView::chevronColumn, line));
        const ProcessRecord chosen = process;
        connect(line, &QAbstractButton::clicked, this, [this, chosen] { model().setSelectedProcess(chosen); });
        lines->addWidget(line);
    }
    return tinted;
}

} // namespace korvane
