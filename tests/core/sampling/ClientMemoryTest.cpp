/*
 * Checks a memory of client processes, kept by pid, that lets a server be traced to the client
 * that started it even after that client has quit. record() takes one pass of processes with its
 * time and a naming function, refreshes or replaces entries, and drops those that are outdated.
 * clientOf() then weighs a remembered entry against the server's start and against whoever holds
 * the pid now. An entry's start time, in seconds and microseconds, is what tells one holder of a
 * pid from the next. Entries must also survive a trip through JSON.
 */
#include "core/sampling/ClientMemory.h"

#include <QJsonDocument>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace korvane;

namespace {

// 10:05 on one day, UTC.
const QDateTime tenFive = QDateTime(QDate(2027, 3, 1), QTime(10, 5), Qt::UTC);

// The name is the last part of the path and has to be taken before the path is moved away.
ProcessRecord process(int32_t pid, uint64_t startSec, QString path, uint64_t startUsec = 0)
{
    ProcessRecord r;
    r.pid = pid;
    r.ppid = 1;
    r.uid = 501;
    r.startSec = startSec;
    r.startUsec = startUsec;
    r.name = path.section(QLatin1Char('/'), -1);
    r.path = std::move(path);
    return r;
}

// The first two lie inside an app bundle that fakeClientName recognises; the shell does not, so it
// plays the non-client.
const QString claudePath = QStringLiteral("/Applications/Claude.app/Contents/MacOS/Claude");
const QString cursorPath = QStringLiteral("/Applications/Cursor.app/Contents/MacOS/Cursor");
const QString shellPath = QStringLiteral("/bin/zsh");

// Stands in for the process-tree client naming: two desktop apps, nothing else.
std::optional<QString> fakeClientName(const ProcessRecord &record)
{
    if (record.path.contains(QLatin1String("/Claude.app/")))
        return QStringLiteral("Claude");
    if (record.path.contains(QLatin1String("/Cursor.app/")))
        return QStringLiteral("Cursor");
    return std::nullopt;
}

// Takes the microseconds last so that they can be left out, although the struct holds them second.
ClientMemory::Seen seen(uint64_t startSec, QString name, QDateTime lastSeen, uint64_t startUsec = 0)
{
    return ClientMemory::Seen{startSec, startUsec, std::move(name), std::move(lastSeen)};
}

} // namespace

TEST(ClientMemory, AnEntryLivesOneDayAfterItWasLastSeen)
{
    struct Case {
        qint64 secondsAfter;
        bool kept;
    };
    // The limit is exact: 86399 seconds after the last sighting the entry is kept, at 86400 it
    // goes.
    const Case cases[] = {
        {60, true},
        {86399, true},
        {86400, false}, // 10:05 the next day
        {86460, false},
        {-3600, true}, // an entry dated ahead of the reading stays
    };
    for (const auto &c : cases) {
        ClientMemory memory;
        memory.record({process(500, 1000, claudePath)}, tenFive, fakeClientName);
        ASSERT_EQ(memory.seen.value(500), seen(1000, QStringLiteral("Claude"), tenFive));
        // An empty pass neither refreshes the entry nor puts another process at its pid, so only
        // its age can remove it.
        memory.record({}, tenFive.addSecs(c.secondsAfter), fakeClientName);
        EXPECT_EQ(memory.seen.contains(500), c.kept) << c.secondsAfter;
    }
}

