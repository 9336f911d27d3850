/*
 * Sums up the recovery ledger at a given time into a card of three slots. setState() hides the
 * widget in a week without fixes, builds the card on first need, rebuilds it when the third figure
 * appears or disappears, and otherwise only sets new values. The slots and the card are replaced
 * together, and m_rescues records which layout they have.
 */
#include "app/dashboard/WeekCard.h"

#include "kit/Card.h"
#include "kit/KitAccessibility.h"
#include "kit/Metric.h"
#include "kit/MetricRow.h"
#include "kit/SectionHeader.h"
#include "core/sampling/Display.h"

#include <QVBoxLayout>

namespace korvane {

WeekCard::WeekCard(const RecoveryLedger &ledger, const QDateTime &now, QWidget *parent) : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Needs the layout above, because setState() adds the card through layout().
    setState(ledger, now);
}

void WeekCard::setState(const RecoveryLedger &ledger, const QDateTime &now)
{
    const WeeklySummary summary(ledger, now);
    if (!shows(summary)) {
        setVisible(false);
        return;
    }
    const bool rescues = summary.freezesPrevented >= 1;
    if (!m_card || rescues != m_rescues) {
        if (m_card) {
            // deleteLater() waits for the event loop, so the old card is hidden at once to keep it
            // from showing beside the new one.
            m_card->hide();
            m_card->deleteLater();
        }
        // The old figures go away with the old card, so no pointer to them is kept.
        m_slots.clear();
        m_slots.append(new Metric(QStringLiteral("Memory freed"), QString()));
        m_slots.append(new Metric(QStringLiteral("Fixes"), QString()));
        if (rescues) {
            auto *third = new Metric(QStringLiteral("At critical memory"), QString());
            third->setToolTip(QStringLiteral("Fixes made while memory was critically low that freed 256 MiB or more "
                                             "and brought it back down."));
            m_slots.append(third);
        } else {
            // Keeps the first two figures where they stand when there is a third.
            auto *placeholder = new QWidget;
            placeholder->setFixedHeight(1);
            placeholder->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
            KitAccessibility::hide(placeholder);
            m_slots.append(placeholder);
        }
        auto *content = new QWidget;
        auto *stack = new QVBoxLayout(content);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(12);
        stack->addWidget(new SectionHeader(QStringLiteral("This week")));
        stack->addWidget(new MetricRow(m_slots));
        m_card = new Card(content);
        layout()->addWidget(m_card);
        m_rescues = rescues;
    }
    // The casts rely on the slot order built above. The third slot is a Metric only with rescues;
    // otherwise it is a plain placeholder and must not be cast.
    static_cast<Metric *>(m_slots[0])->setValue(Display::bytes(summary.freed));
    static_cast<Metric *>(m_slots[1])->setValue(QString::number(summary.fixes));
    if (rescues)
        static_cast<Metric *>(m_slots[2])->setValue(QString::number(summary.freezesPrevented));
    KitAccessibility::combine(this, accessibleText(summary));
    // Never shown before it has a parent: it would become a window.
    if (parentWidget())
        setVisible(true);
}

QString WeekCard::accessibleText(const WeeklySummary &summary)
{
    return summary.sentence().value_or(QStringLiteral("This week"));
}

} // namespace korvane
