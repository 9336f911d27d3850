#pragma once

#include "Tavrel/dashboard/RebuiltPage.h"
#include "Tavrel/kit/ThemeColor.h"

#include <QList>
#include <QPointer>
#include <QUuid>

namespace korvane {

struct VeskEvent;

// "History": memory pressure and whole-machine CPU over the last half hour,
// and the latest timeline events, newest first, in words without process
// numbers. Nothing on it changes state.
class HistoryPage : public RebuiltPage {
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

protected:
    QWidget *build() override;

private:
    QWidget *pressureCard();
    QWidget *cpuCard();
    QWidget *eventsCard();
    static QWidget *eventRow(const VeskEvent &event);

    // The events card is rebuilt only when the events change: a hundred rows
    // are too many to make again on every reading.
    QPointer<QWidget> m_events;
    QList<QUuid> m_eventIds;
};

} // namespace korvane
