#include "core/companion/NetworkSnapshot.h"

#include "support/TestSupport.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace korvane {
namespace {

using PortLookup::Fields;
using Captured = std::variant<NetworkSnapshot, PortLookupError>;

QCoro::Task<Fields> answered(Fields fields)
{
    co_return fields;
}

ObservedSocket socket(int32_t pid, QString name, QString descriptor, QString local,
                      std::optional<QString> remote, SocketKind kind)
{
    return ObservedSocket{pid, name, descriptor, local, remote, kind};
}

TEST(NetworkSnapshotTest, ParseListings)
{
    struct Case {
        const char *what;
        SocketKind kind;
        QString text;
        QList<ObservedSocket> expected;
    };
    const SocketKind udp = SocketKind::datagram;
    const SocketKind tcp = SocketKind::connected;
    const Case cases[] = {
        {"established", tcp, "p10\ncpsql\nf3\nn127.0.0.1:52000->127.0.0.1:5432\n",
         {socket(10, "psql", "3", "127.0.0.1:52000", "127.0.0.1:5432", tcp)}},
        {"established without a peer", tcp, "p10\nf3\nn127.0.0.1:52000\n", {}},
        {"peer without a port", tcp, "p10\nf3\nn127.0.0.1:52000->127.0.0.1:*\n", {}},
        {"udp without a peer", udp, "p11\ncavahi\nf12\nn*:5353\n",
         {socket(11, "avahi", "12", "*:5353", std::nullopt, udp)}},
        {"udp wildcard port", udp, "p11\nf12\nn*:*\n", {}},
        {"no descriptor yet", udp, "p11\nn*:5353\n", {}},
        {"descriptor of the previous process", udp, "p11\nf12\np13\nn*:5353\n", {}},
        {"address before any process", udp, "f12\nn*:5353\n", {}},
        {"pid not a number", udp, "pabc\nf12\nn*:5353\n", {}},
        {"three parts", udp, "p11\nf12\nn1.2.3.4:5->6.7.8.9:10->1.1.1.1:2\n", {}},
        {"duplicates", udp, "p11\nf12\nn*:5353\nn*:5353\nf13\nn*:5353\n",
         {socket(11, "Unidentified service", "12", "*:5353", std::nullopt, udp),
          socket(11, "Unidentified service", "13", "*:5353", std::nullopt, udp)}},
        {"name resets with the process", SocketKind::listening,
         "p1\ncnode\nf20\nn[::1]:8080\np2\nf21\nn[fe80::1%eth0]:9000\n",
         {socket(1, "node", "20", "[::1]:8080", std::nullopt, SocketKind::listening),
          socket(2, "Unidentified service", "21", "[fe80::1%eth0]:9000", std::nullopt, SocketKind::listening)}},
        {"long fields are cut", udp, "p5\nc" + QString(300, 'n') + "\nf" + QString(30, '7') + "\nn*:53\n",
         {socket(5, QString(256, 'n'), QString(20, '7'), "*:53", std::nullopt, udp)}},
        {"address of 1024 characters", udp, "p5\nf1\nn" + QString(1021, 'h') + ":53\n", {}},
        {"address of 1023 characters", udp, "p5\nf1\nn" + QString(1020, 'h') + ":53\n",
         {socket(5, "Unidentified service", "1", QString(1020, 'h') + ":53", std::nullopt, udp)}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(NetworkSnapshot::parse(c.text, c.kind), c.expected) << c.what;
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
    EXPECT_EQ(socket(7, "psql", "3u", "127.0.0.1:52000", "127.0.0.1:5432", SocketKind::connected).id(),
              "7:3u:Established connections:127.0.0.1:52000:127.0.0.1:5432");
    EXPECT_EQ(socket(7, "a", "4", "*:53", std::nullopt, SocketKind::datagram).id(), "7:4:UDP sockets:*:53:");
    EXPECT_EQ(ObservedSocket::port(u"[::1]:65535"), 65535);
}

TEST(NetworkSnapshotTest, CaptureRunsTheThreeListings)
{
    const QString many = [] {
        QString text = "p9\nf1\n";
        for (int port = 1; port <= 600; ++port)
            text += QStringLiteral("n*:%1\n").arg(port);
        return text;
    }();
    const Fields empty = SocketFields{"", false};
    const Fields listener = SocketFields{"p1\ncnode\nf5\nn*:3000\n", false};
    const Fields connection = SocketFields{"p2\nf6\nn127.0.0.1:5->127.0.0.1:6\n", false};
    const Fields datagram = SocketFields{"p3\nf7\nn*:53\n", false};
    struct Case {
        const char *what;
        QList<Fields> runs;
        std::optional<PortLookupError> error;
        qsizetype sockets;
        bool partial;
    };
    const Case cases[] = {
        {"nothing anywhere", {empty, empty, empty}, std::nullopt, 0, false},
        {"all three", {listener, connection, datagram}, std::nullopt, 3, false},
        {"listening timed out", {PortLookupError::timedOut, connection, datagram}, std::nullopt, 2, true},
        {"a partial run", {listener, SocketFields{"p2\nf6\nn127.0.0.1:5->127.0.0.1:6\n", true}, empty},
         std::nullopt, 2, true},
        {"output without sockets", {listener, SocketFields{"p2\n", false}, empty}, std::nullopt, 1, true},
        {"more than 512", {SocketFields{many, false}, empty, datagram}, std::nullopt, 513, true},
        {"every run failed",
         {PortLookupError::unavailable, PortLookupError::timedOut, PortLookupError::incomplete},
         PortLookupError::unavailable, 0, false},
    };
    for (const Case &c : cases) {
        test::FakeClock clock;
        QList<QStringList> calls;
        const PortLookup::Runner runner = [&](QStringList arguments) {
            calls.append(arguments);
            return answered(c.runs.value(calls.size() - 1));
        };
        const Captured captured = QCoro::waitFor(NetworkSnapshot::capture(runner, clock));
        EXPECT_EQ(calls, (QList<QStringList>{{"-nP", "-iTCP", "-sTCP:LISTEN", "-Fpcfn"},
                                             {"-nP", "-iTCP", "-sTCP:ESTABLISHED", "-Fpcfn"},
                                             {"-nP", "-iUDP", "-Fpcfn"}}))
            << c.what;
        if (c.error) {
            EXPECT_EQ(captured, Captured(*c.error)) << c.what;
            continue;
        }
        const auto *snapshot = std::get_if<NetworkSnapshot>(&captured);
        ASSERT_NE(snapshot, nullptr) << c.what;
        EXPECT_EQ(snapshot->sockets.size(), c.sockets) << c.what;
        EXPECT_EQ(snapshot->partial, c.partial) << c.what;
        EXPECT_EQ(snapshot->checked, clock.now()) << c.what;
        // Listening sockets first, then connections, then datagrams.
        for (qsizetype i = 1; i < snapshot->sockets.size(); ++i)
            EXPECT_LE(int(snapshot->sockets[i - 1].kind), int(snapshot->sockets[i].kind)) << c.what;
    }
}

// Starts a web server of our own on a loopback address and a port the system
// picks; the port lookup and the snapshot must both find it.
TEST(NetworkSnapshotTest, FindsALiveServer)
{
    if (!PortLookup::tool())
        GTEST_SKIP() << "lsof is not installed";
    QString python = QStandardPaths::findExecutable("python3", {"/usr/bin", "/bin"});
    if (python.isEmpty())
        python = QStandardPaths::findExecutable("python3");
    if (python.isEmpty())
        GTEST_SKIP() << "python3 is not installed";
    QTemporaryDir served;
    ASSERT_TRUE(served.isValid());

    struct Case { QString bind; QString host; QString url; };
    const Case cases[] = {
        {"127.0.0.1", "127.0.0.1", "http://127.0.0.1:"},
        {"::1", "[::1]", "http://[::1]:"},
    };
    for (const Case &c : cases) {
        QProcess server;
        server.setProgram(python);
        server.setArguments({"-u", "-m", "http.server", "--bind", c.bind, "--directory", served.path(), "0"});
        server.start();
        ASSERT_TRUE(server.waitForStarted(10000)) << c.bind.toStdString();
        // It prints its port once it listens: "Serving HTTP on ... port N (...".
        QString banner;
        while (!banner.contains(QLatin1String(") ...")) && server.waitForReadyRead(10000))
            banner += QString::fromUtf8(server.readAllStandardOutput());
        const qsizetype at = banner.indexOf(QLatin1String(" port "));
        if (at < 0) {
            server.kill();
            server.waitForFinished(5000);
            if (c.bind.contains(QLatin1Char(':')))
                continue; // no IPv6 loopback on this machine
            FAIL() << "no banner from the server: " << banner.toStdString();
        }
        const uint16_t port = uint16_t(banner.mid(at + 6).section(QLatin1Char(' '), 0, 0).toUInt());
        ASSERT_GT(port, 0);
        const int32_t pid = int32_t(server.processId());
        const QString address = c.host + ":" + QString::number(port);
        const QString url = c.url + QString::number(port);

        const PortLookup::Listeners found = QCoro::waitFor(PortLookup::query(port));
        const auto *listeners = std::get_if<QList<PortListener>>(&found);
        ASSERT_NE(listeners, nullptr) << c.bind.toStdString();
        ASSERT_EQ(listeners->size(), 1) << c.bind.toStdString();
        EXPECT_EQ(listeners->at(0).pid, pid);
        EXPECT_EQ(listeners->at(0).address, address);
        EXPECT_TRUE(listeners->at(0).name.startsWith(QLatin1String("python")));
        EXPECT_EQ(listeners->at(0).browserURL(), url);

        const Captured captured = QCoro::waitFor(NetworkSnapshot::capture());
        const auto *snapshot = std::get_if<NetworkSnapshot>(&captured);
        ASSERT_NE(snapshot, nullptr) << c.bind.toStdString();
        const auto mine = std::find_if(snapshot->sockets.cbegin(), snapshot->sockets.cend(), [&](const auto &s) {
            return s.pid == pid && s.kind == SocketKind::listening;
        });
        ASSERT_NE(mine, snapshot->sockets.cend()) << c.bind.toStdString();
        EXPECT_EQ(mine->local, address);
        EXPECT_EQ(mine->port(), port);
        EXPECT_EQ(mine->scope(), "This computer only");
        EXPECT_EQ(mine->browserURL(), url);

        server.kill();
        server.waitForFinished(5000);
    }
}

} // namespace
} // namespace korvane
