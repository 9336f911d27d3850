// The connections list: a total order (so identical captures list the same
// way whatever the reading's order), the search, paging, and the row texts.
#include "app/model/ModelFixture.h"
#include "support/HeldSockets.h"

#include "app/model/NetworkActivityModel.h"
#include "app/storage-network/NetworkActivityView.h"
#include "app/storage-network/SocketRow.h"

#include <QPushButton>

#include <algorithm>
#include <random>

namespace korvane::test {
namespace {

// Derives the command from the pid, so pid 4 gets "cmd4", and leaves the remote end empty unless
// the caller gives one.
ObservedSocket socket(int32_t pid, const QString &descriptor, const QString &local, SocketKind kind = SocketKind::listening,
                      std::optional<QString> remote = std::nullopt)
{
    return ObservedSocket{pid, QStringLiteral("cmd%1").arg(pid), descriptor, local, std::move(remote), kind};
}

// Writes each socket as owner@local#descriptor, such as "node 9@*:81#9", so that a failed
// comparison shows the order in readable form. An id without an owner gives an empty name before
// the @.
QStringList described(const QList<ObservedSocket> &sockets, const QHash<QString, QString> &owners)
{
    QStringList out;
    for (const ObservedSocket &s : sockets)
        out.append(owners.value(s.id()) + QLatin1Char('@') + s.local + QLatin1Char('#') + s.descriptor);
    return out;
}

// The order under test is compared with itself after shuffling, and only its two ends are pinned
// to literal rows. The three Postgres rows in the middle are held by the shuffles alone.
TEST(ConnectionsOrder, SameOwnerByPortAndEveryCaptureOrderListsAlike)
{
    // Entry i here belongs to entry i of the names below, so the two lists must be changed
    // together. Pids 2 and 3 share port 5432 and differ in owner only by case, so a comparison
    // that left them tied could list them in capture order.
    const QList<ObservedSocket> sockets{
        socket(1, QStringLiteral("5"), QStringLiteral("*:8080")),
        socket(1, QStringLiteral("6"), QStringLiteral("*:3000")),
        socket(1, QStringLiteral("7"), QStringLiteral("*:*")),
        socket(2, QStringLiteral("3"), QStringLiteral("127.0.0.1:5432")),
        socket(3, QStringLiteral("3"), QStringLiteral("[::1]:5432")),
        socket(4, QStringLiteral("9"), QStringLiteral("*:80")),
        socket(5, QStringLiteral("9"), QStringLiteral("*:81")),
        socket(6, QStringLiteral("1"), QStringLiteral("*:10")),
    };
    // Owners: a shared name, names differing only in case, digit runs by value.
    const QStringList names{QStringLiteral("shop"), QStringLiteral("shop"), QStringLiteral("shop"),
                            QStringLiteral("Postgres"), QStringLiteral("postgres"), QStringLiteral("node 10"),
                            QStringLiteral("node 9"), QStringLiteral("Postgres")};
    // Owners are keyed by socket id because positions change once the list is shuffled; two
    // sockets with the same id would overwrite each other's owner.
    QHash<QString, QString> owners;
    for (qsizetype i = 0; i < sockets.size(); ++i)
        owners.insert(sockets[i].id(), names[i]);
    // sorted() takes the labels as a list parallel to the sockets, so they are rebuilt for each
    // input order.
    const auto order = [&](QList<ObservedSocket> input) {
        QList<QString> labels;
        for (const ObservedSocket &s : input)
            labels.append(owners.value(s.id()));
        return described(NetworkActivityView::sorted(input, labels), owners);
    };

    const QStringList expected = order(sockets);
    // Port 80 belongs to "node 10" and port 81 to "node 9", so this result also shows that the
    // owner ranks before the port. Plain text order would put "node 10" first.
    EXPECT_EQ(expected.mid(0, 2), (QStringList{QStringLiteral("node 9@*:81#9"), QStringLiteral("node 10@*:80#9")}));
    // The shop sockets: no port first, then 3000, then 8080.
    EXPECT_EQ(expected.mid(expected.size() - 3),
              (QStringList{QStringLiteral("shop@*:*#7"), QStringLiteral("shop@*:3000#6"), QStringLiteral("shop@*:8080#5")}));

    // A fixed seed makes a failing round repeat on the next run with the same library.
    std::mt19937 shuffle(7);
    QList<ObservedSocket> input = sockets;
    // The input is not reset between rounds, so each shuffle starts from the previous one.
    for (int round = 0; round < 50; ++round) {
        std::shuffle(input.begin(), input.end(), shuffle);
        ASSERT_EQ(order(input), expected) << "round " << round;
    }
}

class Connections : public ModelFixture {
protected:
    // Starts a model whose port lookup answers with the given sockets, then refreshes it and
    // waits, so the caller gets a model that already holds the capture. The sockets are copied
    // into the callback, which outlives this call.
    std::unique_ptr<AppModel> captured(QList<HeldSocket> held)
    {
        AppModel::Environment env = environment();
        env.portRunner = [held](SocketTable::Wanted) { return answered(reading(held)); };
        auto model = start(env);
        // The task reports its end through this local, so the function must not return before the
        // wait below is over.
        bool done = false;
        runTask(model->networkActivity().refreshNetwork(), done);
        EXPECT_TRUE(spinUntil([&] { return done; }));
        return model;
    }
};

// Sixty listeners on ports 20000 to 20059 fill the list shown at first; the connection and the
// datagram appear only when their own kind is chosen.
TEST_F(Connections, SearchFindsAddressesAndPagingShowsTwentyFiveMore)
{
    QList<HeldSocket> held;
    for (int i = 0; i < 60; ++i)
        held.append(listener(1000 + i, "svc", 3, "127.0.0.1", uint16_t(20000 + i)));
    held.append(connection(7, "psql", 4, "127.0.0.1", 52000, "127.0.0.1", 5432));
    held.append(datagram(8, "avahi", 5, "0.0.0.0", 53));
    auto model = captured(held);
    NetworkActivityView view(*model);
    EXPECT_EQ(view.rows().size(), 25);
    // Earlier lists are hidden while they wait to be deleted.
    const auto more = [&view]() -> QPushButton * {
        // isVisibleTo() asks whether the button would show if the view did, which works although
        // the view is never shown here. Null means there is nothing more to page in.
        for (QPushButton *button : view.findChildren<QPushButton *>(QStringLiteral("showMoreSockets")))
            if (button->isVisibleTo(&view))
                return button;
        return nullptr;
    };
    // The pages go 25, 50, 60: the second click adds only the ten rows left. The total is 60 and
    // not 62 because the other two sockets are of another kind.
    for (const int shown : {50, 60}) {
        ASSERT_TRUE(more());
        more()->click();
        EXPECT_EQ(view.rows().size(), shown);
    }
    EXPECT_FALSE(more());

    view.setKind(SocketKind::connected);
    // The number is one end of the psql connection, so the search has to look at addresses and not
    // just at command names.
    view.setSearch(QStringLiteral("5432"));
    ASSERT_EQ(view.rows().size(), 1);
    EXPECT_EQ(SocketRow::reachText(view.rows()[0]), QStringLiteral("Connected"));
    SocketRow connectedRow(*model, view.rows()[0], false);
    // A connected socket offers no port shortcut, even though its address has a valid port.
    EXPECT_FALSE(connectedRow.inspectPort());

    view.setKind(SocketKind::datagram);
    // The old search text has to go, since nothing in the datagram on port 53 contains 5432.
    view.setSearch(QString());
    ASSERT_EQ(view.rows().size(), 1);
    EXPECT_EQ(SocketRow::protocolText(view.rows()[0]), QStringLiteral("UDP \u00b7 53"));
    EXPECT_EQ(SocketRow::reachText(view.rows()[0]), QStringLiteral("All network interfaces"));
}

TEST_F(Connections, UnconfirmedOwnersShowTheirCommandAndNoShortcutToTheApp)
{
    auto model = captured({listener(4242, "ghostd", 3, "0.0.0.0", 7000)});
    NetworkActivityView view(*model);
    // The list is kept in a local so that the iterator found below stays valid however the view
    // changes.
    const QList<ObservedSocket> rows = view.rows();
    ASSERT_EQ(rows.size(), 1);
    const auto ghost = std::find_if(rows.cbegin(), rows.cend(), [](const ObservedSocket &s) { return s.pid == 4242; });
    ASSERT_NE(ghost, rows.cend());
    // With no confirmed process behind pid 4242, the owner falls back to the command the capture
    // reported.
    EXPECT_EQ(model->networkActivity().networkOwner(*ghost), QStringLiteral("ghostd"));
    SocketRow row(*model, *ghost, true);
    EXPECT_FALSE(row.inspectApp());
    EXPECT_TRUE(row.inspectPort());
    // "x" is not a port number, so the row says so and drops the port shortcut that the listener
    // on 7000 above does have.
    const ObservedSocket unknown = socket(4243, QStringLiteral("4"), QStringLiteral("*:x"));
    EXPECT_EQ(SocketRow::protocolText(unknown), QStringLiteral("TCP \u00b7 Unknown port"));
    EXPECT_FALSE(SocketRow(*model, unknown, false).inspectPort());
}

} // namespace
} // namespace korvane::test
