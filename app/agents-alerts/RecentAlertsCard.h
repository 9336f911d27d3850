#pragma once

#include "kit/ListItem.h"
#include "kit/KeyedRows.h"
#include "kit/LiveView.h"

#include <QUuid>

#include <memory>

namespace korvane {

class AppModel;
struct ResourceAlert;

// The Alerts page's card of recently ended alerts, each with how it ended and
// its details behind a chevron; absent while nothing has ended. A row stays
// open or closed across readings for as long as its alert is listed.
class RecentAlertsCard : public LiveView {
    Q_OBJECT

public:
    explicit RecentAlertsCard(AppModel &model, QWidget *parent = nullptr);
    ~RecentAlertsCard() override;

    // The row of a listed alert; null when it is not listed.
    QWidget *alertRow(const QUuid &id) const;

protected:
    void refresh() override;

private:
    class AlertRow;

    AppModel &m_model;
    QWidget *m_card = nullptr;
    std::unique_ptr<KeyedRows<QUuid, ListItem>> m_rows;
};

} // namespace korvane
