#pragma once

#include "Tavrel/dashboard/RebuiltPage.h"

namespace korvane {

struct ResourceAlert;

// The first card of the Alerts page: the one-line status with its mute or
// resume button, and the open alerts below it.
class AlertStatusCard : public RebuiltPage {
    Q_OBJECT

public:
    explicit AlertStatusCard(AppModel &model, QWidget *parent = nullptr);

protected:
    QWidget *build() override;

private:
    QWidget *alertRow(const ResourceAlert &alert);
};

} // namespace korvane
