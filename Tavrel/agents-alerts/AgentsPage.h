#pragma once

#include "Tavrel/dashboard/RebuiltPage.h"

#include <QPointer>

#include <QMessageBox>

namespace korvane {

class AgentsModel;

// The Agents page: follows the agents model and shows its values through
// AgentsContent; owns the dialog that asks before a session is closed.
class AgentsPage : public RebuiltPage {
    Q_OBJECT

public:
    explicit AgentsPage(AppModel &model, QWidget *parent = nullptr);

    // The open confirmation, if any.
    QMessageBox *dialog() const { return m_dialog; }

protected:
    QWidget *build() override;

private:
    void syncDialog();

    AgentsModel &m_agents;
    QPointer<QMessageBox> m_dialog;
};

} // namespace korvane
