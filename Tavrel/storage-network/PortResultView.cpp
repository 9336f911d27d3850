/*
 * Shows the outcome of a port lookup: an error note, the listeners found with their controls, and
 * a footer for copying the port or checking the next one. build() makes a fresh widget tree from
 * the network model's error and result and calls listenerRow() for each listener. The static
 * helpers tie a listener to the live model in two steps: its pid finds an identity in the result,
 * and that identity's id is then looked for among the current processes. The buttons act on the
 * model, the clipboard or the browser and leave these widgets alone.
 */
#include "Tavrel/storage-network/PortResultView.h"

#include "Tavrel/kit/ActionButtonStyle.h"
#include "Tavrel/kit/Divider.h"
#include "Tavrel/kit/HStack.h"
#include "Tavrel/kit/KitLabel.h"
#include "Tavrel/kit/Note.h"
#include "Tavrel/kit/QuietButtonStyle.h"
#include "Tavrel/kit/RowIcon.h"
#include "Tavrel/kit/SectionHeader.h"
#include "Tavrel/kit/Theme.h"
#include "Tavrel/kit/Typo.h"
#include "Tavrel/model/AppModel.h"
#include "TavrelCore/sampling/TimeText.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLocale>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include <unistd.h>

namespace korvane {

PortResultView::PortResultView(AppModel &model, QWidget *parent) : RebuiltPage(model, parent)
{
    // Called from this constructor because build() is virtual: while the base class is being
    // constructed, a call would not reach the override here.
    rebuild();
}

QString PortResultView::headerTitle(const PortResult &result)
{
    const QString port = QString::number(result.port);
    return result.listeners.isEmpty() ? QStringLiteral("Nothing found on port ") + port
                                      : QStringLiteral("Port ") + port + QStringLiteral(" is in use");
}

QString PortResultView::listenerTitle(const PortResult &result, const PortListener &listener)
{
    const auto identity = result.identities.constFind(listener.pid);
    return identity == result.identities.cend() ? listener.name : identity->name;
}

std::optional<QString> PortResultView::listenerProject(const AppModel &model, const PortResult &result,
                                                       const PortListener &listener)
{
    const auto identity = result.identities.constFind(listener.pid);
    if (identity == result.identities.cend())
        return std::nullopt;
    // From here on the match is by id and no longer by pid. The first workload with such a member
    // wins, so a process held by two workloads shows the earlier one's name.
    const QString id = identity->id();
    for (const Workload &workload : model.workloads())
        for (const ProcessRecord &member : workload.processes)
            if (member.id() == id)
                return workload.name;
    return std::nullopt;
}

// Gives a record only when three things hold: the lookup identified the pid, a process with the
// same id is in the model now, and canControl() agrees for this user and this app's own pid. The
// record comes from the model's current list and not from the lookup result, so a stop request
// carries the latest reading.
std::optional<ProcessRecord> PortResultView::stoppable(const AppModel &model, const PortResult &result,
                                                       const PortListener &listener)
{
    const auto identity = result.identities.constFind(listener.pid);
    if (identity == result.identities.cend())
        return std::nullopt;
    const QString id = identity->id();
    for (const ProcessRecord &process : model.processes()) {
        if (process.id() != id)
            continue;
        // The first process with the id settles the answer, so a refusal ends the search.
        if (!process.canControl(uint32_t(::getuid()), int32_t(QCoreApplication::applicationPid())))
            return std::nullopt;
        return process;
    }
    return std::nullopt;
}

QWidget *PortResultView::build()
{
    NetworkActivityModel &network = model().networkActivity();
    auto *column = new QWidget;
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);

    // An error does not end the build: a result that is there as well follows below the note.
    if (const std::optional<QString> &error = network.portError())
        layout->addWidget(new Note(QStringLiteral("exclamationmark.circle"), *error, Theme::warning(), column));

    const std::optional<PortResult> &found = network.portResult();
    if (!found) {
        // With neither an error nor a result there is nothing to show, and a height of 0 keeps the
        // empty widget from taking up room.
        if (layout->count() == 0)
            column->setFixedHeight(0);
        return column;
    }
    const PortResult result = *found;
    layout->addWidget(new Divider(column));
    auto *time = new KitLabel(TimeText::shortTime(result.checked),
                              Typo::tabularDigits(Typo::caption()), Theme::secondary(), KitLabel::Lines::one);
    auto *header = new SectionHeader(headerTitle(result), QString(), time, column);
    header->setToolTip(QStringLiteral("Services run by other users may not be visible."));
    layout->addWidget(header);

    for (const PortListener &listener : result.listeners)
        layout->addWidget(listenerRow(result, listener));
    // A list as long as the limit is taken as cut short. The number in the text is a literal, so
    // change it together with PortLookup::maxListeners.
    if (result.listeners.size() == PortLookup::maxListeners)
        layout->addWidget(new KitLabel(QStringLiteral("Showing the first 128."), Typo::caption(), Theme::secondary(),
                                       KitLabel::Lines::wrap, column));

