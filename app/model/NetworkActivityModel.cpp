/*
 * Captures the machine's sockets, or looks up one port, and ties the pids found to known
 * processes. Both operations follow the same path: refresh the process list, query the sockets,
 * refresh again, then keep only the pids whose process is the same in both lists. Each has its own
 * busy flag, so a capture and a port lookup can overlap. After every wait a QPointer is tested
 * before members are used, and views learn of new state through the changed signal.
 */
#include "app/model/NetworkActivityModel.h"

#include "app/model/AppModel.h"
#include "core/sampling/Display.h"
#include "platform/DateCoding.h"

#include <QPointer>
#include <QSet>

namespace korvane {

namespace {

// Pid -> the first record with it.
QHash<int32_t, ProcessRecord> byPID(const QList<ProcessRecord> &processes)
{
    QHash<int32_t, ProcessRecord> index;
    index.reserve(processes.size());
    // The test keeps the first record for a repeated pid, where insert alone would replace it with
    // the last.
    for (const ProcessRecord &process : processes)
        if (!index.contains(process.pid))
            index.insert(process.pid, process);
    return index;
}

} // namespace

NetworkActivityModel::NetworkActivityModel(AppModel &app, PortLookup::Runner runner, Clock &clock,
                                           QObject *parent)
    : QObject(parent), m_app(app), m_runner(std::move(runner)), m_clock(clock)
{
    // The runner is looked at when a capture starts, not here. setCapture replaces this whole
    // function.
    m_capture = [this]() {
        if (m_runner)
            return NetworkSnapshot::capture(m_runner, m_clock);
        return NetworkSnapshot::capture();
    };
}

// Guards against pid reuse. If pid 42 belonged to one process before the query and to another
// after it, the ids differ and 42 is left out, so a socket is not credited to the wrong process. A
// pid missing from either list is left out too. Repeated pids do no harm, as they insert the same
// record again.
QHash<int32_t, ProcessRecord> NetworkActivityModel::confirmed(const QList<ProcessRecord> &before,
                                                              const QList<ProcessRecord> &after,
                                                              const QList<int32_t> &pids)
{
    const QHash<int32_t, ProcessRecord> earlier = byPID(before);
    const QHash<int32_t, ProcessRecord> later = byPID(after);
    QHash<int32_t, ProcessRecord> identities;
    for (const int32_t pid : pids) {
        const auto then = earlier.constFind(pid);
        const auto now = later.constFind(pid);
        if (then == earlier.cend() || now == later.cend())
            continue;
        if (then->id() == now->id() && then->path == now->path && then->uid == now->uid)
            identities.insert(pid, *now);
    }
    return identities;
}

// --- Capture ---

QCoro::Task<> NetworkActivityModel::refreshNetwork()
{
    if (m_networkBusy)
        co_return;
    // Raised before the first wait so that overlapping requests are dropped. The previous snapshot
    // and identities stay readable until the new capture succeeds or fails; only the error and the
    // explanation are cleared now.
    m_networkBusy = true;
    m_networkError.reset();
    m_explanation.clear();
    Q_EMIT changed();

    QPointer<NetworkActivityModel> self(this);
    co_await m_app.refresh();
    if (!self)
        co_return;
    // Held by value, because the second refresh brings in a new process list and this one must
    // stay as it was before the capture.
    const QList<ProcessRecord> before = m_app.processes();

    QCoro::Task<std::variant<NetworkSnapshot, PortLookupError>> capture = m_capture();
    const std::variant<NetworkSnapshot, PortLookupError> captured = co_await std::move(capture);
    if (!self)
        co_return;
    if (!std::holds_alternative<NetworkSnapshot>(captured)) {
        // Snapshot and identities are dropped together, since identities describe the sockets of
        // one particular snapshot.
        m_snapshot.reset();
        m_identities.clear();
        m_networkError = captureFailed;
        m_networkBusy = false;
        Q_EMIT changed();
        co_return;
    }

    // The second refresh has to follow the capture: only a process seen on both sides of it can be
    // confirmed as the owner.
    co_await m_app.refresh();
    if (!self)
        co_return;
    const NetworkSnapshot &snapshot = std::get<NetworkSnapshot>(captured);
    QList<int32_t> pids;
    for (const ObservedSocket &socket : snapshot.sockets)
        pids.append(socket.pid);
    // The new state is put in place without a wait in between and announced once, so a listener
    // does not see a new snapshot with old identities.
    m_identities = confirmed(before, m_app.processes(), pids);
    m_snapshot = snapshot;
    m_networkBusy = false;
    Q_EMIT changed();
}

bool NetworkActivityModel::captureIsStale() const
{
    // The comparison is strict: a capture exactly 30 seconds old is still fresh. Without a
    // snapshot the answer is true.
    return !m_snapshot || DateCoding::secondsBetween(m_snapshot->checked, m_clock.now()) > captureMaxAge;
}

QString NetworkActivityModel::networkOwner(const ObservedSocket &socket) const
{
    // Falls back in steps. An unconfirmed pid gives the name recorded with the socket, a confirmed
    // process found in a current workload gives that workload's name, and a confirmed process in
    // none of them gives its own display name.
    const auto identity = m_identities.constFind(socket.pid);
    if (identity == m_identities.cend())
        return socket.name;
    const QString id = identity->id();
    // Searches the current workloads, which may be newer than the capture, and matches by id
    // because a pid may have been reused since.
    for (const Workload &workload : m_app.workloads())
        for (const ProcessRecord &process : workload.processes)
            if (process.id() == id)
                return workload.name;
    return identity->displayName();
}

qsizetype NetworkActivityModel::sharedPorts(const QList<ObservedSocket> &sockets)
{
    // A set per port counts each process once, however many sockets it has there. Port 3000 held
    // by pids 10, 10 and 11 is shared; port 8080 held twice by pid 10 is not.
    QHash<uint16_t, QSet<int32_t>> holders;
    for (const ObservedSocket &socket : sockets) {
        if (socket.kind != SocketKind::listening)
            continue;
        if (const std::optional<uint16_t> port = socket.port())
            holders[*port].insert(socket.pid);
    }
    // Iterating a QHash yields its values, so the predicate receives the pid sets.
    return std::count_if(holders.cbegin(), holders.cend(), [](const QSet<int32_t> &pids) { return pids.size() > 1; });
}

QStringList NetworkActivityModel::networkFindings() const
{
    if (!m_snapshot)
        return {};
    qsizetype listening = 0;
    qsizetype exposed = 0;
    for (const ObservedSocket &socket : m_snapshot->sockets) {
        if (socket.kind != SocketKind::listening)
            continue;
        ++listening;
        // Scope is recognised by its exact text, so a change to that wording must be made here as
        // well.
        if (socket.scope() != QStringLiteral("This computer only"))
            ++exposed;
    }
    QString listen = Display::count(listening, QStringLiteral("port is listening."), QStringLiteral("ports are listening."));
    if (exposed > 0)
        listen += QLatin1Char(' ')
                  + Display::count(exposed, QStringLiteral("accepts"), QStringLiteral("accept"))
                  + QStringLiteral(" connections from the network, not only from this computer.");
    // The listening sentence is present for every snapshot, even with a count of 0; the other two
    // are added only when they apply.
    QStringList findings{listen};
    if (const qsizetype shared = sharedPorts(m_snapshot->sockets); shared > 0)
        findings.append(Display::count(shared, QStringLiteral("port is"), QStringLiteral("ports are"))
                        + QStringLiteral(" used by more than one process. This is not always a conflict."));
    if (m_snapshot->partial)
        findings.append(QStringLiteral("Some details were unavailable."));
    return findings;
}

void NetworkActivityModel::explainNetwork()
{
    // Without a snapshot nothing is set or announced. The text set below lasts until the next
    // refreshNetwork clears it.
    if (m_explaining || m_app.explaining())
        return;
    if (!m_snapshot)
        return;
    // Linux offers no on-device language model, so there is never one to ask:
    // neither load nor an old capture would change that answer.
    m_explanation = modelUnavailable;
    Q_EMIT changed();
}

// --- Port lookup ---

void NetworkActivityModel::setPortQuery(const QString &text)
{
    // Unchanged text emits no signal.
    if (m_portQuery == text)
        return;
    m_portQuery = text;
    Q_EMIT changed();
}

QCoro::Task<> NetworkActivityModel::lookupPort(std::optional<uint16_t> requested)
{
    if (m_portBusy)
        co_return;
    // A port passed in takes precedence and leaves the typed text alone; only the typed text goes
    // through validatedPort.
    const std::optional<uint16_t> port = requested ? requested : PortLookup::validatedPort(m_portQuery);
    // This exit comes before the busy flag is raised, so there is no flag to lower. The old result
    // is cleared so it does not stand next to the error.
    if (!port) {
        m_portError = invalidPort;
        m_portResult.reset();
        Q_EMIT changed();
        co_return;
    }
    m_portBusy = true;
    m_portError.reset();
    m_portResult.reset();
    Q_EMIT changed();

    QPointer<NetworkActivityModel> self(this);
    co_await m_app.refresh();
    if (!self)
        co_return;
    const QList<ProcessRecord> before = m_app.processes();

    QCoro::Task<PortLookup::Listeners> query =
        m_runner ? PortLookup::query(*port, m_runner) : PortLookup::query(*port);
    const PortLookup::Listeners found = co_await std::move(query);
    if (!self)
        co_return;
    // The result was already cleared above, so only the error remains to be shown.
    if (const auto *error = std::get_if<PortLookupError>(&found)) {
        m_portError = errorDescription(*error);
        m_portBusy = false;
        Q_EMIT changed();
        co_return;
    }

    co_await m_app.refresh();
    if (!self)
        co_return;
    const QList<PortListener> &listeners = std::get<QList<PortListener>>(found);
    QList<int32_t> pids;
    for (const PortListener &listener : listeners)
        pids.append(listener.pid);
    // The time is read after the second refresh. An empty listener list still makes a result,
    // which tells a port nobody listens on apart from a failed lookup. Listeners that could not be
    // confirmed stay in the list and merely lack an entry in identities.
    m_portResult = PortResult{*port, m_clock.now(), listeners, confirmed(before, m_app.processes(), pids)};
    m_portBusy = false;
    Q_EMIT changed();
}

} // namespace korvane
