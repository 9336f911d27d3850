/*
 * Shows the alert status and the open alerts, and keeps them in step with the model. The
 * constructor builds the widgets once and follows the model's change signal; refresh() then reads
 * the status, the open alerts and the dismissed ids, and writes them into the widgets already
 * there. The single button has one click handler, which acts on the action stored by the last
 * refresh, so its title and its effect come from the same status. Clicks only call the model, and
 * the card itself changes on the next refresh.
 */
#include "app/agents-alerts/AlertStatusCard.h"

#include "app/model/AppModel.h"
#include "app/model/ReadOuts.h"
#include "app/shared/Parts.h"
#include "kit/Card.h"
#include "kit/Divider.h"
#include "kit/HStack.h"
#include "kit/KitLabel.h"
#include "kit/Row.h"
#include "kit/RowIcon.h"
#include "kit/StatusBadge.h"
#include "kit/TextColumn.h"
#include "kit/Theme.h"
#include "kit/Typo.h"

#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace korvane {

namespace {

// Writes only a text that differs, so a refresh that finds the same words leaves the label
// untouched.
void setText(QLabel *label, const QString &text)
{
    if (label->text() != text)
        label->setText(text);
}

} // namespace

// One open alert: its kind, title and urgency, what it is about, since when,
// and what can be done about it.
class AlertStatusCard::AlertRow : public QWidget {
public:
    explicit AlertRow(AppModel &model)
    {
        // The click handlers hold the model through a QPointer, which turns null when the model is
        // destroyed; a click after that does nothing.
        QPointer<AppModel> app(&model);
        auto *stack = new HStack(VerticalAlignment::top, 12, this);
        m_icon = new RowIcon(QString());
        m_icon->setFont(Typo::rowTitle());
        stack->addFixed(m_icon);
        auto *text = new QWidget;
        QVBoxLayout *lines = Parts::columnLayout(text, 2);
        auto *heading = new QWidget;
        auto *headingStack = new HStack(VerticalAlignment::firstTextBaseline, 8, heading);
        m_title = new KitLabel(QString(), Typo::rowTitle(), Theme::primary());
        headingStack->addFlexible(m_title);
        m_badge = new StatusBadge(QString(), Theme::secondary());
        headingStack->addFixed(m_badge);
        lines->addWidget(heading);
        m_detail = new KitLabel(QString(), Typo::detail(), Theme::secondary());
        lines->addWidget(m_detail);
        m_since = new KitLabel(QString(), Typo::tabularDigits(Typo::caption()), Theme::tertiary());
        m_since->setContentsMargins(0, 2, 0, 0);
        lines->addWidget(m_since);
        stack->addFlexible(text);
        stack->addSpacer(12);

        auto *actions = new QWidget;
        auto *actionStack = new HStack(VerticalAlignment::center, 16, actions);
        actionStack->setMinimumHeight(24);
        m_dismissed = new KitLabel(QStringLiteral("Dismissed"), Typo::detail(), Theme::secondary());
        actionStack->addFixed(m_dismissed);
        // Reads m_alert when clicked, not when the row is built, so the handler acts on the alert
        // last given to setAlert(). The inspect button below works the same way.
        m_dismiss = Parts::dismiss(QStringLiteral("Dismiss"), QString(), [this, app] {
            if (app)
                app->alerts().dismissAlert(m_alert);
        });
        actionStack->addFixed(m_dismiss);
        m_inspect = Parts::secondary(QString(), QString(), [this, app] {
            if (app)
                app->alerts().inspectAlert(m_alert);
        });
        actionStack->addFixed(m_inspect);
        stack->addFixed(actions);
    }

    // Runs for a new row and again at each refresh, so every part that depends on the alert has to
    // be set here. A dismissed alert stays listed: the word "Dismissed" takes the place of its
    // Dismiss button, while the other button remains.
    void setAlert(const ResourceAlert &alert, bool dismissed)
    {
        // The row keeps its own copy, so a later click does not depend on the model's list still
        // holding this alert.
        m_alert = alert;
        const QString key = alert.id.toString(QUuid::WithoutBraces);
        m_icon->setSymbol(AlertPresentation::kindSymbol(alert.kind));
        m_icon->setColor(alert.urgent ? Theme::warning() : Theme::accent());
        setText(m_title, alert.title);
        m_badge->setText(AlertPresentation::badgeText(alert.urgent));
        m_badge->setColor(AlertPresentation::badgeColor(alert.urgent));
        setText(m_detail, alert.detail);
        setText(m_since, QStringLiteral("Since ") + Parts::shortTime(alert.started));
        m_dismissed->setVisible(dismissed);
        m_dismiss->setVisible(!dismissed);
        // The id makes the object name differ from row to row, so one alert's button can be looked
        // up by name.
        m_dismiss->setObjectName(QStringLiteral("dismiss:") + key);
        const QString action = AlertPresentation::actionTitle(alert.kind);
        // The spoken name is written together with the title; one comparison covers both as long
        // as nothing else sets either.
        if (m_inspect->text() != action) {
            m_inspect->setText(action);
            m_inspect->setAccessibleName(action);
        }
        m_inspect->setObjectName(QStringLiteral("inspect:") + key);
    }

private:
    ResourceAlert m_alert;
    RowIcon *m_icon;
    KitLabel *m_title;
    StatusBadge *m_badge;
    KitLabel *m_detail;
    KitLabel *m_since;
    KitLabel *m_dismissed;
    QPushButton *m_dismiss;
    QPushButton *m_inspect;
};

