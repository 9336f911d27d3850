#pragma once

#include "kit/LiveView.h"
#include "core/diagnosis/FixModel.h"

#include <memory>
#include <optional>

class QAction;
class QPushButton;
class QToolButton;

namespace korvane {

class AppModel;
class KitLabel;
class Metric;
class StatusBadge;
class SymbolImage;
class Well;
struct ShellServices;
template <typename Key, typename Row> class KeyedRows;

namespace menupanel {
class FixRow;
}

// The quick panel's content, shown in the tray icon's popup and in the
// quick panel window: memory state, a rescue when the forecast turns
// serious, the diagnosis with three figures, the first fixes, the memory
// freed so far, and a footer that opens the main window.
//
// Built once: a reading changes its texts and figures, shows or hides the
// warning and keeps each fix's row by the finding it stands for, so a
// pointer over a row, focus and the open options menu stay while the panel
// is open. Closed, it does no work and catches up when it opens.
class MenuPanel : public LiveView {
    Q_OBJECT

public:
    static constexpr int panelWidth = 360;
    static constexpr int fixRows = 3;

    MenuPanel(AppModel &model, ShellServices &services, QWidget *parent = nullptr);
    ~MenuPanel() override;

    StatusBadge *badge() const { return m_badge; }
    // Null while there is no fix to review or nothing to rescue.
    QPushButton *reviewButton() const;
    QPushButton *rescueButton() const;
    QToolButton *optionsButton() const { return m_options; }
    int fixRowCount() const;
    // The row of a finding while it is shown, else null.
    QWidget *fixRow(const QString &findingID) const;
    QList<QString> fixRowKeys() const;
    KitLabel *headline() const { return m_headline; }

protected:
    void refresh() override;
    void changeEvent(QEvent *event) override;

private:
    QWidget *makeHeader();
    QWidget *makeAlarm();
    QWidget *makeFixes();
    QWidget *makeFooter();
    void openOverview();

    AppModel &m_model;
    ShellServices &m_services;

    StatusBadge *m_badge = nullptr;

    Well *m_alarm = nullptr;
    SymbolImage *m_alarmSymbol = nullptr;
    KitLabel *m_alarmHeadline = nullptr;
    KitLabel *m_alarmDetail = nullptr;
    QPushButton *m_rescue = nullptr;

    KitLabel *m_headline = nullptr;
    KitLabel *m_detail = nullptr;
    KitLabel *m_summary = nullptr;
    Metric *m_memory = nullptr;
    Metric *m_swap = nullptr;
    Metric *m_canFree = nullptr;

    QWidget *m_fixes = nullptr;
    std::unique_ptr<KeyedRows<QString, menupanel::FixRow>> m_fixRows;
    QPushButton *m_review = nullptr;
    // What "Review" opens: the first fixable finding of the latest reading.
    std::optional<Finding> m_first;

    KitLabel *m_freed = nullptr;
    QToolButton *m_options = nullptr;
    QAction *m_pause = nullptr;
};

} // namespace korvane
