/*
 * Lists the processes that are slowed down, followed by the busy ones that could be, each with its
 * usage and a button to restore or slow it. lines() works the list out from the model, and
 * refresh() syncs it to BusyLine rows by key. A row's button and icon are fixed when it is built,
 * so the key also carries the kind of line and a change of kind makes a new row. Clicks go
 * straight to the SlowDownModel.
 */
#include "app/shared/BusyProcessList.h"

#include "kit/Divider.h"
#include "kit/KitLabel.h"
#include "kit/QuietButtonStyle.h"
#include "kit/KeyedRows.h"
#include "kit/Row.h"
#include "kit/TextColumn.h"
#include "kit/Theme.h"
#include "kit/Typo.h"
#include "kit/ValueText.h"
#include "app/model/AppModel.h"
#include "app/model/SlowDownModel.h"
#include "core/fixes/SlowDownRules.h"

#include <QHBoxLayout>
#include <QHash>
#include <QPushButton>
#include <QSet>
#include <QVBoxLayout>

namespace korvane {

// One line of the list: the process's name and owner or slowed note, its
// usage and its button.
class BusyLine : public QWidget {
public:
    // Whether the line is slowed is settled here for the life of the row: setLine changes the
    // figures and names but not the button or the icon. The key in refresh() makes that hold.
    BusyLine(AppModel &model, const BusyProcessList::Line &line, QWidget *parent = nullptr) : QWidget(parent)
    {
        SlowDownModel &slow = model.slowDown();
        auto *trailing = new QWidget;
        auto *figures = new QHBoxLayout(trailing);
        figures->setContentsMargins(0, 0, 0, 0);
        figures->setSpacing(12);
        m_usage = new ValueText(QString(), std::nullopt, BusyProcessList::usageColumn, trailing);
        figures->addWidget(m_usage);
        auto *button = new QPushButton(line.slowed ? QStringLiteral("Back to normal") : QStringLiteral("Slow this down"));
        button->setAccessibleName(button->text());
        button->setObjectName((line.slowed ? QStringLiteral("restore:") : QStringLiteral("slow:")) + line.id);
        quietButton(button);
        // A slot of fixed width with the button pushed to its right end, so the usage figures line
        // up between rows although the two button texts differ in length.
        auto *slot = new QWidget(trailing);
        slot->setFixedWidth(BusyProcessList::buttonColumn);
        auto *slotLayout = new QHBoxLayout(slot);
        slotLayout->setContentsMargins(0, 0, 0, 0);
        slotLayout->addStretch(1);
        slotLayout->addWidget(button);
        figures->addWidget(slot);

        if (line.slowed) {
            button->setToolTip(QStringLiteral("Stop slowing it."));
            // The id is copied because line is a reference to an entry of a list that is gone by
            // the time of a click. Restoring needs only the id, so it also works for a process the
            // latest reading lacks.
            connect(button, &QPushButton::clicked, &slow, [&slow, id = line.id] { slow.restore(id); });
            m_row = new Row(QStringLiteral("tortoise"), Theme::secondary(), line.name, BusyProcessList::slowedDetail(),
                            VerticalAlignment::center, trailing);
        } else {
            button->setToolTip(SlowDownModel::slowHelp());
            // The record of the latest reading is the one slowed.
            connect(button, &QPushButton::clicked, &slow, [this, &slow] {
                // Empty until the first setLine, and a click before that does nothing.
                if (m_record)
                    slow.slow(*m_record);
            });
            m_row = new Row(QStringLiteral("cpu"), std::nullopt, line.name, line.owner.value_or(QString()),
                            VerticalAlignment::center, trailing);
        }
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(m_row);
    }

