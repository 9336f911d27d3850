#pragma once

#include "TavrelCore/companion/NetworkSnapshot.h"

#include <QWidget>

class QPushButton;

namespace korvane {

class AppModel;
class DisclosureChevron;

// One socket of the connections list: its owner and reach, its protocol and
// port, shortcuts to the port lookup and to the owning process, and its
// addresses when expanded.
class SocketRow : public QWidget {
    Q_OBJECT

public:
    static constexpr int portSlot = 76;
    static constexpr int appSlot = 72;
    static constexpr int valueColumn = 104;

    SocketRow(AppModel &model, ObservedSocket socket, bool expanded, QWidget *parent = nullptr);

    const ObservedSocket &socket() const { return m_socket; }
    // Null where the row offers no such shortcut.
    QPushButton *inspectPort() const { return m_inspectPort; }
    QPushButton *inspectApp() const { return m_inspectApp; }
    DisclosureChevron *chevron() const { return m_chevron; }

    // "TCP · 3000", "UDP · 53", "TCP · Unknown port".
    static QString protocolText(const ObservedSocket &socket);
    // "Connected" for a connection, else who can reach the socket.
    static QString reachText(const ObservedSocket &socket);

Q_SIGNALS:
    void expandedChanged(bool expanded);

private:
    ObservedSocket m_socket;
    QPushButton *m_inspectPort = nullptr;
    QPushButton *m_inspectApp = nullptr;
    DisclosureChevron *m_chevron;
};

} // namespace korvane
