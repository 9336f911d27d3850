/*
 * Carries links from a second copy of the application to the one already running, as one line of
 * JSON answered by "ok" over a local socket. The sending side uses plain blocking system calls, so
 * it works before any event loop exists: handOff() repeats attempt() until the keeper answers, the
 * job is claimed or time runs out. The receiving side is InstanceServer, driven by Qt signals,
 * which checks the peer, collects a full line, emits received() and then answers. Both sides share
 * the socket path, the message format and peerOf().
 */
#include "app/shell/InstanceLink.h"

#include "app/shell/LinkRoute.h"
#include "platform/SessionLock.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace korvane {

namespace InstanceLink {

namespace {

const QString activateKey = QStringLiteral("activate");
const QString urlsKey = QStringLiteral("urls");

// Writes all of `data` or fails; a peer that stops reading ends the attempt.
bool writeAll(int fd, const QByteArray &data, const QDeadlineTimer &deadline)
{
    // send() may take only part of the data, so `sent` marks where the next round continues.
    qsizetype sent = 0;
    while (sent < data.size()) {
        pollfd p{fd, POLLOUT, 0};
        // A negative timeout would make poll() wait without end, hence the floor of 0.
        const int wait = int(std::max<qint64>(0, deadline.remainingTime()));
        if (::poll(&p, 1, wait) <= 0)
            return false;
        // MSG_NOSIGNAL turns a closed peer into an error return; otherwise SIGPIPE would end this
        // process.
        const ssize_t n = ::send(fd, data.constData() + sent, size_t(data.size() - sent), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return false;
        }
        sent += n;
    }
    return true;
}

// Reads the keeper's one-line answer.
bool readAck(int fd, const QDeadlineTimer &deadline)
{
    QByteArray answer;
    // The answer may come in pieces: "ok" and then "\n" are joined and accepted. The 64-byte bound
    // stops a peer that never sends a newline.
    while (!answer.contains('\n') && answer.size() < 64) {
        pollfd p{fd, POLLIN, 0};
        const int wait = int(std::max<qint64>(0, deadline.remainingTime()));
        if (::poll(&p, 1, wait) <= 0)
            return false;
        char buffer[64];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means the peer closed without answering, which is how the server refuses a message.
        if (n <= 0)
            return false;
        answer.append(buffer, n);
    }
    return answer.startsWith("ok\n");
}

// One attempt: connect, check who answers, send, wait for the answer.
bool attempt(const QString &path, pid_t pid, const QByteArray &message, const QDeadlineTimer &deadline)
{
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Leaves room for the terminating zero that the zeroed address supplies: with Linux's 108-byte
    // field, a path of 107 bytes fits and one of 108 fails.
    if (size_t(name.size()) >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    if (ok) {
        // Checked before anything is written, so links go only to this user's process with the pid
        // from the lock.
        const std::optional<Peer> peer = peerOf(fd);
        ok = peer && peer->uid == ::getuid() && peer->pid == pid;
    }
    ok = ok && writeAll(fd, message, deadline) && readAck(fd, deadline);
    ::close(fd);
    return ok;
}

} // namespace

QString socketPath(const QString &folder)
{
    return folder + QStringLiteral("/korvane-main.socket");
}

QByteArray encode(const QStringList &urls, bool activate)
{
    const QJsonObject object{{activateKey, activate}, {urlsKey, QJsonArray::fromStringList(urls)}};
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

std::optional<Message> decode(const QByteArray &line)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(line.trimmed(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue activate = object.value(activateKey);
    const QJsonValue urls = object.value(urlsKey);
    // Both keys are required with the right type, and a single entry that isn't a string rejects
    // the whole message, so links are never taken in part.
    if (!activate.isBool() || !urls.isArray())
        return std::nullopt;
    Message message;
    message.activate = activate.toBool();
    for (const QJsonValue &url : urls.toArray()) {
        if (!url.isString())
            return std::nullopt;
        message.urls.append(url.toString());
    }
    return message;
}

std::optional<Peer> peerOf(int fd)
{
    ucred credentials{};
    socklen_t length = sizeof credentials;
    // The kernel supplies these values, so they don't depend on anything the peer says in its
    // message.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || length != sizeof credentials)
        return std::nullopt;
    return Peer{credentials.uid, credentials.pid};
}

Outcome handOff(const QString &folder, const QString &lockName, const QStringList &urls,
                const std::function<bool()> &claim, int deadlineMs)
{
    const QDeadlineTimer deadline(deadlineMs);
    const QByteArray message = encode(urls, LinkRoute::activates(urls));
    const QString path = socketPath(folder);
    // The deadline is tested after an attempt, so even a deadline of 0 gets one try. The holder is
    // read anew each round because the lock can change hands between rounds.
    for (;;) {
        if (claim())
            return Outcome::keeperGone;
        // A keeper that has only just taken the lock may not have said who
        // it is yet, nor be listening: try again shortly.
        if (const std::optional<SessionLock::Holder> keeper = SessionLock::holder(folder, lockName);
            keeper && attempt(path, keeper->pid, message, deadline))
            return Outcome::delivered;
        if (deadline.hasExpired())
            return Outcome::timedOut;
        ::usleep(useconds_t(retryMs) * 1000);
    }
}

} // namespace InstanceLink

InstanceServer::InstanceServer(QObject *parent)
    : QObject(parent),
      m_server(new QLocalServer(this))
{
    // Must be set before listen(), which creates the socket with these access rights.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &InstanceServer::accept);
}

InstanceServer::~InstanceServer()
{
    close();
}

bool InstanceServer::listen(const QString &folder)
{
    const QString path = InstanceLink::socketPath(folder);
    // Only the lock holder listens: a socket there was left by a copy that ended.
    QLocalServer::removeServer(path);
    return m_server->listen(path);
}

void InstanceServer::close()
{
    // Makes a second call harmless, such as the destructor's after an explicit close().
    if (!m_server->isListening())
        return;
    // Taken first because QLocalServer forgets its name when it closes.
    const QString path = m_server->fullServerName();
    m_server->close();
    QFile::remove(path);
}

QString InstanceServer::path() const
{
    return m_server->fullServerName();
}

void InstanceServer::accept()
{
    // One signal can stand for several waiting connections, so all of them are drained.
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        const std::optional<InstanceLink::Peer> peer = InstanceLink::peerOf(int(socket->socketDescriptor()));
        if (!peer || peer->uid != ::getuid()) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // Counts from acceptance and isn't restarted by arriving bytes. With the socket as
        // context, the timer dies with it.
        QTimer::singleShot(InstanceLink::readTimeoutMs, socket, [socket] {
            socket->abort();
            socket->deleteLater();
        });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { read(socket); });
        // Data that came in before readyRead was connected would raise no signal, so it is looked
        // for once by hand.
        read(socket);
    }
}

void InstanceServer::read(QLocalSocket *socket)
{
    // An unfinished line stays in the socket's buffer until more arrives, unless it has already
    // outgrown the limit.
    if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > InstanceLink::maxMessage) {
            socket->abort();
            socket->deleteLater();
        }
        return;
    }
    // A line over the limit comes back cut, and JSON that lost its end is refused by decode().
    const QByteArray line = socket->readLine(InstanceLink::maxMessage);
    const std::optional<InstanceLink::Message> message = InstanceLink::decode(line);
    if (!message) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    // Emitted before the answer, so directly connected receivers have run by the time the second
    // copy reads "ok" and exits.
    Q_EMIT received(message->urls, message->activate);
    socket->write("ok\n");
    socket->flush();
    // Unlike abort(), this lets the pending answer go out before the connection closes.
    socket->disconnectFromServer();
}

} // namespace korvane
