/*
 * Sends named signals with text fields over D-Bus and checks that they arrive whole, both from
 * another program and from this one. The fixture starts a private bus daemon, reads its address
 * and connects to it. A test then observes, pings the bus so that its subscription is in force,
 * posts, and runs an event loop until the signal or a time limit ends it. The last test needs no
 * daemon: it uses an address where nothing listens and expects errors with a text.
 */
#include "platform/BusSignals.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QEventLoop>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>

using namespace korvane;

namespace {

// A blocking round trip to the daemon itself, so no other service has to be on the bus. The daemon
// handles one connection's messages in order, which makes the reply proof that earlier requests
// were dealt with.
QDBusMessage ping(const QDBusConnection &bus)
{
    return bus.call(QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                   "org.freedesktop.DBus", "GetId"));
}

// A private session bus for the test, so it runs without a desktop.
class BusSignalsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString program = QStandardPaths::findExecutable("dbus-daemon");
        // Skipping here also skips the test body, but TearDown still runs. It therefore has to
        // cope with a missing connection and a daemon that never started.
        if (program.isEmpty())
            GTEST_SKIP() << "dbus-daemon is not installed";
        // The address is printed on standard output, where it is read below. Without --nofork the
        // daemon could detach, and killing this QProcess would not stop it.
        daemon.start(program, {"--session", "--print-address", "--nofork", "--nopidfile"});
        ASSERT_TRUE(daemon.waitForStarted(30000));
        // Waits for a whole line, since part of an address would be useless. If the daemon exits
        // first the loop ends too, and the empty address is caught below.
        while (!daemon.canReadLine() && daemon.state() == QProcess::Running)
            daemon.waitForReadyRead(30000);
        address = QString::fromUtf8(daemon.readLine()).trimmed();
        ASSERT_FALSE(address.isEmpty()) << daemon.readAllStandardError().constData();
        // Qt keeps connections by name for the whole process, so a repeated name would return an
        // earlier test's connection instead of opening one to this daemon.
        connectionName = "bus-signals-test-" + QUuid::createUuid().toString(QUuid::WithoutBraces);
        bus = QDBusConnection::connectToBus(address, connectionName);
        ASSERT_TRUE(bus->isConnected()) << qPrintable(bus->lastError().message());
    }

    void TearDown() override
    {
        if (bus) {
            // Our own reference goes first, because Qt keeps a connection open while any object
            // still refers to it.
            bus.reset();
            QDBusConnection::disconnectFromBus(connectionName);
        }
        if (daemon.state() != QProcess::NotRunning) {
            daemon.kill();
            daemon.waitForFinished(30000);
        }
    }

    struct Finished {
        // Stays -1 for a crash, which can't be mistaken for a real exit code.
        int exitCode = -1;
        QByteArray errors;
    };

    Finished poster(const QString &busAddress, const QStringList &arguments)
    {
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Changes the helper's environment alone; this process keeps its own session bus address.
        environment.insert("DBUS_SESSION_BUS_ADDRESS", busAddress);
        child.setProcessEnvironment(environment);
        child.start(KORVANE_HELPER_bus_poster, arguments);
        EXPECT_TRUE(child.waitForFinished(60000));
        return {child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1,
                child.readAllStandardError()};
    }

    QProcess daemon;
    QString address;
    QString connectionName;
    // Optional because there is no connection until SetUp has the daemon's address, and TearDown
    // uses it to tell how far SetUp came.
    std::optional<QDBusConnection> bus;
};

