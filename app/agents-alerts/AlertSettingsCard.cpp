/*
 * Builds the card of alert switches and the notification button, then keeps it in step with the
 * app model. The constructor creates the widgets once and connects them to the preferences and the
 * alerts model; refresh() only updates their values, texts, visibility and enabled state. One
 * table of kinds drives both the building and the refreshing of the switches. noticeState()
 * reduces the preference, the desktop's permission and a running request to one state, from which
 * both the button's title and its action follow.
 */
#include "app/agents-alerts/AlertSettingsCard.h"

#include "app/model/AppModel.h"
#include "app/shared/Parts.h"
#include "kit/Card.h"
#include "kit/Divider.h"
#include "kit/KitLabel.h"
#include "kit/Note.h"
#include "kit/Row.h"
#include "kit/Theme.h"
#include "kit/ToggleRow.h"
#include "kit/Typo.h"

#include <QGuiApplication>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace korvane {

namespace {

// One alert kind's texts with pointers to its getter and setter in Preferences, so a single loop
// can build and refresh the switches without a branch per kind.
struct KindSwitch {
    QString title;
    QString detail;
    QString label;
    // Must belong to the same preference as the setter below, or a switch would show one setting
    // and change another.
    bool (Preferences::*get)() const;
    void (Preferences::*set)(bool);
};

const QList<KindSwitch> &kindSwitches()
{
    // Built on the first call and kept until the program ends. The order here is the order of the
    // rows on the card.
    static const QList<KindSwitch> switches{
        {QStringLiteral("Disk space"), QStringLiteral("When free disk space stays low."),
         QStringLiteral("Disk space alerts"), &Preferences::diskAlerts, &Preferences::setDiskAlerts},
        {QStringLiteral("Memory pressure"), QStringLiteral("When your computer is short on memory."),
         QStringLiteral("Memory pressure alerts"), &Preferences::memoryAlerts, &Preferences::setMemoryAlerts},
        {QStringLiteral("High CPU"), QStringLiteral("When CPU stays high for a minute."),
         QStringLiteral("CPU activity alerts"), &Preferences::cpuAlerts, &Preferences::setCpuAlerts},
        {QStringLiteral("Memory growth"), QStringLiteral("When an app's memory keeps growing."),
         QStringLiteral("Memory growth alerts"), &Preferences::growthAlerts, &Preferences::setGrowthAlerts},
    };
    return switches;
}

} // namespace

AlertSettingsCard::AlertSettingsCard(AppModel &model, QWidget *parent) : LiveView(parent), m_model(model)
{
    // Coming back from the desktop's settings shows the permission as it is now.
    if (auto *gui = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        connect(gui, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            // Only activation triggers a new read; the other application states are ignored.
            if (state == Qt::ApplicationActive)
                m_model.alerts().refreshNotificationAuthorization();
        });

    QPointer<AppModel> app(&model);
    auto *content = new QWidget;
    QVBoxLayout *stack = Parts::columnLayout(content, 8);

    m_master = new ToggleRow(QStringLiteral("What to watch"), QString(), model.preferences().alertsEnabled(), QStringLiteral("Alerts"),
                             true);
    m_master->setObjectName(QStringLiteral("alertsEnabled"));
    connect(m_master, &ToggleRow::toggled, this, [app](bool on) {
        if (app)
            app->preferences().setAlertsEnabled(on);
    });
    stack->addWidget(m_master);
    stack->addWidget(new Divider);

    m_kinds = new QWidget;
    QVBoxLayout *kindStack = Parts::columnLayout(m_kinds, 0);
    bool first = true;
    for (const KindSwitch &kind : kindSwitches()) {
        // A divider goes before each row except the first, so four kinds get three dividers and
        // none trails at the end.
        if (!first)
            kindStack->addWidget(new Divider);
        first = false;
        auto *row = new ToggleRow(kind.title, kind.detail, (model.preferences().*kind.get)(), kind.label);
        row->setObjectName(kind.label);
        row->setContentsMargins(0, 8, 0, 8);
        // Copied out of the table entry so that the handler holds the setter by value and does not
        // depend on the loop variable.
        const auto set = kind.set;
        connect(row, &ToggleRow::toggled, this, [app, set](bool on) {
            if (app)
                (app->preferences().*set)(on);
        });
        kindStack->addWidget(row);
        // Appended in table order, because refresh() pairs rows and kinds by index.
        m_kindRows.append(row);
    }
    stack->addWidget(m_kinds);
    stack->addWidget(new Divider);

    // One button whose title and action follow the notice state.
    m_notify = Parts::secondary(QString(), QStringLiteral("notifications"), [this, app] {
        if (!app)
            return;
        // The state is worked out again at the press from the model's current values, so one
        // handler serves each title. On turns the preference off; any other state asks the alerts
        // model to enable notices.
        if (noticeState(app->preferences().desktopAlerts(), app->alerts().notificationAuthorization(),
                        app->alerts().requestingNotifications())
            == NoticeState::on)
            app->preferences().setDesktopAlerts(false);
        else
            app->alerts().enableDesktopAlerts();
    });
    auto *notices = new Row(std::nullopt, std::nullopt, QStringLiteral("Notifications"),
                            QStringLiteral("Silent, with no project names."), VerticalAlignment::center, m_notify);
    notices->setContentsMargins(0, 4, 0, 4);
    stack->addWidget(notices);

    m_blocked = new KitLabel(QStringLiteral("Notifications for Korvane are off in your desktop's settings."),
                             Typo::caption(), Theme::secondary());
    stack->addWidget(m_blocked);
    // Created with an empty text; refresh() fills it in and shows it only while there is an error.
    m_error = new Note(QStringLiteral("exclamationmark.circle"), QString(), Theme::warning());
    stack->addWidget(m_error);
    stack->addWidget(new KitLabel(QStringLiteral("Alerts run only while Korvane is open."), Typo::caption(),
                                  Theme::secondary()));

    auto *lines = new KitLabel(thresholds, Typo::caption(), Theme::secondary());
    lines->setContentsMargins(0, 8, 0, 0);
    stack->addWidget(new DisclosureGroup(QStringLiteral("Alert thresholds"), Typo::detail(), lines, false));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new Card(content, 16));
    follow(&model, &AppModel::changed);
    refreshNow();
}

