/*
 * Shows the state of alerting, with one button to resume, unmute or mute, and a row for each open
 * alert. build() gathers the model's flags, AlertPresentation turns them into an icon, a detail
 * and a button, and alertRow() makes the rows. Presses go to AppModel and do not touch the
 * widgets, so their effect appears when the card is built again from the model.
 */
#include "Tavrel/agents-alerts/AlertStatusCard.h"

#include "Tavrel/agents-alerts/AlertPresentation.h"
#include "Tavrel/agents-alerts/Parts.h"
#include "Tavrel/kit/Card.h"
#include "Tavrel/kit/Divider.h"
#include "Tavrel/kit/HStack.h"
#include "Tavrel/kit/KitLabel.h"
#include "Tavrel/kit/Row.h"
#include "Tavrel/kit/RowIcon.h"
#include "Tavrel/kit/Rows.h"
#include "Tavrel/kit/StatusBadge.h"
#include "Tavrel/kit/Theme.h"
#include "Tavrel/kit/Typo.h"
#include "Tavrel/model/AppModel.h"

#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace korvane {

AlertStatusCard::AlertStatusCard(AppModel &model, QWidget *parent) : RebuiltPage(model, parent)
{
    rebuild();
}

QWidget *AlertStatusCard::build()
{
    AppModel &m = model();
    QPointer<AppModel> app(&m);
    // The first two flags test for content: at least one open alert, and at least one enabled
    // kind. The other three come straight from the model.
    const AlertPresentation::Status status = AlertPresentation::status(
        !m.activeAlerts().isEmpty(), !m.enabledAlertKinds().isEmpty(), m.paused(), m.alertSnoozed(), m.alertsEnabled());

    // The action is copied when the button is made, so a press does what the title said even if
    // the model's state has moved on since.
    QPushButton *button = Parts::secondary(AlertPresentation::buttonTitle(status.button),
                                           QStringLiteral("alertStatusButton"), [app, which = status.button] {
                                               if (!app)
                                                   return;
                                               switch (which) {
                                               case AlertPresentation::Status::Button::resume:
                                                   app->setPaused(false);
                                                   break;
                                               case AlertPresentation::Status::Button::unmute:
                                                   // No end time means no mute.
                                                   app->setAlertSnoozeUntil(std::nullopt);
                                                   break;
                                               case AlertPresentation::Status::Button::mute:
                                                   app->snoozeAlerts();
                                                   break;
                                               }
                                           });
    button->setEnabled(status.buttonEnabled);

    auto *content = new QWidget;
    QVBoxLayout *stack = Parts::columnLayout(content, 8);
    // A status without a detail gives the row an empty string.
    stack->addWidget(new Row(status.icon, status.iconColor, m.alertStatus(), status.detail.value_or(QString()),
                             VerticalAlignment::center, button));
    if (!m.activeAlerts().isEmpty()) {
        stack->addWidget(new Divider);
        // The first function gives each row its identity, the second makes its widget. Using the
        // id keeps two alerts with the same title apart.
        stack->addWidget(new Rows(
            m.activeAlerts(), [](const ResourceAlert &alert) { return alert.id; },
            [this](const ResourceAlert &alert) { return alertRow(alert); }));
    }
    return new Card(content, 16);
}

QWidget *AlertStatusCard::alertRow(const ResourceAlert &alert)
{
    AppModel &m = model();
    QPointer<AppModel> app(&m);
    // The id goes into the names of both buttons, so that those of one alert can be told from
    // another's when several rows are shown.
    const QString key = alert.id.toString(QUuid::WithoutBraces);

    auto *row = new QWidget;
    auto *stack = new HStack(VerticalAlignment::top, 12, row);
    // Only an urgent alert passes a colour; the others leave the choice to the icon.
    auto *icon = new RowIcon(AlertPresentation::kindSymbol(alert.kind),
                             alert.urgent ? std::optional<ThemeColor>(Theme::warning()) : std::nullopt);
    icon->setFont(Typo::rowTitle());
    stack->addFixed(icon);

    auto *text = new QWidget;
    QVBoxLayout *lines = Parts::columnLayout(text, 2);
    auto *heading = new QWidget;
    auto *headingStack = new HStack(VerticalAlignment::firstTextBaseline, 8, heading);
    headingStack->addFlexible(new KitLabel(alert.title, Typo::rowTitle(), Theme::primary()));
    headingStack->addFixed(new StatusBadge(AlertPresentation::badgeText(alert.urgent),
                                           AlertPresentation::badgeColor(alert.urgent)));
    lines->addWidget(heading);
    lines->addWidget(new KitLabel(alert.detail, Typo::detail(), Theme::secondary()));
    auto *since = new KitLabel(QStringLiteral("Since ") + Parts::shortTime(alert.started),
                               Typo::tabularDigits(Typo::caption()), Theme::tertiary());
    since->setContentsMargins(0, 2, 0, 0);
    lines->addWidget(since);
    stack->addFlexible(text);
    stack->addSpacer(12);

    auto *actions = new QWidget;
    auto *actionStack = new HStack(VerticalAlignment::center, 16, actions);
    actionStack->setMinimumHeight(24);
    // A dismissed alert that is still open keeps its row. The label takes the place of the Dismiss
    // button, so it cannot be dismissed twice from here, while the action button below stays.
    if (m.dismissedAlerts().contains(alert.id)) {
        actionStack->addFixed(new KitLabel(QStringLiteral("Dismissed"), Typo::detail(), Theme::secondary()));
    } else {
        // The handler keeps a copy of the alert, because the reference belongs to the caller's
        // list, which may have changed by the time of the press.
        actionStack->addFixed(Parts::dismiss(QStringLiteral("Dismiss"), QStringLiteral("dismiss:") + key,
                                             [app, alert] {
                                                 if (app)
                                                     app->dismissAlert(alert);
                                             }));
    }
    actionStack->addFixed(Parts::secondary(AlertPresentation::actionTitle(alert.kind),
                                           QStringLiteral("inspect:") + key, [app, alert] {
                                               if (app)
                                                   app->inspectAlert(alert);
                                           }));
    stack->addFixed(actions);
    return row;
}

} // namespace korvane
