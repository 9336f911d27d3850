#pragma once

#include "app/agents-alerts/AlertPresentation.h"
#include "kit/ListItem.h"
#include "kit/KeyedRows.h"
#include "kit/LiveView.h"

#include <QUuid>

#include <memory>

class QPushButton;

namespace korvane {

class AppModel;
class Row;
struct ResourceAlert;

// The first card of the Alerts page: the one-line status with its mute or
// resume button, and the open alerts below it, one row per alert kept from
// reading to reading.
class AlertStatusCard : public LiveView {
    Q_OBJECT

public:
    explicit AlertStatusCard(AppModel &model, QWidget *parent = nullptr);
    ~AlertStatusCard() override;

    // The row of an open alert; null when it is not listed.
    QWidget *alertRow(const QUuid &id) const;

protected:
    void refresh() override;

private:
    class AlertRow;

    AppModel &m_model;
    Row *m_status = nullptr;
    QPushButton *m_button = nullptr;
    AlertPresentation::Status::Button m_action = AlertPresentation::Status::Button::mute;
    QWidget *m_divider = nullptr;
    QWidget *m_list = nullptr;
    std::unique_ptr<KeyedRows<QUuid, ListItem>> m_alerts;
};

} // namespace korvane
