#pragma once

#include "kit/LiveView.h"
#include "core/fixes/OutcomeCheck.h"
#include "core/fixes/Receipt.h"
#include "core/sampling/ProcessRecord.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace korvane {

// The before-and-after check of the user's last action while it runs, else
// its last result, else nothing. Shown on the Investigation page and, by the
// root view, above the pages whose actions start a check. Both cards are
// made once; a reading shows the one that applies and updates its figures.
class AppModel;
class KitLabel;
class Meter;
class Metric;
class Row;
class SectionHeader;

class OutcomePanel : public LiveView {
    Q_OBJECT

public:
    explicit OutcomePanel(AppModel &model, QWidget *parent = nullptr);

    // Seconds left, measured at the latest reading (at the start without one),
    // so it moves with the readings rather than the clock.
    static int remaining(const OutcomeCheck &check, const std::optional<QDateTime> &latestReading);
    static double progress(int remaining);
    // "Still running.", "No longer in the list.", or nothing without a subject.
    static std::optional<QString> subjectStatus(const OutcomeCheck &check, const QList<ProcessRecord> &processes);
    // "80% → 35%", "Normal → Unavailable".
    static QString cpuChange(const OutcomeResult &result);
    static QString pressureChange(const OutcomeResult &result);
    // A stop's result is told by its receipt once it has measured what the
    // stop freed: its outcome as the heading, its freed amount as a figure.
    // A stop that stopped nothing has a receipt that never measures.
    static bool measured(const std::optional<Receipt> &receipt);
    static QString resultTitle(const OutcomeResult &result, const std::optional<Receipt> &receipt);
    static std::optional<QString> freedText(const std::optional<Receipt> &receipt);

protected:
    void refresh() override;

private:
    AppModel &m_model;
    QWidget *m_cards;
    QWidget *m_checkCard;
    SectionHeader *m_checkHeader;
    KitLabel *m_checkTime;
    Row *m_checkRow;
    Meter *m_checkMeter;
    QWidget *m_resultCard;
    SectionHeader *m_resultHeader;
    KitLabel *m_resultEnded;
    Row *m_resultRow;
    Metric *m_freed;
    Metric *m_cpu;
    Metric *m_pressure;
};

} // namespace korvane
