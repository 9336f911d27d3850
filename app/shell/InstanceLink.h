#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <functional>
#include <optional>

class QLocalServer;
class QLocalSocket;

namespace korvane {

// The single-instance hand-off: the copy that keeps this session's job (it
// holds the session lock, see InstanceGuard) listens on an owner-only local
// socket in the session's runtime folder; a second copy, started from any
// path, passes its links there and exits. Both ends check that the other is
// this user (SO_PEERCRED), and the second also that it reached the very
// process holding the lock.
namespace InstanceLink {

// A message is one line of JSON; more than this is refused.
inline constexpr qsizetype maxMessage = 256 * 1024;
// The running copy drops a connection that says nothing for this long.
inline constexpr int readTimeoutMs = 5000;
// The hand-off gives up (and exits) after this long.
inline constexpr int handOffDeadlineMs = 8000;
inline constexpr int retryMs = 100;

QString socketPath(const QString &folder);

QByteArray encode(const QStringList &urls, bool activate);
struct Message {
    QStringList urls;
    bool activate = true;
};
std::optional<Message> decode(const QByteArray &line);

// The uid and pid of the process at the other end of a connected local socket.
struct Peer {
    uid_t uid = 0;
    pid_t pid = 0;
};
std::optional<Peer> peerOf(int fd);

enum class Outcome {
    delivered,  // the keeper took the links
    keeperGone, // it ended before taking them and this copy took the job: start normally
    timedOut,   // it lives but did not answer in time
};

// Passes `urls` to the copy holding the lock `lockName` in `folder`, trying
// until the deadline. `claim` is asked before every attempt and answers
// whether this copy has just taken the job itself (the keeper ended). Needs
// no event loop and no display.
Outcome handOff(const QString &folder, const QString &lockName, const QStringList &urls,
                const std::function<bool()> &claim, int deadlineMs = handOffDeadlineMs);

} // namespace InstanceLink

// The running copy's end: accepts hand-offs from this user only and reports
// each message once it is read in full.
class InstanceServer : public QObject {
    Q_OBJECT

public:
    explicit InstanceServer(QObject *parent = nullptr);
    ~InstanceServer() override;

    // Listens at the session's socket in `folder`; only the holder of the
    // session lock may, so a socket found there is a stale one.
    bool listen(const QString &folder);
    // Stops taking hand-offs (a quitting copy); a second copy then starts
    // on its own once this one is gone.
    void close();
    QString path() const;

Q_SIGNALS:
    void received(const QStringList &urls, bool activate);

private:
    void accept();
    void read(QLocalSocket *socket);

    QLocalServer *m_server;
};

} // namespace korvane
