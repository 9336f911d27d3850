#pragma once

#include <QWidget>

#include <functional>

namespace korvane {

class SettingsStore;
class ToggleRow;

// The "Notices" card: the heat warning and the Monday summary, each a flag
// in the shared defaults that both programs read before they post.
class NoticeSettingsCard : public QWidget {
    Q_OBJECT

public:
    static inline const QString weeklySummaryKey = QStringLiteral("weeklySummary");

    // `weeklyChanged` runs after the summary flag changed (it withdraws a
    // pending summary notice).
    NoticeSettingsCard(SettingsStore &defaults, std::function<void(bool)> weeklyChanged, QWidget *parent = nullptr);

    ToggleRow *heatRow() const { return m_heat; }
    ToggleRow *weeklyRow() const { return m_weekly; }

private:
    ToggleRow *m_heat;
    ToggleRow *m_weekly;
};

} // namespace korvane
