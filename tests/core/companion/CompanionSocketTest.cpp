/*
 * Exercises the companion's Unix socket calls and its peer check on real descriptors: sockets in
 * temporary folders, connected pairs and a pipe. Both ends of each connection belong to the test
 * process, so the expected peer is known from getuid, getpid and /proc/self/exe, and the test
 * binary plays the part of the bridge. The last test needs no descriptor and runs the trust
 * decision on made-up identities.
 */
#include "core/companion/CompanionSocket.h"
#include "core/companion/PeerTrust.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <fcntl.h>
#include <thread>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace korvane;

namespace {

// Uses lstat, so a link at the path is reported as itself and not as its target. The file type
// bits stay in the result: S_ISSOCK needs them, and callers mask with 07777 to compare
// permissions. If lstat fails, the test fails and the zeroed st gives 0.
mode_t modeOf(const QString &path)
{
    struct stat st {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    return st.st_mode;
}

// A path inside `dir` of exactly `bytes` bytes.
QString pathOfLength(const QTemporaryDir &dir, qsizetype bytes)
{
    const QString folder = dir.path() + QStringLiteral("/f/");
    // The length is counted in UTF-8 bytes, not in QString's UTF-16 units, and each added letter
    // is one byte. With a 20-byte folder and 50 bytes asked for, 30 letters follow. The folder "f"
    // is only named here, never made.
    return folder + QString(bytes - folder.toUtf8().size(), QLatin1Char('s'));
}

// Accepts one pending connection on a listening descriptor.
int acceptOne(int listenFD)
{
    // Callers connect first, so a connection is already waiting when this runs.
    return ::accept4(listenFD, nullptr, nullptr, SOCK_CLOEXEC);
}

QString ownExecutable()
{
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
}

// Owns both ends of a connected stream pair and closes them at the end of the scope. A test that
// closes an end early must set it to -1, or the destructor would close that number a second time,
// when it might belong to another descriptor.
struct Pair {
    int a = -1;
    int b = -1;
    Pair()
    {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        a = fds[0];
        b = fds[1];
    }
    ~Pair()
    {
        if (a >= 0)
            ::close(a);
        if (b >= 0)
            ::close(b);
    }
};

} // namespace

TEST(CompanionSocketTest, PathLengthLimit)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The limit itself is still allowed. Nobody has made the folder "f" yet, so a successful
    // listen also shows that it creates the folder.
    const QString longest = pathOfLength(dir, CompanionSocket::maxPathBytes());
    const auto listening = CompanionSocket::listen(longest, 8);
    ASSERT_FALSE(listening.error) << listening.error->description().toStdString();
    // No accept is needed: the kernel completes the connect while the connection waits in the
    // listener's queue.
    const auto client = CompanionSocket::connect(longest);
    ASSERT_TRUE(client);
    ::close(*client);
    ::close(listening.fd);

    // One byte more fails before anything touches the disk.
    QTemporaryDir other;
    const QString tooLong = pathOfLength(other, CompanionSocket::maxPathBytes() + 1);
    const auto refused = CompanionSocket::listen(tooLong, 8);
    EXPECT_EQ(refused.fd, -1);
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->kind, CompanionSocket::SocketError::Kind::pathTooLong);
    // The listen above makes this folder when the length is accepted, so its absence shows that
    // the length was checked first.
    EXPECT_FALSE(QFileInfo::exists(other.path() + QStringLiteral("/f")));
    EXPECT_FALSE(CompanionSocket::connect(tooLong));
}

TEST(CompanionSocketTest, ListenTightensTheFolderAndReplacesAStaleSocket)
{
    QTemporaryDir dir;
    const QString folder = dir.path() + QStringLiteral("/Korvane");
    const QString path = folder + QStringLiteral("/bridge.sock");
    ASSERT_TRUE(QDir().mkpath(folder));
    // Set by hand because the mode that mkpath leaves depends on the umask.
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);

    // A socket left by a run that crashed: nobody listens on it any more.
    const auto crashed = CompanionSocket::listen(path, 8);
    ASSERT_FALSE(crashed.error);
    ::close(crashed.fd);
    // Opened up again, so that the 0700 expected below can only come from the second listen.
    // Closing the descriptor has not removed the socket file, which is what the second listen has
    // to replace.
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
    EXPECT_FALSE(CompanionSocket::connect(path));

    const auto listening = CompanionSocket::listen(path, 8);
    ASSERT_FALSE(listening.error);
    // The mask 07777 also covers the setuid, setgid and sticky bits, so these must be off too.
    EXPECT_EQ(modeOf(folder) & 07777, 0700u);
    EXPECT_TRUE(S_ISSOCK(modeOf(path)));
    EXPECT_EQ(modeOf(path) & 07777, 0600u);
    const auto client = CompanionSocket::connect(path);
    ASSERT_TRUE(client);
    const int server = acceptOne(listening.fd);
    ASSERT_GE(server, 0);

    // Client and server are the same process here, so the peer's user and process ids are the
    // test's own.
    const auto credentials = CompanionSocket::peerCredentials(server);
    ASSERT_TRUE(credentials);
    EXPECT_EQ(credentials->uid, ::getuid());
    EXPECT_EQ(credentials->pid, ::getpid());
    ::close(server);
    ::close(*client);
    ::close(listening.fd);
}

