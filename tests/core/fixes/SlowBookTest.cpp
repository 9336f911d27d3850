#include "core/fixes/SlowBook.h"

#include "platform/SettingsStore.h"
#include "support/TestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace korvane;

namespace {

// Slowed at 10_000.4 s after 1970: children from second 10_000 on count.
const QDateTime slowedAt = QDateTime::fromMSecsSinceEpoch(10'000'400, Qt::UTC);

ProcessRecord process(int32_t pid, int32_t ppid, uint64_t startSec)
{
    ProcessRecord r = test::process(pid, ppid, QStringLiteral("/usr/bin/tool%1").arg(pid));
    r.startSec = startSec;
    r.startUsec = 250;
    return r;
}

QList<int32_t> pidsOf(const QList<SlowedProcess::Identity> &list)
{
    QList<int32_t> result;
    for (const auto &identity : list)
        result.append(identity.pid);
    return result;
}

QList<int32_t> pidsOf(const QList<ProcessRecord> &list)
{
    QList<int32_t> result;
    for (const auto &record : list)
        result.append(record.pid);
    return result;
}

} // namespace

TEST(SlowBookTest, AddRefusesDuplicatesAndTheSeventeenthEntry)
{
    SlowBook book;
    for (int32_t i = 0; i < 15; ++i)
        ASSERT_TRUE(book.add(process(200 + i, 1, 9000), slowedAt));
    EXPECT_FALSE(book.add(process(200, 1, 9000), slowedAt));
    EXPECT_TRUE(book.add(process(300, 1, 9000), slowedAt)); // the 16th
    const SlowBook full = book;
    EXPECT_FALSE(book.add(process(301, 1, 9000), slowedAt));
    EXPECT_EQ(book, full);

    EXPECT_FALSE(book.remove(QStringLiteral("999:1:1")).has_value());
    EXPECT_EQ(book, full);
    const auto removed = book.remove(process(203, 1, 9000).id());
    ASSERT_TRUE(removed.has_value());
    EXPECT_EQ(removed->process.pid, 203);
    EXPECT_EQ(removed->since, slowedAt);
    EXPECT_EQ(book.items.size(), 15);
    EXPECT_FALSE(book.ids().contains(removed->id()));
    EXPECT_EQ(book.removeAll().size(), 15);
    EXPECT_TRUE(book.items.isEmpty());
}

TEST(SlowBookTest, StartedWhileSlowedWalksDescendantsFromTheSlowingSecond)
{
    // 10 slowed; 11 started a second early (not counted) but its child 12 later;
    // 13 in the very second; 14 under 13; 20 unrelated. The parent links form
    // a cycle back to 10, which must not loop.
    const QList<ProcessRecord> table = {
        process(10, 14, 9000), process(11, 10, 9999), process(12, 11, 10'001), process(13, 10, 10'000),
        process(14, 13, 10'002), process(20, 1, 10'005),
    };
    SlowedProcess entry(table[0], slowedAt);
    EXPECT_EQ(pidsOf(SlowBook::startedWhileSlowed(entry, table)), (QList<int32_t>{13, 14, 12}));
}

