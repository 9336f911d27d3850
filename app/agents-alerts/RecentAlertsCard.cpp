/*
 * Shows recently ended alerts in a card, one row each, and keeps the rows in step with the model.
 * The constructor builds the card and an empty list, then follows the model's change signal and
 * fills the list once. From then on refresh hands the current alerts to a row set keyed by alert
 * id, which makes a row for a new id and gives a known one its latest values. Only a row's chevron
 * holds its open state.
 */
#include "app/agents-alerts/RecentAlertsCard.h"

#include "app/agents-alerts/AlertPresentation.h"
#include "app/model/AppModel.h"
#include "app/shared/Parts.h"
#include "kit/Card.h"
#include "kit/DisclosureChevron.h"
#include "kit/HStack.h"
#include "kit/KitLabel.h"
#include "kit/RowIcon.h"
#include "kit/SectionHeader.h"
#include "kit/Theme.h"
#include "kit/Typo.h"

#include <QVBoxLayout>

namespace korvane {

namespace {

void setText(QLabel *label, const QString &text)
{
    // Equal text is skipped, so a refresh that changes nothing leaves the label alone.
    if (label->text() != text)
        label->setText(text);
}

} // namespace

// One ended alert: how it ended, its title, when, and its details when open.
class RecentAlertsCard::AlertRow : public QWidget {
public:
    AlertRow()
    {
        auto *stack = new HStack(VerticalAlignment::top, 12, this);
        m_icon = new RowIcon(QString(), Theme::secondary());
        m_icon->setFont(Typo::rowTitle());
        stack->addFixed(m_icon);
        auto *text = new QWidget;
        QVBoxLayout *lines = Parts::columnLayout(text, 2);
        m_outcome = new KitLabel(QString(), Typo::rowTitle(), Theme::primary());
        lines->addWidget(m_outcome);
        m_title = new KitLabel(QString(), Typo::detail(), Theme::secondary());
        lines->addWidget(m_title);
        m_detail = new KitLabel(QString(), Typo::detail(), Theme::secondary());
        m_detail->setContentsMargins(0, 4, 0, 0);
        // Starts hidden to match the closed chevron below, whose signal reports only later
        // changes.
        m_detail->hide();
        lines->addWidget(m_detail);
        stack->addFlexible(text);
        stack->addSpacer(12);
        m_time = new KitLabel(QString(), Typo::tabularDigits(Typo::caption()), Theme::secondary(), KitLabel::Lines::one);
        m_time->setMinimumHeight(24);
        stack->addFixed(m_time);
        m_chevron = new DisclosureChevron(false, QStringLiteral("Details"));
        connect(m_chevron, &DisclosureChevron::expandedChanged, m_detail, &QWidget::setVisible);
        stack->addFixed(m_chevron);
    }

    // Replaces every text in place and leaves the chevron's state alone, so an open row stays open
    // through an update.
    void setAlert(const ResourceAlert &alert)
    {
        m_icon->setSymbol(AlertPresentation::endingSymbol(alert));
        setText(m_outcome, alert.outcome());
        setText(m_title, alert.title);
        setText(m_detail, alert.detail);
        // An alert without an end time shows the time of its last update.
        setText(m_time, Parts::shortTime(alert.ended.value_or(alert.updated)));
        m_chevron->setObjectName(QStringLiteral("details:") + alert.id.toString(QUuid::WithoutBraces));
    }

private:
    RowIcon *m_icon;
    KitLabel *m_outcome;
    KitLabel *m_title;
    KitLabel *m_detail;
    KitLabel *m_time;
    DisclosureChevron *m_chevron;
};

RecentAlertsCard::RecentAlertsCard(AppModel &model, QWidget *parent) : LiveView(parent), m_model(model)
{
    auto *content = new QWidget;
    QVBoxLayout *stack = Parts::columnLayout(content, 8);
    stack->addWidget(new SectionHeader(QStringLiteral("Recent alerts")));
    auto *list = new QWidget;
    m_rows = std::make_unique<KeyedRows<QUuid, ListItem>>(Parts::columnLayout(list, 0));
    stack->addWidget(list);
    m_card = new Card(content, 16);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_card);
    follow(&model, &AppModel::changed);
    // Must come after m_card and m_rows are set, since refresh uses both without a null check.
    refreshNow();
}

RecentAlertsCard::~RecentAlertsCard() = default;

QWidget *RecentAlertsCard::alertRow(const QUuid &id) const
{
    // Hands out the widget inside the list item, not the item itself.
    ListItem *item = m_rows->row(id);
    return item ? item->row() : nullptr;
}

void RecentAlertsCard::refresh()
{
    const QList<ResourceAlert> &recent = m_model.alerts().recentAlerts();
    // The heading goes with the card when the list is empty; the sync below still runs and sees
    // the empty list.
    m_card->setVisible(!recent.isEmpty());
    m_rows->sync(
        recent, [](const ResourceAlert &alert) { return alert.id; },
        [](const ResourceAlert &) { return new ListItem(new AlertRow); },
        [](ListItem *item, const ResourceAlert &alert, int index) {
            // The cast holds because the maker above puts an AlertRow in every item.
            static_cast<AlertRow *>(item->row())->setAlert(alert);
            // An alert's place can change between syncs, so the mark is set on each update and not
            // at creation.
            item->setFirst(index == 0);
        });
}

} // namespace korvane
