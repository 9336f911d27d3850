#pragma once

#include "core/companion/CompanionSocket.h"
#include "core/companion/CompanionWire.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QThread;

namespace korvane {

// The application's end of the browser companion link. It listens on an
// owner-only socket, keeps the connections whose peer passes `allowPeer`,
// learns each connection's browser from its "hello", and asks the browsers for
// their tabs or to unload some of them.
//
// Every accept, read, write and time-out runs on the hub's own thread; one lock
// guards its state, so every member may be called from any thread. Results and
// change notices are delivered on the thread of the `context` object the caller
// passes (dropped if that object is gone by then); with no context, on
// whichever thread settles the request, usually the hub's own.
//
// Each connection has its own identity for the hub's whole life, so a reply is
// taken only from the connection its request went to, and is filed under that
// connection's browser, even when a descriptor number is reused.
class CompanionHub {
public:
    using PeerCheck = std::function<bool(int fd)>;
    using TabMap = QMap<QString, QList<BrowserTab>>;

    struct DiscardResult {
        QList<int64_t> done;
        QList<int64_t> skipped;

        friend bool operator==(const DiscardResult &, const DiscardResult &) = default;
    };

    // How long the application waits for tab lists and for discards.
    static constexpr double listTimeout = 3.0;
    static constexpr double discardTimeout = 5.0;

    // Does not listen yet.
    CompanionHub(QString socketPath, PeerCheck allowPeer);
    // Stops and ends the hub's thread, so it must not run on that thread (in a
    // callback that was given no context).
    ~CompanionHub();

    CompanionHub(const CompanionHub &) = delete;
    CompanionHub &operator=(const CompanionHub &) = delete;

    // Begins listening (nothing when already listening). On failure the hub
    // stays harmless: requests answer at once with nothing.
    std::optional<CompanionSocket::SocketError> start();
    // Stops listening, removes the socket file, closes every connection and
    // settles every request in flight with the replies it already has. Change
    // handlers are not called.
    void stop();

    // Called, on `context`'s thread, with the full sorted list of connected
    // browser names after every change. Replaces any earlier handler.
    void setOnChange(QObject *context, std::function<void(const QStringList &)> handler);

    bool isRunning() const;
    // The distinct names of the connections that said hello, sorted.
    QStringList connectedBrowsers() const;

    // Asks every named connection for its tabs. `done` gets, on `context`'s
    // thread, each answering browser's tabs, once every connection answered or
    // after `timeoutSeconds`; browsers that did not answer in time are absent.
    void listTabs(double timeoutSeconds, QObject *context, std::function<void(TabMap)> done);

    // Asks the connections named `browser` to unload these tabs. `done` gets the
    // ids they reported unloaded and all others as skipped, each in request order.
    void discard(const QString &browser, const QList<int64_t> &tabIDs, double timeoutSeconds,
                 QObject *context, std::function<void(DiscardResult)> done);

private:
    struct State;
    struct Reply {
        QString browser;
        CompanionMessage message;
    };
    using Replies = QList<Reply>;

    void request(const std::function<bool(const QString &)> &filter, double timeoutSeconds,
                 const std::function<CompanionMessage(int64_t)> &make, QObject *context,
                 std::function<void(Replies)> finish);
    // Runs `work` on the hub's thread and waits for it.
    void runOnHubThread(const std::function<void()> &work);

    void acceptPending();
    void readAvailable(uint64_t connection);
    void disconnect(uint64_t connection);
    void notifyChange();
    using Settle = std::function<void(const std::optional<CompanionMessage> &)>;
    // Removes and gives the request target `id`; only when it was sent to
    // connection `from`, if one is named.
    Settle takePending(int64_t id, std::optional<uint64_t> from);
    void complete(int64_t id, const std::optional<CompanionMessage> &message);

    std::unique_ptr<State> m_state;
    QThread *m_thread = nullptr;
    // Lives on m_thread: the target of everything scheduled there.
    QObject *m_worker = nullptr;
};

} // namespace korvane
