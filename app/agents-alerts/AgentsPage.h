#pragma once

#include "kit/LiveView.h"


namespace korvane {

class AgentsContent;
class AgentsModel;
class AppModel;

// The Agents page: follows the agents model and shows its values through
// AgentsContent, updated in place. The question before a session is closed
// is a sheet of the window, which follows the agents model.
class AgentsPage : public LiveView {
    Q_OBJECT

public:
    explicit AgentsPage(AppModel &model, QWidget *parent = nullptr);

    AgentsContent *content() const { return m_content; }

protected:
    void refresh() override;

private:
    AgentsModel &m_agents;
    AgentsContent *m_content = nullptr;
};

} // namespace korvane
