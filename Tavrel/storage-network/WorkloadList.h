#pragma once

#include "Tavrel/kit/LiveView.h"
#include "TavrelCore/sampling/Workload.h"

#include <QSet>
#include <QString>

#include <memory>

namespace korvane {

class AppModel;
class EmptyState;
class StatusBadge;
class WorkloadEntry;
template <typename Key, typename Row> class KeyedRows;

// The card of the workloads page: the column header with the agent count,
// then one row per filtered workload with its unfolded part. A workload
// keeps its row, and a process its line, from reading to reading; the
// unfolded set outlives the workloads that come and go.
class WorkloadList : public LiveView {
    Q_OBJECT

public:
    explicit WorkloadList(AppModel &model, QWidget *parent = nullptr);
    ~WorkloadList() override;

    const QSet<QString> &expanded() const { return m_expanded; }
    // Unfolds the workload, or folds it when unfolded.
    void toggle(const QString &id);
    // The entry shown for a workload, or null.
    QWidget *entry(const QString &id) const;

protected:
    void refresh() override;

private:
    QWidget *header();

    AppModel &m_model;
    StatusBadge *m_agents;
    EmptyState *m_empty;
    std::unique_ptr<KeyedRows<QString, WorkloadEntry>> m_rows;
    // Identifiers stay after their workload has gone, so it unfolds again when it returns.
    QSet<QString> m_expanded;
};

} // namespace korvane
