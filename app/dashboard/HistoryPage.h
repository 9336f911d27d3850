#pragma once

#include "kit/KeyedRows.h"
#include "kit/LiveView.h"
#include "kit/ThemeColor.h"

#include <QList>
#include <QPointer>
#include <QUuid>

#include <memory>

class QDateTimeAxis;
class QLineSeries;

namespace korvane {

struct VeskEvent;

// "History": memory pressure and whole-machine CPU over the last half hour,
// and the latest timeline events, newest first, in words without process
// numbers. Nothing on it changes state. Built once: a reading moves the
// charts' points, and an event adds its row.
class AppModel;
class PressureChart;

class HistoryPage : public LiveView {
    Q_OBJECT

public:
    static constexpr int chartHeight = 160;
    static constexpr qreal cpuLineWidth = 1.5;
    static constexpr qreal cpuAreaOpacity = 0.1;

    explicit HistoryPage(AppModel &model, QWidget *parent = nullptr);

    // A priority command reads as "You changed a priority."; process numbers
    // (" · PID 1,234") are dropped.
    static QString readableDetail(const QString &detail);
    static QString eventSymbol(const QString &kind);
    static ThemeColor eventColor(const QString &kind);

    // The row shown for an event, or null.
    QWidget *shownEvent(const QUuid &id) const { return m_events->row(id); }

protected:
    void refresh() override;

private:
    QWidget *pressureCard();
    QWidget *cpuCard();
    QWidget *eventsCard();
    static QWidget *eventRow(const VeskEvent &event);
    void updateCpu();

    AppModel &m_model;
    PressureChart *m_pressure = nullptr;
    QWidget *m_cpuWaiting = nullptr;
    QWidget *m_cpuChart = nullptr;
    QLineSeries *m_cpuLine = nullptr;
    QLineSeries *m_cpuEdge = nullptr;
    QDateTimeAxis *m_cpuTime = nullptr;
    QWidget *m_noEvents = nullptr;
    QWidget *m_eventList = nullptr;
    std::unique_ptr<KeyedRows<QUuid>> m_events;
};

} // namespace korvane
