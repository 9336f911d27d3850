/*
 * Shows the slowed and the busy processes as rows, each with its processor use and one button.
 * lines() gathers plain data from the model, and build() turns that data into widgets, so what is
 * listed can be worked out without any widget. The buttons call the SlowDownModel directly and
 * leave the rows as they are; a click shows here only after the next build.
 */
#include "Tavrel/storage-network/BusyProcessList.h"

#include "Tavrel/kit/Divider.h"
#include "Tavrel/kit/KitLabel.h"
#include "Tavrel/kit/QuietButtonStyle.h"
#include "Tavrel/kit/Row.h"
#include "Tavrel/kit/Theme.h"
#include "Tavrel/kit/Typo.h"
#include "Tavrel/kit/ValueText.h"
#include "Tavrel/model/AppModel.h"
#include "Tavrel/model/SlowDownModel.h"
#include "TavrelCore/fixes/SlowDownRules.h"

#include <QHBoxLayout>
#include <QHash>
#include <QPushButton>
#include <QVBoxLayout>

namespace korvane {

BusyProcessList::BusyProcessList(AppModel &model, QWidget *parent) : RebuiltPage(model, parent)
{
    // Called here and not left to the base constructor, because a virtual call made there would
    // not reach this class's build().
    rebuild();
}

QString BusyProcessList::slowedDetail()
{
    return QStringLiteral("Slowed \u00b7 runs when your computer has time to spare");
}

QList<BusyProcessList::Line> BusyProcessList::lines(const AppModel &model)
{
    // The map only borrows pointers for the length of this call; each Line takes its own copy of
    // the record.
    QHash<QString, const ProcessRecord *> current;
    // The first record of a key wins.
    for (const ProcessRecord &process : model.processes())
        if (const QString id = process.id(); !current.contains(id))
            current.insert(id, &process);

    QList<Line> result;
    for (const SlowedProcess &entry : model.slowDown().book().items) {
        // Null when a slowed process is not in the current list. Its line still appears, without a
        // processor figure, so that it can be restored.
        const ProcessRecord *record = current.value(entry.id());
        result.append(Line{entry.id(), entry.name, std::nullopt, record ? record->cpu : std::nullopt, true,
                           record ? std::optional(*record) : std::nullopt});
    }
    for (const ProcessRecord &process : model.slowDown().busy()) {
        const QString id = process.id();
        const QString name = process.displayName();
        std::optional<QString> owner;
        // The first workload that holds the process decides, and the search stops there even when
        // no owner is set. A process shown as "node" in a workload named "node" gets no owner,
        // since the row would say the same name twice; in a workload named "web" it gets "web".
        for (const Workload &workload : model.workloads()) {
            const bool holds = std::any_of(workload.processes.cbegin(), workload.processes.cend(),
                                           [&id](const ProcessRecord &member) { return member.id() == id; });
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

QWidget *BusyProcessList::build()
{
    auto *column = new QWidget;
    const QList<Line> shown = lines(model());
    // build() has to return a widget even with nothing to list, so the empty one is fixed at zero
    // height and takes no room.
    if (shown.isEmpty()) {
        column->setFixedHeight(0);
        return column;
    }
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(new Divider(column));
    layout->addSpacing(8);
    layout->addWidget(new KitLabel(QStringLiteral("Busiest"), Typo::caption(), Theme::secondary(),
                                   KitLabel::Lines::one, column));

    SlowDownModel &slow = model().slowDown();
    for (const Line &line : shown) {
        auto *trailing = new QWidget;
        auto *figures = new QHBoxLayout(trailing);
        figures->setContentsMargins(0, 0, 0, 0);
        figures->setSpacing(12);
        figures->addWidget(new ValueText(SlowDown::usage(line.cpu), std::nullopt, usageColumn, trailing));
        auto *button = new QPushButton(line.slowed ? QStringLiteral("Back to normal") : QStringLiteral("Slow this down"));
        button->setAccessibleName(button->text());
        // The prefix and the process key together give each button a name that findChild() can
        // look up, and the prefix tells which action it carries.
        button->setObjectName((line.slowed ? QStringLiteral("restore:") : QStringLiteral("slow:")) + line.id);
        quietButton(button);
        // The two captions differ in length. A slot of fixed width with the button pushed to its
        // right edge keeps the figures aligned from row to row.
        auto *slot = new QWidget(trailing);
        slot->setFixedWidth(buttonColumn);
        auto *slotLayout = new QHBoxLayout(slot);
        slotLayout->setContentsMargins(0, 0, 0, 0);
        slotLayout->addStretch(1);
        slotLayout->addWidget(button);
        figures->addWidget(slot);

        if (line.slowed) {
            button->setToolTip(QStringLiteral("Stop slowing it."));
            // Copied because the list of lines is gone once build() returns. The id alone is
            // enough to restore, so this works for a line without a record.
            const QString id = line.id;
            connect(button, &QPushButton::clicked, &slow, [&slow, id] { slow.restore(id); });
            layout->addWidget(new Row(QStringLiteral("tortoise"), Theme::secondary(), line.name, slowedDetail(),
                                      VerticalAlignment::center, trailing, column));
        } else {
            button->setToolTip(SlowDownModel::slowHelp());
            // A copy from the time of the build, so a click acts on the process the row showed,
            // not on whatever the model lists by then.
            const std::optional<ProcessRecord> record = line.record;
            connect(button, &QPushButton::clicked, &slow, [&slow, record] {
                if (record)
                    slow.slow(*record);
            });
            layout->addWidget(new Row(QStringLiteral("cpu"), std::nullopt, line.name, line.owner.value_or(QString()),
                                      VerticalAlignment::center, trailing, column));
        }
    }
    return column;
}

} // namespace korvane
