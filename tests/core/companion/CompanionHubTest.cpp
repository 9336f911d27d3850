/*
 * Drives a CompanionHub over a real local socket, with the test process playing the browsers'
 * side. Clients write JSON lines and read the hub's requests with a blocking poll, while the hub's
 * answers come back through callbacks that need the Qt event loop to turn. A test therefore places
 * a request, lets the clients read and reply, and then spins the loop until the result is there.
 * Connections take part in requests only after a hello has named them, so most tests name their
 * clients first.
 */
#include "core/companion/CompanionHub.h"
#include "core/companion/PeerTrust.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <poll.h>
#include <unistd.h>

using namespace korvane;

namespace {

// An upper bound for a failing test; waits that succeed end as soon as their condition holds.
constexpr int waitMs = 15000;

// The condition is tested before the deadline, so one that already holds passes without any event
// being processed. With a condition that is never true this is a plain pause, which gives unwanted
// events time to show up.
bool spinUntil(const std::function<bool()> &done, int ms = waitMs)
{
    const QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        // Delivers the callbacks that the conditions wait for; sleeping alone would never make
        // them come true.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        ::usleep(1000);
    }
    return true;
}

// Compact output has no line breaks, and JSON escapes those inside strings, so the newline added
// by send() is the only one and ends the message.
QByteArray line(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray hello(const QString &name)
{
    return line({{"type", "hello"}, {"browser", name}, {"version", "1.0"}});
}

BrowserTab tab(int64_t id, const QString &host)
{
    BrowserTab t;
    t.tabId = id;
    t.host = host;
    return t;
}

QByteArray tabsReply(int64_t id, const QList<BrowserTab> &tabs, const QString &browser = {})
{
    QJsonArray array;
    for (const BrowserTab &t : tabs)
        array.append(t.toJson());
    QJsonObject reply{{"type", "tabs"}, {"id", qint64(id)}, {"tabs", array}};
    if (!browser.isEmpty())
        reply.insert("browser", browser);
    return line(reply);
}

// The skipped list stays empty even when ids are missing from done: the expected results show that
// the hub works out the rest from the ids it was asked for.
QByteArray discardedReply(int64_t id, const QList<int64_t> &done)
{
    QJsonArray array;
    for (const int64_t t : done)
        array.append(qint64(t));
    return line({{"type", "discarded"}, {"id", qint64(id)}, {"done", array}, {"skipped", QJsonArray{}}});
}

// A bridge as the hub sees it: one connection writing and reading lines.
class Client {
public:
    // A failed connect leaves -1, which connected() reports.
    explicit Client(const QString &path) : m_fd(CompanionSocket::connect(path).value_or(-1)) {}
    ~Client() { close(); }

    bool connected() const { return m_fd >= 0; }
    bool send(const QByteArray &json) { return CompanionSocket::writeAll(m_fd, json + '\n', 2); }
    void close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        // Makes a second close() do nothing. The destructor runs after an explicit close, and by
        // then the descriptor number may belong to another connection.
        m_fd = -1;
    }

    // The next line from the hub; empty when none came in time or the hub closed.
    QByteArray receiveLine(int ms = waitMs)
    {
        // One deadline for the whole call, however many reads a line takes.
        const QDeadlineTimer deadline(ms);
        // A single read can bring several lines; those left over are returned by later calls, even
        // after the hub has closed.
        while (m_lines.isEmpty() && !m_closed) {
            pollfd readable{m_fd, POLLIN, 0};
            // Also wakes when the hub hangs up; the read then returns 0 and marks the connection
            // closed.
            if (::poll(&readable, 1, int(deadline.remainingTime())) <= 0)
                break;
            char chunk[65536];
            const ssize_t count = ::read(m_fd, chunk, sizeof chunk);
            if (count <= 0)
                m_closed = true;
            else
                m_lines += m_splitter.append(QByteArray(chunk, count));
        }
        return m_lines.isEmpty() ? QByteArray() : m_lines.takeFirst();
    }

    std::optional<CompanionMessage> receive(int ms = waitMs)
    {
        return CompanionMessage::decode(receiveLine(ms));
    }

    // The hub closed this connection.
    bool closedByHub(int ms = waitMs)
    {
        // Takes at most one line, and a line already waiting is returned without reading further.
        // Read all expected requests before calling this, or the close may not be seen yet.
        receiveLine(ms);
        return m_closed;
    }

private:
    int m_fd;
    LineSplitter m_splitter;
    QList<QByteArray> m_lines;
    bool m_closed = false;
};

class CompanionHubTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // The tests never create the Korvane folder; start() has to manage without it.
        path = dir.path() + QStringLiteral("/Korvane/bridge.sock");
    }

    // The test's own process stands in for the bridge.
    void startHub(CompanionHub::PeerCheck check = [](int) { return true; })
    {
        hub = std::make_unique<CompanionHub>(path, std::move(check));
        // Returns an error or nothing, so a false value means success.
        const auto error = hub->start();
        ASSERT_FALSE(error) << error->description().toStdString();
        hub->setOnChange(&context, [this](const QStringList &names) { changes.append(names); });
    }

    // A connection named by its hello, once the hub has taken the name.
    std::unique_ptr<Client> named(const QString &name)
    {
        auto client = std::make_unique<Client>(path);
        EXPECT_TRUE(client->connected());
        // Under a name of its own first, so that the hub is known to have read
        // this connection's hello even when another one has the same name.
        const QString own = QStringLiteral("connection %1").arg(++connections);
        EXPECT_TRUE(client->send(hello(own)));
        EXPECT_TRUE(spinUntil([&] { return hub->connectedBrowsers().contains(own); }));
        EXPECT_TRUE(client->send(hello(name)));
        // Waits for the interim name to vanish, not for the new one to appear, as the new one may
        // already be listed for another connection.
        EXPECT_TRUE(spinUntil([&] { return !hub->connectedBrowsers().contains(own); })) << name.toStdString();
        return client;
    }

    // The optional function runs after the request is placed and before the loop spins; this is
    // where a test answers as the browsers. The result is empty if the hub has not called back
    // within spinUntil's limit.
    std::optional<CompanionHub::TabMap> listTabs(double timeout, const std::function<void()> &meanwhile = {})
    {
        std::optional<CompanionHub::TabMap> result;
        hub->listTabs(timeout, &context, [&](CompanionHub::TabMap tabs) { result = tabs; });
        if (meanwhile)
            meanwhile();
        spinUntil([&] { return result.has_value(); });
        return result;
    }

    QTemporaryDir dir;
    QString path;
    QObject context;
    QList<QStringList> changes;
    // Numbers the interim names of named(). Those names also show up in changes, so a test that
    // uses named() cannot expect only its own names there.
    int connections = 0;
    // Declared last and so destroyed first, while the change list that its callback writes to and
    // the folder of its socket still exist.
    std::unique_ptr<CompanionHub> hub;
};

} // namespace

TEST_F(CompanionHubTest, HelloNamesTheConnection)
{
    startHub();
    Client client(path);
    ASSERT_TRUE(client.connected());
    const QString longest(64, QLatin1Char('n'));
    // The first two names both trim to Chrome and make one change. The name of 65 characters, the
    // empty one and the blank one are ignored, while 64 characters are still accepted. With Brave
    // sent last, three changes remain.
    for (const QString &name : {QStringLiteral("  Chrome \n"), QStringLiteral("Chrome"), QString(65, QLatin1Char('n')),
                                QString(), QStringLiteral(" \t\n"), longest})
        ASSERT_TRUE(client.send(hello(name)));
    // No "browser" at all, and one that is not text: ignored too.
    ASSERT_TRUE(client.send(R"({"type":"hello"})"));
    ASSERT_TRUE(client.send(R"({"type":"hello","browser":7})"));
    ASSERT_TRUE(client.send(hello(QStringLiteral("Brave"))));

    ASSERT_TRUE(spinUntil([&] { return changes.size() >= 3; }));
    // Gives a wrongly accepted name time to appear as a fourth change before the exact comparison.
    spinUntil([] { return false; }, 100);
    EXPECT_EQ(changes, (QList<QStringList>{{"Chrome"}, {longest}, {"Brave"}}));

    client.close();
    ASSERT_TRUE(spinUntil([&] { return changes.size() == 4; }));
    EXPECT_EQ(changes.last(), QStringList());
    EXPECT_TRUE(hub->connectedBrowsers().isEmpty());
}

