#pragma once

#include "Tavrel/dashboard/RebuiltPage.h"
#include "Tavrel/model/Incidents.h"

#include <QSet>
#include <QString>

namespace korvane {

// The Investigation page: one incident in three steps (its evidence, the
// processes behind it with a way to inspect each, and the result of the
// user's last action). It changes nothing on the machine itself.
class InvestigationPage : public RebuiltPage {
    Q_OBJECT

public:
    explicit InvestigationPage(AppModel &model, QWidget *parent = nullptr);

    // A workload's figure under the incident's focus: bytes, or "42% CPU".
    static QString workValue(const IncidentWork &work, OutcomeFocus focus);
    // "Current readings" of the latest reading under the same focus, with a fresh id.
    static IncidentContext refreshed(const AppModel &model, const IncidentContext &shown);

protected:
    QWidget *build() override;

private:
    QWidget *evidenceCard(const IncidentContext &incident);
    QWidget *nextStepCard(const IncidentContext &incident);
    QWidget *processRow(const ProcessRecord &candidate);

    // Process lists the user opened, by workload.
    QSet<QString> m_open;
};

} // namespace korvane
