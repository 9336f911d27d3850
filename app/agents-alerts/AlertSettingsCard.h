#pragma once

#include "kit/LiveView.h"
#include "app/model/AlertNotifications.h"

#include <QString>

class QPushButton;

namespace korvane {

// The card where the user chooses what the resource alerts watch and whether
// they also reach the desktop as notifications. Its switches write the
// model's settings; it reads the notice permission again when shown and
// whenever the application becomes active. Built once; the model's settings
// set its switches and texts in place.
class AppModel;
class KitLabel;
class Note;
class ToggleRow;

class AlertSettingsCard : public LiveView {
    Q_OBJECT

public:
    explicit AlertSettingsCard(AppModel &model, QWidget *parent = nullptr);

    // The notifications row, decided afresh on every change.
    enum class NoticeState { on, blocked, requesting, off };
    static NoticeState noticeState(bool desktopAlerts, NotificationAuthorization authorization, bool requesting);
    static QString buttonTitle(NoticeState state);

    static inline const QString thresholds = QStringLiteral(
        "Memory pressure: 30 seconds (critical: 10 seconds).\n"
        "CPU: one minute.\n"
        "Memory growth: over 512 MiB and 5% of your computer\u2019s memory, for 45 seconds.\n"
        "Notifications: one per alert, at least two minutes apart.");

protected:
    void refresh() override;
    void showEvent(QShowEvent *event) override;

private:
    AppModel &m_model;
    ToggleRow *m_master = nullptr;
    QWidget *m_kinds = nullptr;
    QList<ToggleRow *> m_kindRows;
    QPushButton *m_notify = nullptr;
    KitLabel *m_blocked = nullptr;
    Note *m_error = nullptr;
};

} // namespace korvane
