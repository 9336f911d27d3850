#pragma once

#include <QWidget>

namespace korvane {

class KitLabel;

// A label and a value in two columns for detail panels: the label in a
// column exactly 72 wide, the value after it, wrapping and selectable.
class DetailLine : public QWidget {
    Q_OBJECT

public:
    static constexpr int labelWidth = 72;
    static constexpr int spacing = 12;

    DetailLine(const QString &label, const QString &value, QWidget *parent = nullptr);

    KitLabel *labelText() const { return m_label; }
    KitLabel *valueText() const { return m_value; }

private:
    KitLabel *m_label;
    KitLabel *m_value;
};

} // namespace korvane
