#pragma once

#include "Tavrel/dashboard/RebuiltPage.h"

#include <QSet>
#include <QUuid>

namespace korvane {

struct ResourceAlert;

// The Alerts page's card of recently ended alerts, each with how it ended and
// its details behind a chevron; absent while nothing has ended.
class RecentAlertsCard : public RebuiltPage {
    Q_OBJECT

public:
    explicit RecentAlertsCard(AppModel &model, QWidget *parent = nullptr);

protected:
    QWidget *build() override;

private:
    QWidget *row(const ResourceAlert &alert);

    // Rows open now, by alert; forgotten once the alert leaves the list.
    QSet<QUuid> m_expanded;
};

} // namespace korvane
