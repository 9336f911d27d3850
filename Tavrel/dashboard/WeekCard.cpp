/*
 * Builds the week's figures once, in the constructor, from a summary of the ledger at the given
 * time. The figures go into m_slots, which a metric row inside a card lays out, and one text for
 * the whole widget is handed to KitAccessibility. With nothing to show, the widget hides itself.
 */
#include "Tavrel/dashboard/WeekCard.h"

#include "Tavrel/kit/Card.h"
#include "Tavrel/kit/KitAccessibility.h"
#include "Tavrel/kit/Metric.h"
#include "Tavrel/kit/MetricRow.h"
#include "Tavrel/kit/SectionHeader.h"
#include "TavrelCore/sampling/Display.h"

#include <QVBoxLayout>

namespace korvane {

WeekCard::WeekCard(const RecoveryLedger &ledger, const QDateTime &now, QWidget *parent) : QWidget(parent)
{
    const WeeklySummary summary(ledger, now);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Returns before a figure or card is built, so m_slots gains nothing and the layout stays
    // bare.
    if (!shows(summary)) {
        setVisible(false);
        return;
    }
    m_slots.append(new Metric(QStringLiteral("Memory freed"), Display::bytes(summary.freed)));
    m_slots.append(new Metric(QStringLiteral("Fixes"), QString::number(summary.fixes)));
    if (summary.freezesPrevented >= 1) {
        auto *rescues = new Metric(QStringLiteral("At critical memory"), QString::number(summary.freezesPrevented));
        rescues->setToolTip(QStringLiteral("Fixes made while memory was critically low that freed 256 MB or more "
                                           "and brought it back down."));
        m_slots.append(rescues);
    } else {
        // Keeps the first two figures where they stand when there is a third.
        auto *placeholder = new QWidget;
        // One pixel high so it adds no visible height, expanding so it still claims a share of the
        // width.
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
    layout->addWidget(new Card(content));
    KitAccessibility::combine(this, accessibleText(summary));
}

// Falls back to the card's title when the summary yields no sentence.
QString WeekCard::accessibleText(const WeeklySummary &summary)
{
    return summary.sentence().value_or(QStringLiteral("This week"));
}

} // namespace korvane
