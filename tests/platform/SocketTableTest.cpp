// The kernel's socket tables read as ss reads them, on tables and descriptors
// recorded from real programs (tests/fixtures/proc/sockets/README).
#include "platform/SocketTable.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

// Points the reader at the recorded tree instead of the live /proc, so the process numbers and
// ports below are fixed.
SocketTable::Options fixture()
{
    SocketTable::Options options;
    options.procRoot = test::fixturePath(QStringLiteral("proc/sockets"));
    // The recording's processes, whoever checked the tree out.
    options.owner = std::nullopt;
    return options;
}

// Leaves the port unset, which means no filter by port.
SocketTable::Wanted everything()
{
    SocketTable::Wanted wanted;
    wanted.listening = wanted.connected = wanted.datagram = true;
    return wanted;
}

// Gives the first match, or null when there is none. The pointer leads into the reading's own
// list, so the reading has to outlive it.
const HeldSocket *heldOn(const SocketTable::Reading &reading, KernelSocket::Protocol protocol, int state, uint16_t port)
{
    for (const HeldSocket &held : reading.held)
        if (held.socket.protocol == protocol && held.socket.state == state && held.socket.localPort == port)
            return &held;
    return nullptr;
}

TEST(SocketTable, RowsOfEachTableGiveTheirAddressesAndSkipWhatNoProcessHolds)
{
    // The parser gets whole tables, so each case puts this heading line before its row. A result
    // of exactly one row also shows that the heading is not taken for a socket.
    const QByteArray header = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
    struct Case {
        const char *what;
        QByteArray row;
        KernelSocket::Protocol protocol;
        bool ipv6;
        std::optional<KernelSocket> expected;
    };
    using P = KernelSocket::Protocol;
    // The kernel prints an IPv4 address as a 32-bit word in hex, here with its bytes reversed:
    // 0100007F is 127.0.0.1. The port is plain hex, so A21C is 41500, and state 0A is 10. IPv6 is
    // four such words, each reversed by itself, so a last word of 01000000 gives ::1. A mapped
    // address, with FFFF0000 before its last word, is shown as plain IPv4.
    const QList<Case> cases{
        {"IPv4 loopback listener",
         "   0: 0100007F:A21C 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 59017 1 0 100 0 0 10 0",
         P::tcp, false, KernelSocket{P::tcp, false, "127.0.0.1", 41500, "0.0.0.0", 0, 10, 1000, 59017}},
        {"IPv6 wildcard listener",
         "   0: 00000000000000000000000000000000:A15E 00000000000000000000000000000000:0000 0A 00000000:00000000 "
         "00:00000000 00000000  1000        0 58773 1 0 100 0 0 10 0",
         P::tcp, true, KernelSocket{P::tcp, true, "::", 41310, "::", 0, 10, 1000, 58773}},
        {"IPv4 peer of an IPv6 socket is written as IPv4",
         "   1: 0000000000000000FFFF00000100007F:A15E 0000000000000000FFFF00000100007F:84BC 01 00000000:00000000 "
         "00:00000000 00000000  1000        0 58812 1 0 20 0 0 10 -1",
         P::tcp, true, KernelSocket{P::tcp, true, "127.0.0.1", 41310, "127.0.0.1", 33980, 1, 1000, 58812}},
        {"IPv6 loopback",
         "   2: 00000000000000000000000001000000:1F90 00000000000000000000000000000000:0000 0A 00000000:00000000 "
         "00:00000000 00000000  1000        0 777 1 0 100 0 0 10 0",
         P::tcp, true, KernelSocket{P::tcp, true, "::1", 8080, "::", 0, 10, 1000, 777}},
        {"UDP socket", " 1161: 0100007F:A168 00000000:0000 07 00000000:00000000 00:00000000 00000000  1000        0 58774 2 0 0",
         P::udp, false, KernelSocket{P::udp, false, "127.0.0.1", 41320, "0.0.0.0", 0, 7, 1000, 58774}},
        {"TIME_WAIT row without an inode",
         "   5: 0100007F:A21C 0100007F:9C40 06 00000000:00000000 03:00000F9E 00000000     0        0 0 3 0", P::tcp,
         false, std::nullopt},
        {"cut row", "   0: 0100007F:A21C 00000000:0000 0A 00000000:00000000", P::tcp, false, std::nullopt},
        {"IPv6 width in the IPv4 table",
         "   0: 00000000000000000000000000000000:A15E 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000 0 5 1",
         P::tcp, false, std::nullopt},
        {"not hex", "   0: 0100007G:A21C 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000 0 5 1", P::tcp, false,
         std::nullopt},
    };
    for (const Case &c : cases) {
        const QList<KernelSocket> rows = SocketTable::parse(header + c.row + "\n", c.protocol, c.ipv6);
        // A row that can't be used is dropped and yields no half-filled socket. That covers inode
        // 0, which no process can be matched to, as well as rows that are cut, of the wrong width
        // or not hex.
        if (c.expected) {
            ASSERT_EQ(rows.size(), 1) << c.what;
            EXPECT_EQ(rows.constFirst(), *c.expected) << c.what;
        } else {
            EXPECT_TRUE(rows.isEmpty()) << c.what;
        }
    }
}

