#pragma once

#include "core/fixes/RecoveryLedger.h"
#include "core/fixes/WeeklySummary.h"

#include <QDateTime>
#include <QWidget>

namespace korvane {

class Metric;

// What the fixes of the last seven days achieved: memory freed, how many
// fixes, and how many brought the computer back from critically low memory.
// Hidden, taking no space, in a week without fixes.
class WeekCard : public QWidget {
    Q_OBJECT

public:
    WeekCard(const RecoveryLedger &ledger, const QDateTime &now, QWidget *parent = nullptr);

    // A reading changes the figures in place; the card is laid out again only
    // when the third figure comes or goes.
    void setState(const RecoveryLedger &ledger, const QDateTime &now);

    static bool shows(const WeeklySummary &summary) { return summary.fixes >= 1; }
    static QString accessibleText(const WeeklySummary &summary);

    // The three slots; the third is an empty placeholder without rescues.
    QList<QWidget *> slots() const { return m_slots; }

private:
    QList<QWidget *> m_slots;
    QWidget *m_card = nullptr;
    bool m_rescues = false;
};

} // namespace korvane
