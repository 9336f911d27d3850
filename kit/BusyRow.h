#pragma once

#include <QWidget>

namespace korvane {

class KitLabel;
class Spinner;

// Work in progress: a small spinner and what is being done, with an optional
// control at the trailing end; at least 28 high.
class BusyRow : public QWidget {
    Q_OBJECT

public:
    static constexpr int minimumHeight = 28;

    explicit BusyRow(const QString &text, QWidget *trailing = nullptr, QWidget *parent = nullptr);

    KitLabel *label() const { return m_label; }
    Spinner *spinner() const { return m_spinner; }

private:
    Spinner *m_spinner;
    KitLabel *m_label;
};

} // namespace korvane