TEST_F(CompanionHubTest, ListTabsGathersEveryNamedConnection)
{
    startHub();
    auto chrome = named(QStringLiteral("Chrome"));
    auto brave = named(QStringLiteral("Brave"));
    auto secondChrome = named(QStringLiteral("Chrome"));
    Client unnamed(path);
    // Four connections but two names: the list is sorted, holds Chrome once and leaves out the
    // connection that sent no hello.
    EXPECT_EQ(hub->connectedBrowsers(), (QStringList{"Brave", "Chrome"}));

    const auto result = listTabs(10, [&] {
        QSet<int64_t> ids;
        for (Client *client : {chrome.get(), brave.get(), secondChrome.get()}) {
            const QByteArray request = client->receiveLine();
            const auto message = CompanionMessage::decode(request);
            // A failed ASSERT in here leaves only the lambda; the test itself goes on.
            ASSERT_TRUE(message && message->id);
            EXPECT_EQ(request, CompanionMessage::listTabs(*message->id).encoded());
            ids.insert(*message->id);
            if (client == chrome.get())
                // A reply naming another browser is still this connection's.
                client->send(tabsReply(*message->id, {tab(1, "a.org")}, QStringLiteral("Other")));
            else if (client == brave.get())
                client->send(tabsReply(*message->id, {tab(2, "b.org"), tab(3, "c.org")}));
            else
                client->send(tabsReply(*message->id, {tab(4, "d.org")}));
        }
        // Each connection gets a request with an id of its own, even the two that share a name. A
        // set is compared, so it does not matter which one got which id.
        EXPECT_EQ(ids, (QSet<int64_t>{1, 2, 3}));
    });
    ASSERT_TRUE(result);
    ASSERT_EQ(result->keys(), (QStringList{"Brave", "Chrome"}));
    EXPECT_EQ(result->value("Brave"), (QList<BrowserTab>{tab(2, "b.org"), tab(3, "c.org")}));
    QList<BrowserTab> chromeTabs = result->value("Chrome");
    // The tabs of both Chrome connections end up under one key. Sorting keeps the test independent
    // of the order in which their replies were merged.
    std::sort(chromeTabs.begin(), chromeTabs.end(), [](auto &l, auto &r) { return l.tabId < r.tabId; });
    EXPECT_EQ(chromeTabs, (QList<BrowserTab>{tab(1, "a.org"), tab(4, "d.org")}));
    // The unnamed connection was never asked.
    EXPECT_TRUE(unnamed.receiveLine(100).isEmpty());
}

TEST_F(CompanionHubTest, RequestsWithoutTargetsAnswerAtOnce)
{
    startHub();
    Client unnamed(path);
    // The timeout of 600 is far longer than spinUntil waits, so a result can only come from the
    // hub answering without waiting for the unnamed client.
    const auto tabs = listTabs(600);
    ASSERT_TRUE(tabs);
    EXPECT_TRUE(tabs->isEmpty());

    auto chrome = named(QStringLiteral("Chrome"));
    std::optional<CompanionHub::DiscardResult> elsewhere, nothing;
    hub->discard(QStringLiteral("Brave"), {4, 5}, 600, &context, [&](auto r) { elsewhere = r; });
    hub->discard(QStringLiteral("Chrome"), {}, 600, &context, [&](auto r) { nothing = r; });
    ASSERT_TRUE(spinUntil([&] { return elsewhere && nothing; }));
    // With no connection of that name, all requested ids come back as not discarded.
    EXPECT_EQ(*elsewhere, (CompanionHub::DiscardResult{{}, {4, 5}}));
    EXPECT_EQ(*nothing, CompanionHub::DiscardResult{});
    EXPECT_TRUE(chrome->receiveLine(100).isEmpty());
}

