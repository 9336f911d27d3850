/*
 * Checks the offer rules, the feed signature, and the centre that fetches, verifies and caches a
 * feed. The rule tests need no network: each builds offers, a context and a history in memory and
 * passes a fixed time, so the day of the run doesn't matter. The centre tests run a whole
 * exchange: a fresh key signs a feed, a local server hands out feed and signature, and the centre
 * stores what it took in a temporary settings folder. SetUp must have made the key before anything
 * is signed, and the event loop must turn during a refresh, because the server answers on the
 * test's own thread.
 */
#include "maker/offers/OfferRules.h"
#include "maker/offers/OfferSignature.h"
#include "maker/offers/OffersCenter.h"
#include "platform/SettingsStore.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace korvane {
namespace {

const QDateTime now = QDateTime(QDate(2026, 12, 16), QTime(12, 0), Qt::UTC);
const QStringList hosts{"brenvik.com", "apps.brenvik.com"};

// The baseline passes every rule: no app list, no conditions, no dates and an allowed link. A test
// changes one field, so a refusal points at that field.
Offer offer(const QString &id, qint64 priority = 0)
{
    Offer o;
    o.id = id;
    o.title = "Tidewell";
    o.body = "Find what fills your disk.";
    o.cta = "Get it";
    o.url = "https://brenvik.com/apps/tidewell";
    o.priority = priority;
    o.maxShows = 3;
    o.minDaysBetween = 7;
    return o;
}

// Without a callback nothing counts as installed; passing the empty std::function on would throw
// if it were called.
OfferContext context(QSet<QString> words = {}, std::function<bool(const QString &)> installed = {})
{
    return {"korvane", installed ? installed : [](const QString &) { return false; }, words, now};
}

// Only the id comes back, so an expectation compares plain strings. The default history is empty,
// which keeps pacing out of the eligibility tests.
std::optional<QString> picked(const QList<Offer> &offers, const OfferContext &ctx, const OfferHistory &history = {})
{
    const std::optional<Offer> chosen = OfferRules::pick({1, offers}, ctx, history, hosts);
    return chosen ? std::optional<QString>(chosen->id) : std::nullopt;
}

TEST(OfferRulesTest, EligibilityAndRanking)
{
    // An empty showIn means every app; a filled one must name the asking app, here "korvane".
    Offer elsewhere = offer("elsewhere");
    elsewhere.showIn = {"tidewell"};
    Offer everywhere = offer("everywhere");
    EXPECT_EQ(picked({elsewhere}, context()), std::nullopt);
    EXPECT_EQ(picked({everywhere}, context()), "everywhere");

    // All the words in "when" must hold at once: lowDisk alone is not enough.
    Offer both = offer("both");
    both.when = {"lowDisk", "afterSuccess"};
    EXPECT_EQ(picked({both}, context({"lowDisk"})), std::nullopt);
    EXPECT_EQ(picked({both}, context({"lowDisk", "afterSuccess"})), "both");
    // "always" needs no matching word in the context.
    Offer always = offer("always");
    always.when = {"always"};
    EXPECT_EQ(picked({always}, context()), "always");

    Offer never = offer("never");
    never.maxShows = 0;
    EXPECT_EQ(picked({never}, context()), std::nullopt);

    // One installed app from the list is enough to rule the offer out, wherever it stands in the
    // list.
    Offer installed = offer("installed");
    installed.unlessInstalled = {"unknown-app", "tidewell"};
    EXPECT_EQ(picked({installed}, context({}, [](const QString &slug) { return slug == "tidewell"; })), std::nullopt);
    EXPECT_EQ(picked({installed}, context({}, [](const QString &) { return false; })), "installed");

    // Both ends of the window are inclusive: start = end = now still shows, and one second outside
    // either end does not.
    Offer window = offer("window");
    window.start = now;
    window.end = now;
    EXPECT_EQ(picked({window}, context()), "window");
    window.start = now.addSecs(1);
    EXPECT_EQ(picked({window}, context()), std::nullopt);
    // Cleared so that only the end can refuse the offer.
    window.start.reset();
    window.end = now.addSecs(-1);
    EXPECT_EQ(picked({window}, context()), std::nullopt);

    // Higher priority first; equal priority: the later id.
    EXPECT_EQ(picked({offer("a", 1), offer("b", 1), offer("c", 0)}, context()), "b");
    // Priority outranks the id: "a" with 2 wins although "b" is the later id.
    EXPECT_EQ(picked({offer("a", 2), offer("b", 1)}, context()), "a");
}

TEST(OfferRulesTest, PacingFromTheHistory)
{
    OfferHistory history;
    Offer first = offer("first");
    // With no spacing of its own, the offer can only be held back by the gap between any two
    // shows.
    first.minDaysBetween = 0;
    OfferRules::recordShow(first, now.addSecs(-71 * 3600), history);
    EXPECT_EQ(picked({first}, context(), history), std::nullopt); // the 72-hour gap
    // After a clock is set back, the last show can lie ahead of now. That counts as too recent.
    history.lastAnyShow = now.addSecs(3600);                        // a show "in the future"
    EXPECT_EQ(picked({first}, context(), history), std::nullopt);
    // Exactly 72 hours is enough; 71 was not.
    history.lastAnyShow = now.addSecs(-72 * 3600);
    EXPECT_EQ(picked({first}, context(), history), "first");       // minDaysBetween 0: only the gap

    Offer weekly = offer("weekly");
    OfferHistory seen;
    OfferRules::recordShow(weekly, now.addDays(-6), seen);
    // Four days is 96 hours, past the general gap, so the refusal comes from the offer's own
    // spacing: 6 days of the 7 it asks for.
    seen.lastAnyShow = now.addDays(-4);
    EXPECT_EQ(picked({weekly}, context(), seen), std::nullopt);
    seen.dismissed.insert("weekly");
    OfferRules::recordShow(weekly, now.addDays(-30), seen);
    EXPECT_EQ(picked({weekly}, context(), seen), std::nullopt);

    OfferHistory many;
    // Shows run from day -100 to day -76. Only the newest 20 are kept, so days -100 to -96 drop
    // out and -95 becomes the first.
    for (int i = 0; i < 25; ++i)
        OfferRules::recordShow(weekly, now.addDays(-100 + i), many);
    EXPECT_EQ(many.shows.value("weekly").size(), 20);
    EXPECT_EQ(many.shows.value("weekly").first(), now.addDays(-95));
    EXPECT_EQ(OfferHistory::fromJson(many.toJson()), many);
}

TEST(OfferRulesTest, SafetyAndLinks)
{
    // The scheme and host must match as written: QUrl would lower-case "HTTPS" and "Brenvik", yet
    // both are refused. An allowed name in the path or at the front of a longer host doesn't
    // count.
    const struct {
        const char *url;
        bool safe;
    } links[] = {
        {"https://brenvik.com/apps/tidewell", true},
        {"https://apps.brenvik.com:443/x?y=1", true},
        {"http://brenvik.com/apps", false},
        {"HTTPS://brenvik.com/apps", false},
        {"https://Brenvik.com/apps", false},
        {"https://evil.example/brenvik.com", false},
        {"https://brenvik.com.evil.example/", false},
        {"not a url", false},
    };
    for (const auto &c : links) {
        Offer o = offer("x");
        o.url = c.url;
        EXPECT_EQ(OfferRules::isSafe(o, hosts), c.safe) << c.url;
    }
    // The title sits exactly at its limit of 80. The button text is 40 characters to a reader but
    // 43 UTF-16 units in the QString.
    Offer texts = offer("x");
    texts.title = QString(80, 'T');
    texts.cta = QString::fromUtf8("👍🏽") + QString(39, 'c'); // one character made of two code points
    EXPECT_TRUE(OfferRules::isSafe(texts, hosts));
    texts.title += "!";
    EXPECT_FALSE(OfferRules::isSafe(texts, hosts));

    // A utm key already in the link keeps its value; only the missing ones are added, with the
    // offer's id as the content.
    Offer tagged = offer("spring");
    tagged.url = "https://brenvik.com/apps/tidewell?utm_source=press";
    EXPECT_EQ(OfferRules::link(tagged, "korvane")->toString(),
              "https://brenvik.com/apps/tidewell?utm_source=press&utm_medium=app&utm_campaign=offer&utm_content=spring");
}

// Serves the feed and its signature; counts the requests.
class FeedServer {
public:
    FeedServer()
    {
        // Port 0 lets the system choose a free port, so test runs side by side don't collide;
        // feedURL() reads it back.
        EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    const QByteArray request = socket->readAll();
                    // From "GET /offers/offers.json HTTP/1.1" the second word is the path.
                    const QByteArray path = request.split(' ').value(1);
                    ++requests;
                    const QByteArray body = path.endsWith(".sig") ? signature : feed;
                    socket->write("HTTP/1.1 " + QByteArray(status == 200 ? "200 OK" : "500 Oops")
                                  + "\r\nContent-Length: " + QByteArray::number(body.size())
                                  + "\r\nConnection: close\r\n\r\n" + body);
                    // Closes only after the written bytes have gone out, as the Connection header
                    // announced.
                    socket->disconnectFromHost();
                });
            }
        });
    }
    QUrl feedURL() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/offers/offers.json").arg(m_server.serverPort())); }

    // Read when a request is answered, so a test may change these between two refreshes.
    QByteArray feed;
    QByteArray signature;
    int status = 200;
    int requests = 0;

