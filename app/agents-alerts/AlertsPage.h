#pragma once

#include <QWidget>

namespace korvane {

class AppModel;

// The Alerts page: the status card with the open alerts, the alert settings
// and the recently ended alerts.
class AlertsPage : public QWidget {
    Q_OBJECT

public:
    explicit AlertsPage(AppModel &model, QWidget *parent = nullptr);
};

} // namespace korvane
