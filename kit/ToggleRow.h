#pragma once

#include <QWidget>

#include <optional>

namespace korvane {

class Switch;
class TextColumn;

// A setting: title over an explanation, and a small switch at the trailing
// end. The page owns the value: `setOn` shows it, `toggled` reports the
// user's flip at once.
class ToggleRow : public QWidget {
    Q_OBJECT

public:
    static constexpr int minimumHeight = 28;

    ToggleRow(const QString &title, const QString &detail, bool isOn,
              const std::optional<QString> &label = std::nullopt, bool prominent = false,
              QWidget *parent = nullptr);

    bool isOn() const;
    void setOn(bool on);

    Switch *toggle() const { return m_switch; }
    TextColumn *textColumn() const { return m_text; }
    // The switch's name for assistive technologies.
    static QString switchName(const QString &title, const std::optional<QString> &label);

Q_SIGNALS:
    void toggled(bool on);

private:
    TextColumn *m_text;
    Switch *m_switch;
};

} // namespace korvane