TEST(ClientMemory, ProcessesAtARememberedPid)
{
    // Ten minutes is far below the one-day limit, so an entry that vanishes here was removed
    // because of the pid's new holder.
    const QDateTime later = tenFive.addSecs(600);
    struct Case {
        const char *what;
        QList<ProcessRecord> pass;
        // Empty when pid 500 must have no entry left after the second pass.
        std::optional<ClientMemory::Seen> expected;
    };
    const Case cases[] = {
        {"the client is seen again",
         {process(500, 1000, claudePath)}, seen(1000, QStringLiteral("Claude"), later)},
        {"another client took the pid",
         {process(500, 2000, cursorPath, 7)}, seen(2000, QStringLiteral("Cursor"), later, 7)},
        {"the client has exited and nobody holds the pid",
         {process(501, 2000, shellPath)}, seen(1000, QStringLiteral("Claude"), tenFive)},
        // A non-client at the pid means the client is gone: its entry must not
        // lend the client's identity to the newcomer.
        {"a non-client took the pid", {process(500, 2000, shellPath)}, std::nullopt},
        {"same start, other microseconds", {process(500, 1000, shellPath, 1)}, std::nullopt},
        // Same process that no longer names a client: left as it was.
        {"same process without a client name",
         {process(500, 1000, shellPath)}, seen(1000, QStringLiteral("Claude"), tenFive)},
    };
    for (const auto &c : cases) {
        ClientMemory memory;
        memory.record({process(500, 1000, claudePath)}, tenFive, fakeClientName);
        memory.record(c.pass, later, fakeClientName);
        if (c.expected) {
            // Stops here first, because value() would return a default entry for a missing pid and
            // hide the real reason.
            ASSERT_TRUE(memory.seen.contains(500)) << c.what;
            EXPECT_EQ(memory.seen.value(500), *c.expected) << c.what;
        } else {
            EXPECT_FALSE(memory.seen.contains(500)) << c.what;
        }
    }
}

TEST(ClientMemory, KeepsTheFourHundredNewest)
{
    // Fills the map directly, without record(), so it can stand one above the cap until the next
    // pass trims it.
    ClientMemory memory;
    // 401 clients, each seen one second after the one before.
    for (int32_t i = 0; i < 401; ++i)
        memory.seen.insert(1000 + i, seen(100, QStringLiteral("Claude"), tenFive.addSecs(i)));
    // The oldest entry is 401 seconds old, so age removes nothing and only the cap acts. Pid 1000
    // was seen first and is the one to go; 1001 to 1400 remain.
    memory.record({}, tenFive.addSecs(401), fakeClientName);
    EXPECT_EQ(memory.seen.size(), ClientMemory::cap);
    EXPECT_FALSE(memory.seen.contains(1000));
    EXPECT_TRUE(memory.seen.contains(1001));
    EXPECT_TRUE(memory.seen.contains(1400));

    // A map that is exactly at the cap loses nothing more.
    memory.record({}, tenFive.addSecs(402), fakeClientName);
    EXPECT_EQ(memory.seen.size(), 400);
}

