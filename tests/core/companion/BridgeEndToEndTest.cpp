// The real programs together: the application's hub on a temporary socket, the
// installed bridge binary started the way a browser starts it, and the test as
// the browser extension answering the requests that reach it as frames.
#include "core/companion/CompanionHub.h"
#include "core/companion/CompanionWire.h"
#include "core/companion/PeerTrust.h"

#include <QEventLoop>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <variant>

using namespace korvane;

namespace {

// Checks the whole path between a browser and the hub in both directions. sendFrame() writes
// length-prefixed messages to the bridge process, whose lines reach the hub over a socket in a
// temporary folder. The hub's requests come back on the bridge's standard output, where
// answerRequests() records them and sends scripted replies. The replies are handled on this
// thread's event loop, so a test must wait through await() or waitForBrowsers(), which run that
// loop; a plain blocking wait would leave the requests unanswered.
constexpr int waitMs = 30000;

// Starts an asynchronous call and runs the event loop until its result arrives.
template <class T>
std::optional<T> await(const std::function<void(std::function<void(T)>)> &start)
{
    std::optional<T> result;
    QEventLoop loop;
    start([&](T value) {
        result = std::move(value);
        loop.quit();
    });
    // The callback may already have run inside start(). Its quit() then had no running loop to
    // end, so entering exec() now would wait out the full 30 seconds.
    if (!result) {
        QTimer::singleShot(waitMs, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return result;
}

// Serves both as the scripted reply and as the expected result, so the comparison covers the whole
// trip through bridge and hub. The second tab leaves its title, window, access time and pinned
// state unset, so defaults have to survive as well.
QList<BrowserTab> scriptedTabs()
{
    BrowserTab docs;
    docs.tabId = 12;
    docs.windowId = 1;
    docs.title = QStringLiteral("Docs");
    docs.host = QStringLiteral("example.test");
    docs.lastAccessed = 1'700'000'000'000.0;
    docs.pinned = true;
    BrowserTab news;
    news.tabId = 15;
    news.host = QStringLiteral("news.test");
    news.autoDiscardable = false;
    return {docs, news};
}

class BridgeEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        socketPath = dir.filePath(QStringLiteral("bridge.sock"));
        hub = std::make_unique<CompanionHub>(
            socketPath, PeerTrust::bridgeCheck(QStringLiteral(KORVANE_BRIDGE_PATH)));
        // Quits only on an exact match, so a passing change in the list of names doesn't end a
        // wait early.
        hub->setOnChange(&context, [this](const QStringList &names) {
            if (namesLoop && names == wantedNames)
                namesLoop->quit();
        });
        // start() returns an error when it fails, so an empty result is success. The hub listens
        // before the bridge is launched, which spares the bridge a failed first connection and the
        // wait for its retry.
        ASSERT_FALSE(hub->start().has_value());

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("KORVANE_BRIDGE_SOCKET"), socketPath);
        bridge.setProcessEnvironment(env);
        QObject::connect(&bridge, &QProcess::readyReadStandardOutput, &context,
                         [this] { answerRequests(); });
        bridge.start(QStringLiteral(KORVANE_BRIDGE_PATH), {});
        ASSERT_TRUE(bridge.waitForStarted());
    }

    void TearDown() override
    {
        hub.reset();
        // Only the bridge this test started.
        bridge.kill();
        bridge.waitForFinished();
    }

    // The write is only buffered here and goes out while the event loop runs. A failed ASSERT
    // leaves this helper but not the calling test.
    void sendFrame(const QByteArray &payload)
    {
        const auto frame = NativeMessagingFraming::encode(payload);
        ASSERT_TRUE(std::holds_alternative<QByteArray>(frame));
        bridge.write(std::get<QByteArray>(frame));
    }

    // The extension's side: every request frame gets its scripted answer.
    void answerRequests()
    {
        // One read may hold part of a frame or several frames. Complete ones are taken off the
        // front by decode(), and a remainder stays in the buffer until more output arrives.
        fromBridge += bridge.readAllStandardOutput();
        for (;;) {
            const auto next = NativeMessagingFraming::decode(fromBridge);
            const QByteArray *payload = std::get_if<QByteArray>(&next);
            if (!payload)
                return;
            // Stored before parsing, so a test can compare the exact bytes, and a request that
            // can't be decoded still shows up in the count.
            requests.append(*payload);
            const auto request = CompanionMessage::decode(*payload);
            if (!request || !request->id)
                continue;
            CompanionMessage reply;
            reply.id = request->id;
            if (request->kind() == CompanionMessage::Kind::listTabs) {
                reply.type = QStringLiteral("tabs");
                reply.tabs = scriptedTabs();
            } else if (request->kind() == CompanionMessage::Kind::discard) {
                // 42 was never asked about; 99 goes unanswered.
                reply.type = QStringLiteral("discarded");
                reply.done = QList<int64_t>{12, 42};
                reply.skipped = QList<int64_t>{15};
            } else {
                continue;
            }
            sendFrame(*reply.encoded());
        }
    }