TEST_F(CompanionHubTest, DiscardReportsOnlyRequestedIdsInRequestOrder)
{
    startHub();
    auto chrome = named(QStringLiteral("Chrome"));
    auto brave = named(QStringLiteral("Brave"));

    // In the first case 2 was asked for twice and is reported twice, 1 and 3 are left over, and 9
    // is dropped because nobody asked for it. In the second the reply's order 8, 7 is turned back
    // into the requested 7, 8.
    const struct {
        QList<int64_t> asked;
        std::function<QByteArray(int64_t id)> reply;
        CompanionHub::DiscardResult expected;
    } cases[] = {
        {{1, 2, 3, 2}, [](int64_t id) { return discardedReply(id, {2, 9}); }, {{2, 2}, {1, 3}}},
        {{7, 8}, [](int64_t id) { return discardedReply(id, {8, 7}); }, {{7, 8}, {}}},
        // Unreadable, or of the wrong kind: as good as no answer.
        {{5}, [](int64_t id) { return line({{"type", "discarded"}, {"id", qint64(id)}, {"done", "5"}}); }, {{}, {5}}},
        {{6}, [](int64_t id) { return tabsReply(id, {}); }, {{}, {6}}},
    };
    for (const auto &c : cases) {
        std::optional<CompanionHub::DiscardResult> result;
        // The short timeout keeps the last two cases brief should the hub go on waiting after a
        // reply it cannot use.
        hub->discard(QStringLiteral("Chrome"), c.asked, 1, &context, [&](auto r) { result = r; });
        const auto request = chrome->receive();
        ASSERT_TRUE(request && request->id);
        EXPECT_EQ(request->kind(), CompanionMessage::Kind::discard);
        EXPECT_EQ(request->tabIds, c.asked);
        ASSERT_TRUE(chrome->send(c.reply(*request->id)));
        ASSERT_TRUE(spinUntil([&] { return result.has_value(); }));
        EXPECT_EQ(*result, c.expected);
    }
    EXPECT_TRUE(brave->receiveLine(100).isEmpty());
}

TEST_F(CompanionHubTest, RequestIdsAreNeverReused)
{
    startHub();
    auto chrome = named(QStringLiteral("Chrome"));
    auto brave = named(QStringLiteral("Brave"));

    QSet<int64_t> ids;
    for (int round = 0; round < 2; ++round) {
        const auto result = listTabs(10, [&] {
            for (Client *client : {chrome.get(), brave.get()}) {
                const auto request = client->receive();
                ASSERT_TRUE(request && request->id);
                ids.insert(*request->id);
                client->send(tabsReply(*request->id, {}));
            }
        });
        ASSERT_TRUE(result);
        // A browser that replied with no tabs still has its key, unlike one that did not reply at
        // all, as the timed-out round below shows.
        EXPECT_EQ(result->keys(), (QStringList{"Brave", "Chrome"}));
    }
    // Two connections in two rounds make four different ids.
    EXPECT_EQ(ids, (QSet<int64_t>{1, 2, 3, 4}));

    // Unanswered: the time-out settles it, and the late answer is dropped.
    std::optional<int64_t> late;
    // Both clients read their requests and neither replies, so these two ids are used up as well.
    const auto timedOut = listTabs(0.3, [&] {
        chrome->receive();
        const auto request = brave->receive();
        ASSERT_TRUE(request && request->id);
        late = request->id;
    });
    ASSERT_TRUE(timedOut);
    EXPECT_TRUE(timedOut->isEmpty());
    ASSERT_TRUE(brave->send(tabsReply(*late, {tab(1, "late.org")})));

    const auto next = listTabs(10, [&] {
        chrome->send(tabsReply(*chrome->receive()->id, {}));
        const auto request = brave->receive();
        ASSERT_TRUE(request && request->id);
        // The count runs on through the timed-out round: 1 to 4 were answered, 5 and 6 expired,
        // and Chrome's 7 comes before this one. The late reply therefore carries an id that no
        // open request has.
        EXPECT_EQ(*request->id, 8);
        brave->send(tabsReply(*request->id, {tab(2, "fresh.org")}));
    });
    ASSERT_TRUE(next);
    EXPECT_EQ(next->value("Brave"), QList<BrowserTab>{tab(2, "fresh.org")});
}

