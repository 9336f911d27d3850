#pragma once

#include "app/model/NetworkActivityModel.h"

#include <QWidget>

class QLineEdit;
class QPushButton;

namespace korvane {

class AppModel;
class NetworkActivityView;
class PortResultView;
class Spinner;

// The "Network" page: the "Check a port" card, the connections list and the
// outcome of the last action. The page's controls stay while the model
// changes; the result under them follows each lookup.
class PortsView : public QWidget {
    Q_OBJECT

public:
    static constexpr int fieldWidth = 120;

    explicit PortsView(AppModel &model, QWidget *parent = nullptr);

    QLineEdit *portField() const { return m_field; }
    QPushButton *checkButton() const { return m_check; }
    PortResultView *resultView() const { return m_result; }
    NetworkActivityView *connections() const { return m_connections; }

private:
    void showModel();
    void check();

    AppModel &m_model;
    QLineEdit *m_field;
    QPushButton *m_check;
    Spinner *m_spinner;
    PortResultView *m_result;
    NetworkActivityView *m_connections;
};

} // namespace korvane
