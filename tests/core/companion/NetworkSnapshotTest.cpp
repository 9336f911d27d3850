/*
 * Checks how a reading of the system's sockets becomes the sorted list of rows in a snapshot. The
 * first tests build readings by hand and pass them in directly or through a runner that gives a
 * fixed answer. The later ones go through the real socket reader, first on a recorded proc tree
 * and then on a server started here. Capturing is asynchronous, so the tests wait for each result
 * before looking at it.
 */
#include "core/companion/NetworkSnapshot.h"

#include "support/HeldSockets.h"
#include "support/TestSupport.h"

#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

namespace korvane {
namespace {

using Captured = std::variant<NetworkSnapshot, PortLookupError>;
using test::answered;
using test::connection;
using test::datagram;
using test::listener;
using test::reading;

// Opens nothing, despite its name: it builds the row a test expects. Descriptor and addresses are
// text, in the form the rows hold them.
ObservedSocket socket(int32_t pid, QString name, QString descriptor, QString local,
                      std::optional<QString> remote, SocketKind kind)
{
    return ObservedSocket{pid, name, descriptor, local, remote, kind};
}

TEST(NetworkSnapshotTest, OneRowPerSocketByKindPidAndDescriptor)
{
    const SocketKind listening = SocketKind::listening;
    const SocketKind connected = SocketKind::connected;
    const SocketKind udp = SocketKind::datagram;
    const QDateTime checked = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
    // The sockets go in out of order. Rows must come out by kind (listening, connected, datagram),
    // then by pid, then by descriptor.
    const NetworkSnapshot snapshot = NetworkSnapshot::fromReading(
        reading({
            datagram(9, "avahi", 12, "0.0.0.0", 5353),
            datagram(9, "avahi", 13, "0.0.0.0", 0), // not bound yet: no address to show
            connection(7, "psql", 3, "127.0.0.1", 52000, "127.0.0.1", 5432),
            listener(7, "", 5, "::1", 8080),
            listener(3, QString(300, QLatin1Char('n')), 19, "::", 3000),
            connection(3, "node", 21, "127.0.0.1", 3000, "127.0.0.1", 52001),
            datagram(3, "node", 20, "127.0.0.1", 41320),
            test::heldSocket(KernelSocket::Protocol::udp, 1, 3, "node", 22, "127.0.0.1", 41321, "127.0.0.1", 53),
        }),
        checked);
    EXPECT_EQ(snapshot.checked, checked);
    EXPECT_FALSE(snapshot.partial);
    EXPECT_EQ(snapshot.sockets,
              (QList<ObservedSocket>{
                  socket(3, QString(256, QLatin1Char('n')), "19", "*:3000", std::nullopt, listening),
                  socket(7, "Unidentified service", "5", "[::1]:8080", std::nullopt, listening),
                  socket(3, "node", "21", "127.0.0.1:3000", "127.0.0.1:52001", connected),
                  socket(7, "psql", "3", "127.0.0.1:52000", "127.0.0.1:5432", connected),
                  socket(3, "node", "20", "127.0.0.1:41320", std::nullopt, udp),
                  socket(3, "node", "22", "127.0.0.1:41321", "127.0.0.1:53", udp),
                  socket(9, "avahi", "12", "*:5353", std::nullopt, udp),
              }));
}

TEST(NetworkSnapshotTest, PortScopeAndBrowserAddress)
{
    struct Case {
        QString local;
        SocketKind kind;
        std::optional<uint16_t> port;
        QString scope;
        std::optional<QString> url;
    };
    const QString mine = "This computer only";
    const QString all = "All network interfaces";
    const QString one = "A specific network interface";
    const SocketKind listening = SocketKind::listening;
    const Case cases[] = {
        {"[::1]:8080", listening, 8080, mine, "http://[::1]:8080"},
        {"127.0.0.1:5173", listening, 5173, mine, "http://127.0.0.1:5173"},
        {"127.0.1.1:53", listening, 53, mine, "http://127.0.1.1:53"},
        {"*:3000", listening, 3000, all, "http://127.0.0.1:3000"},
        {"0.0.0.0:3000", listening, 3000, all, "http://127.0.0.1:3000"},
        {"[::]:3000", listening, 3000, all, "http://127.0.0.1:3000"},
        {"192.168.1.5:3000", listening, 3000, one, std::nullopt},
        {"[fe80::1]:22", listening, 22, one, std::nullopt},
        {"*:3000", SocketKind::connected, 3000, all, std::nullopt},
        {"[::1]:8080", SocketKind::datagram, 8080, mine, std::nullopt},
        {"*:*", listening, std::nullopt, all, std::nullopt},
        {"3000", listening, std::nullopt, one, std::nullopt},
        {"127.0.0.1:0", listening, std::nullopt, mine, std::nullopt},
    };
    for (const Case &c : cases) {
        const ObservedSocket s = socket(1, "x", "3", c.local, std::nullopt, c.kind);
        EXPECT_EQ(s.port(), c.port) << c.local.toStdString();
        EXPECT_EQ(s.scope(), c.scope) << c.local.toStdString();
        EXPECT_EQ(s.browserURL(), c.url) << c.local.toStdString();
    }
    // The id joins pid, descriptor, the kind's label, local and remote address. The label is part
    // of it, so rewording a label changes the ids. Without a remote address the id ends in a bare
    // colon, as in the next check.
    EXPECT_EQ(socket(7, "psql", "3u", "127.0.0.1:52000", "127.0.0.1:5432", SocketKind::connected).id(),
              "7:3u:Established connections:127.0.0.1:52000:127.0.0.1:5432");
    EXPECT_EQ(socket(7, "a", "4", "*:53", std::nullopt, SocketKind::datagram).id(), "7:4:UDP sockets:*:53:");
    // The colons inside the brackets must not be taken for the one before the port, and 65535 is
    // the highest port there is.
    EXPECT_EQ(ObservedSocket::port(u"[::1]:65535"), 65535);
}

TEST(NetworkSnapshotTest, CaptureReadsEveryKindOnce)
{
    // 600 listeners and one datagram socket. The cap of 512 holds for each kind by itself, so 512
    // + 1 = 513 rows remain and the snapshot is marked partial.
    QList<HeldSocket> many;
    for (uint16_t port = 1; port <= 600; ++port)
        many.append(listener(9, "server", 100 + port, "0.0.0.0", port));
    many.append(datagram(3, "node", 7, "0.0.0.0", 53));
    struct Case {
        const char *what;
        PortLookup::Reading answer;
        std::optional<PortLookupError> error;
        qsizetype sockets;
        bool partial;
    };
    const Case cases[] = {
        {"nothing anywhere", reading({}), std::nullopt, 0, false},
        {"all three kinds",
         reading({listener(1, "node", 5, "0.0.0.0", 3000), connection(2, "x", 6, "127.0.0.1", 5, "127.0.0.1", 6),
                  datagram(3, "y", 7, "0.0.0.0", 53)}),
         std::nullopt, 3, false},
        {"a table unread", reading({datagram(3, "y", 7, "0.0.0.0", 53)}, true), std::nullopt, 1, true},
        {"more than 512 of a kind", reading(many), std::nullopt, 513, true},
        {"the reading timed out", PortLookupError::timedOut, PortLookupError::unavailable, 0, false},
        {"nothing could be read", PortLookupError::unavailable, PortLookupError::unavailable, 0, false},
    };
    for (const Case &c : cases) {
        test::FakeClock clock;
        QList<SocketTable::Wanted> asked;
        // Notes each request and gives the prepared answer. It may hold references to asked and c
        // because the wait below ends before either goes away.
        const PortLookup::Runner runner = [&](SocketTable::Wanted wanted) {
            asked.append(wanted);
            return answered(c.answer);
        };
        const Captured captured = QCoro::waitFor(NetworkSnapshot::capture(runner, clock));
        // One request has to cover the three kinds, with no port filter, instead of one request
        // for each kind.
        ASSERT_EQ(asked.size(), 1) << c.what;
        EXPECT_TRUE(asked[0].listening && asked[0].connected && asked[0].datagram && !asked[0].port) << c.what;
        // A capture reports a timeout as unavailable, so its callers don't see timedOut.
        if (c.error) {
            EXPECT_EQ(captured, Captured(*c.error)) << c.what;
            continue;
        }
        const auto *snapshot = std::get_if<NetworkSnapshot>(&captured);
        ASSERT_NE(snapshot, nullptr) << c.what;
        EXPECT_EQ(snapshot->sockets.size(), c.sockets) << c.what;
        EXPECT_EQ(snapshot->partial, c.partial) << c.what;
        // The time comes from the clock that was passed in, not from the system's.
        EXPECT_EQ(snapshot->checked, clock.now()) << c.what;
        // Compares neighbours by the numeric value of their kind, so the order of the enum's
        // values is the order of the groups on show. With fewer than two rows there is nothing to
        // compare.
        for (qsizetype i = 1; i < snapshot->sockets.size(); ++i)
            EXPECT_LE(int(snapshot->sockets[i - 1].kind), int(snapshot->sockets[i].kind)) << c.what;
    }
}

// The capture on socket tables and descriptors recorded from real programs.
TEST(NetworkSnapshotTest, RecordedProgramsAreListedOnceEach)
{
    SocketTable::Options recorded;
    // Sends the real reader to the recorded tree instead of the machine's own /proc, so the result
    // doesn't depend on what is running.
    recorded.procRoot = test::fixturePath(QStringLiteral("proc/sockets"));
    const PortLookup::Runner runner = [recorded](SocketTable::Wanted wanted) {
        return PortLookup::readSockets(wanted, recorded, PortLookup::answerSeconds);
    };
    test::FakeClock clock;
    const Captured captured = QCoro::waitFor(NetworkSnapshot::capture(runner, clock));
    const auto *snapshot = std::get_if<NetworkSnapshot>(&captured);
    ASSERT_NE(snapshot, nullptr);
    EXPECT_FALSE(snapshot->partial);
    const SocketKind listening = SocketKind::listening;
    const SocketKind connected = SocketKind::connected;
    // The flask socket is held by two processes, yet it gives one row, with one pid and one
    // descriptor. The connection between ports 41310 and 33980 gives two, because each end is a
    // socket of its own. The full name next-server (v16.5.2) has 21 characters, more than the 15
    // that the kernel name can hold, so it can't have come from there.
    EXPECT_EQ(snapshot->sockets,
              (QList<ObservedSocket>{
                  socket(15909, "next-server (v16.5.2)", "19", "*:41310", std::nullopt, listening),
                  // flask's socket at descriptor 5 of the reloader and 5 and 6 of its child.
                  socket(16415, "flask", "5", "127.0.0.1:41500", std::nullopt, listening),
                  socket(15909, "next-server (v16.5.2)", "21", "127.0.0.1:41310", "127.0.0.1:33980", connected),
                  socket(16011, "python3", "3", "127.0.0.1:33980", "127.0.0.1:41310", connected),
                  socket(15909, "next-server (v16.5.2)", "20", "127.0.0.1:41320", std::nullopt, SocketKind::datagram),
              }));
}

// Starts a listener of our own that renames itself as next's server does
// (its argv and its kernel name), at two descriptors, on a loopback address
// and a port the system picks: the port lookup and the capture both find it,
// once, under the name it gave itself.
TEST(NetworkSnapshotTest, FindsALiveServer)
{
    // The system's own interpreter: a version manager's python3 is a script
    // that would give the program the name we set.
    QString python;
    // The first path that can be run wins; the isEmpty check keeps the second from replacing it.
    for (const QString &candidate : {QStringLiteral("/usr/bin/python3"), QStringLiteral("/bin/python3")})
        if (QFileInfo(candidate).isExecutable() && python.isEmpty())
            python = candidate;
    if (python.isEmpty())
        GTEST_SKIP() << "no python3 in /usr/bin or /bin";
    // The name is set with exec -a, which bash has but a plain sh need not have.
    const QString bash = QStringLiteral("/bin/bash");
    if (!QFileInfo(bash).isExecutable())
        GTEST_SKIP() << "bash is not installed";
    // Longer than the 15 bytes Linux keeps of a kernel name, which would leave "next-server (v1".
    // Finding the full title below shows that the command line was used.
    const QString title = QStringLiteral("next-server (v16.5.2)");
    // Takes the address and the title as arguments. The port is printed only after listen and dup,
    // so once the test has read it, the socket is listening at both descriptors. A failed bind
    // prints 0 instead. Reading standard input to its end keeps the program alive until the test
    // closes that channel.
    const QString serve = QStringLiteral(
        "import ctypes, os, socket, sys\n"
        "ctypes.CDLL(None).prctl(15, sys.argv[2].encode())\n"
        "family = socket.AF_INET6 if ':' in sys.argv[1] else socket.AF_INET\n"
        "s = socket.socket(family, socket.SOCK_STREAM)\n"
        "try:\n"
        "    s.bind((sys.argv[1], 0))\n"
        "except OSError:\n"
        "    print(0, flush=True)\n"
        "    sys.exit(0)\n"
        "s.listen()\n"
        "os.dup(s.fileno())\n"
        "print(s.getsockname()[1], flush=True)\n"
        "sys.stdin.read()\n");

    struct Case { QString bind; QString host; QString url; };
    const Case cases[] = {
        {"127.0.0.1", "127.0.0.1", "http://127.0.0.1:"},
        {"::1", "[::1]", "http://[::1]:"},
    };
    for (const Case &c : cases) {
        // Belongs to one round. If an assertion leaves the test early, the destructor kills a
        // program that is still running.
        QProcess server;
        server.setProgram(bash);
        // After -c and the command, bash numbers the arguments from $0: the interpreter, the
        // script, the address and the title. Passing them this way spares quoting the script. exec
        // replaces bash without a new process, so the pid known to QProcess is that of the server.
        server.setArguments({"-c", "exec -a \"$3\" \"$0\" -c \"$1\" \"$2\" \"$3\"", python, serve, c.bind, title});
        // Errors from Python go to the test's own error output, so standard output carries nothing
        // but the port.
        server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        server.start();
        ASSERT_TRUE(server.waitForStarted(10000)) << c.bind.toStdString();
        QString printed;
        // The number may arrive in pieces, so this reads up to the newline. It also ends when
        // nothing comes for 10 seconds or the program exits.
        while (!printed.contains(QLatin1Char('\n')) && server.waitForReadyRead(10000))
            printed += QString::fromUtf8(server.readAllStandardOutput());
        // Empty or unreadable output also turns into 0, so a program that never answered is
        // handled like one whose bind failed.
        const uint16_t port = uint16_t(printed.trimmed().toUInt());
        if (port == 0) {
            server.kill();
            server.waitForFinished(5000);
            if (c.bind.contains(QLatin1Char(':')))
                continue; // no IPv6 loopback on this machine
            FAIL() << "the listener did not start: " << printed.toStdString();
        }
        const int32_t pid = int32_t(server.processId());
        const QString address = c.host + ":" + QString::number(port);
        const QString url = c.url + QString::number(port);

        // "Check port N"
        const PortLookup::Listeners found = QCoro::waitFor(PortLookup::query(port));
        const auto *listeners = std::get_if<QList<PortListener>>(&found);
        ASSERT_NE(listeners, nullptr) << c.bind.toStdString();
        // Exactly one entry is expected, although the server holds the socket at two descriptors.
        EXPECT_EQ(*listeners, (QList<PortListener>{{pid, title, address, port}})) << c.bind.toStdString();
        EXPECT_EQ(listeners->value(0).browserURL(), url);

        // The Network page's capture: one row for the socket at two descriptors.
        const Captured captured = QCoro::waitFor(NetworkSnapshot::capture());
        const auto *snapshot = std::get_if<NetworkSnapshot>(&captured);
        ASSERT_NE(snapshot, nullptr) << c.bind.toStdString();
        QList<ObservedSocket> mine;
        for (const ObservedSocket &s : snapshot->sockets)
            if (s.pid == pid)
                mine.append(s);
        ASSERT_EQ(mine.size(), 1) << c.bind.toStdString();
        EXPECT_EQ(mine[0].kind, SocketKind::listening);
        EXPECT_EQ(mine[0].name, title);
        EXPECT_EQ(mine[0].local, address);
        EXPECT_EQ(mine[0].port(), port);
        EXPECT_EQ(mine[0].scope(), "This computer only");
        EXPECT_EQ(mine[0].browserURL(), url);

        // Ends the script's read of standard input, so the server exits by itself. It is killed
        // only if that takes more than 5 seconds.
        server.closeWriteChannel();
        if (!server.waitForFinished(5000)) {
            server.kill();
            server.waitForFinished(5000);
        }
    }
}

} // namespace
} // namespace korvane