TEST(SlowBookTest, UpdateFollowsChildrenAndDropsEndedEntries)
{
    SlowBook book;
    const ProcessRecord slowed = process(10, 1, 9000);
    const ProcessRecord other = process(30, 1, 9000);
    ASSERT_TRUE(book.add(slowed, slowedAt));
    ASSERT_TRUE(book.add(other, slowedAt));

    // Reading 1: two children of 10 appear.
    QList<ProcessRecord> table = {slowed, other, process(11, 10, 10'001), process(12, 11, 10'002)};
    EXPECT_TRUE(book.update(table).isEmpty());
    EXPECT_EQ(pidsOf(book.items[0].started), (QList<int32_t>{11, 12}));

    // Reading 2: 11 exits, so 12 hangs under 1 and is no longer reached, yet
    // stays recorded while it runs; a fresh child 13 is appended.
    ProcessRecord orphan = process(12, 1, 10'002);
    table = {slowed, other, orphan, process(13, 10, 10'003)};
    EXPECT_TRUE(book.update(table).isEmpty());
    EXPECT_EQ(pidsOf(book.items[0].started), (QList<int32_t>{12, 13}));

    // Reading 3: 13's pid is reused by another process (new start time): the
    // recorded one has ended; the newcomer is a fresh child.
    ProcessRecord reused = process(13, 10, 10'050);
    table = {slowed, other, orphan, reused};
    EXPECT_TRUE(book.update(table).isEmpty());
    ASSERT_EQ(book.items[0].started.size(), 2);
    EXPECT_EQ(book.items[0].started[1].id(), reused.id());

    // Reading 4: the slowed process itself ends; it comes back with the
    // started list as it stood, the other entry stays.
    const QList<SlowedProcess::Identity> before = book.items[0].started;
    const QList<SlowedProcess> ended = book.update({other, orphan});
    ASSERT_EQ(ended.size(), 1);
    EXPECT_EQ(ended[0].id(), slowed.id());
    EXPECT_EQ(ended[0].started, before);
    ASSERT_EQ(book.items.size(), 1);
    EXPECT_EQ(book.items[0].id(), other.id());

    // An empty table ends everything.
    EXPECT_EQ(book.update({}).size(), 1);
    EXPECT_TRUE(book.items.isEmpty());
}

TEST(SlowBookTest, StartedListKeepsTheSixtyFourFoundLast)
{
    SlowBook book;
    const ProcessRecord slowed = process(10, 1, 9000);
    ASSERT_TRUE(book.add(slowed, slowedAt));
    QList<ProcessRecord> table = {slowed};
    for (int32_t i = 0; i < 70; ++i)
        table.append(process(1000 + i, 10, 10'001));
    book.update(table);
    const QList<SlowedProcess::Identity> started = book.items[0].started;
    ASSERT_EQ(started.size(), SlowedProcess::startedCap);
    EXPECT_EQ(started.first().pid, 1006);
    EXPECT_EQ(started.last().pid, 1069);
}

TEST(SlowBookTest, StoredInSettingsAndReadBack)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    SettingsStore defaults(QStringLiteral("com.korvane.mac"), dir.path());

    SlowBook book;
    const ProcessRecord slowed = process(10, 1, 9000);
    ASSERT_TRUE(book.add(slowed, slowedAt));
    book.update({slowed, process(11, 10, 10'001)});
    ASSERT_TRUE(book.save(defaults));

    ASSERT_TRUE(defaults.dataValue(SlowBook::key).has_value());
    EXPECT_EQ(SlowBook::load(defaults), book);

    // A value that doesn't decode, or lacks a key, reads as an empty book.
    for (const QByteArray &bad : {QByteArray("not json"), QByteArray("{\"items\":[{\"name\":\"x\"}]}"),
                                  QByteArray("{\"items\":[{\"process\":{\"pid\":1.5,\"startSec\":1,"
                                             "\"startUsec\":0,\"uid\":0,\"path\":\"\"},\"name\":\"x\","
                                             "\"since\":0,\"started\":[]}]}")}) {
        ASSERT_TRUE(defaults.setData(SlowBook::key, bad).ok);
        EXPECT_TRUE(SlowBook::load(defaults).items.isEmpty()) << bad.constData();
    }

    // An empty book removes the key.
    ASSERT_TRUE(SlowBook().save(defaults));
    EXPECT_FALSE(defaults.value(SlowBook::key).has_value());
    EXPECT_TRUE(SlowBook::load(defaults).items.isEmpty());

    // A book that can't be encoded leaves the stored value alone.
    ASSERT_TRUE(book.save(defaults));
    SlowBook broken = book;
    broken.items[0].since = QDateTime();
    EXPECT_FALSE(broken.save(defaults));
    EXPECT_EQ(SlowBook::load(defaults), book);
}
