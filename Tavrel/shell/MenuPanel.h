#pragma once

#include <QWidget>

class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace korvane {

class AppModel;
class StatusBadge;
struct ShellServices;

// The quick panel's content, shown in the status item's popup and in the
// quick panel window: memory state, a rescue when the forecast turns
// serious, the diagnosis with three figures, the first fixes, the memory
// freed so far, and a footer that opens the main window.
class MenuPanel : public QWidget {
    Q_OBJECT

public:
    static constexpr int panelWidth = 360;
    static constexpr int fixRows = 3;

    MenuPanel(AppModel &model, ShellServices &services, QWidget *parent = nullptr);

    void rebuild();

    StatusBadge *badge() const { return m_badge; }
    QPushButton *reviewButton() const { return m_review; }
    QPushButton *rescueButton() const { return m_rescue; }
    QToolButton *optionsButton() const { return m_options; }
    int fixRowCount() const { return m_fixRows; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void modelChanged();
    bool m_stale = false;
    AppModel &m_model;
    ShellServices &m_services;
    QWidget *m_content = nullptr;
    StatusBadge *m_badge = nullptr;
    QPushButton *m_review = nullptr;
    QPushButton *m_rescue = nullptr;
    QToolButton *m_options = nullptr;
    int m_fixRows = 0;
};

} // namespace korvane