    // Looks at the current names first, because the change may have been announced before this
    // call, and again after the loop, because the loop also ends on the timeout.
    bool waitForBrowsers(const QStringList &names)
    {
        if (hub->connectedBrowsers() != names) {
            QEventLoop loop;
            namesLoop = &loop;
            wantedNames = names;
            QTimer::singleShot(waitMs, &loop, &QEventLoop::quit);
            loop.exec();
            // The loop lives on this stack frame, and the hub can report changes later, so the
            // pointer must not outlive it.
            namesLoop = nullptr;
        }
        return hub->connectedBrowsers() == names;
    }

    std::optional<CompanionHub::TabMap> listTabs()
    {
        return await<CompanionHub::TabMap>([this](std::function<void(CompanionHub::TabMap)> done) {
            hub->listTabs(CompanionHub::listTimeout, &context, std::move(done));
        });
    }

    QTemporaryDir dir;
    QString socketPath;
    QObject context;
    std::unique_ptr<CompanionHub> hub;
    QProcess bridge;
    QByteArray fromBridge;
    QList<QByteArray> requests;
    QEventLoop *namesLoop = nullptr;
    QStringList wantedNames;
};

const QByteArray chromeHello = R"({"browser":"Chrome","type":"hello","version":"1.4.0"})";

} // namespace

TEST_F(BridgeEndToEndTest, ABrowserIsNamedListedAndAskedToDiscardThroughTheBridge)
{
    sendFrame(chromeHello);
    ASSERT_TRUE(waitForBrowsers({QStringLiteral("Chrome")}));

    const auto tabs = listTabs();
    ASSERT_TRUE(tabs.has_value());
    EXPECT_EQ(*tabs, (CompanionHub::TabMap{{QStringLiteral("Chrome"), scriptedTabs()}}));

    const auto discarded = await<CompanionHub::DiscardResult>(
        [this](std::function<void(CompanionHub::DiscardResult)> done) {
            // Tab 12 is confirmed and 15 refused by the browser. 99 gets no answer and must count
            // as skipped, while the reply's 42 must vanish because it wasn't requested.
            hub->discard(QStringLiteral("Chrome"), {12, 15, 99}, CompanionHub::discardTimeout,
                         &context, std::move(done));
        });
    ASSERT_TRUE(discarded.has_value());
    EXPECT_EQ(discarded->done, (QList<int64_t>{12}));
    EXPECT_EQ(discarded->skipped, (QList<int64_t>{15, 99}));

    // The requests reach the browser byte for byte as the hub wrote them.
    ASSERT_EQ(requests.size(), 2);
    // Request numbers start at 1 and run on across both kinds of request, so the discard is number
    // 2.
    EXPECT_EQ(requests[0], QByteArray(R"({"id":1,"type":"listTabs"})"));
    EXPECT_EQ(requests[1], QByteArray(R"({"id":2,"tabIds":[12,15,99],"type":"discard"})"));
}

TEST_F(BridgeEndToEndTest, AfterTheHubRestartsTheBridgeReconnectsAndIsNamedByItsReplayedHello)
{
    sendFrame(chromeHello);
    ASSERT_TRUE(waitForBrowsers({QStringLiteral("Chrome")}));

    // Stopping must empty the list at once, without a turn of the event loop. Otherwise the later
    // wait could succeed on the old name.
    hub->stop();
    EXPECT_TRUE(hub->connectedBrowsers().isEmpty());
    ASSERT_FALSE(hub->start().has_value());

    // The browser says nothing more: only the bridge's replay can name it.
    ASSERT_TRUE(waitForBrowsers({QStringLiteral("Chrome")}));
    const auto tabs = listTabs();
    ASSERT_TRUE(tabs.has_value());
    EXPECT_EQ(tabs->value(QStringLiteral("Chrome")), scriptedTabs());
}

TEST_F(BridgeEndToEndTest, OnlyTheInstalledBridgeMayStayConnected)
{
    sendFrame(chromeHello);
    ASSERT_TRUE(waitForBrowsers({QStringLiteral("Chrome")}));

    // This test program is not the bridge: the hub closes it at once.
    QLocalSocket impostor;
    impostor.connectToServer(socketPath);
    ASSERT_TRUE(impostor.waitForConnected(waitMs));
    impostor.write(R"({"browser":"Impostor","type":"hello"})" "\n");
    impostor.flush();
    // The hub may already have closed the connection, and waitForDisconnected() returns false on a
    // socket that is no longer connected, so the state is checked first.
    EXPECT_TRUE(impostor.state() == QLocalSocket::UnconnectedState
                || impostor.waitForDisconnected(waitMs));

    EXPECT_EQ(hub->connectedBrowsers(), QStringList{QStringLiteral("Chrome")});
    const auto tabs = listTabs();
    ASSERT_TRUE(tabs.has_value());
    EXPECT_EQ(tabs->keys(), QStringList{QStringLiteral("Chrome")});
}