    auto *footer = new QWidget(column);
    auto *buttons = new QHBoxLayout(footer);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(16);
    auto *copy = new QPushButton(QStringLiteral("Copy port"), footer);
    copy->setObjectName(QStringLiteral("copyPort"));
    quietButton(copy);
    // Copied for the handlers, because a click comes after this function's locals are gone. The
    // models are captured by reference and have to outlive the buttons.
    const uint16_t port = result.port;
    AppModel &app = model();
    // The button is the context object, so the connection ends with it when the page is rebuilt.
    connect(copy, &QPushButton::clicked, copy, [&app, port] {
        QGuiApplication::clipboard()->setText(QString::number(port));
        app.notify(QStringLiteral("Port copied."));
    });
    buttons->addWidget(copy);
    // 65535 is the highest port number and has no next one. The sum below is done in int, so 65534
    // gives the text "65535", while 65535 would give 65536, which no port can have.
    if (port < 65535) {
        auto *next = new QPushButton(QStringLiteral("Check next port"), footer);
        next->setObjectName(QStringLiteral("checkNextPort"));
        quietButton(next);
        next->setEnabled(!network.portBusy());
        connect(next, &QPushButton::clicked, next, [&network, port] {
            // Set first, so the query already holds the new port when the lookup starts.
            network.setPortQuery(QString::number(port + 1));
            network.lookupPort();
        });
        buttons->addWidget(next);
    }
    // Runs once the buttons are made, so it covers the footer with or without the second one.
    for (QPushButton *button : footer->findChildren<QPushButton *>())
        button->setAccessibleName(button->text());
    buttons->addStretch(1);
    layout->addWidget(footer);
    return column;
}

QWidget *PortResultView::listenerRow(const PortResult &result, const PortListener &listener)
{
    auto *row = new QWidget;
    auto *stack = new HStack(VerticalAlignment::center, 12, row);
    stack->setMinimumHeight(rowHeight);
    stack->addFixed(new RowIcon(QStringLiteral("network"), Theme::secondary(), row));

    auto *names = new QWidget(row);
    auto *nameColumn = new QVBoxLayout(names);
    nameColumn->setContentsMargins(0, 0, 0, 0);
    nameColumn->setSpacing(2);
    nameColumn->addWidget(new KitLabel(listenerTitle(result, listener), Typo::rowTitle(), Theme::primary(),
                                       KitLabel::Lines::one, names));
    if (const std::optional<QString> project = listenerProject(model(), result, listener))
        nameColumn->addWidget(new KitLabel(*project, Typo::detail(), Theme::secondary(), KitLabel::Lines::one, names));
    stack->addFlexible(names);
    stack->addSpacer(12);

    auto *trailing = new QWidget(row);
    auto *controls = new QHBoxLayout(trailing);
    controls->setContentsMargins(0, 0, 0, 0);
    controls->setSpacing(16);
    if (const std::optional<QString> url = listener.browserURL()) {
        auto *browser = new QPushButton(QStringLiteral("Try in browser"), trailing);
        browser->setAccessibleName(browser->text());
        browser->setToolTip(QStringLiteral("This service may not be a web server."));
        quietButton(browser);
        // The handler gets its own copy of the address, as the listener is only borrowed for this
        // call.
        const QUrl address(*url);
        connect(browser, &QPushButton::clicked, browser, [address] { QDesktopServices::openUrl(address); });
        controls->addWidget(browser);
    }
    if (const std::optional<ProcessRecord> target = stoppable(model(), result, listener)) {
        auto *stop = new QPushButton(QStringLiteral("Stop service\u2026"), trailing);
        // The listener's id keeps the object names apart when several rows have a stop button.
        stop->setObjectName(QStringLiteral("stop:") + listener.id());
        stop->setAccessibleName(stop->text());
        cautionButton(stop);
        // Worked out when the row is built, so the button follows the model only through a
        // rebuild. With stale readings it is off, because the record behind it may no longer match
        // what is running.
        stop->setEnabled(!model().actionBusy() && model().readingsAreFresh());
        AppModel &app = model();
        const ProcessRecord record = *target;
        const uint16_t port = result.port;
        // The handler ends no process itself. It hands the model a request that names the process
        // and the port.
        connect(stop, &QPushButton::clicked, stop, [&app, record, port] { app.setPendingAction(ActionRequest(record, port)); });
        controls->addWidget(stop);
    } else {
        controls->addWidget(new KitLabel(QStringLiteral("This service can't be stopped here."), Typo::caption(),
                                         Theme::secondary(), KitLabel::Lines::one, trailing));
    }
    stack->addFixed(trailing);
    return row;
}

} // namespace korvane