AlertStatusCard::AlertStatusCard(AppModel &model, QWidget *parent) : LiveView(parent), m_model(model)
{
    QPointer<AppModel> app(&model);
    // Made before the Row below, which takes the button as its trailing part. Its title stays
    // empty until the first refresh.
    m_button = Parts::secondary(QString(), QStringLiteral("alertStatusButton"), [this, app] {
        if (!app)
            return;
        switch (m_action) {
        case AlertPresentation::Status::Button::resume:
            app->setPaused(false);
            break;
        case AlertPresentation::Status::Button::unmute:
            // No end time means no snooze, so this lifts the mute at once.
            app->preferences().setAlertSnoozeUntil(std::nullopt);
            break;
        case AlertPresentation::Status::Button::mute:
            app->alerts().snoozeAlerts();
            break;
        }
    });
    auto *content = new QWidget;
    QVBoxLayout *stack = Parts::columnLayout(content, 8);
    m_status = new Row(QStringLiteral("bell"), std::nullopt, QString(), QString(), VerticalAlignment::center, m_button);
    stack->addWidget(m_status);
    m_divider = new Divider;
    stack->addWidget(m_divider);
    m_list = new QWidget;
    m_alerts = std::make_unique<KeyedRows<QUuid, ListItem>>(Parts::columnLayout(m_list, 0));
    stack->addWidget(m_list);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new Card(content, 16));
    follow(&model, &AppModel::changed);
    // Has to come last: refresh() uses the button, the row, the divider, the list and m_alerts
    // without checking for null.
    refreshNow();
}

AlertStatusCard::~AlertStatusCard() = default;

// Gives the AlertRow inside the list item, not the item that wraps it.
QWidget *AlertStatusCard::alertRow(const QUuid &id) const
{
    ListItem *item = m_alerts->row(id);
    return item ? item->row() : nullptr;
}

void AlertStatusCard::refresh()
{
    AppModel &m = m_model;
    // Five booleans in a row: open alerts, enabled kinds, paused, snoozed, alerts enabled. Two
    // swapped arguments would still compile, so keep the order when changing the call.
    const AlertPresentation::Status status = AlertPresentation::status(
        !m.alerts().activeAlerts().isEmpty(), !m.alerts().enabledAlertKinds().isEmpty(), m.paused(),
        m.alerts().alertSnoozed(), m.preferences().alertsEnabled());
    // The click handler switches on this value, so it is stored in the same pass that sets the
    // title.
    m_action = status.button;
    const QString title = AlertPresentation::buttonTitle(status.button);
    if (m_button->text() != title) {
        m_button->setText(title);
        m_button->setAccessibleName(title);
    }
    m_button->setEnabled(status.buttonEnabled);
    m_status->rowIcon()->setSymbol(status.icon);
    m_status->rowIcon()->setColor(status.iconColor);
    m_status->textColumn()->setTitle(ReadOuts::alertStatus(m));
    // A status without a detail writes an empty string, which clears the detail of the status
    // before it.
    m_status->textColumn()->setDetail(status.detail.value_or(QString()));

    const QList<ResourceAlert> &open = m.alerts().activeAlerts();
    m_divider->setVisible(!open.isEmpty());
    m_list->setVisible(!open.isEmpty());
    const QSet<QUuid> &dismissed = m.alerts().dismissedAlerts();
    // Rows are matched by alert id, so an alert that stays open keeps its widgets and only gets
    // new contents. The index is passed on because a row's place can change: when the alert at
    // index 0 ends, the one at index 1 moves up to 0 and becomes the first.
    m_alerts->sync(
        open, [](const ResourceAlert &alert) { return alert.id; },
        [this](const ResourceAlert &) { return new ListItem(new AlertRow(m_model)); },
        [&dismissed](ListItem *item, const ResourceAlert &alert, int index) {
            // The cast holds because the factory above puts nothing but an AlertRow into these
            // items.
            static_cast<AlertRow *>(item->row())->setAlert(alert, dismissed.contains(alert.id));
            item->setFirst(index == 0);
        });
}

} // namespace korvane
