/*
 * Shows the model's last port lookup: an error note, and a result with one row per listener. The
 * widgets are built once and refilled by refresh when the model changes, with rows matched by
 * listener id. The static helpers go from a listener's pid to the process the lookup recorded for
 * it, and from that process's id to the model's present workloads and processes. The stop and
 * next-port buttons pass a request or a query to the model, and the view catches up on its next
 * change.
 */
#include "app/storage-network/PortResultView.h"

#include "kit/ActionButtonStyle.h"
#include "kit/Divider.h"
#include "kit/HStack.h"
#include "kit/KeyedRows.h"
#include "kit/KitLabel.h"
#include "kit/Note.h"
#include "kit/QuietButtonStyle.h"
#include "kit/RowIcon.h"
#include "kit/SectionHeader.h"
#include "kit/TextColumn.h"
#include "kit/Theme.h"
#include "kit/Typo.h"
#include "app/model/AppModel.h"
#include "core/sampling/AlikeNames.h"
#include "core/sampling/TimeText.h"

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

// One listener of the result: its name and project, "Try in browser", and
// the stop control or why there is none.
class ListenerRow : public QWidget {
public:
    explicit ListenerRow(AppModel &model, QWidget *parent = nullptr) : QWidget(parent), m_model(model)
    {
        auto *stack = new HStack(VerticalAlignment::center, 12, this);
        stack->setMinimumHeight(PortResultView::rowHeight);
        stack->addFixed(new RowIcon(QStringLiteral("network"), Theme::secondary(), this));

        auto *names = new QWidget(this);
        auto *nameColumn = new QVBoxLayout(names);
        nameColumn->setContentsMargins(0, 0, 0, 0);
        nameColumn->setSpacing(2);
        m_title = new KitLabel(QString(), Typo::rowTitle(), Theme::primary(), KitLabel::Lines::one, names);
        nameColumn->addWidget(m_title);
        m_project = new KitLabel(QString(), Typo::detail(), Theme::secondary(), KitLabel::Lines::one, names);
        nameColumn->addWidget(m_project);
        stack->addFlexible(names);
        stack->addSpacer(12);

        auto *trailing = new QWidget(this);
        auto *controls = new QHBoxLayout(trailing);
        controls->setContentsMargins(0, 0, 0, 0);
        controls->setSpacing(16);
        m_browser = new QPushButton(QStringLiteral("Try in browser"), trailing);
        m_browser->setAccessibleName(m_browser->text());
        m_browser->setToolTip(QStringLiteral("This service may not be a web server."));
        quietButton(m_browser);
        // m_address is read at the click, so this one connection serves whatever setListener
        // stored last. The button is hidden while there is no URL, which is when the address is
        // empty.
        connect(m_browser, &QPushButton::clicked, m_browser, [this] { QDesktopServices::openUrl(m_address); });
        controls->addWidget(m_browser);
        m_stop = new QPushButton(QStringLiteral("Stop service\u2026"), trailing);
        m_stop->setAccessibleName(m_stop->text());
        cautionButton(m_stop);
        connect(m_stop, &QPushButton::clicked, m_stop, [this] {
            // Dereferencing an empty optional is undefined, hence the test even though the button
            // is hidden without a target. The click only files a pending request with the port.
            if (m_target)
                m_model.selection().setPendingAction(ActionRequest(*m_target, m_port));
        });
        controls->addWidget(m_stop);
        m_cannotStop = new KitLabel(QStringLiteral("This service can't be stopped here."), Typo::caption(),
                                    Theme::secondary(), KitLabel::Lines::one, trailing);
        controls->addWidget(m_cannotStop);
        stack->addFixed(trailing);
    }

