#pragma once

#include "core/sampling/Workload.h"

#include <QAbstractButton>

#include <cstdint>

namespace korvane {

class KitLabel;
class Meter;

// One workload in a compact row: its symbol, name and memory, a bar of its
// memory against the largest workload's, and its process count and CPU.
// The row is a plain button: a click anywhere in it activates it.
class WorkloadCompactRow : public QAbstractButton {
    Q_OBJECT

public:
    WorkloadCompactRow(const Workload &group, uint64_t maximum, QWidget *parent = nullptr);

    // The bar's fill: memory over maximum (a maximum of 0 taken as 1), at most 1.
    static double fraction(uint64_t memory, uint64_t maximum);
    // "3 processes · 42% CPU".
    static QString detail(const Workload &group);
    // The memory, or a dash when no member reports a footprint.
    static QString memoryText(const Workload &group);

    using QAbstractButton::update;
    // The same workload at a new reading (its figures, and the largest one's memory).
    void update(const Workload &group, uint64_t maximum);
    // The name the row stands for at the latest reading.
    const QString &workloadName() const { return m_workloadName; }

    KitLabel *nameLabel() const { return m_name; }
    KitLabel *memoryLabel() const { return m_memory; }
    Meter *meter() const { return m_meter; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    QString m_workloadName;
    class RowIcon *m_icon;
    KitLabel *m_name;
    KitLabel *m_memory;
    KitLabel *m_detail;
    Meter *m_meter;
    bool m_hover = false;
};

} // namespace korvane