TEST(ClientMemory, SeenJsonNeedsAllFourKeys)
{
    const auto entry = seen(1'700'000'000, QStringLiteral("Claude"), tenFive, 250);
    const QJsonObject json = entry.toJson();
    // Comparing bytes works because QJsonObject keeps its keys sorted, whatever order they were
    // inserted in.
    EXPECT_EQ(QJsonDocument(json).toJson(QJsonDocument::Compact),
              QByteArray(R"({"lastSeen":"2027-03-01T10:05:00Z","name":"Claude","startSec":1700000000,"startUsec":250})"));
    EXPECT_EQ(ClientMemory::Seen::fromJson(json), entry);

    // Removes one key at a time from a fresh copy, so each key is shown to be required by itself.
    for (const QString &key : json.keys()) {
        QJsonObject missing = json;
        missing.remove(key);
        EXPECT_FALSE(ClientMemory::Seen::fromJson(missing)) << key.toStdString();
    }
    // Values are not converted: digits in a string are no number, and a number is no date. A
    // negative count of microseconds and a text that is no date are refused as well.
    const std::pair<const char *, QJsonValue> mistyped[] = {
        {"startSec", QStringLiteral("1700000000")},
        {"startUsec", -1},
        {"name", 3},
        {"lastSeen", 12.0},
        {"lastSeen", QStringLiteral("yesterday")},
    };
    for (const auto &[key, value] : mistyped) {
        QJsonObject wrong = json;
        wrong.insert(QLatin1String(key), value);
        EXPECT_FALSE(ClientMemory::Seen::fromJson(wrong)) << key;
    }
}

TEST(ClientMemory, ClientOfAServerOnlyWhenItCouldHaveStartedIt)
{
    // The server started at second 5000 (plus 100 microseconds).
    const ProcessRecord server = process(900, 5000, QStringLiteral("/usr/local/bin/node"), 100);
    const QDateTime serverStart = QDateTime::fromSecsSinceEpoch(5000, Qt::UTC);
    // Started 1000 seconds before the server and last seen 300 seconds after its start, so both
    // time conditions hold; the cases that use it vary only the pid or its present holder.
    const auto client = seen(4000, QStringLiteral("Claude"), serverStart.addSecs(300));

    struct Case {
        const char *what;
        QHash<int32_t, ClientMemory::Seen> pastClients;
        QList<ProcessRecord> current;
        bool attributed;
    };
    // The client must have started no later than the server, down to the microsecond: against a
    // server at 5000 s and 100 us, a client at 5000 s and 100 us counts, one at 101 us does not.
    // It must also have been seen after the server's start, and its pid must now be free or still
    // its own. The shell from second 4500 could itself have started the server, so it rules the
    // client out.
    const Case cases[] = {
        {"remembered client, since quit", {{500, client}}, {server}, true},
        {"the client is still running", {{500, client}}, {server, process(500, 4000, claudePath)}, true},
        {"nothing remembered", {}, {server}, false},
        {"remembered under another pid", {{501, client}}, {server}, false},
        {"client started after the server",
         {{500, seen(5001, QStringLiteral("Claude"), serverStart.addSecs(300))}}, {server}, false},
        {"client started in the same second, later microsecond",
         {{500, seen(5000, QStringLiteral("Claude"), serverStart.addSecs(300), 101)}}, {server}, false},
        {"client started in the same microsecond",
         {{500, seen(5000, QStringLiteral("Claude"), serverStart.addSecs(300), 100)}}, {server}, true},
        {"client last seen before the server started",
         {{500, seen(4000, QStringLiteral("Claude"), serverStart.addSecs(-10))}}, {server}, false},
        {"another process holds the pid now",
         {{500, client}}, {server, process(500, 4500, shellPath)}, false},
    };
    for (const auto &c : cases) {
        QHash<int32_t, ProcessRecord> byPID;
        for (const auto &p : c.current)
            byPID.insert(p.pid, p);
        // The pid to look up is passed separately; the server record's own parent is 1 and plays
        // no part in the cases.
        const auto found = ClientMemory::clientOf(server, 500, c.pastClients, byPID);
        EXPECT_EQ(found.has_value(), c.attributed) << c.what;
    }
}

TEST(ClientMemory, AReusedPidDoesNotLendTheClientItsIdentity)
{
    // Claude runs at pid 500 and quits; a shell gets pid 500 and starts a server.
    const uint64_t base = uint64_t(tenFive.toSecsSinceEpoch());
    ClientMemory memory;
    memory.record({process(500, base - 3600, claudePath)}, tenFive, fakeClientName);
    const ProcessRecord shell = process(500, base + 5, shellPath);
    const ProcessRecord server = process(900, base + 6, QStringLiteral("/usr/local/bin/node"));
    // The shell started 5 seconds after the first pass and is no client, so this pass removes the
    // entry for pid 500.
    memory.record({shell, server}, tenFive.addSecs(10), fakeClientName);

    EXPECT_FALSE(memory.seen.contains(500));
    const QHash<int32_t, ProcessRecord> byPID{{500, shell}, {900, server}};
    EXPECT_FALSE(ClientMemory::clientOf(server, 500, memory.seen, byPID));
    // Even with the entry still held elsewhere (an older copy of the map), the
    // newcomer at the pid rules the client out.
    const QHash<int32_t, ClientMemory::Seen> stale{
        {500, seen(base - 3600, QStringLiteral("Claude"), tenFive.addSecs(10))}};
    // The times alone would allow this entry: the client started an hour before the first pass and
    // was seen at second 10, after the server's start at second 6. Only the shell's different
    // start at pid 500 speaks against it.
    EXPECT_FALSE(ClientMemory::clientOf(server, 500, stale, byPID));
}
