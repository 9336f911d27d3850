#pragma once

#include "Tavrel/dashboard/RebuiltPage.h"
#include "TavrelCore/sampling/ProcessRecord.h"

#include <QList>
#include <QString>

#include <optional>

namespace korvane {

// The "Busiest" list at the foot of the processor card: the slowed
// processes with "Back to normal", then the busy ones with "Slow this down".
// Shows nothing at all while there is neither.
class BusyProcessList : public RebuiltPage {
    Q_OBJECT

public:
    static constexpr int usageColumn = 120;
    static constexpr int buttonColumn = 112;

    struct Line {
        // The process identity key.
        QString id;
        QString name;
        // The workload holding the process, when it is named otherwise (busy lines only).
        std::optional<QString> owner;
        std::optional<double> cpu;
        bool slowed = false;
        // The current record, used to slow it.
        std::optional<ProcessRecord> record;

        friend bool operator==(const Line &, const Line &) = default;
    };

    explicit BusyProcessList(AppModel &model, QWidget *parent = nullptr);

    // The slowed lines in book order, then the busy lines.
    static QList<Line> lines(const AppModel &model);
    static QString slowedDetail();

protected:
    QWidget *build() override;
};

} // namespace korvane
