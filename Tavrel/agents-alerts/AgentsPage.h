#pragma once

#include "Tavrel/kit/LiveView.h"

#include <QMessageBox>
#include <QPointer>

namespace korvane {

class AgentsContent;
class AgentsModel;
class AppModel;

// The Agents page: follows the agents model and shows its values through
// AgentsContent, updated in place; owns the dialog that asks before a
// session is closed.
class AgentsPage : public LiveView {
    Q_OBJECT

public:
    explicit AgentsPage(AppModel &model, QWidget *parent = nullptr);

    AgentsContent *content() const { return m_content; }
    // The open confirmation, if any.
    QMessageBox *dialog() const { return m_dialog; }

protected:
    void refresh() override;

private:
    void syncDialog();

    AgentsModel &m_agents;
    AgentsContent *m_content = nullptr;
    QPointer<QMessageBox> m_dialog;
};

} // namespace korvane
