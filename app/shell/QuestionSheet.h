#pragma once

#include "kit/ThemeColor.h"

#include <QDialog>

#include <functional>

class QPushButton;

namespace korvane {

// A question the application asks, as a sheet of the window: its title, the
// text that explains it, and "Cancel" beside the button that names the
// action (red when it destroys something). Return never runs the action;
// only its button does. A notice has one button that closes it.
class QuestionSheet : public QDialog {
    Q_OBJECT

public:
    enum class Kind { destructive, primary, notice };
    static constexpr int width = 440;

    // `action` runs from the action button, before the sheet closes.
    QuestionSheet(const QString &icon, ThemeColor iconColor, const QString &title, const QString &message,
                  const QString &actionLabel, Kind kind, std::function<void()> action, QWidget *parent = nullptr);

    QPushButton *actionButton() const { return m_action; }
    // Null for a notice.
    QPushButton *cancelButton() const { return m_cancel; }

private:
    QPushButton *m_action = nullptr;
    QPushButton *m_cancel = nullptr;
};

} // namespace korvane
