#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <optional>

class QLocalServer;
class QLocalSocket;

namespace korvane {

// The single-instance hand-off: the running copy listens on an owner-only
// local socket in the user's runtime folder, named after its pid; a second
// copy passes its links there and exits. Both ends check that the other is
// this user (SO_PEERCRED), and the second also that it reached the very
// process it chose to yield to.
namespace InstanceLink {

// A message is one line of JSON; more than this is refused.
inline constexpr qsizetype maxMessage = 256 * 1024;
// The running copy drops a connection that says nothing for this long.
inline constexpr int readTimeoutMs = 5000;
// The hand-off gives up (and exits) after this long.
inline constexpr int handOffDeadlineMs = 8000;
inline constexpr int retryMs = 100;

// $XDG_RUNTIME_DIR when it is a folder of this user that nobody else may
// enter; absent otherwise, and then there is no hand-off.
std::optional<QString> runtimeFolder();
QString socketPath(const QString &folder, pid_t pid);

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
    delivered, // the keeper took the links
    keeperGone, // it ended before taking them: start normally instead
    timedOut,   // it lives but did not answer in time: exit quietly
};

// Passes `urls` to the copy `pid` (started at `startSec`/`startUsec`), in
// `folder`, trying until the deadline. Needs no event loop and no display.
Outcome handOff(const QString &folder, pid_t pid, uint64_t startSec, uint64_t startUsec,
                const QStringList &urls, int deadlineMs = handOffDeadlineMs);

} // namespace InstanceLink

// The running copy's end: accepts hand-offs from this user only and reports
// each message once it is read in full.
class InstanceServer : public QObject {
    Q_OBJECT

public:
    explicit InstanceServer(QObject *parent = nullptr);
    ~InstanceServer() override;

    // Listens at the socket of this process in `folder`.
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
