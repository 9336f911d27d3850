/*
 * Lists the model's recent alerts as rows that open and close one by one. A chevron click changes
 * the set of open ids and rebuilds the whole card, and row() reads that set to decide whether to
 * add the detail text. Because the state is kept by id and outside the row widgets, a row stays
 * open when its widgets are replaced.
 */
#include "Tavrel/agents-alerts/RecentAlertsCard.h"

#include "Tavrel/agents-alerts/AlertPresentation.h"
#include "Tavrel/agents-alerts/Parts.h"
#include "Tavrel/kit/Card.h"
#include "Tavrel/kit/DisclosureChevron.h"
#include "Tavrel/kit/HStack.h"
#include "Tavrel/kit/KitLabel.h"
#include "Tavrel/kit/RowIcon.h"
#include "Tavrel/kit/Rows.h"
#include "Tavrel/kit/SectionHeader.h"
#include "Tavrel/kit/Theme.h"
#include "Tavrel/kit/Typo.h"
#include "Tavrel/model/AppModel.h"

#include <QVBoxLayout>

namespace korvane {

RecentAlertsCard::RecentAlertsCard(AppModel &model, QWidget *parent) : RebuiltPage(model, parent)
{
    rebuild();
}

QWidget *RecentAlertsCard::build()
{
    const QList<ResourceAlert> &recent = model().recentAlerts();
    QSet<QUuid> listed;
    for (const ResourceAlert &alert : recent)
        listed.insert(alert.id);
    // Runs before the empty check, so the set is also cleared when no alert is left. Open {A, B}
    // with listed {B, C} leaves {B}; A would start closed if it came back.
    m_expanded.intersect(listed);
    if (recent.isEmpty()) {
        // build() must return a widget even with nothing to show.
        auto *nothing = new QWidget;
        nothing->hide();
        return nothing;
    }
    auto *content = new QWidget;
    QVBoxLayout *stack = Parts::columnLayout(content, 8);
    stack->addWidget(new SectionHeader(QStringLiteral("Recent alerts")));
    stack->addWidget(new Rows(
        recent, [](const ResourceAlert &alert) { return alert.id; },
        [this](const ResourceAlert &alert) { return row(alert); }));
    return new Card(content, 16);
}

QWidget *RecentAlertsCard::row(const ResourceAlert &alert)
{
    const bool expanded = m_expanded.contains(alert.id);
    auto *row = new QWidget;
    auto *stack = new HStack(VerticalAlignment::top, 12, row);
    auto *icon = new RowIcon(AlertPresentation::endingSymbol(alert), Theme::secondary());
    icon->setFont(Typo::rowTitle());
    stack->addFixed(icon);

    auto *text = new QWidget;
    QVBoxLayout *lines = Parts::columnLayout(text, 2);
    lines->addWidget(new KitLabel(alert.outcome(), Typo::rowTitle(), Theme::primary()));
    lines->addWidget(new KitLabel(alert.title, Typo::detail(), Theme::secondary()));
    if (expanded) {
        auto *detail = new KitLabel(alert.detail, Typo::detail(), Theme::secondary());
        detail->setContentsMargins(0, 4, 0, 0);
        lines->addWidget(detail);
    }
    stack->addFlexible(text);
    stack->addSpacer(12);

    // An alert without an end time shows when it was last updated.
    auto *time = new KitLabel(Parts::shortTime(alert.ended.value_or(alert.updated)),
                              Typo::tabularDigits(Typo::caption()), Theme::secondary(), KitLabel::Lines::one);
    time->setMinimumHeight(24);
    stack->addFixed(time);
    auto *chevron = new DisclosureChevron(expanded, QStringLiteral("Details"));
    chevron->setObjectName(QStringLiteral("details:") + alert.id.toString(QUuid::WithoutBraces));
    // Copied, because the click comes later, when the alert reference may no longer be valid.
    const QUuid id = alert.id;
    connect(chevron, &DisclosureChevron::expandedChanged, this, [this, id](bool open) {
        // The set has to change before rebuild(), because row() reads it to draw the new state.
        if (open)
            m_expanded.insert(id);
        else
            m_expanded.remove(id);
        rebuild();
    });
    stack->addFixed(chevron);
    return row;
}

} // namespace korvane