void AlertSettingsCard::showEvent(QShowEvent *event)
{
    LiveView::showEvent(event);
    // The permission can change outside the program, so it is read anew each time the card is
    // shown.
    m_model.alerts().refreshNotificationAuthorization();
}

AlertSettingsCard::NoticeState AlertSettingsCard::noticeState(bool desktopAlerts,
                                                              NotificationAuthorization authorization,
                                                              bool requesting)
{
    // The order of the checks sets the priority. On needs both the preference and the permission;
    // a denial then outranks a running request. With the preference on but the permission denied
    // the result is blocked, and with the permission granted but the preference off and no request
    // running it is off.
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

void AlertSettingsCard::refresh()
{
    AppModel &m = m_model;
    m_master->setOn(m.preferences().alertsEnabled());
    const QList<KindSwitch> &kinds = kindSwitches();
    // Rows and kinds match by index; the second bound keeps the loop inside the row list should it
    // ever be shorter than the table.
    for (qsizetype i = 0; i < kinds.size() && i < m_kindRows.size(); ++i)
        m_kindRows[i]->setOn((m.preferences().*kinds[i].get)());
    // The switches keep showing their values while they cannot be changed.
    m_kinds->setEnabled(m.preferences().alertsEnabled());

    // Uses the same three inputs as the press handler, so the title shown matches what a press
    // does while the model stays unchanged.
    const NoticeState state = noticeState(m.preferences().desktopAlerts(), m.alerts().notificationAuthorization(),
                                          m.alerts().requestingNotifications());
    // The desktop never refuses a program's notices by itself; a service
    // that does is set up in its own settings, which differ per desktop:
    // no button then.
    m_notify->setVisible(state != NoticeState::blocked);
    const QString title = buttonTitle(state);
    // The text and the accessible name change together, and only when the title differs. The
    // button starts with an empty title, so the first refresh sets both.
    if (m_notify->text() != title) {
        m_notify->setText(title);
        m_notify->setAccessibleName(title);
    }
    // Turning notices off stays possible even when alerts as a whole are off. Turning them on
    // needs alerts enabled and no request under way: during a request started from off, the button
    // reads "Turning on…" and is disabled.
    m_notify->setEnabled(state == NoticeState::on
                         || (!m.alerts().requestingNotifications() && m.preferences().alertsEnabled()));
    m_blocked->setVisible(state == NoticeState::blocked);
    const std::optional<QString> &error = m.alerts().notificationError();
    // When the error clears, the note is hidden and keeps its old text, which is replaced only
    // when a different error arrives.
    m_error->setVisible(error.has_value());
    if (error && m_error->textLabel()->text() != *error)
        m_error->textLabel()->setText(*error);
}

} // namespace korvane
