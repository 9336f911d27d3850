#pragma once

#include "Tavrel/dashboard/RebuiltPage.h"
#include "TavrelCore/sampling/Workload.h"

#include <QSet>
#include <QString>

namespace korvane {

// The card of the workloads page: the column header with the agent count,
// then one row per filtered workload with its unfolded part. Rebuilt on
// every change of the model; the unfolded set outlives the rebuilds.
class WorkloadList : public RebuiltPage {
    Q_OBJECT

public:
    explicit WorkloadList(AppModel &model, QWidget *parent = nullptr);

    const QSet<QString> &expanded() const { return m_expanded; }
    // Unfolds the workload, or folds it when unfolded.
    void toggle(const QString &id);

protected:
    QWidget *build() override;

private:
    QWidget *header();
    QWidget *workloadRow(const Workload &workload, bool unfolded);
    QWidget *unfoldedPart(const Workload &workload);

    // Identifiers stay after their workload has gone, so it unfolds again when it returns.
    QSet<QString> m_expanded;
};

} // namespace korvane