private:
    QTcpServer m_server;
};

// Each test gets its own fixture, and with it a new key, an empty store and a request count of
// zero.
class OffersCenterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (QStandardPaths::findExecutable("openssl").isEmpty())
            GTEST_SKIP() << "the openssl command is not installed";
        ASSERT_EQ(openssl({"genpkey", "-algorithm", "ed25519", "-out", folder.filePath("key.pem")}), 0);
        ASSERT_EQ(openssl({"pkey", "-in", folder.filePath("key.pem"), "-pubout", "-outform", "DER",
                           "-out", folder.filePath("key.der")}),
                  0);
        // The DER form of an Ed25519 public key is a 12-byte header followed by the 32 raw key
        // bytes; only those are wanted, in Base64.
        publicKey = QString::fromLatin1(test::readAll(folder.filePath("key.der")).right(32).toBase64());
        defaults = std::make_unique<SettingsStore>("com.korvane.offers-test", folder.filePath("settings"));
    }

    // Arguments go to the program without a shell, so paths need no quoting. A crash gives -1,
    // which fails the callers' checks for 0.
    int openssl(const QStringList &arguments)
    {
        QProcess process;
        process.start("openssl", arguments);
        process.waitForFinished(30000);
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    QByteArray sign(const QByteArray &data)
    {
        test::writeRaw(folder.filePath("feed"), data);
        // -rawin passes the message itself and not a digest, as Ed25519 does its own hashing.
        EXPECT_EQ(openssl({"pkeyutl", "-sign", "-inkey", folder.filePath("key.pem"), "-rawin", "-in",
                           folder.filePath("feed"), "-out", folder.filePath("feed.sig")}),
                  0);
        return test::readAll(folder.filePath("feed.sig")).toBase64();
    }

    // An empty date leaves its key out altogether. The unknown key is there to show that decoding
    // ignores what it doesn't know.
    static QByteArray feedWith(const QString &end, const QString &start = {})
    {
        QJsonObject o{{"id", "tidewell-1"}, {"showIn", QJsonArray{}}, {"unlessInstalled", QJsonArray{}},
                      {"when", QJsonArray{"always"}}, {"title", "Tidewell"}, {"body", "Free your disk."},
                      {"cta", "Get it"}, {"url", "https://brenvik.com/apps/tidewell"}, {"priority", 1},
                      {"maxShows", 3}, {"minDaysBetween", 7}, {"unknownKey", true}};
        if (!end.isEmpty())
            o.insert("end", end);
        if (!start.isEmpty())
            o.insert("start", start);
        return QJsonDocument(QJsonObject{{"version", 1}, {"offers", QJsonArray{o}}}).toJson();
    }

    // Turns the event loop until the task ends or 20 seconds pass; a blocking wait would keep the
    // server from answering. When nothing is due, the task is ready at once.
    void refresh(OffersCenter &center, const QDateTime &at)
    {
        QCoro::Task<> task = center.refreshIfNeeded(at);
        QDeadlineTimer deadline(20000);
        while (!task.isReady() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_TRUE(task.isReady());
    }

    OffersCenter::Source source() const { return {server.feedURL(), publicKey, hosts}; }

    // Declared first and so destroyed last, after the store that keeps its files in it.
    QTemporaryDir folder;
    QString publicKey;
    std::unique_ptr<SettingsStore> defaults;
    QNetworkAccessManager session;
    FeedServer server;
};

TEST_F(OffersCenterTest, AVerifiedFeedGivesAnOfferAndOneChangedByteGivesNone)
{
    server.feed = feedWith("2027-01-31T00:00:00Z");
    // A line end after the signature is accepted; one inside it is refused further down.
    server.signature = sign(server.feed) + "\n";
    OffersCenter center("korvane", *defaults, session, source());
    refresh(center, now);
    ASSERT_TRUE(center.feed());
    const std::optional<Offer> chosen = center.next({}, [](const QString &) { return false; }, now);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->id, "tidewell-1");
    center.markShown(*chosen, now);
    EXPECT_FALSE(center.next({}, {}, now.addDays(1))); // the 72-hour gap

    // A new centre reads the verified cache and the history back.
    OffersCenter again("korvane", *defaults, session, source());
    // This centre was never refreshed, so its feed can only have come from the store.
    EXPECT_EQ(again.feed(), center.feed());
    EXPECT_EQ(again.history(), center.history());

    QByteArray changed = server.feed;
    // Only a letter of the title changes and the JSON stays valid, so the signature alone can
    // refuse it.
    changed[changed.indexOf("Tidewell")] = 't';
    EXPECT_FALSE(OfferSignature::verifiedFeed(changed, QString::fromLatin1(server.signature), publicKey));
    QByteArray broken = server.signature;
    // QByteArray's default Base64 decoding skips such a character, so this passes only with strict
    // decoding.
    broken.insert(20, '\n');
    EXPECT_FALSE(OfferSignature::verifiedFeed(server.feed, QString::fromLatin1(broken), publicKey));

    // A cached feed that no longer verifies is ignored.
    defaults->setData(OffersCenter::Keys::feed, changed);
    OffersCenter tampered("korvane", *defaults, session, source());
    EXPECT_FALSE(tampered.feed());
    EXPECT_FALSE(tampered.next({}, {}, now));
}