TEST_F(CompanionHubTest, ReplyFromAnotherConnectionIsIgnored)
{
    startHub();
    auto chrome = named(QStringLiteral("Chrome"));
    auto brave = named(QStringLiteral("Brave"));

    std::optional<CompanionHub::DiscardResult> result;
    hub->discard(QStringLiteral("Chrome"), {1, 2}, 10, &context, [&](auto r) { result = r; });
    const auto request = chrome->receive();
    ASSERT_TRUE(request && request->id);

    // Brave answers Chrome's request; once its next hello is read, so is the answer.
    ASSERT_TRUE(brave->send(discardedReply(*request->id, {1, 2})));
    ASSERT_TRUE(brave->send(hello(QStringLiteral("Brave 2"))));
    ASSERT_TRUE(spinUntil([&] { return hub->connectedBrowsers().contains("Brave 2"); }));
    // The wrong sender must neither settle the request nor use it up: Chrome's own reply to the
    // same id still counts below.
    EXPECT_FALSE(result);

    ASSERT_TRUE(chrome->send(discardedReply(*request->id, {2})));
    ASSERT_TRUE(spinUntil([&] { return result.has_value(); }));
    EXPECT_EQ(*result, (CompanionHub::DiscardResult{{2}, {1}}));
}

TEST_F(CompanionHubTest, ANewConnectionNeverAnswersForAGoneOne)
{
    startHub();
    auto chrome = named(QStringLiteral("Chrome"));
    std::optional<CompanionHub::TabMap> result;
    // Calls the hub directly instead of the helper, since the connection has to be replaced while
    // the request is still waiting.
    hub->listTabs(1.5, &context, [&](CompanionHub::TabMap tabs) { result = tabs; });
    const auto request = chrome->receive();
    ASSERT_TRUE(request && request->id);

    // Gone after the request was sent; its successor likely gets the same
    // descriptor number and claims the same name.
    chrome->close();
    // The hub must have noticed the loss first, so that the name seen afterwards belongs to the
    // successor alone.
    ASSERT_TRUE(spinUntil([&] { return hub->connectedBrowsers().isEmpty(); }));
    auto successor = named(QStringLiteral("Chrome"));
    ASSERT_TRUE(successor->send(tabsReply(*request->id, {tab(9, "forged.org")})));

    ASSERT_TRUE(spinUntil([&] { return result.has_value(); }));
    EXPECT_TRUE(result->isEmpty());
}