TEST(CompanionSocketTest, ListenFailuresLeaveNoSocketFile)
{
    QTemporaryDir dir;
    // The socket's folder is a file: nothing can be made there.
    const QString blocker = dir.path() + QStringLiteral("/file");
    QFile file(blocker);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const auto noFolder = CompanionSocket::listen(blocker + QStringLiteral("/bridge.sock"), 8);
    ASSERT_TRUE(noFolder.error);
    EXPECT_EQ(noFolder.error->kind, CompanionSocket::SocketError::Kind::folder);

    // A folder at the socket path can't be replaced by a socket.
    const QString occupied = dir.path() + QStringLiteral("/sock");
    // The inner folder keeps the occupied one from being empty, so neither unlink nor rmdir could
    // clear the path and bind meets a name already in use.
    ASSERT_TRUE(QDir().mkpath(occupied + QStringLiteral("/inside")));
    const auto bound = CompanionSocket::listen(occupied, 8);
    ASSERT_TRUE(bound.error);
    EXPECT_EQ(bound.error->kind, CompanionSocket::SocketError::Kind::system);
    EXPECT_EQ(bound.error->call, QStringLiteral("bind"));
    EXPECT_TRUE(QFileInfo(occupied).isDir());
}

TEST(CompanionSocketTest, ConnectToNobodyGivesNone)
{
    QTemporaryDir dir;
    // A missing file and a path that is a folder both give an empty result.
    EXPECT_FALSE(CompanionSocket::connect(dir.path() + QStringLiteral("/nobody.sock")));
    EXPECT_FALSE(CompanionSocket::connect(dir.path()));
}

TEST(CompanionSocketTest, WriteAllToAClosedPeerFailsWithoutASignal)
{
    Pair pair;
    ::close(pair.b);
    pair.b = -1;
    // A SIGPIPE would end the test program here.
    EXPECT_FALSE(CompanionSocket::writeAll(pair.a, "hello\n", 2));
    // With no bytes to send there is nothing that can fail, so this succeeds although the peer is
    // gone.
    EXPECT_TRUE(CompanionSocket::writeAll(pair.a, {}, 2));
}

TEST(CompanionSocketTest, WriteAllGivesUpWhenTheBufferStaysFull)
{
    Pair pair;
    // On a blocking descriptor a plain write could sleep in the kernel for as long as nobody
    // reads.
    ASSERT_TRUE(CompanionSocket::setNonBlocking(pair.a));
    // This fits into the empty socket buffer, so it succeeds without a reader.
    EXPECT_TRUE(CompanionSocket::writeAll(pair.a, QByteArray(1000, 'x'), 1));
    // Far more than the socket buffers hold, and the peer never reads.
    EXPECT_FALSE(CompanionSocket::writeAll(pair.a, QByteArray(64 * 1024 * 1024, 'x'), 1));
}

TEST(CompanionSocketTest, WriteAllWritesEveryByteToSocketsAndPipes)
{
    // Larger than the default buffer of a pipe (64 KiB) or a Unix socket, so the writer meets a
    // full buffer and has to carry on after partial writes.
    const QByteArray data(3 * 1024 * 1024, 'z');

    Pair pair;
    ASSERT_TRUE(CompanionSocket::setNonBlocking(pair.a));
    int pipeFDs[2];
    ASSERT_EQ(::pipe2(pipeFDs, O_CLOEXEC), 0);
    ASSERT_TRUE(CompanionSocket::setNonBlocking(pipeFDs[1]));

    // One round writes to a socket and one to a pipe. A pipe refuses socket-only calls such as
    // send, so writeAll must work for both.
    for (const auto &[writer, reader] : {std::pair{pair.a, pair.b}, std::pair{pipeFDs[1], pipeFDs[0]}}) {
        QByteArray received;
        // C++17 does not let a lambda capture a structured binding by name, hence the copy into
        // reader. The read ends were left blocking, so the thread waits for data, and it stops by
        // byte count because the writer stays open and no end of file comes.
        std::thread drain([&received, reader = reader, size = data.size()] {
            QByteArray chunk(65536, Qt::Uninitialized);
            while (received.size() < size) {
                const ssize_t count = ::read(reader, chunk.data(), size_t(chunk.size()));
                if (count <= 0)
                    break;
                received.append(chunk.constData(), count);
            }
        });
        EXPECT_TRUE(CompanionSocket::writeAll(writer, data, 5));
        // Must come before the comparison: until then the thread may still be appending to
        // received.
        drain.join();
        EXPECT_EQ(received, data);
    }
    ::close(pipeFDs[0]);
    ::close(pipeFDs[1]);
}

