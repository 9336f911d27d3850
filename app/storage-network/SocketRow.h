#pragma once

#include "core/companion/NetworkSnapshot.h"

#include "core/sampling/ProcessRecord.h"

#include <QWidget>

#include <optional>

class QPushButton;

namespace korvane {

class AppModel;
class DetailLine;
class DisclosureChevron;
class KitLabel;
class ValueText;

// One socket of the connections list: its owner and reach, its protocol and
// port, shortcuts to the port lookup and to the owning process, and its
// addresses when expanded. The row stays for its socket from capture to
// capture; setState() shows it as it is now.
class SocketRow : public QWidget {
    Q_OBJECT

public:
    static constexpr int portSlot = 76;
    static constexpr int appSlot = 72;
    static constexpr int valueColumn = 104;

    SocketRow(AppModel &model, ObservedSocket socket, bool expanded, QWidget *parent = nullptr);

    void setState(const ObservedSocket &socket, bool expanded);

    const ObservedSocket &socket() const { return m_socket; }
    // Null where the row offers no such shortcut.
    QPushButton *inspectPort() const { return m_socket.kind == SocketKind::listening && m_socket.port() ? m_inspectPort : nullptr; }
    QPushButton *inspectApp() const { return m_current ? m_inspectApp : nullptr; }
    DisclosureChevron *chevron() const { return m_chevron; }

    // "TCP · 3000", "UDP · 53", "TCP · Unknown port".
    static QString protocolText(const ObservedSocket &socket);
    // "Connected" for a connection, else who can reach the socket.
    static QString reachText(const ObservedSocket &socket);

Q_SIGNALS:
    void expandedChanged(bool expanded);

private:
    AppModel &m_model;
    ObservedSocket m_socket;
    // The owning process in the latest reading, when it is known.
    std::optional<ProcessRecord> m_current;
    KitLabel *m_owner;
    KitLabel *m_reach;
    QWidget *m_details;
    DetailLine *m_local;
    DetailLine *m_remote;
    DetailLine *m_process;
    QPushButton *m_inspectPort;
    QPushButton *m_inspectApp;
    ValueText *m_protocol;
    DisclosureChevron *m_chevron;
};

} // namespace korvane
