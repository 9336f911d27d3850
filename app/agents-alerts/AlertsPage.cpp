/*
 * Stacks the three alert cards in one column over the same model; the page itself keeps no state.
 */
#include "app/agents-alerts/AlertsPage.h"

#include "app/agents-alerts/AlertSettingsCard.h"
#include "app/agents-alerts/AlertStatusCard.h"
#include "app/shared/Parts.h"
#include "app/agents-alerts/RecentAlertsCard.h"

#include <QVBoxLayout>

namespace korvane {

AlertsPage::AlertsPage(AppModel &model, QWidget *parent) : QWidget(parent)
{
    QVBoxLayout *stack = Parts::columnLayout(this, 16);
    stack->addWidget(new AlertStatusCard(model, this));
    stack->addWidget(new AlertSettingsCard(model, this));
    stack->addWidget(new RecentAlertsCard(model, this));
    // Takes up the spare height, so the cards stay together at the top.
    stack->addStretch(1);
}

} // namespace korvane
