/*
 * Listens on a local socket for browser connections, sends them numbered requests and gathers the
 * answers into one result per call. A connection gets its browser name from its hello line, and
 * only named ones are asked. request() registers one pending entry per target, then queues the
 * writes to the hub's thread. An entry is settled by the matching answer, a failure to encode or
 * write, the time-out or stop(), whichever removes it first, and the last one settled hands over
 * the replies. The lock is released before settling or giving notice, since either may call back
 * into the hub.
 */
#include "core/companion/CompanionHub.h"

#include "platform/TextCut.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QHash>
#include <QMutex>
#include <QSet>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>
#include <map>
#include <sys/socket.h>
#include <unistd.h>

namespace korvane {

namespace {

constexpr int backlog = 8;
constexpr int writeTimeoutSeconds = 2;
constexpr qsizetype readChunkBytes = 65'536;
constexpr int maxBrowserNameCharacters = 64;

// Where a result goes: the caller's context object, or, without one, straight
// to the code that settles the request.
struct Recipient {
    explicit Recipient(QObject *object) : context(object), given(object != nullptr) {}

    void post(std::function<void()> call) const
    {
        // Without a context the call runs right here, on the current thread and before post()
        // returns, so the hub's lock must not be held by the caller.
        if (!given) {
            call();
            return;
        }
        if (QObject *object = context.data())
            QMetaObject::invokeMethod(object, std::move(call), Qt::QueuedConnection);
    }

    QPointer<QObject> context;
    // Kept apart from the pointer, which also turns null once the object is destroyed: true with a
    // null pointer means drop the call, false means run it on the spot.
    bool given;
};

// A notifier may be retired from inside its own signal: it stops watching at
// once and goes away when control is back in the event loop.
void retire(QSocketNotifier *notifier)
{
    if (!notifier)
        return;
    // Disabling comes first because callers close the descriptor right afterwards, and its number
    // may soon belong to another connection.
    notifier->setEnabled(false);
    notifier->deleteLater();
}

// The replies of one request; the caller hears once every target has settled.
struct Gather {
    QMutex lock;
    // Targets still unsettled. With three targets it goes 3, 2, 1, 0, and the add() that reaches 0
    // takes the finish call.
    qsizetype remaining = 0;
    QList<std::pair<QString, CompanionMessage>> replies;
    std::function<void(QList<std::pair<QString, CompanionMessage>>)> finish;

    void add(const QString &browser, const std::optional<CompanionMessage> &message)
    {
        std::function<void(QList<std::pair<QString, CompanionMessage>>)> call;
        {
            QMutexLocker locker(&lock);
            // An absent message means time-out, failure or stop: it counts as settled but leaves
            // no reply, so the browser is missing from the result.
            if (message)
                replies.append({browser, *message});
            if (--remaining == 0)
                call = std::exchange(finish, nullptr);
        }
        // Runs after the lock is released because finish may go straight into the caller's code.
        // The list can be read unlocked: the count is at zero and each target settles once.
        if (call)
            call(replies);
    }
};

} // namespace

struct CompanionHub::State {
    struct Connection {
        int fd = -1;
        QSocketNotifier *notifier = nullptr;
        LineSplitter splitter{CompanionWire::maxMessageBytes};
        // Empty until a valid hello arrives; until then the connection is left out of browsers()
        // and receives no requests.
        std::optional<QString> browser;
        std::optional<QString> version;
    };

    // One request target: the connection it went to, and what settles it
    // (filing the answer under that connection's browser).
    struct Pending {
        uint64_t connection = 0;
        Settle settle;
    };

    State(QString path, PeerCheck check) : socketPath(std::move(path)), allowPeer(std::move(check)) {}

    // Takes no lock itself, so the caller must hold it. Two connections named Chrome and one named
    // Edge give [Chrome, Edge]: the set drops the repeat, the sort fixes the order.
    QStringList browsers() const
    {
        QSet<QString> names;
        for (const auto &[id, connection] : connections) {
            if (connection.browser)
                names.insert(*connection.browser);
        }
        QStringList sorted(names.begin(), names.end());
        std::sort(sorted.begin(), sorted.end());
        return sorted;
    }

