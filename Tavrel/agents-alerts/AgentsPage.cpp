/*
 * Shows the agents page and asks for confirmation before a session is closed. Values flow from
 * AgentsModel to AgentsContent as a snapshot, and button presses travel back through the callbacks
 * inside it. The model holds the session that awaits an answer; syncDialog() turns it into a
 * dialog, whose outcome goes back to the model. Content follows AppModel's change signal, the
 * dialog follows AgentsModel's.
 */
#include "Tavrel/agents-alerts/AgentsPage.h"

#include "Tavrel/agents-alerts/AgentCopy.h"
#include "Tavrel/agents-alerts/AgentsContent.h"
#include "Tavrel/model/AgentsModel.h"
#include "Tavrel/model/AppModel.h"

#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace korvane {

namespace {
AgentsContent::Values valuesOf(AgentsModel &agents)
{
    // The callbacks are kept with the values, so they hold a guarded pointer: once the model is
    // gone, a press does nothing.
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
    // The confirmation follows the model even while the page is not shown.
    connect(&m_agents, &AgentsModel::changed, this, &AgentsPage::syncDialog);
    // A session may already await an answer when the page is made, with no change signal to
    // announce it.
    syncDialog();
}

void AgentsPage::refresh()
{
    m_content->setValues(valuesOf(m_agents));
}

void AgentsPage::syncDialog()
{
    const std::optional<AgentSession> &session = m_agents.confirming();
    if (!session) {
        if (m_dialog)
            m_dialog->close();
        return;
    }
    // One dialog at a time: model changes while a session is pending leave the open one alone.
    if (m_dialog)
        return;
    auto *dialog = new QMessageBox(QMessageBox::Warning, QStringLiteral("Close this session?"),
                                   AgentCopy::confirm(*session), QMessageBox::NoButton, this);
    // Deletion on close also empties m_dialog, which lets syncDialog() open the next question.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->addButton(QMessageBox::Cancel);
    QPushButton *close = dialog->addButton(QStringLiteral("Close session"), QMessageBox::DestructiveRole);
    // Cancel is the default, so Enter does not close the session.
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
