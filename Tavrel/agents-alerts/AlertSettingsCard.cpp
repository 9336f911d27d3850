/*
 * Builds the alert settings: a master switch, one switch per alert kind, the desktop notification
 * row and the thresholds text. Each build() reads AppModel afresh and makes new widgets, whose
 * switches and buttons write back to the model. The notification row follows a state that
 * noticeState() works out from three model values. The permission can change outside the program,
 * so the card asks for it again when it is shown and when the application becomes active.
 */
#include "Tavrel/agents-alerts/AlertSettingsCard.h"

#include "Tavrel/agents-alerts/Parts.h"
#include "Tavrel/kit/Card.h"
#include "Tavrel/kit/Divider.h"
#include "Tavrel/kit/KitLabel.h"
#include "Tavrel/kit/Note.h"
#include "Tavrel/kit/Row.h"
#include "Tavrel/kit/Theme.h"
#include "Tavrel/kit/ToggleRow.h"
#include "Tavrel/kit/Typo.h"
#include "Tavrel/model/AppModel.h"

#include <QGuiApplication>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace korvane {

namespace {

// One alert kind's row: its texts and the AppModel getter and setter behind it, held as member
// pointers so that one loop in build() serves every kind.
struct KindSwitch {
    QString title;
    QString detail;
    QString label;
    bool (AppModel::*get)() const;
    void (AppModel::*set)(bool);
};

// The list order is the order on the card. The list is made on first use and then shared, which
// works because it names members of AppModel and not a particular model.
const QList<KindSwitch> &kindSwitches()
{
    static const QList<KindSwitch> switches{
        {QStringLiteral("Disk space"), QStringLiteral("When free disk space stays low."),
         QStringLiteral("Disk space alerts"), &AppModel::diskAlerts, &AppModel::setDiskAlerts},
        {QStringLiteral("Memory pressure"), QStringLiteral("When your computer is short on memory."),
         QStringLiteral("Memory pressure alerts"), &AppModel::memoryAlerts, &AppModel::setMemoryAlerts},
        {QStringLiteral("High CPU"), QStringLiteral("When CPU stays high for a minute."),
         QStringLiteral("CPU activity alerts"), &AppModel::cpuAlerts, &AppModel::setCpuAlerts},
        {QStringLiteral("Memory growth"), QStringLiteral("When an app's memory keeps growing."),
         QStringLiteral("Memory growth alerts"), &AppModel::growthAlerts, &AppModel::setGrowthAlerts},
    };
    return switches;
}

} // namespace

AlertSettingsCard::AlertSettingsCard(AppModel &model, QWidget *parent) : RebuiltPage(model, parent)
{
    // Coming back from the desktop's settings shows the permission as it is now.
    if (auto *gui = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        connect(gui, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive)
                this->model().refreshNotificationAuthorization();
        });
    // build() is virtual, so the first build starts here: a base constructor could not reach this
    // override.
    rebuild();
}

void AlertSettingsCard::showEvent(QShowEvent *event)
{
    RebuiltPage::showEvent(event);
    // Showing the card while the application is already active brings no state change, so the
    // handler in the constructor would miss it.
    model().refreshNotificationAuthorization();
}

// The order of the tests decides: denied wins over a running request. desktopAlerts alone is not
// enough for on: if it is true, the permission is neither authorized nor denied and no request
// runs, the result is off, and the row offers to turn notifications on.
AlertSettingsCard::NoticeState AlertSettingsCard::noticeState(bool desktopAlerts,
                                                              NotificationAuthorization authorization,
                                                              bool requesting)
{
    if (desktopAlerts && authorization == NotificationAuthorization::authorized)
        return NoticeState::on;
    if (authorization == NotificationAuthorization::denied)
        return NoticeState::blocked;
    if (requesting)
        return NoticeState::requesting;
    return NoticeState::off;
}

QString AlertSettingsCard::buttonTitle(NoticeState state)
{
    switch (state) {
    case NoticeState::on:
        return QStringLiteral("Turn off notifications");
    case NoticeState::blocked:
        return QStringLiteral("Open notification settings");
    case NoticeState::requesting:
        return QStringLiteral("Turning on\u2026");
    case NoticeState::off:
        break;
    }
    return QStringLiteral("Turn on notifications");
}