    // Runs for new and kept rows alike, so each value is set both ways: a project, URL or stop
    // target that has gone must be cleared, or the row would go on showing the earlier one.
    void setListener(const PortResult &result, const PortListener &listener, const QString &title)
    {
        m_title->setText(title);
        const std::optional<QString> project = PortResultView::listenerProject(m_model, result, listener);
        m_project->setVisible(project.has_value());
        m_project->setText(project.value_or(QString()));
        const std::optional<QString> url = listener.browserURL();
        m_browser->setVisible(url.has_value());
        m_address = url ? QUrl(*url) : QUrl();
        // The target is the model's present record, not the one stored with the lookup. It decides
        // between the stop button and the caption, so exactly one of them shows.
        m_target = PortResultView::stoppable(m_model, result, listener);
        m_port = result.port;
        m_stop->setObjectName(QStringLiteral("stop:") + listener.id());
        m_stop->setVisible(m_target.has_value());
        // The button can be visible yet disabled: the process may be stopped here, but the model
        // is busy with an action or its readings are not fresh.
        m_stop->setEnabled(!m_model.actionBusy() && m_model.readingsAreFresh());
        m_cannotStop->setVisible(!m_target);
    }

private:
    AppModel &m_model;
    KitLabel *m_title;
    KitLabel *m_project;
    QPushButton *m_browser;
    QPushButton *m_stop;
    KitLabel *m_cannotStop;
    QUrl m_address;
    std::optional<ProcessRecord> m_target;
    uint16_t m_port = 0;
};

PortResultView::PortResultView(AppModel &model, QWidget *parent) : LiveView(parent), m_model(model)
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // Hidden while there is nothing to show, so it takes no room; the view
    // itself stays shown to follow the model.
    m_content = new QWidget(this);
    outer->addWidget(m_content);
    auto *layout = new QVBoxLayout(m_content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    m_error = new Note(QStringLiteral("exclamationmark.circle"), QString(), Theme::warning(), m_content);
    layout->addWidget(m_error);

    m_result = new QWidget(m_content);
    auto *column = new QVBoxLayout(m_result);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(new Divider(m_result));
    m_time = new KitLabel(QString(), Typo::tabularDigits(Typo::caption()), Theme::secondary(), KitLabel::Lines::one);
    m_header = new SectionHeader(QStringLiteral(" "), QString(), m_time, m_result);
    m_header->setToolTip(QStringLiteral("Services run by other users may not be visible."));
    column->addWidget(m_header);
    // The rows are given the current item count, 2 after the divider and the header, as their
    // place in the column. Create them before the caption and footer are added, or the listeners
    // would land below those.
    m_rows = std::make_unique<KeyedRows<QString, ListenerRow>>(column, column->count());
    m_capped = new KitLabel(QStringLiteral("Showing the first 128."), Typo::caption(), Theme::secondary(),
                            KitLabel::Lines::wrap, m_result);
    column->addWidget(m_capped);

    auto *footer = new QWidget(m_result);
    auto *buttons = new QHBoxLayout(footer);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(16);
    auto *copy = new QPushButton(QStringLiteral("Copy port"), footer);
    copy->setObjectName(QStringLiteral("copyPort"));
    quietButton(copy);
    connect(copy, &QPushButton::clicked, copy, [this] {
        QGuiApplication::clipboard()->setText(QString::number(m_port));
        m_model.toasts().notify(QStringLiteral("Port copied."));
    });
    buttons->addWidget(copy);
    m_next = new QPushButton(QStringLiteral("Check next port"), footer);
    m_next->setObjectName(QStringLiteral("checkNextPort"));
    quietButton(m_next);
    connect(m_next, &QPushButton::clicked, m_next, [this] {
        NetworkActivityModel &network = m_model.networkActivity();
        // The sum is an int, so port 3000 asks for "3001", and 65535 would give 65536 rather than
        // wrap to 0; refresh hides the button at 65535. Set the query first, because lookupPort
        // takes no port as an argument.
        network.setPortQuery(QString::number(m_port + 1));
        network.lookupPort();
    });
    buttons->addWidget(m_next);
    for (QPushButton *button : footer->findChildren<QPushButton *>())
        button->setAccessibleName(button->text());
    buttons->addStretch(1);
    column->addWidget(footer);
    layout->addWidget(m_result);

    // Kept at the end, because refresh uses the widgets and the row list built above.
    follow(&model, &AppModel::changed);
    refreshNow();
}