TEST(SocketTable, RecordedProgramsOneRowPerSocketWithItsLowestHolder)
{
    const SocketTable::Reading reading = SocketTable::read(everything(), fixture());
    // One table each for TCP and UDP, over IPv4 and IPv6.
    EXPECT_EQ(reading.tablesRead, 4);
    EXPECT_FALSE(reading.partial);

    // The node server that calls itself "next-server (v16.5.2)": the kernel
    // cut its command name, its own title gives it whole.
    const HeldSocket *next = heldOn(reading, KernelSocket::Protocol::tcp, SocketTable::tcpListen, 41310);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->pid, 15909);
    EXPECT_EQ(next->name, QStringLiteral("next-server (v16.5.2)"));
    EXPECT_EQ(next->descriptor, 19);
    EXPECT_EQ(next->socket.localHost, QStringLiteral("::"));

    // flask's listening socket sits at descriptor 5 of the reloader and at 5
    // and 6 of its server child: one socket, one row, the reloader's.
    const HeldSocket *flask = heldOn(reading, KernelSocket::Protocol::tcp, SocketTable::tcpListen, 41500);
    ASSERT_TRUE(flask);
    EXPECT_EQ(flask->pid, 16415);
    EXPECT_EQ(flask->name, QStringLiteral("flask"));
    EXPECT_EQ(flask->descriptor, 5);

    int listening = 0, connected = 0, datagram = 0;
    for (const HeldSocket &held : reading.held) {
        // The protocol is asked first, since a UDP row has a state number too (7 in the rows
        // above). Any TCP state other than listening counts as connected here.
        if (held.socket.protocol == KernelSocket::Protocol::udp)
            ++datagram;
        else if (held.socket.state == SocketTable::tcpListen)
            ++listening;
        else
            ++connected;
    }
    EXPECT_EQ(listening, 2);
    // Both ends of the one connection: the client's and the server's.
    EXPECT_EQ(connected, 2);
    EXPECT_EQ(datagram, 1);
    // Another user's listener on *:22 has no holder among the processes.
    ASSERT_EQ(reading.unheld.size(), 1);
    EXPECT_EQ(reading.unheld.constFirst().localPort, 22);
}

TEST(SocketTable, ANarrowReadingMatchesOnlyWhatItAsksFor)
{
    SocketTable::Wanted port;
    // The other two kinds stay off, so the UDP tables don't have to be opened at all.
    port.listening = true;
    port.port = 41310;
    const SocketTable::Reading one = SocketTable::read(port, fixture());
    ASSERT_EQ(one.held.size(), 1);
    EXPECT_EQ(one.held.constFirst().pid, 15909);
    EXPECT_TRUE(one.unheld.isEmpty());
    // Only the TCP tables were needed.
    EXPECT_EQ(one.tablesRead, 2);

    // Nothing listens on this port. The unheld list is empty as well, so the port filter also
    // applies to sockets without a holder, such as the listener on 22.
    port.port = 41311;
    const SocketTable::Reading none = SocketTable::read(port, fixture());
    EXPECT_TRUE(none.held.isEmpty());
    EXPECT_TRUE(none.unheld.isEmpty());

    // Only the recording's processes are looked into when they are the owner's.
    SocketTable::Options stranger = fixture();
    // An owner that none of the recorded processes has. The tables are still read in full, but no
    // descriptors are matched to them.
    stranger.owner = 4000000000u;
    const SocketTable::Reading others = SocketTable::read(everything(), stranger);
    EXPECT_TRUE(others.held.isEmpty());
    // All sockets of the full reading lose their holders: 2 listening, 2 connected and 1 datagram,
    // plus the one that had none before.
    EXPECT_EQ(others.unheld.size(), 6);
}

TEST(SocketTable, AMissingTreeReadsNothing)
{
    SocketTable::Options options;
    // A missing tree is no crash and no silent success: the reading is empty, and partial tells
    // the caller that it can't be taken as "no sockets".
    options.procRoot = QStringLiteral("/nonexistent/proc");
    const SocketTable::Reading reading = SocketTable::read(everything(), options);
    EXPECT_EQ(reading.tablesRead, 0);
    EXPECT_TRUE(reading.partial);
    EXPECT_TRUE(reading.held.isEmpty());
}

} // namespace
} // namespace korvane
