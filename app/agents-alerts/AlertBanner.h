#pragma once

#include "core/alerts/ResourceAlert.h"

#include <QWidget>

namespace korvane {

class AppModel;

// The slim strip the main window shows above a page while an alert is open
// and not dismissed: the alert's title, "Review" (the Alerts page) and a
// dismiss button. The root view decides where and whether (one at most).
class AlertBanner : public QWidget {
    Q_OBJECT

public:
    static constexpr qreal cornerRadius = 12;

    AlertBanner(AppModel &model, const ResourceAlert &alert, QWidget *parent = nullptr);

    const ResourceAlert &alert() const { return m_alert; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    ResourceAlert m_alert;
};

} // namespace korvane
