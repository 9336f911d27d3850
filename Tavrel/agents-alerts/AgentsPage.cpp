#include "Tavrel/agents-alerts/AgentsPage.h"

#include "Tavrel/agents-alerts/AgentCopy.h"
#include "Tavrel/agents-alerts/AgentsContent.h"
#include "Tavrel/model/AgentsModel.h"
#include "Tavrel/model/AppModel.h"

#include <QMessageBox>
#include <QPushButton>

namespace korvane {

AgentsPage::AgentsPage(AppModel &model, QWidget *parent) : RebuiltPage(model, parent), m_agents(model.agents())
{
    connect(&m_agents, &AgentsModel::changed, this, &AgentsPage::syncDialog);
    rebuild();
    syncDialog();
}

QWidget *AgentsPage::build()
{
    QPointer<AgentsModel> agents(&m_agents);
    AgentsContent::Values values;
    values.loaded = m_agents.loaded();
    values.sessions = m_agents.sessions();
    values.servers = m_agents.servers();
    values.budget = m_agents.budget();
    values.physical = m_agents.physical();
    values.runOut = m_agents.runOut();
    values.readAt = m_agents.readAt();
    values.busy = m_agents.busy();
    values.onClose = [agents](const AgentSession &session) {
        if (agents)
            agents->close(session);
    };
    values.onBudget = [agents](const AgentBudget &budget) {
        if (agents)
            agents->setBudget(budget);
    };
    return new AgentsContent(std::move(values));
}

void AgentsPage::syncDialog()
{
    const std::optional<AgentSession> &session = m_agents.confirming();
    if (!session) {
        if (m_dialog)
            m_dialog->close();
        return;
    }
    if (m_dialog)
        return;
    auto *dialog = new QMessageBox(QMessageBox::Warning, QStringLiteral("Close this session?"),
                                   AgentCopy::confirm(*session), QMessageBox::NoButton, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->addButton(QMessageBox::Cancel);
    QPushButton *close = dialog->addButton(QStringLiteral("Close session"), QMessageBox::DestructiveRole);
    dialog->setDefaultButton(qobject_cast<QPushButton *>(dialog->button(QMessageBox::Cancel)));
    QPointer<AgentsModel> agents(&m_agents);
    // The pressed button decides; any other way out only forgets the session.
    connect(dialog, &QMessageBox::finished, this, [agents, dialog, close] {
        if (!agents)
            return;
        if (dialog->clickedButton() == close)
            agents->confirmClose();
        else
            agents->clearConfirming();
    });
    m_dialog = dialog;
    dialog->open();
}

} // namespace korvane