TEST(CompanionSocketTest, PeerIdentityNamesTheRunningExecutable)
{
    Pair pair;
    const auto peer = PeerTrust::identity(pair.a);
    ASSERT_TRUE(peer);
    EXPECT_EQ(peer->uid, ::getuid());
    EXPECT_EQ(peer->pid, ::getpid());
    EXPECT_EQ(peer->path, ownExecutable());
    const auto expected = PeerTrust::locate(ownExecutable());
    ASSERT_TRUE(expected);
    // The key found through the socket and the key found through the path must agree for one and
    // the same file.
    EXPECT_EQ(peer->executable, expected->key);

    EXPECT_TRUE(PeerTrust::bridgeCheck(ownExecutable())(pair.a));
    // Only the path is compared, beside the running executable; no file has to exist there.
    EXPECT_EQ(PeerTrust::installedBridgePath(),
              QFileInfo(ownExecutable()).path() + QStringLiteral("/KorvaneBridge"));
    EXPECT_FALSE(PeerTrust::identity(-1));
}

TEST(CompanionSocketTest, BridgeFileIsFoundThroughLinksAndReplacementsAreCaught)
{
    QTemporaryDir dir;
    const QString link = dir.path() + QStringLiteral("/linked-folder");
    // The link is to the folder, not to the program, so a match needs the folders in the path
    // resolved too.
    ASSERT_TRUE(QFile::link(QFileInfo(ownExecutable()).path(), link));
    const QString throughLink = link + QLatin1Char('/') + QFileInfo(ownExecutable()).fileName();

    const QString copy = dir.path() + QStringLiteral("/KorvaneBridge");
    ASSERT_TRUE(QFile::copy(ownExecutable(), copy));

    Pair pair;
    const struct {
        QString expectedPath;
        bool accepted;
    } cases[] = {
        {ownExecutable(), true},
        {throughLink, true},
        // The same bytes elsewhere are not the installed bridge.
        {copy, false},
        {dir.path() + QStringLiteral("/missing"), false},
        {dir.path(), false},
    };
    // The peer is this process in each round; only the expected path changes. The copy has the
    // bridge's file name and the same bytes, yet it is a different file at a different path and is
    // refused.
    for (const auto &c : cases)
        EXPECT_EQ(PeerTrust::bridgeCheck(c.expectedPath)(pair.a), c.accepted) << c.expectedPath.toStdString();
}

TEST(CompanionSocketTest, TrustDecision)
{
    const ExpectedBridge bridge{QStringLiteral("/opt/korvane/KorvaneBridge"), FileKey{10, 20}};
    const PeerIdentity genuine{1000, 4242, bridge.path, bridge.key};
    // Copies the genuine peer and changes one thing, so a refused row has a single cause.
    auto with = [&](auto change) {
        PeerIdentity peer = genuine;
        change(peer);
        return std::optional(peer);
    };

    const struct {
        const char *name;
        std::optional<PeerIdentity> peer;
        std::optional<ExpectedBridge> expected;
        bool allowed;
    } cases[] = {
        {"the installed bridge", genuine, bridge, true},
        {"no identity", std::nullopt, bridge, false},
        {"no installed bridge", genuine, std::nullopt, false},
        {"another user", with([](PeerIdentity &p) { p.uid = 0; }), bridge, false},
        {"unreadable executable", with([](PeerIdentity &p) { p.path.reset(); }), bridge, false},
        {"no file key", with([](PeerIdentity &p) { p.executable.reset(); }), bridge, false},
        {"another program",
         with([](PeerIdentity &p) { p.path = QStringLiteral("/usr/bin/python3"); }), bridge, false},
        {"bridge replaced after it started",
         with([](PeerIdentity &p) { p.executable = FileKey{10, 21}; }), bridge, false},
        {"deleted executable",
         with([](PeerIdentity &p) { p.path = *p.path + QStringLiteral(" (deleted)"); }), bridge, false},
    };
    // The user id passed in is 1000, so even uid 0 is refused. The replaced bridge still has the
    // right path and differs only in its key, {10, 21} against {10, 20}. Linux adds " (deleted)"
    // to the /proc link of a program whose file is gone, so that path no longer matches.
    for (const auto &c : cases)
        EXPECT_EQ(PeerTrust::allows(c.peer, 1000, c.expected), c.allowed) << c.name;
}