QWidget *AlertSettingsCard::build()
{
    AppModel &m = model();
    // The handlers below run long after this build, so they go through a guarded pointer and do
    // nothing once the model is gone.
    QPointer<AppModel> app(&m);
    auto *content = new QWidget;
    QVBoxLayout *stack = Parts::columnLayout(content, 8);

    auto *master = new ToggleRow(QStringLiteral("What to watch"), QString(), m.alertsEnabled(),
                                 QStringLiteral("Alerts"), true);
    master->setObjectName(QStringLiteral("alertsEnabled"));
    connect(master, &ToggleRow::toggled, this, [app](bool on) {
        if (app)
            app->setAlertsEnabled(on);
    });
    stack->addWidget(master);
    stack->addWidget(new Divider);

    auto *kinds = new QWidget;
    QVBoxLayout *kindStack = Parts::columnLayout(kinds, 0);
    // Dividers go between the rows, not above the first: four kinds give three dividers.
    bool first = true;
    for (const KindSwitch &kind : kindSwitches()) {
        if (!first)
            kindStack->addWidget(new Divider);
        first = false;
        auto *row = new ToggleRow(kind.title, kind.detail, (m.*kind.get)(), kind.label);
        row->setObjectName(kind.label);
        row->setContentsMargins(0, 8, 0, 8);
        // The handler carries its own copy of the setter, as the loop is over by the time a switch
        // is pressed. Switching High CPU off thus calls setCpuAlerts(false).
        const auto set = kind.set;
        connect(row, &ToggleRow::toggled, this, [app, set](bool on) {
            if (app)
                (app.data()->*set)(on);
        });
        kindStack->addWidget(row);
    }
    // The switches keep showing their values while they cannot be changed.
    kinds->setEnabled(m.alertsEnabled());
    stack->addWidget(kinds);
    stack->addWidget(new Divider);

    const NoticeState state = noticeState(m.desktopAlerts(), m.notificationAuthorization(),
                                          m.requestingNotifications());
    QPushButton *button = nullptr;
    switch (state) {
    case NoticeState::on:
        button = Parts::secondary(buttonTitle(state), QStringLiteral("notifications"), [app] {
            if (app)
                app->setDesktopAlerts(false);
        });
        break;
    case NoticeState::blocked:
        // The desktop never refuses a program's notices by itself; a service
        // that does is set up in its own settings, which differ per desktop.
        break;
    case NoticeState::requesting:
    case NoticeState::off:
        button = Parts::secondary(buttonTitle(state), QStringLiteral("notifications"), [app] {
            if (app)
                app->enableDesktopAlerts();
        });
        // While a request runs, the button is disabled so that a second press cannot start
        // another. With the master switch off, notifications cannot be turned on either, though
        // the button that turns them off stays usable.
        button->setEnabled(!m.requestingNotifications() && m.alertsEnabled());
        break;
    }
    auto *notices = new Row(std::nullopt, std::nullopt, QStringLiteral("Notifications"),
                            QStringLiteral("Silent, with no project names."), VerticalAlignment::center, button);
    notices->setContentsMargins(0, 4, 0, 4);
    stack->addWidget(notices);

    if (state == NoticeState::blocked)
        stack->addWidget(new KitLabel(QStringLiteral("Notifications for Korvane are off in your desktop's settings."),
                                      Typo::caption(), Theme::secondary()));
    if (const std::optional<QString> &error = m.notificationError())
        stack->addWidget(new Note(QStringLiteral("exclamationmark.circle"), *error, Theme::warning()));
    stack->addWidget(new KitLabel(QStringLiteral("Alerts run only while Korvane is open."), Typo::caption(),
                                  Theme::secondary()));

    auto *lines = new KitLabel(thresholds, Typo::caption(), Theme::secondary());
    lines->setContentsMargins(0, 8, 0, 0);
    auto *group = new DisclosureGroup(QStringLiteral("Alert thresholds"), Typo::detail(), lines, m_thresholdsOpen);
    // Each build() makes a new group, so the open state is kept in the card and handed to the next
    // one.
    connect(group, &DisclosureGroup::toggled, this, [this](bool open) { m_thresholdsOpen = open; });
    stack->addWidget(group);

    return new Card(content, 16);
}

} // namespace korvane