TEST_F(BusSignalsTest, ANotificationPostedByOneProgramReachesAnother)
{
    BusSignals observer;
    std::vector<std::pair<QString, BusSignals::Fields>> seen;
    QEventLoop loop;
    QObject::connect(&observer, &BusSignals::received,
                     [&](const QString &name, const BusSignals::Fields &fields) {
                         // Collects each signal instead of keeping the last, so an extra one shows
                         // up in the count or as the wrong first entry.
                         seen.emplace_back(name, fields);
                         loop.quit();
                     });
    ASSERT_TRUE(observer.observe(*bus));
    // The bus handles our match rule before it answers this.
    ASSERT_EQ(ping(*bus).type(), QDBusMessage::ReplyMessage);

    // Someone else on the bus emitting a malformed signal on our interface.
    QDBusMessage malformed = QDBusMessage::createSignal(BusSignals::objectPath,
                                                        BusSignals::interfaceName,
                                                        BusSignals::memberName);
    // The name is an ordinary one; the fault lies in the number 42 standing where the fields
    // belong. It is sent before the real notice, so letting it through would spoil seen[0].
    malformed << QString("com.korvane.watch.settingsChanged") << 42;
    ASSERT_TRUE(bus->send(malformed));

    // Each argument is split at its first equals sign: "title=Memory = low" gives the value
    // "Memory = low", and "body=" keeps the key with an empty value. The accented letter checks
    // that text outside ASCII survives the trip.
    const Finished child = poster(address, {"com.korvane.watch.postNotice", "id=n-1",
                                      "title=Memory = low", "body=", "page=caf\u00e9"});
    ASSERT_EQ(child.exitCode, 0) << child.errors.constData();

    // Ends the loop if no signal comes, so a lost one fails the count below instead of hanging the
    // test.
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    loop.exec();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].first, "com.korvane.watch.postNotice");
    const BusSignals::Fields expected{{"id", "n-1"},
                                      {"title", "Memory = low"},
                                      {"body", ""},
                                      {"page", QString::fromUtf8("caf\xc3\xa9")}};
    EXPECT_EQ(seen[0].second, expected);
}

TEST_F(BusSignalsTest, PostingFromThisProgramAndAnEmptyName)
{
    BusSignals observer;
    QString seenName;
    QEventLoop loop;
    QObject::connect(&observer, &BusSignals::received,
                     [&](const QString &name, const BusSignals::Fields &fields) {
                         seenName = name;
                         // post is called without fields below, and that must arrive as an empty
                         // set.
                         EXPECT_TRUE(fields.isEmpty());
                         loop.quit();
                     });
    ASSERT_TRUE(observer.observe(*bus));
    ASSERT_EQ(ping(*bus).type(), QDBusMessage::ReplyMessage);

    // An empty name is reported as a failure, and the connection stays usable for the post that
    // follows.
    EXPECT_FALSE(BusSignals::post(*bus, QString()));
    ASSERT_TRUE(BusSignals::post(*bus, "com.korvane.watch.snoozeChanged"));
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_EQ(seenName, "com.korvane.watch.snoozeChanged");
}

TEST(BusSignals, AMissingBusIsAClearFailure)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // A socket path inside a new, empty folder, so nothing can be listening there.
    const QString nowhere = "unix:path=" + folder.filePath("no-bus");
    const QString name = "bus-signals-missing-" + QUuid::createUuid().toString(QUuid::WithoutBraces);
    {
        // The inner block drops this object before disconnectFromBus is called, so no reference
        // holds the name any longer.
        const QDBusConnection missing = QDBusConnection::connectToBus(nowhere, name);
        ASSERT_FALSE(missing.isConnected());

        BusSignals observer;
        const auto observed = observer.observe(missing);
        EXPECT_FALSE(observed);
        EXPECT_FALSE(observed.error.isEmpty());
        const auto posted = BusSignals::post(missing, "com.korvane.watch.snoozeChanged");
        EXPECT_FALSE(posted);
        EXPECT_FALSE(posted.error.isEmpty());
    }
    QDBusConnection::disconnectFromBus(name);

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DBUS_SESSION_BUS_ADDRESS", nowhere);
    child.setProcessEnvironment(environment);
    child.start(KORVANE_HELPER_bus_poster, {"com.korvane.watch.snoozeChanged"});
    ASSERT_TRUE(child.waitForFinished(60000));
    // A normal exit with code 1 shows that the helper noticed the failure and reported it, rather
    // than crashing.
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 1);
    EXPECT_TRUE(child.readAllStandardError().contains("session bus"));
}

} // namespace
