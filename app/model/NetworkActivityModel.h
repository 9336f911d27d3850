#pragma once

#include "core/companion/NetworkSnapshot.h"
#include "core/companion/PortLookup.h"
#include "core/sampling/ProcessRecord.h"
#include "platform/Clock.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <cstdint>
#include <functional>
#include <optional>
#include <variant>

namespace korvane {

class AppModel;

// One port lookup: who listened on the port when it was checked.
struct PortResult {
    uint16_t port = 0;
    QDateTime checked;
    // As the lookup returned them, at most PortLookup::maxListeners.
    QList<PortListener> listeners;
    // Listener pid -> the current record of that process, only for processes
    // seen with the same identity before and after the lookup.
    QHash<int32_t, ProcessRecord> identities;

    friend bool operator==(const PortResult &, const PortResult &) = default;
};

// The network side of the application model: the socket capture with the
// owners of its sockets, its plain findings and their explanation, and the
// lookup of a single port. Nothing here changes a process or a socket, and
// nothing is saved.
class NetworkActivityModel : public QObject {
    Q_OBJECT

public:
    using Capture = std::function<QCoro::Task<std::variant<NetworkSnapshot, PortLookupError>>()>;

    // A capture older than this is taken again when the Network page opens.
    static constexpr double captureMaxAge = 30;
    static inline const QString captureFailed = QStringLiteral("Network activity could not be read. Try refreshing.");
    static inline const QString modelUnavailable =
        QStringLiteral("The on-device language model is unavailable on Linux.");
    static inline const QString invalidPort = QStringLiteral("Enter a port between 1 and 65535.");

    // Without a runner the machine's own socket tables are read.
    NetworkActivityModel(AppModel &app, PortLookup::Runner runner, Clock &clock, QObject *parent = nullptr);

    // --- Capture ---
    const std::optional<NetworkSnapshot> &networkSnapshot() const { return m_snapshot; }
    const QHash<int32_t, ProcessRecord> &networkIdentities() const { return m_identities; }
    bool networkBusy() const { return m_networkBusy; }
    const std::optional<QString> &networkError() const { return m_networkError; }
    const QString &networkExplanation() const { return m_explanation; }
    bool networkExplaining() const { return m_explaining; }

    // One capture at a time; a request during one is dropped.
    QCoro::Task<> refreshNetwork();
    // Whether the Network page should take a new capture when it opens.
    bool captureIsStale() const;
    // The workload or process that owns the socket, else its command name.
    QString networkOwner(const ObservedSocket &socket) const;
    // At most three plain sentences about the capture.
    QStringList networkFindings() const;
    void explainNetwork();

    // --- Port lookup ---
    const QString &portQuery() const { return m_portQuery; }
    void setPortQuery(const QString &text);
    bool portBusy() const { return m_portBusy; }
    const std::optional<QString> &portError() const { return m_portError; }
    const std::optional<PortResult> &portResult() const { return m_portResult; }
    // The given port, or the one typed in portQuery; one lookup at a time.
    QCoro::Task<> lookupPort(std::optional<uint16_t> port = std::nullopt);

    // Pid -> record for every pid of `pids` whose first record in `after`
    // is the same process (identity, path, user) as its first in `before`.
    static QHash<int32_t, ProcessRecord> confirmed(const QList<ProcessRecord> &before,
                                                   const QList<ProcessRecord> &after, const QList<int32_t> &pids);
    // Listening sockets with a known port held by two or more processes, counted per port.
    static qsizetype sharedPorts(const QList<ObservedSocket> &sockets);

    // Replaces the capture, for tests of the pages.
    void setCapture(Capture capture) { m_capture = std::move(capture); }

Q_SIGNALS:
    void changed();

private:
    AppModel &m_app;
    PortLookup::Runner m_runner;
    Clock &m_clock;
    Capture m_capture;

    std::optional<NetworkSnapshot> m_snapshot;
    QHash<int32_t, ProcessRecord> m_identities;
    bool m_networkBusy = false;
    std::optional<QString> m_networkError;
    QString m_explanation;
    bool m_explaining = false;

    QString m_portQuery = QStringLiteral("3000");
    bool m_portBusy = false;
    std::optional<QString> m_portError;
    std::optional<PortResult> m_portResult;
};

} // namespace korvane