// Defined here because the header only forward-declares KeyedRows, and destroying the unique_ptr
// needs the complete type.
PortResultView::~PortResultView() = default;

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

// refresh reads the returned titles by listener index, so rows must be appended in listener order
// with none skipped. The whole list is passed at once, since telling titles apart means comparing
// them with each other.
QStringList PortResultView::listenerTitles(const PortResult &result)
{
    QList<std::pair<QString, ProcessRecord>> rows;
    rows.reserve(result.listeners.size());
    for (const PortListener &listener : result.listeners) {
        const auto identity = result.identities.constFind(listener.pid);
        ProcessRecord process;
        if (identity != result.identities.cend()) {
            process = *identity;
        } else {
            // Unconfirmed: only the reported pid tells it apart.
            process.pid = listener.pid;
        }
        rows.append({listenerTitle(result, listener), process});
    }
    return AlikeNames::together(rows);
}

// Matches by process id, not by bare pid: the lookup's identity supplies the id, and the first
// workload with such a member gives its name. Without an identity or a match the row hides its
// project line.
std::optional<QString> PortResultView::listenerProject(const AppModel &model, const PortResult &result,
                                                       const PortListener &listener)
{
    const auto identity = result.identities.constFind(listener.pid);
    if (identity == result.identities.cend())
        return std::nullopt;
    const QString id = identity->id();
    for (const Workload &workload : model.workloads())
        for (const ProcessRecord &member : workload.processes)
            if (member.id() == id)
                return workload.name;
    return std::nullopt;
}

// Three conditions must hold: the lookup confirmed the process, the model still lists one with the
// same id, and that record allows control for this user and this app's pid. The record returned is
// the model's, so it is as current as the model's own list.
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
        if (!process.canControl(uint32_t(::getuid()), int32_t(QCoreApplication::applicationPid())))
            return std::nullopt;
        return process;
    }
    return std::nullopt;
}

// Error and result are handled separately, and the content hides only when both are missing.
// Without a result the rows are cleared, along with the stop targets they hold, and the rest is
// skipped.
void PortResultView::refresh()
{
    const NetworkActivityModel &network = m_model.networkActivity();
    const std::optional<QString> &error = network.portError();
    m_error->setVisible(error.has_value());
    if (error)
        m_error->textLabel()->setText(*error);

    const std::optional<PortResult> &found = network.portResult();
    m_result->setVisible(found.has_value());
    m_content->setVisible(error || found);
    if (!found) {
        m_rows->clear();
        return;
    }
    const PortResult &result = *found;
    m_port = result.port;
    m_header->textColumn()->titleLabel()->setText(headerTitle(result));
    m_time->setText(TimeText::shortTime(result.checked));
    const QStringList titles = listenerTitles(result);
    // Titles come by position, but the fill callback below receives a listener, so they are keyed
    // again by listener id. For ids a, b and titles x, y, the row of b gets y.
    QHash<QString, QString> titleByID;
    for (qsizetype i = 0; i < result.listeners.size(); ++i)
        titleByID.insert(result.listeners[i].id(), titles[i]);
    // The second callback makes an empty row and the third fills it. The third holds result and
    // titleByID by reference, so it must not be kept beyond this call.
    m_rows->sync(
        result.listeners, [](const PortListener &listener) { return listener.id(); },
        [this](const PortListener &) { return new ListenerRow(m_model); },
        [&result, &titleByID](ListenerRow *row, const PortListener &listener, int) {
            row->setListener(result, listener, titleByID.value(listener.id()));
        });
    // The caption states its number as fixed text, so change it together with
    // PortLookup::maxListeners.
    m_capped->setVisible(result.listeners.size() == PortLookup::maxListeners);
    m_next->setVisible(result.port < 65535);
    m_next->setEnabled(!network.portBusy());
}

} // namespace korvane