    const QString socketPath;
    const PeerCheck allowPeer;

    mutable QMutex lock;
    int listenFD = -1;
    QSocketNotifier *acceptNotifier = nullptr;
    // By connection identity, which is never reused (descriptor numbers are).
    std::map<uint64_t, Connection> connections;
    QHash<int64_t, Pending> pending;
    // Not reset by stop(), so a time-out left over from before a restart finds no entry and can't
    // settle a newer request.
    int64_t nextRequestID = 1;
    uint64_t nextConnection = 1;
    std::optional<Recipient> changeRecipient;
    std::function<void(const QStringList &)> changeHandler;
};

CompanionHub::CompanionHub(QString socketPath, PeerCheck allowPeer)
    : m_state(std::make_unique<State>(std::move(socketPath), std::move(allowPeer)))
    , m_thread(new QThread)
    , m_worker(new QObject)
{
    m_thread->setObjectName(QStringLiteral("com.korvane.companion.hub"));
    m_worker->moveToThread(m_thread);
    // The worker belongs to the hub's thread and has no parent, so it is deleted there as the
    // thread winds down.
    QObject::connect(m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    m_thread->start();
}

CompanionHub::~CompanionHub()
{
    // Must come before quit(): stop() hands its work to the hub's event loop and waits for it,
    // which would hang if the loop had already ended.
    stop();
    m_thread->quit();
    // The thread has to be finished before its object is deleted, and before m_state goes away,
    // which the hub's callbacks use.
    m_thread->wait();
    delete m_thread;
}

void CompanionHub::runOnHubThread(const std::function<void()> &work)
{
    // A blocking queued call to one's own thread would deadlock, so work already on the hub's
    // thread runs directly. The caller must not hold the lock, as the work passed here takes it.
    if (QThread::currentThread() == m_thread)
        work();
    else
        QMetaObject::invokeMethod(m_worker, work, Qt::BlockingQueuedConnection);
}

std::optional<CompanionSocket::SocketError> CompanionHub::start()
{
    std::optional<CompanionSocket::SocketError> failure;
    runOnHubThread([&] {
        QMutexLocker locker(&m_state->lock);
        if (m_state->listenFD >= 0)
            return;
        const auto listening = CompanionSocket::listen(m_state->socketPath, backlog);
        if (listening.error) {
            failure = listening.error;
            return;
        }
        // acceptPending() accepts until nothing is waiting; on a blocking socket its last accept
        // would stall the whole hub thread.
        CompanionSocket::setNonBlocking(listening.fd);
        m_state->listenFD = listening.fd;
        // Created here because a socket notifier has to live on the thread whose event loop serves
        // it, and its parent m_worker lives there too.
        m_state->acceptNotifier = new QSocketNotifier(listening.fd, QSocketNotifier::Read, m_worker);
        QObject::connect(m_state->acceptNotifier, &QSocketNotifier::activated, m_worker,
                         [this] { acceptPending(); });
    });
    return failure;
}

void CompanionHub::stop()
{
    runOnHubThread([this] {
        QSocketNotifier *acceptNotifier = nullptr;
        int listenFD = -1;
        std::map<uint64_t, State::Connection> connections;
        QHash<int64_t, State::Pending> pending;
        {
            // Everything is moved out under the lock and dismantled after it. From here on other
            // threads see a stopped hub, and late answers or time-outs find no entry to settle.
            QMutexLocker locker(&m_state->lock);
            acceptNotifier = std::exchange(m_state->acceptNotifier, nullptr);
            connections.swap(m_state->connections);
            pending.swap(m_state->pending);
            listenFD = std::exchange(m_state->listenFD, -1);
            // Only a hub that was listening removes the file, so a repeated stop() can't delete a
            // socket that someone else has since created at that path.
            if (listenFD >= 0)
                ::unlink(QFile::encodeName(m_state->socketPath).constData());
        }
        retire(acceptNotifier);
        if (listenFD >= 0)
            ::close(listenFD);
        for (auto &[id, connection] : connections) {
            retire(connection.notifier);
            ::close(connection.fd);
        }
        // Each entry still counts down its gather, so a request with one answer in and one
        // outstanding finishes now with that one reply.
        for (const State::Pending &entry : std::as_const(pending))
            entry.settle(std::nullopt);
    });
}

void CompanionHub::setOnChange(QObject *context, std::function<void(const QStringList &)> handler)
{
    // Recipient and handler change together under the lock. A notice already queued holds its own
    // copy of the earlier handler and may still arrive.
    QMutexLocker locker(&m_state->lock);
    m_state->changeRecipient.emplace(context);
    m_state->changeHandler = std::move(handler);
}

bool CompanionHub::isRunning() const
{
    QMutexLocker locker(&m_state->lock);
    return m_state->listenFD >= 0;
}

QStringList CompanionHub::connectedBrowsers() const
{
    QMutexLocker locker(&m_state->lock);
    return m_state->browsers();
}

void CompanionHub::acceptPending()
{
    int listenFD = -1;
    {
        QMutexLocker locker(&m_state->lock);
        listenFD = m_state->listenFD;
    }
    if (listenFD < 0)
        return;
    const uid_t ourUID = ::getuid();
    // One signal may stand for several waiting connections, so this accepts until the call fails,
    // normally because none is left.
    for (;;) {
        const int fd = ::accept4(listenFD, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            // An interrupted call, or a client that gave up while queued, says nothing about the
            // next one in line, so the loop goes on.
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return;
        }
        const auto peer = CompanionSocket::peerCredentials(fd);
        if (!peer || peer->uid != ourUID || !m_state->allowPeer(fd)) {
            // Untrusted: closed without a word.
            ::close(fd);
            continue;
        }
        auto *notifier = new QSocketNotifier(fd, QSocketNotifier::Read, m_worker);
        uint64_t identity = 0;
        {
            // The connection is stored before its notifier is connected, so readAvailable() can
            // find it by identity. It has no browser yet, hence no change notice.
            QMutexLocker locker(&m_state->lock);
            identity = m_state->nextConnection++;
            State::Connection connection;
            connection.fd = fd;
            connection.notifier = notifier;
            m_state->connections.emplace(identity, std::move(connection));
        }
        QObject::connect(notifier, &QSocketNotifier::activated, m_worker,
                         [this, identity] { readAvailable(identity); });
    }
}

void CompanionHub::readAvailable(uint64_t connection)
{
    int fd = -1;
    {
        QMutexLocker locker(&m_state->lock);
        const auto found = m_state->connections.find(connection);
        if (found == m_state->connections.end())
            return;
        fd = found->second.fd;
    }
    // Descriptors are closed only on this thread, so fd stays ours while we read.
    QList<QByteArray> lines;
    QByteArray chunk(readChunkBytes, Qt::Uninitialized);
    bool closed = false;
    // Drains the socket first and handles the lines afterwards, so no message is acted on while
    // reading is still under way.
    for (;;) {
        const ssize_t count = ::read(fd, chunk.data(), size_t(chunk.size()));
        if (count > 0) {
            QMutexLocker locker(&m_state->lock);
            const auto found = m_state->connections.find(connection);
            if (found == m_state->connections.end())
                return;
            lines += found->second.splitter.append(QByteArray(chunk.constData(), count));
            continue;
        }
        if (count < 0 && errno == EINTR)
            continue;
        // Only "no data for now" keeps the connection. A count of 0 means the peer closed its end,
        // and any other error is treated the same way.
        closed = !(count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
        break;
    }

    for (const QByteArray &line : std::as_const(lines)) {
        const auto message = CompanionMessage::decode(line);
        // A line that can't be decoded is skipped; it costs the peer neither the connection nor
        // its other lines.
        if (!message)
            continue;
        const auto kind = message->kind();
        if (kind == CompanionMessage::Kind::hello) {
            if (!message->browser)
                continue;
            const QString name = message->browser->trimmed();
            // An empty or overlong name is ignored and the connection stays open under whatever
            // name it had, if any. Exactly 64 characters still pass.
            if (name.isEmpty() || TextCut::characterCount(name) > maxBrowserNameCharacters)
                continue;
            bool renamed = false;
            {
                QMutexLocker locker(&m_state->lock);
                // Looked up anew for each hello, because a callback run for an earlier line may
                // have called stop() and emptied the map.
                const auto found = m_state->connections.find(connection);
                if (found == m_state->connections.end())
                    continue;
                // True for the first hello too, as an empty optional differs from any name.
                // Repeating the same name updates the version without a notice.
                renamed = found->second.browser != name;
                found->second.browser = name;
                found->second.version = message->version;
            }
            if (renamed)
                notifyChange();
        } else if (kind == CompanionMessage::Kind::tabs || kind == CompanionMessage::Kind::discarded) {
            if (!message->id)
                continue;
            // Only the connection the request went to may answer it.
            if (Settle settle = takePending(*message->id, connection))
                settle(*message);
        }
    }
    // Done last, so answers the peer sent just before hanging up are still taken.
    if (closed)
        disconnect(connection);
}

void CompanionHub::disconnect(uint64_t connection)
{
    std::optional<State::Connection> removed;
    {
        QMutexLocker locker(&m_state->lock);
        const auto found = m_state->connections.find(connection);
        if (found == m_state->connections.end())
            return;
        // Moved out under the lock; whichever call erases the entry is the one that closes the
        // descriptor, so it is closed once.
        removed = std::move(found->second);
        m_state->connections.erase(found);
    }
    retire(removed->notifier);
    ::close(removed->fd);
    // Requests sent to it settle at their time-out.
    if (removed->browser)
        notifyChange();
}

void CompanionHub::notifyChange()
{
    std::optional<Recipient> recipient;
    std::function<void(const QStringList &)> handler;
    QStringList names;
    {
        // Handler and names are copied in one locked step and used outside it, since a handler
        // without a context runs at once and may call the hub.
        QMutexLocker locker(&m_state->lock);
        recipient = m_state->changeRecipient;
        handler = m_state->changeHandler;
        names = m_state->browsers();
    }
    if (recipient && handler)
        recipient->post([handler, names] { handler(names); });
}

CompanionHub::Settle CompanionHub::takePending(int64_t id, std::optional<uint64_t> from)
{
    // Finding and removing under one lock is what settles an entry once: when an answer and the
    // time-out compete, the second finds nothing. An answer from the wrong connection leaves the
    // entry in place.
    QMutexLocker locker(&m_state->lock);
    const auto found = m_state->pending.find(id);
    if (found == m_state->pending.end() || (from && found->connection != *from))
        return {};
    Settle settle = std::move(found->settle);
    m_state->pending.erase(found);
    return settle;
}

void CompanionHub::complete(int64_t id, const std::optional<CompanionMessage> &message)
{
    if (Settle settle = takePending(id, std::nullopt))
        settle(message);
}

void CompanionHub::request(const std::function<bool(const QString &)> &filter, double timeoutSeconds,
                           const std::function<CompanionMessage(int64_t)> &make, QObject *context,
                           std::function<void(Replies)> finish)
{
    // Timers count in int milliseconds.
    const double milliseconds = std::clamp(timeoutSeconds * 1000.0, 0.0, double(std::numeric_limits<int>::max()));
    const QDeadlineTimer deadline(qint64(std::isnan(milliseconds) ? 0.0 : milliseconds));
    const Recipient recipient(context);

    struct Target {
        uint64_t connection;
        int64_t id;
    };
    QList<Target> targets;
    auto gather = std::make_shared<Gather>();
    gather->finish = [recipient, finish](QList<std::pair<QString, CompanionMessage>> replies) {
        Replies collected;
        for (auto &[browser, message] : replies)
            collected.append(Reply{browser, std::move(message)});
        recipient.post([finish, collected] { finish(collected); });
    };
    {
        QMutexLocker locker(&m_state->lock);
        // The filter runs with the lock held, so it must not call the hub: the mutex isn't
        // recursive.
        for (const auto &[identity, connection] : m_state->connections) {
            if (!connection.browser || !filter(*connection.browser))
                continue;
            const int64_t id = m_state->nextRequestID++;
            targets.append({identity, id});
            const QString browser = *connection.browser;
            m_state->pending.insert(id, State::Pending{identity, [gather, browser](const auto &message) {
                                                           gather->add(browser, message);
                                                       }});
        }
        // Set before the lock is released. Settling needs this lock to take an entry, so no add()
        // can run while the count is still 0.
        gather->remaining = targets.size();
    }
    // With no target nothing would ever count the gather down, so the caller is answered here with
    // an empty list.
    if (targets.isEmpty()) {
        recipient.post([finish] { finish({}); });
        return;
    }

    QList<std::pair<Target, QByteArray>> writes;
    QList<int64_t> ids;
    for (const Target &target : std::as_const(targets)) {
        ids.append(target.id);
        // Messages are built on the caller's thread without the lock. One that can't be encoded
        // settles its target at once and the others go on.
        const auto bytes = make(target.id).encoded();
        if (bytes)
            writes.append({target, *bytes + '\n'});
        else
            complete(target.id, std::nullopt);
    }

    QMetaObject::invokeMethod(m_worker, [this, deadline, ids, writes] {
        // The time spent waiting in the queue is taken off: if 200 ms of 3000 have passed, the
        // timer gets 2800. Entries already settled by then are no longer found, so firing late
        // does no harm.
        QTimer::singleShot(std::chrono::milliseconds(deadline.remainingTime()), m_worker, [this, ids] {
            for (const int64_t id : ids)
                complete(id, std::nullopt);
        });
        for (const auto &[target, bytes] : writes) {
            int fd = -1;
            {
                // The descriptor is looked up at write time because the connection may have closed
                // since the request was registered; its number could by now belong to another.
                QMutexLocker locker(&m_state->lock);
                const auto found = m_state->connections.find(target.connection);
                if (found != m_state->connections.end())
                    fd = found->second.fd;
            }
            // A failed write settles this target only; the connection stays.
            if (fd < 0 || !CompanionSocket::writeAll(fd, bytes, writeTimeoutSeconds))
                complete(target.id, std::nullopt);
        }
    }, Qt::QueuedConnection);
}

void CompanionHub::listTabs(double timeoutSeconds, QObject *context, std::function<void(TabMap)> done)
{
    request([](const QString &) { return true; }, timeoutSeconds, &CompanionMessage::listTabs, context,
            [done](const Replies &replies) {
                TabMap tabs;
                for (const Reply &reply : replies) {
                    if (reply.message.kind() != CompanionMessage::Kind::tabs)
                        continue;
                    // Filed under the connection's own name: a reply can't
                    // speak for another browser.
                    tabs[reply.browser] += reply.message.tabs.value_or(QList<BrowserTab>{});
                }
                done(tabs);
            });
}

void CompanionHub::discard(const QString &browser, const QList<int64_t> &tabIDs, double timeoutSeconds,
                           QObject *context, std::function<void(DiscardResult)> done)
{
    // Nothing to unload, so no browser is asked; the empty result still goes through the
    // recipient, as every other result does.
    if (tabIDs.isEmpty()) {
        Recipient(context).post([done] { done({}); });
        return;
    }
    request([browser](const QString &name) { return name == browser; }, timeoutSeconds,
            [tabIDs](int64_t id) { return CompanionMessage::discard(id, tabIDs); }, context,
            [done, tabIDs](const Replies &replies) {
                const QSet<int64_t> asked(tabIDs.begin(), tabIDs.end());
                QSet<int64_t> discarded;
                for (const Reply &reply : replies) {
                    if (reply.message.kind() != CompanionMessage::Kind::discarded || !reply.message.done)
                        continue;
                    for (const int64_t id : *reply.message.done) {
                        // Ids that were never asked for are dropped, so a reply can't add tabs to
                        // the result.
                        if (asked.contains(id))
                            discarded.insert(id);
                    }
                }
                DiscardResult result;
                // Walks the request, not the replies, to keep its order: asked [5, 7, 9] and told
                // [9, 5, 42], it gives done [5, 9] and skipped [7]. With no reply at all, every id
                // is skipped.
                for (const int64_t id : tabIDs)
                    (discarded.contains(id) ? result.done : result.skipped).append(id);
                done(result);
            });
}

} // namespace korvane
