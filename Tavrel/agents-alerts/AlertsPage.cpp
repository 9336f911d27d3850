/*
 * Stacks the status, settings and recent alerts cards in one column, all on the same AppModel.
 */
#include "Tavrel/agents-alerts/AlertsPage.h"

#include "Tavrel/agents-alerts/AlertSettingsCard.h"
#include "Tavrel/agents-alerts/AlertStatusCard.h"
#include "Tavrel/shared/Parts.h"
#include "Tavrel/agents-alerts/RecentAlertsCard.h"

#include <QVBoxLayout>

namespace korvane {

AlertsPage::AlertsPage(AppModel &model, QWidget *parent) : QWidget(parent)
{
    QVBoxLayout *stack = Parts::columnLayout(this, 16);
    stack->addWidget(new AlertStatusCard(model, this));
    stack->addWidget(new AlertSettingsCard(model, this));
    stack->addWidget(new RecentAlertsCard(model, this));
    // The stretch takes the spare height, so the cards stay together at the top.
    stack->addStretch(1);
}

} // namespace korvane