TEST_F(OffersCenterTest, ExpiredOrFutureOffersAreNotShown)
{
    // Offsets count: midnight of the 17th at +01:00 is 23:00 UTC on the 16th, 11 hours after now,
    // and 13:00+01:00 is noon UTC, exactly now.
    const struct {
        QString end, start;
        bool shown;
    } cases[] = {
        {"2026-12-15T00:00:00Z", {}, false},
        {{}, "2026-12-17T00:00:00+01:00", false},
        {"2026-12-16T13:00:00+01:00", "2026-12-16T12:00:00Z", true}, // end equals now
    };
    for (const auto &c : cases) {
        const QByteArray feed = feedWith(c.end, c.start);
        const std::optional<OffersFeed> verified
            = OfferSignature::verifiedFeed(feed, QString::fromLatin1(sign(feed)), publicKey);
        // Verifying doesn't look at the dates; an expired feed still verifies and pick() turns the
        // offer down.
        ASSERT_TRUE(verified);
        EXPECT_EQ(OfferRules::pick(*verified, context(), {}, hosts).has_value(), c.shown)
            << c.end.toStdString() << " " << c.start.toStdString();
    }
    // A date in another form makes the whole feed undecodable.
    const QByteArray odd = feedWith("2026-12-15");
    // The signature is good here, so the refusal comes from decoding.
    EXPECT_FALSE(OfferSignature::verifiedFeed(odd, QString::fromLatin1(sign(odd)), publicKey));
}

