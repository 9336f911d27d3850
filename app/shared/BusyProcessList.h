#pragma once

#include "kit/LiveView.h"
#include "core/sampling/ProcessRecord.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

class QVBoxLayout;

namespace korvane {

class AppModel;
class BusyLine;
template <typename Key, typename Row> class KeyedRows;

// The "Busiest" list at the foot of the processor card: the slowed
// processes with "Back to normal", then the busy ones with "Slow this down".
// Shows nothing at all while there is neither. A process keeps its line from
// reading to reading; only its figure changes.
class BusyProcessList : public LiveView {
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
    ~BusyProcessList() override;

    // The slowed lines in book order, then the busy lines that are not
    // slowed (a process slowed just now is still among the last reading's
    // busy ones until the next reading).
    static QList<Line> lines(const AppModel &model);
    static QString slowedDetail();

protected:
    void refresh() override;

private:
    AppModel &m_model;
    QWidget *m_content;
    std::unique_ptr<KeyedRows<QString, BusyLine>> m_rows;
};

} // namespace korvane
