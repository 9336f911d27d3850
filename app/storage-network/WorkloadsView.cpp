/*
 * Puts a search field, a developer filter and a two-part sort picker above the workload list. The
 * controls hold no state of their own: user input is written to the model's selection, and
 * showModel() sets the controls from it whenever the model reports a change. The static helpers
 * turn counts, growth, paths and CPU figures into text for the list, which follows the model by
 * itself.
 */
#include "app/storage-network/WorkloadsView.h"

#include "kit/ActionButtonStyle.h"
#include "kit/SearchField.h"
#include "app/model/AppModel.h"
#include "app/storage-network/WorkloadList.h"
#include "core/sampling/Display.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace korvane {

WorkloadsView::WorkloadsView(AppModel &model, QWidget *parent) : QWidget(parent), m_model(model)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);

    auto *controls = new QHBoxLayout;
    controls->setSpacing(12);
    m_search = new SearchField(QStringLiteral("Find a project or process"), model.selection().search(), this);
    m_search->setObjectName(QStringLiteral("workloadsSearch"));
    controls->addWidget(m_search, 1);

    m_developers = new QPushButton(QStringLiteral("Developer tools"), this);
    m_developers->setCheckable(true);
    m_developers->setAccessibleName(m_developers->text());
    controls->addWidget(m_developers);

    // The "Sort" picker: two segments side by side.
    auto *sort = new QWidget(this);
    sort->setAccessibleName(QStringLiteral("Sort"));
    auto *segments = new QHBoxLayout(sort);
    segments->setContentsMargins(0, 0, 0, 0);
    segments->setSpacing(4);
    m_memory = new QPushButton(QStringLiteral("Memory"), sort);
    m_cpu = new QPushButton(QStringLiteral("CPU"), sort);
    // The two buttons are not in an exclusive group; showModel() checks one and unchecks the
    // other.
    for (QPushButton *segment : {m_memory, m_cpu}) {
        segment->setCheckable(true);
        segment->setAccessibleName(segment->text());
        segments->addWidget(segment);
    }
    controls->addWidget(sort);
    layout->addLayout(controls);

    m_list = new WorkloadList(model, this);
    layout->addWidget(m_list);
    layout->addStretch(1);

    connect(m_search, &SearchField::textChanged, this, [this](const QString &text) {
        // Text that showModel() has just put into the field matches the model already, so it is
        // not sent back.
        if (text != m_model.selection().search())
            m_model.selection().setSearch(text);
    });
    // clicked comes only from the user's action, not from setChecked(), so showModel() can set
    // these buttons without writing to the selection again.
    connect(m_developers, &QPushButton::clicked, this, [this](bool on) { m_model.selection().setDevelopersOnly(on); });
    connect(m_memory, &QPushButton::clicked, this, [this] { m_model.selection().setSortByCPU(false); });
    connect(m_cpu, &QPushButton::clicked, this, [this] { m_model.selection().setSortByCPU(true); });
    connect(&model, &AppModel::changed, this, &WorkloadsView::showModel);
    // No change may have been reported yet, so the controls take their first state here.
    showModel();
}

const QSet<QString> &WorkloadsView::expanded() const
{
    return m_list->expanded();
}

void WorkloadsView::showModel()
{
    // Written only when it differs, so a reading does not set the field again while the user types
    // in it.
    if (m_search->text() != m_model.selection().search())
        m_search->setText(m_model.selection().search());
    m_developers->setChecked(m_model.selection().developersOnly());
    actionButton(m_developers, m_model.selection().developersOnly());
    m_memory->setChecked(!m_model.selection().sortByCPU());
    m_cpu->setChecked(m_model.selection().sortByCPU());
    actionButton(m_memory, !m_model.selection().sortByCPU());
    actionButton(m_cpu, m_model.selection().sortByCPU());
}

QString WorkloadsView::agentBadge(qsizetype count)
{
    // Only 1 takes the singular: 0 gives "0 agent processes".
    return QString::number(count) + (count == 1 ? QStringLiteral(" agent process") : QStringLiteral(" agent processes"));
}

std::optional<QString> WorkloadsView::growthLabel(std::optional<int64_t> growth)
{
    // Unknown growth, shrinking and growth of exactly growthShown all give no label.
    if (!growth || *growth <= growthShown)
        return std::nullopt;
    return QStringLiteral("+") + Display::bytes(uint64_t(*growth));
}

QString WorkloadsView::shownFolder(const QString &path, const QString &home)
{
    // An empty search string matches at every position, so replacing it would put a ~ between all
    // the characters.
    if (home.isEmpty())
        return path;
    QString shown = path;
    return shown.replace(home, QStringLiteral("~"));
}

QString WorkloadsView::cpuText(const Workload &workload)
{
    // One process with a CPU figure is enough to show the workload's. When none has one, as in a
    // workload without processes, the absent mark is shown rather than a number that was not
    // measured.
    const bool measured = std::any_of(workload.processes.cbegin(), workload.processes.cend(),
                                      [](const ProcessRecord &p) { return p.cpu.has_value(); });
    return measured ? Display::percent(workload.cpu()) : Display::absent;
}

} // namespace korvane