TEST_F(OffersCenterTest, DownloadsWhenDueAndWithinTheSizeLimit)
{
    server.feed = feedWith({});
    server.signature = sign(server.feed);

    // Fetched 23 hours ago: nothing; 25 hours ago but tried 30 minutes ago: nothing.
    defaults->setDate(OffersCenter::Keys::fetched, now.addSecs(-23 * 3600));
    // One centre serves all three refreshes, so it must read the dates from the store each time.
    OffersCenter center("korvane", *defaults, session, source());
    refresh(center, now);
    defaults->setDate(OffersCenter::Keys::fetched, now.addSecs(-25 * 3600));
    defaults->setDate(OffersCenter::Keys::tried, now.addSecs(-30 * 60));
    refresh(center, now);
    EXPECT_EQ(server.requests, 0);

    // Both older: one attempt, stamped even though it fails.
    server.status = 500;
    defaults->setDate(OffersCenter::Keys::tried, now.addSecs(-2 * 3600));
    refresh(center, now);
    // After the first answer fails, the other file isn't requested. The stamp below holds back
    // further tries while a server is down.
    EXPECT_EQ(server.requests, 1);
    EXPECT_EQ(defaults->dateValue(OffersCenter::Keys::tried), now);
    EXPECT_FALSE(center.feed());

    // 262143 bytes are taken, 262144 are not.
    server.status = 200;
    for (const qint64 size : {OffersCenter::largestDownload - 1, OffersCenter::largestDownload}) {
        QByteArray padded = feedWith({});
        // Spaces after the JSON leave it valid, so only the size decides. The signature covers
        // them too, hence the new signing.
        padded.append(QByteArray(size - padded.size(), ' '));
        server.feed = padded;
        server.signature = sign(padded);
        // Without this, the second round would find the first round's feed in the store, and its
        // dates would hold back the download.
        for (const QString &key : {OffersCenter::Keys::fetched, OffersCenter::Keys::tried,
                                   OffersCenter::Keys::feed, OffersCenter::Keys::signature})
            defaults->remove(key);
        OffersCenter sized("korvane", *defaults, session, source());
        refresh(sized, now);
        EXPECT_EQ(sized.feed().has_value(), size < OffersCenter::largestDownload) << size;
    }
}

} // namespace
} // namespace korvane
