/*
 * Draws one socket as a row: icon, owner and reach on the left, then two button slots, the
 * protocol and a chevron on the right. The row is laid out once for the expanded state it is given
 * and does not open or close itself. It passes the chevron's signal on, and whoever owns the row
 * has to create it again with the other state. A button is made only when there is a port or a
 * current process for it to act on, while its slot keeps its width either way.
 */
#include "Tavrel/storage-network/SocketRow.h"

#include "Tavrel/kit/DetailLine.h"
#include "Tavrel/kit/DisclosureChevron.h"
#include "Tavrel/kit/HStack.h"
#include "Tavrel/kit/KitLabel.h"
#include "Tavrel/kit/QuietButtonStyle.h"
#include "Tavrel/kit/RowIcon.h"
#include "Tavrel/kit/Theme.h"
#include "Tavrel/kit/Typo.h"
#include "Tavrel/kit/ValueText.h"
#include "Tavrel/model/AppModel.h"
#include "Tavrel/model/NetworkActivityModel.h"

#include <QHBoxLayout>
#include <QHash>
#include <QPushButton>
#include <QVBoxLayout>

namespace korvane {

namespace {

// The width a quiet button with this label needs, never below the column's own.
int slotWidth(int column, const QString &label)
{
    // The probe is never shown. It is styled before measuring so that the hint is that of a quiet
    // button. With a column of 90, a hint of 104 gives 104 and a hint of 70 gives 90.
    QPushButton probe(label);
    quietButton(&probe);
    return std::max(column, probe.sizeHint().width());
}

// A fixed-width slot holding an optional button at its trailing edge. Every
// row's slot is as wide as its button would be, so the columns line up.
QWidget *slot(int column, const QString &label, QPushButton *button, QWidget *parent)
{
    // Each label is measured once and kept for the life of the process. The label is the whole
    // key, so it has to go with one column width: a later call with another column would get the
    // first result. There is no lock, as widgets belong to the GUI thread anyway.
    static QHash<QString, int> widths;
    if (!widths.contains(label))
        widths.insert(label, slotWidth(column, label));
    auto *box = new QWidget(parent);
    box->setFixedWidth(widths.value(label));
    auto *layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addStretch(1);
    // Adding the button to the layout also makes the box its parent, which gives an owner to
    // buttons created without one. With null the box stays empty at its full width.
    if (button)
        layout->addWidget(button);
    return box;
}

} // namespace

QString SocketRow::protocolText(const ObservedSocket &socket)
{
    const std::optional<uint16_t> port = socket.port();
    // Listening and connected sockets both read as TCP, for instance "TCP · 443". A datagram
    // socket without a port reads "UDP · Unknown port".
    return (socket.kind == SocketKind::datagram ? QStringLiteral("UDP") : QStringLiteral("TCP"))
        + QStringLiteral(" \u00b7 ") + (port ? QString::number(*port) : QStringLiteral("Unknown port"));
}

QString SocketRow::reachText(const ObservedSocket &socket)
{
    // The other kinds show the scope that the socket itself reports.
    return socket.kind == SocketKind::connected ? QStringLiteral("Connected") : socket.scope();
}

SocketRow::SocketRow(AppModel &model, ObservedSocket socket, bool expanded, QWidget *parent)
    : QWidget(parent), m_socket(std::move(socket))
{
    // The argument was moved into m_socket, so everything from here on has to read the member.
    NetworkActivityModel &network = model.networkActivity();
    auto *stack = new HStack(VerticalAlignment::top, 12, this);
    stack->addFixed(new RowIcon(m_socket.kind == SocketKind::listening ? QStringLiteral("antenna.radiowaves.left.and.right")
                                                                       : QStringLiteral("arrow.left.arrow.right"),
                                Theme::secondary(), this));

    auto *text = new QWidget(this);
    auto *column = new QVBoxLayout(text);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    column->addWidget(new KitLabel(network.networkOwner(m_socket), Typo::rowTitle(), Theme::primary(),
                                   KitLabel::Lines::one, text));
    column->addWidget(new KitLabel(reachText(m_socket), Typo::detail(), Theme::secondary(), KitLabel::Lines::one, text));
    if (expanded) {
        column->addSpacing(6);
        column->addWidget(new DetailLine(QStringLiteral("Local"), m_socket.local, text));
        if (m_socket.remote)
            column->addWidget(new DetailLine(QStringLiteral("Remote"), *m_socket.remote, text));
        column->addWidget(new DetailLine(QStringLiteral("Process"), m_socket.name, text));
    }
    stack->addFlexible(text);
    stack->addSpacer(12);

    auto *figures = new QWidget(this);
    auto *row = new QHBoxLayout(figures);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    figures->setMinimumHeight(24);

    const std::optional<uint16_t> port = m_socket.port();
    // Needs a listening socket with a known port. The handler keeps a copy of the number and gives
    // it both to the query and to the lookup, so the two agree.
    if (m_socket.kind == SocketKind::listening && port) {
        m_inspectPort = new QPushButton(QStringLiteral("Inspect port"));
        m_inspectPort->setAccessibleName(m_inspectPort->text());
        quietButton(m_inspectPort);
        m_inspectPort->setEnabled(!network.portBusy());
        const uint16_t value = *port;
        connect(m_inspectPort, &QPushButton::clicked, this, [&network, value] {
            network.setPortQuery(QString::number(value));
            network.lookupPort(value);
        });
    }
    row->addWidget(slot(portSlot, QStringLiteral("Inspect port"), m_inspectPort, figures), 0, Qt::AlignVCenter);

    std::optional<ProcessRecord> current;
    // The pid finds the identity the network model holds for the socket, and its id then finds the
    // process among those listed now. If either step fails, current stays empty and the slot gets
    // no button.
    if (const auto identity = network.networkIdentities().constFind(m_socket.pid);
        identity != network.networkIdentities().cend()) {
        const QString id = identity->id();
        for (const ProcessRecord &process : model.processes())
            if (process.id() == id) {
                current = process;
                break;
            }
    }
    if (current) {
        m_inspectApp = new QPushButton(QStringLiteral("Inspect app"));
        m_inspectApp->setAccessibleName(m_inspectApp->text());
        quietButton(m_inspectApp);
        // A copy, so the click does not depend on the process list, which may have been replaced
        // by then.
        const ProcessRecord record = *current;
        connect(m_inspectApp, &QPushButton::clicked, this, [&model, record] { model.setSelectedProcess(record); });
    }
    row->addWidget(slot(appSlot, QStringLiteral("Inspect app"), m_inspectApp, figures), 0, Qt::AlignVCenter);
    row->addWidget(new ValueText(protocolText(m_socket), Theme::primary(), valueColumn, figures), 0, Qt::AlignVCenter);
    m_chevron = new DisclosureChevron(expanded, QStringLiteral("Details"), figures);
    row->addWidget(m_chevron, 0, Qt::AlignVCenter);
    connect(m_chevron, &DisclosureChevron::expandedChanged, this, &SocketRow::expandedChanged);
    stack->addFixed(figures);
}

} // namespace korvane
