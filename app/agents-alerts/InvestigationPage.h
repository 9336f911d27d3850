#pragma once

#include "kit/ListItem.h"
#include "kit/KeyedRows.h"
#include "kit/LiveView.h"
#include "app/model/Incidents.h"

#include <QString>
#include <QUuid>

#include <memory>
#include <optional>

namespace korvane {

class AppModel;
class DisclosureGroup;
class KitLabel;

// The Investigation page: one incident in three steps (its evidence, the
// processes behind it with a way to inspect each, and the result of the
// user's last action). It changes nothing on the machine itself. Built once;
// workloads and processes are rows kept by what they stand for, so a reading
// or a refreshed incident changes their figures and leaves open lists open.
class InvestigationPage : public LiveView {
    Q_OBJECT

public:
    explicit InvestigationPage(AppModel &model, QWidget *parent = nullptr);
    ~InvestigationPage() override;

    // A workload's figure under the incident's focus: bytes, or "42% CPU".
    static QString workValue(const IncidentWork &work, OutcomeFocus focus);
    // "Current readings" of the latest reading under the same focus, with a fresh id.
    static IncidentContext refreshed(const AppModel &model, const IncidentContext &shown);

    // The process list of a workload, by the workload's id; null when not shown.
    DisclosureGroup *processList(const QString &workId) const;

protected:
    void refresh() override;

private:
    QWidget *evidenceCard();
    QWidget *nextStepCard();
    void showIncident(const IncidentContext &incident);

    class WorkRow;
    class WorkGroup;

    AppModel &m_model;
    QWidget *m_nothing = nullptr;
    QWidget *m_incident = nullptr;
    KitLabel *m_captured = nullptr;
    KitLabel *m_title = nullptr;
    KitLabel *m_evidence = nullptr;
    QWidget *m_chartSlot = nullptr;
    QWidget *m_chart = nullptr;
    QUuid m_charted; // the incident the chart shows
    std::unique_ptr<KeyedRows<QString, ListItem>> m_works;
    std::unique_ptr<KeyedRows<QString, WorkGroup>> m_groups;
    QWidget *m_openRecover = nullptr;
    QWidget *m_placeholder = nullptr;
};

} // namespace korvane
