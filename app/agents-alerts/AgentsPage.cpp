/*
 * Copies the agents model's state into plain values and hands them to the content widget, first at
 * construction and then again on each refresh(). Presses travel the other way, through the two
 * callbacks packed into those same values.
 */
#include "app/agents-alerts/AgentsPage.h"

#include "app/agents-alerts/AgentCopy.h"
#include "app/agents-alerts/AgentsContent.h"
#include "app/model/AgentsModel.h"
#include "app/model/AppModel.h"

#include <QVBoxLayout>

namespace korvane {

namespace {
AgentsContent::Values valuesOf(AgentsModel &agents)
{
    // The callbacks are stored in the content widget, so they hold a guarded pointer: once the
    // model is destroyed, a late close or limit change does nothing instead of touching freed
    // memory.
    QPointer<AgentsModel> model(&agents);
    AgentsContent::Values values;
    values.loaded = agents.loaded();
    values.sessions = agents.sessions();
    values.servers = agents.servers();
    values.budget = agents.budget();
    values.physical = agents.physical();
    values.runOut = agents.runOut();
    values.readAt = agents.readAt();
    values.busy = agents.busy();
    values.onClose = [model](const AgentSession &session) {
        if (model)
            model->close(session);
    };
    values.onBudget = [model](const AgentBudget &budget) {
        if (model)
            model->setBudget(budget);
    };
    return values;
}
} // namespace

AgentsPage::AgentsPage(AppModel &model, QWidget *parent) : LiveView(parent), m_agents(model.agents())
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_content = new AgentsContent(valuesOf(m_agents));
    layout->addWidget(m_content);
    follow(&model, &AppModel::changed);
}

void AgentsPage::refresh()
{
    m_content->setValues(valuesOf(m_agents));
}

} // namespace korvane
