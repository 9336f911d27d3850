/*
 * Shows one socket as a row whose widgets are built once, with empty texts, and then filled by
 * setState(). Each later capture goes through the same setState(), which also searches the model's
 * process list for the socket's owner. The shortcut buttons read m_socket and m_current at the
 * click, so they act on what the row shows at that moment. Opening the details is left to whoever
 * listens to expandedChanged: the row passes the chevron's signal on and changes its details only
 * in setState().
 */
#include "app/storage-network/SocketRow.h"

#include "kit/DetailLine.h"
#include "kit/DisclosureChevron.h"
#include "kit/HStack.h"
#include "kit/KitLabel.h"
#include "kit/QuietButtonStyle.h"
#include "kit/RowIcon.h"
#include "kit/Theme.h"
#include "kit/Typo.h"
#include "kit/ValueText.h"
#include "app/model/AppModel.h"
#include "app/model/NetworkActivityModel.h"

#include <QHBoxLayout>
#include <QHash>
#include <QPushButton>
#include <QVBoxLayout>

namespace korvane {

namespace {

// The width a quiet button with this label needs, never below the column's own.
int slotWidth(int column, const QString &label)
{
    // The probe gets the same style as the real button, so its size hint counts the style's
    // padding and font. With a column of 76, a label needing 90 gives 90, and one needing 60 gives
    // 76.
    QPushButton probe(label);
    quietButton(&probe);
    return std::max(column, probe.sizeHint().width());
}

// A fixed-width slot holding an optional button at its trailing edge. Every
// row's slot is as wide as its button would be, so the columns line up.
QWidget *slot(int column, const QString &label, QPushButton *button, QWidget *parent)
{
    // The first call for a label fixes its width for the rest of the run. The key is the label
    // alone, so a label has to come with the same column each time.
    static QHash<QString, int> widths;
    if (!widths.contains(label))
        widths.insert(label, slotWidth(column, label));
    auto *box = new QWidget(parent);
    box->setFixedWidth(widths.value(label));
    auto *layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addStretch(1);
    // The layout hands the button over to the box. When the row hides the button, the fixed-width
    // box stays and the columns to its right do not move.
    if (button)
        layout->addWidget(button);
    return box;
}

} // namespace

QString SocketRow::protocolText(const ObservedSocket &socket)
{
    const std::optional<uint16_t> port = socket.port();
    // Whatever is not a datagram socket reads as TCP, listening and connected alike.
    return (socket.kind == SocketKind::datagram ? QStringLiteral("UDP") : QStringLiteral("TCP"))
        + QStringLiteral(" \u00b7 ") + (port ? QString::number(*port) : QStringLiteral("Unknown port"));
}

QString SocketRow::reachText(const ObservedSocket &socket)
{
    return socket.kind == SocketKind::connected ? QStringLiteral("Connected") : socket.scope();
}

SocketRow::SocketRow(AppModel &model, ObservedSocket socket, bool expanded, QWidget *parent)
    : QWidget(parent), m_model(model), m_socket(std::move(socket))
{
    NetworkActivityModel &network = model.networkActivity();
    auto *stack = new HStack(VerticalAlignment::top, 12, this);
    stack->addFixed(new RowIcon(m_socket.kind == SocketKind::listening ? QStringLiteral("antenna.radiowaves.left.and.right")
                                                                       : QStringLiteral("arrow.left.arrow.right"),
                                Theme::secondary(), this));

    auto *text = new QWidget(this);
    auto *column = new QVBoxLayout(text);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    m_owner = new KitLabel(QString(), Typo::rowTitle(), Theme::primary(), KitLabel::Lines::one, text);
    column->addWidget(m_owner);
    m_reach = new KitLabel(QString(), Typo::detail(), Theme::secondary(), KitLabel::Lines::one, text);
    column->addWidget(m_reach);
    m_details = new QWidget(text);
    auto *details = new QVBoxLayout(m_details);
    details->setContentsMargins(0, 8, 0, 0);
    details->setSpacing(2);
    m_local = new DetailLine(QStringLiteral("Local"), QString(), m_details);
    m_remote = new DetailLine(QStringLiteral("Remote"), QString(), m_details);
    m_process = new DetailLine(QStringLiteral("Process"), QString(), m_details);
    details->addWidget(m_local);
    details->addWidget(m_remote);
    details->addWidget(m_process);
    column->addWidget(m_details);
    stack->addFlexible(text);
    stack->addSpacer(12);

    auto *figures = new QWidget(this);
    auto *row = new QHBoxLayout(figures);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    figures->setMinimumHeight(24);

    m_inspectPort = new QPushButton(QStringLiteral("Inspect port"));
    m_inspectPort->setAccessibleName(m_inspectPort->text());
    quietButton(m_inspectPort);
    connect(m_inspectPort, &QPushButton::clicked, this, [this, &network] {
        // The port is read at the click and not captured when the row is built, since setState()
        // may have replaced the socket. A socket without a port does nothing.
        if (const std::optional<uint16_t> port = m_socket.port()) {
            network.setPortQuery(QString::number(*port));
            network.lookupPort(*port);
        }
    });
    row->addWidget(slot(portSlot, QStringLiteral("Inspect port"), m_inspectPort, figures), 0, Qt::AlignVCenter);

    m_inspectApp = new QPushButton(QStringLiteral("Inspect app"));
    m_inspectApp->setAccessibleName(m_inspectApp->text());
    quietButton(m_inspectApp);
    connect(m_inspectApp, &QPushButton::clicked, this, [this] {
        if (m_current)
            m_model.selection().setSelectedProcess(*m_current);
    });
    row->addWidget(slot(appSlot, QStringLiteral("Inspect app"), m_inspectApp, figures), 0, Qt::AlignVCenter);
    m_protocol = new ValueText(QString(), Theme::primary(), valueColumn, figures);
    row->addWidget(m_protocol, 0, Qt::AlignVCenter);
    m_chevron = new DisclosureChevron(expanded, QStringLiteral("Details"), figures);
    row->addWidget(m_chevron, 0, Qt::AlignVCenter);
    // Only passed on: the details stay as they are until the receiver calls setState() with the
    // new value.
    connect(m_chevron, &DisclosureChevron::expandedChanged, this, &SocketRow::expandedChanged);
    stack->addFixed(figures);
    // Comes last because setState() writes to all the widgets made above. It takes m_socket, as
    // the parameter was moved from in the initializer list.
    setState(m_socket, expanded);
}

void SocketRow::setState(const ObservedSocket &socket, bool expanded)
{
    m_socket = socket;
    const NetworkActivityModel &network = m_model.networkActivity();
    m_owner->setText(network.networkOwner(m_socket));
    m_reach->setText(reachText(m_socket));
    m_details->setVisible(expanded);
    m_local->valueText()->setText(m_socket.local);
    // An absent remote address hides the line and also empties it, so no address of an earlier
    // state stays in the label.
    m_remote->setVisible(m_socket.remote.has_value());
    m_remote->valueText()->setText(m_socket.remote.value_or(QString()));
    m_process->valueText()->setText(m_socket.name);

    // The same condition as in inspectPort(), which must return null exactly where the button is
    // hidden; change both together.
    m_inspectPort->setVisible(m_socket.kind == SocketKind::listening && m_socket.port());
    m_inspectPort->setEnabled(!network.portBusy());

    // Cleared before the search, so that a process that has left the list does not keep its old
    // record and its shortcut.
    m_current.reset();
    // The owner is found in two steps: the pid leads to the identity the network model holds for
    // it, and the identity's id to a record in the current process list. If either step finds
    // nothing, m_current stays empty and "Inspect app" is hidden.
    if (const auto identity = network.networkIdentities().constFind(m_socket.pid);
        identity != network.networkIdentities().cend()) {
        const QString id = identity->id();
        for (const ProcessRecord &process : m_model.processes())
            if (process.id() == id) {
                m_current = process;
                break;
            }
    }
    m_inspectApp->setVisible(m_current.has_value());
    m_protocol->setText(protocolText(m_socket));
    // The chevron is touched only when it disagrees, so repeated captures in the same state do not
    // set it again.
    if (m_chevron->expanded() != expanded)
        m_chevron->setExpanded(expanded);
}

} // namespace korvane