TEST_F(CompanionHubTest, StopSettlesWaitingRequestsWithTheRepliesSoFar)
{
    startHub();
    auto chrome = named(QStringLiteral("Chrome"));
    auto brave = named(QStringLiteral("Brave"));

    std::optional<CompanionHub::TabMap> result;
    hub->listTabs(600, &context, [&](CompanionHub::TabMap tabs) { result = tabs; });
    // Brave reads its request but never replies, which keeps the whole request open until the
    // stop.
    ASSERT_TRUE(brave->receive());
    const auto request = chrome->receive();
    ASSERT_TRUE(request && request->id);
    ASSERT_TRUE(chrome->send(tabsReply(*request->id, {tab(1, "a.org")})));
    // Lines of one connection are read in order, so once this new name shows up, the reply sent
    // before it has been read too.
    ASSERT_TRUE(chrome->send(hello(QStringLiteral("Chrome 2"))));
    ASSERT_TRUE(spinUntil([&] { return !changes.isEmpty() && changes.last().contains("Chrome 2"); }));
    const qsizetype changesBefore = changes.size();

    hub->stop();
    ASSERT_TRUE(spinUntil([&] { return result.has_value(); }, 5000));
    // The tabs stand under the name the connection had when it was asked, not under its later one.
    // Brave has no key, as it gave no reply.
    EXPECT_EQ(*result, (CompanionHub::TabMap{{"Chrome", {tab(1, "a.org")}}}));
    EXPECT_FALSE(hub->isRunning());
    EXPECT_TRUE(hub->connectedBrowsers().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_TRUE(chrome->closedByHub());
    EXPECT_TRUE(brave->closedByHub());
    spinUntil([] { return false; }, 100);
    // Stopping drops both connections without reporting a change.
    EXPECT_EQ(changes.size(), changesBefore);

    // Listens afresh after a stop.
    EXPECT_FALSE(hub->start());
    EXPECT_TRUE(hub->isRunning());
    // The checks inside named() matter here: they fail unless the restarted hub accepts a
    // connection and reads its hello.
    EXPECT_NE(named(QStringLiteral("Chrome")), nullptr);
}

TEST_F(CompanionHubTest, AFailedStartLeavesAHarmlessHub)
{
    // On Linux a socket address holds 108 bytes, so a file name of 200 characters cannot fit.
    hub = std::make_unique<CompanionHub>(dir.path() + QLatin1Char('/') + QString(200, QLatin1Char('x')),
                                         [](int) { return true; });
    const auto error = hub->start();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, CompanionSocket::SocketError::Kind::pathTooLong);
    EXPECT_FALSE(hub->isRunning());

    // A hub that never started still calls back, as if no browser were connected, and does not
    // leave the caller waiting for the timeout.
    const auto tabs = listTabs(600);
    ASSERT_TRUE(tabs);
    EXPECT_TRUE(tabs->isEmpty());
    std::optional<CompanionHub::DiscardResult> discarded;
    hub->discard(QStringLiteral("Chrome"), {1}, 600, &context, [&](auto r) { discarded = r; });
    ASSERT_TRUE(spinUntil([&] { return discarded.has_value(); }));
    EXPECT_EQ(*discarded, (CompanionHub::DiscardResult{{}, {1}}));
}

TEST_F(CompanionHubTest, OnlyTheInstalledBridgeMayStay)
{
    // The client lives in this same process, so the peer's executable is the test binary itself.
    // The other two cases name a different program and a file that does not exist.
    const QString ownExecutable = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    const struct {
        QString expectedBridge;
        bool admitted;
    } cases[] = {
        {ownExecutable, true},
        {QStringLiteral("/bin/sh"), false},
        {dir.path() + QStringLiteral("/KorvaneBridge"), false},
    };
    for (const auto &c : cases) {
        startHub(PeerTrust::bridgeCheck(c.expectedBridge));
        Client client(path);
        ASSERT_TRUE(client.connected());
        if (c.admitted) {
            ASSERT_TRUE(client.send(hello(QStringLiteral("Chrome"))));
            EXPECT_TRUE(spinUntil([&] { return hub->connectedBrowsers() == QStringList{"Chrome"}; }));
        } else {
            // Closed at once, before it could say anything.
            EXPECT_TRUE(client.closedByHub()) << c.expectedBridge.toStdString();
            EXPECT_TRUE(hub->connectedBrowsers().isEmpty());
        }
        hub.reset();
    }
}