    void setLine(const BusyProcessList::Line &line)
    {
        // Replaced at each reading, so a click on the slow button acts on current data and not on
        // the record the row was made with.
        m_record = line.record;
        m_usage->setText(SlowDown::usage(line.cpu));
        m_row->textColumn()->titleLabel()->setText(line.name);
        // A slowed row keeps its fixed note in the detail line, so the owner must not overwrite
        // it. The label is checked because a row without an owner may have none.
        if (!line.slowed)
            if (KitLabel *owner = m_row->textColumn()->detailLabel())
                owner->setText(line.owner.value_or(QString()));
    }

private:
    Row *m_row;
    ValueText *m_usage;
    std::optional<ProcessRecord> m_record;
};

BusyProcessList::BusyProcessList(AppModel &model, QWidget *parent) : LiveView(parent), m_model(model)
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_content = new QWidget(this);
    outer->addWidget(m_content);
    auto *layout = new QVBoxLayout(m_content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(new Divider(m_content));
    layout->addSpacing(8);
    layout->addWidget(new KitLabel(QStringLiteral("Busiest"), Typo::caption(), Theme::secondary(),
                                   KitLabel::Lines::one, m_content));
    // The count is 3 at this point (divider, space and heading), which puts the rows after them.
    // Anything added above the rows must be added before this line.
    m_rows = std::make_unique<KeyedRows<QString, BusyLine>>(layout, layout->count());
    follow(&model, &AppModel::changed);
    // Fills the list without waiting for the model's next change. It must follow the creation of
    // m_rows and m_content, which refresh() uses.
    refreshNow();
}

// Defined here, where BusyLine is a complete type, as destroying the rows' holder needs it.
BusyProcessList::~BusyProcessList() = default;

QString BusyProcessList::slowedDetail()
{
    return QStringLiteral("Slowed \u00b7 runs when your computer has time to spare");
}

// Slowed processes come first in the order of the book, then the busy ones in the order the model
// gives, without those already listed as slowed.
QList<BusyProcessList::Line> BusyProcessList::lines(const AppModel &model)
{
    const QList<SlowedProcess> &book = model.slowDown().book().items;
    // The slowed processes' records in the reading; the first record of a
    // key wins.
    QHash<QString, const ProcessRecord *> current;
    // With nothing slowed, the pass over the processes is skipped.
    if (!book.isEmpty()) {
        QSet<QString> wanted;
        for (const SlowedProcess &entry : book)
            wanted.insert(entry.id());
        for (const ProcessRecord &process : model.processes())
            if (const QString id = process.id(); wanted.contains(id) && !current.contains(id))
                current.insert(id, &process);
    }

    QList<Line> result;
    for (const SlowedProcess &entry : book) {
        // Null when the reading lacks the process. Its line still appears, without usage or
        // record, so that it can be set back to normal.
        const ProcessRecord *record = current.value(entry.id());
        result.append(Line{entry.id(), entry.name, std::nullopt, record ? record->cpu : std::nullopt, true,
                           record ? std::optional(*record) : std::nullopt});
    }
    // A process can be both slowed and busy; this set keeps it from being listed twice.
    QSet<QString> slowed;
    for (const Line &line : std::as_const(result))
        slowed.insert(line.id);
    for (const ProcessRecord &process : model.slowDown().busy()) {
        const QString id = process.id();
        if (slowed.contains(id))
            continue;
        const QString name = process.displayName();
        std::optional<QString> owner;
        const ProcessRecord::Key key = process.key();
        // The first workload that holds the process settles the owner, and the search stops there
        // even when it gives none. A process "node" in a workload "Editor" gets the owner
        // "Editor"; in a workload also named "node" it gets none, as the line would only repeat
        // the title.
        for (const Workload &workload : model.workloads()) {
            const bool holds = std::any_of(workload.processes.cbegin(), workload.processes.cend(),
                                           [&key](const ProcessRecord &member) { return member.key() == key; });
            if (holds) {
                if (workload.name != name)
                    owner = workload.name;
                break;
            }
        }
        result.append(Line{id, name, owner, process.cpu, false, process});
    }
    return result;
}

void BusyProcessList::refresh()
{
    const QList<Line> shown = lines(m_model);
    // A line keeps its row while its process stays in the same part of the
    // list and keeps or lacks an owner line.
    m_rows->sync(
        shown,
        [](const Line &line) {
            // When a process with the id x gains an owner, its key goes from "slow:x" to
            // "slow+:x", and when it is slowed to "restore:x". Each new key makes a new BusyLine,
            // which is how the detail line and the button come to match the line.
            return (line.slowed ? QStringLiteral("restore:") : line.owner ? QStringLiteral("slow+:") : QStringLiteral("slow:"))
                + line.id;
        },
        [this](const Line &line) { return new BusyLine(m_model, line); },
        [](BusyLine *row, const Line &line, int) { row->setLine(line); });
    // Nothing at all, not even the heading, while there is no line (the list
    // itself stays shown, so it goes on following the readings).
    m_content->setVisible(!shown.isEmpty());
}

} // namespace korvane
