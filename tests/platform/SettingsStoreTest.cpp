/*
 * Exercises a typed key-value store kept in one JSON file, where several store objects, threads
 * and programs may work on the same folder at once. Most tests write through one store, a helper
 * program or raw bytes, then read through another store, so that the file and not one object's
 * memory is what gets checked. The later tests cover files that can't be used, links, file modes,
 * the move from the former file name, and how often the file is rewritten. Each test has a
 * temporary folder of its own.
 */
#include "platform/SettingsStore.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace korvane;

namespace {

// This domain is a special case on disk: its file is korvane.json, while its former file was the
// domain with ".json" added. Other domains still use that plain form, as the config home test
// shows.
const QString domain = QStringLiteral("com.korvane.mac");

using test::readAll;
using test::modeOf;
using test::writeRaw;

// The writer program stands in for a second program using the same store.
void startWriter(QProcess &process, const QString &folder, const QString &prefix, int count)
{
    // The helper leaves integer keys made of the prefix and an index, each holding its index: "w"
    // with 2 gives w0 = 0 and w1 = 1. The start does not wait, which lets tests run two writers
    // side by side; each one needs a call to finish before its keys are checked.
    process.start(QStringLiteral(KORVANE_HELPER_settings_writer),
                  {folder, domain, prefix, QString::number(count)});
}

// Its exit code, or -1 when it didn't finish normally.
int finish(QProcess &process)
{
    // The order matters: the exit status means something only once the process has ended. A helper
    // that could not be started also ends up here as -1, after at most 100 seconds.
    if (!process.waitForFinished(100'000) || process.exitStatus() != QProcess::NormalExit)
        return -1;
    // The caller compares only a number, so the helper's own message is put in the test log here.
    // The failure is recorded without stopping, and the code is still returned.
    if (process.exitCode() != 0)
        ADD_FAILURE() << process.readAllStandardError().constData();
    return process.exitCode();
}

} // namespace

// Covers each kind of value at its awkward edges, first written by one store and then read by
// another, and ends with a removal that the reader has to notice.
TEST(SettingsStore, EveryTypeRoundTripsThroughTheFileWithItsType)
{
    QTemporaryDir dir;
    // The odd 123 milliseconds make the later comparison fail if dates were stored in whole
    // seconds.
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(1'800'000'000'123, Qt::UTC);
    // Integer 1 sits beside real 1.0 because JSON has a single number type and would not tell them
    // apart by itself.
    const SettingsValue::Map nested{
        {QStringLiteral("at"), SettingsValue::date(when)},
        {QStringLiteral("list"), SettingsValue::array({SettingsValue::integer(1), SettingsValue::real(1.0)})},
    };
    struct Case { const char *key; SettingsValue value; };
    // 9007199254740993 is 2^53 + 1, and going through a double would turn it into
    // 9007199254740992. The date is given one hour ahead of UTC but names the same instant. The
    // data has its length of 7 spelled out because its first byte is zero, which would otherwise
    // end the literal.
    const Case cases[] = {
        {"flag", SettingsValue::boolean(false)},
        {"bigInteger", SettingsValue::integer(9'007'199'254'740'993LL)}, // not exact as a double
        {"negative", SettingsValue::integer(std::numeric_limits<qint64>::min())},
        {"wholeDouble", SettingsValue::real(2.0)},
        {"fraction", SettingsValue::real(0.1)},
        {"empty", SettingsValue::text(QString())},
        {"text", SettingsValue::text(QStringLiteral("2027-01-15T08:00:00Z ✓"))},
        {"date", SettingsValue::date(when.toTimeZone(QTimeZone(3600)))},
        {"data", SettingsValue::data(QByteArray("\x00\xff\n raw", 7))},
        {"array", SettingsValue::array({SettingsValue::text(QStringLiteral("a")), SettingsValue::boolean(true)})},
        {"map", SettingsValue::map(nested)},
    };

    SettingsStore writer(domain, dir.path());
    for (const auto &c : cases)
        ASSERT_TRUE(writer.setValue(QString::fromLatin1(c.key), c.value)) << c.key;

    SettingsStore reader(domain, dir.path());
    for (const auto &c : cases) {
        const auto back = reader.value(QString::fromLatin1(c.key));
        ASSERT_TRUE(back) << c.key;
        // The type is checked apart from the value, so 2.0 coming back as an integer is reported
        // as such.
        EXPECT_EQ(back->type(), c.value.type()) << c.key;
        EXPECT_TRUE(*back == c.value) << c.key;
    }
    EXPECT_EQ(reader.integerValue(QStringLiteral("bigInteger")), 9'007'199'254'740'993LL);
    EXPECT_EQ(reader.doubleValue(QStringLiteral("wholeDouble")), 2.0);
    EXPECT_EQ(reader.dateValue(QStringLiteral("date")), when);
    // QDateTime compares instants whatever their zone, so the check above would also pass for a
    // time one hour ahead. This one pins that dates come back in UTC.
    EXPECT_EQ(reader.dateValue(QStringLiteral("date"))->timeSpec(), Qt::UTC);
    EXPECT_EQ(reader.keys().size(), qsizetype(std::size(cases)));

    // The reader has already loaded the file with this key in it, so it passes only if it notices
    // the writer's change.
    ASSERT_TRUE(writer.remove(QStringLiteral("flag")));
    EXPECT_FALSE(reader.value(QStringLiteral("flag")));
    EXPECT_FALSE(reader.keys().contains(QStringLiteral("flag")));
}

TEST(SettingsStore, AValueOfAnotherTypeReadsAsNothing)
{
    QTemporaryDir dir;
    SettingsStore defaults(domain, dir.path());
    // The text is a well-formed date on purpose: the stored type decides, not whether the
    // characters could be parsed.
    ASSERT_TRUE(defaults.setText(QStringLiteral("mute"), QStringLiteral("2027-01-15T08:00:00Z")));
    ASSERT_TRUE(defaults.setInteger(QStringLiteral("one"), 1));
    ASSERT_TRUE(defaults.setDouble(QStringLiteral("two"), 2.0));

    EXPECT_FALSE(defaults.dateValue(QStringLiteral("mute")));
    EXPECT_FALSE(defaults.boolValue(QStringLiteral("mute")));
    // The getters return optionals, and EXPECT_FALSE on one asks whether it is empty. A stored
    // false would fail these checks, so they really mean "nothing there". No conversion is made
    // between 1 and true, 1 and 1.0, or 2.0 and 2.
    EXPECT_FALSE(defaults.boolValue(QStringLiteral("one")));
    EXPECT_FALSE(defaults.doubleValue(QStringLiteral("one")));
    EXPECT_FALSE(defaults.integerValue(QStringLiteral("two")));
    EXPECT_FALSE(defaults.textValue(QStringLiteral("missing")));
    EXPECT_EQ(defaults.textValue(QStringLiteral("mute")), QStringLiteral("2027-01-15T08:00:00Z"));
}

TEST(SettingsStore, MalformedEntriesReadAsMissingAndSurviveOtherWrites)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("korvane.json"));
    // Each entry but the last breaks one rule: no type at all, a fraction in an integer, a date
    // given as text, undecodable data, an unknown type name, and an array with one bad item, which
    // makes the whole array unreadable.
    const QByteArray stored = R"({
        "raw": 5,
        "fractionalInteger": {"type": "integer", "value": 2.5},
        "textDate": {"type": "date", "value": "2027-01-15T08:00:00Z"},
        "badData": {"type": "data", "value": "!!"},
        "future": {"type": "colour", "value": "red"},
        "badItem": {"type": "array", "value": [{"type": "bool", "value": 1}]},
        "good": {"type": "bool", "value": true}
    })";
    writeRaw(path, stored);

    SettingsStore defaults(domain, dir.path());
    EXPECT_EQ(defaults.keys(), QStringList{QStringLiteral("good")});
    ASSERT_TRUE(defaults.setInteger(QStringLiteral("added"), 3));

    // Only the written key changed: entries we can't read are someone's data.
    const QJsonObject before = QJsonDocument::fromJson(stored).object();
    // Comparing parsed objects ignores spacing and key order, which a rewrite may change. With the
    // added key taken out again, the six unreadable entries and the good one must equal the
    // originals.
    QJsonObject after = QJsonDocument::fromJson(readAll(path)).object();
    ASSERT_TRUE(after.contains(QStringLiteral("added")));
    after.remove(QStringLiteral("added"));
    EXPECT_EQ(after, before);
}

TEST(SettingsStore, ValuesJsonCannotHoldAreRefused)
{
    QTemporaryDir dir;
    SettingsStore defaults(domain, dir.path());
    const double inf = std::numeric_limits<double>::infinity();
    // NaN and infinity have no JSON form, and a default QDateTime is invalid. Two of the three sit
    // inside an array or a map, so the check has to go down into containers and refuse the whole
    // value.
    const SettingsValue refused[] = {
        SettingsValue::real(std::nan("")),
        SettingsValue::array({SettingsValue::integer(1), SettingsValue::real(inf)}),
        SettingsValue::map({{QStringLiteral("at"), SettingsValue::date(QDateTime())}}),
    };
    for (const auto &value : refused) {
        const auto result = defaults.setValue(QStringLiteral("k"), value);
        EXPECT_FALSE(result);
        EXPECT_FALSE(result.error.isEmpty());
    }
    EXPECT_TRUE(defaults.keys().isEmpty());

    // The domain becomes part of a file name, so an empty one gives no name and one with a slash
    // could lead out of the folder. Such a store has an empty path and refuses writes.
    for (const QString &bad : {QString(), QStringLiteral("../x"), QStringLiteral("a/b")}) {
        SettingsStore unusable(bad, dir.path());
        EXPECT_TRUE(unusable.path().isEmpty());
        EXPECT_FALSE(unusable.setBool(QStringLiteral("k"), true)) << qPrintable(bad);
    }
}

TEST(SettingsStore, SeesAnotherProgramsWriteWithoutReopening)
{
    QTemporaryDir dir;
    SettingsStore defaults(domain, dir.path());
    // The 99 is read back first so that this store has already loaded the file. The helper then
    // sets w0 to 0, and a stale copy would still answer 99.
    ASSERT_TRUE(defaults.setInteger(QStringLiteral("w0"), 99));
    ASSERT_EQ(defaults.integerValue(QStringLiteral("w0")), 99);

    QProcess writer;
    startWriter(writer, dir.path(), QStringLiteral("w"), 2);
    ASSERT_EQ(finish(writer), 0);

    EXPECT_EQ(defaults.integerValue(QStringLiteral("w0")), 0);
    EXPECT_EQ(defaults.integerValue(QStringLiteral("w1")), 1);
}

// A reader started before the store's folder existed, or whose folder is
// removed and made again, still sees the other program's writes, and an edit
// in place that keeps the file's size.
TEST(SettingsStore, SeesWritesIntoAFolderMadeOrReplacedAfterItStarted)
{
    QTemporaryDir dir;
    // Two levels are missing here, and the reader is made before either exists. Reading doesn't
    // fail on that: it gives no keys.
    const QString folder = dir.filePath(QStringLiteral("config/Korvane"));
    SettingsStore reader(domain, folder);
    EXPECT_TRUE(reader.keys().isEmpty());

    QProcess writer;
    startWriter(writer, folder, QStringLiteral("w"), 2);
    ASSERT_EQ(finish(writer), 0);
    EXPECT_EQ(reader.integerValue(QStringLiteral("w1")), 1);

    // With the folder gone the keys read earlier must go too. The helper then makes the folder
    // again, and only x0 may show, not w0 or w1 from before.
    ASSERT_TRUE(QDir(folder).removeRecursively());
    EXPECT_TRUE(reader.keys().isEmpty());
    QProcess again;
    startWriter(again, folder, QStringLiteral("x"), 1);
    ASSERT_EQ(finish(again), 0);
    EXPECT_EQ(reader.keys(), QStringList{QStringLiteral("x0")});

    writeRaw(reader.path(), R"({"x0": {"type": "integer", "value": 7}})");
    EXPECT_EQ(reader.integerValue(QStringLiteral("x0")), 7);
    // Only one digit differs from the text before, so the file's length is no sign of the change.
    writeRaw(reader.path(), R"({"x0": {"type": "integer", "value": 8}})");
    EXPECT_EQ(reader.integerValue(QStringLiteral("x0")), 8);
}

TEST(SettingsStore, TwoProgramsWritingAtOnceLoseNothing)
{
    QTemporaryDir dir;
    // A program that wrote back a file it had read before the other's last write would drop that
    // key, and the total would fall short of 400. The two prefixes keep the keys apart, so no
    // overwriting is expected.
    constexpr int count = 200;
    QProcess first;
    QProcess second;
    startWriter(first, dir.path(), QStringLiteral("a"), count);
    startWriter(second, dir.path(), QStringLiteral("b"), count);
    ASSERT_EQ(finish(first), 0);
    ASSERT_EQ(finish(second), 0);

    SettingsStore defaults(domain, dir.path());
    EXPECT_EQ(defaults.keys().size(), 2 * count);
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(defaults.integerValue(QStringLiteral("a") + QString::number(i)), i);
        EXPECT_EQ(defaults.integerValue(QStringLiteral("b") + QString::number(i)), i);
    }
}

TEST(SettingsStore, ThreadsSharingOrNotSharingAStoreLoseNothing)
{
    QTemporaryDir dir;
    SettingsStore shared(domain, dir.path());
    SettingsStore other(domain, dir.path());
    constexpr int perThread = 40;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The index is captured by value because the loop changes it while the threads run. The
        // rest is captured by reference, which holds because all threads are joined before the
        // test ends.
        threads.emplace_back([&, t] {
            // Threads 1 and 3 use one object, 0 and 2 the other. That tests two threads inside one
            // store and two stores on one file in the same run.
            SettingsStore &store = t % 2 ? shared : other;
            for (int i = 0; i < perThread; ++i) {
                const QString key = QStringLiteral("t%1-%2").arg(t).arg(i);
                EXPECT_TRUE(store.setInteger(key, i));
                // Each thread must see its own write at once, even when another thread has
                // rewritten the file in between.
                EXPECT_EQ(store.integerValue(key), i);
            }
        });
    }
    for (auto &thread : threads)
        thread.join();
    // This store wrote only half of the 160 keys, so the rest must come from the file.
    EXPECT_EQ(shared.keys().size(), 4 * perThread);
}

TEST(SettingsStore, ACorruptStoreReadsEmptyAndIsSetAsideBeforeTheNextWrite)
{
    QTemporaryDir dir;
    test::FakeClock clock; // 1'800'000'000 seconds since 1970
    const QString path = dir.filePath(QStringLiteral("korvane.json"));
    writeRaw(path, "{\"half\": {\"type\": \"bool\", ");

    SettingsStore defaults(domain, dir.path(), clock);
    EXPECT_TRUE(defaults.keys().isEmpty());
    EXPECT_EQ(readAll(path), QByteArray("{\"half\": {\"type\": \"bool\", ")); // reading changes nothing

    ASSERT_TRUE(defaults.setBool(QStringLiteral("fresh"), true));
    // The name is the store's path plus the clock's seconds, and the bytes are kept exactly as
    // they were found.
    EXPECT_EQ(readAll(path + QStringLiteral(".corrupt-1800000000")),
              QByteArray("{\"half\": {\"type\": \"bool\", "));
    EXPECT_EQ(defaults.keys(), QStringList{QStringLiteral("fresh")});

    // A second bad file in the same second never replaces the first one set aside.
    writeRaw(path, "[1, 2]");
    // "[1, 2]" is valid JSON but not an object, so it counts as unusable too. The fake clock has
    // not moved, so the name ending in 1800000000 is taken and the next number is used.
    ASSERT_TRUE(defaults.setBool(QStringLiteral("again"), true));
    EXPECT_EQ(readAll(path + QStringLiteral(".corrupt-1800000000")),
              QByteArray("{\"half\": {\"type\": \"bool\", "));
    EXPECT_EQ(readAll(path + QStringLiteral(".corrupt-1800000001")), QByteArray("[1, 2]"));
    // The key "fresh" went away when the test overwrote the file. A store that kept writing from
    // memory would bring it back.
    EXPECT_EQ(defaults.keys(), QStringList{QStringLiteral("again")});
}

// A store far beyond what our settings take is not read, and is set aside
// by the next write like any other file we can't use.
TEST(SettingsStore, AnOversizedStoreReadsEmptyAndIsSetAsideBeforeTheNextWrite)
{
    QTemporaryDir dir;
    test::FakeClock clock;
    const QString path = dir.filePath(QStringLiteral("korvane.json"));
    // Valid JSON, a value of ours in it, padded past the cap.
    QJsonObject store{{QStringLiteral("kept"), QJsonObject{{QStringLiteral("type"), QStringLiteral("bool")},
                                                           {QStringLiteral("value"), true}}}};
    // The padding alone is as long as the cap, so the braces, names and the other entry push the
    // file over it.
    store.insert(QStringLiteral("padding"), QString(int(SettingsStore::maxFileBytes), QLatin1Char('x')));
    const QByteArray big = QJsonDocument(store).toJson(QJsonDocument::Compact);
    writeRaw(path, big);

    SettingsStore defaults(domain, dir.path(), clock);
    // The entry is well formed and would read as true in a smaller file, so getting nothing here
    // comes from the size alone.
    EXPECT_EQ(defaults.boolValue(QStringLiteral("kept")), std::nullopt);
    ASSERT_TRUE(defaults.setBool(QStringLiteral("fresh"), true));
    EXPECT_EQ(readAll(path + QStringLiteral(".corrupt-1800000000")), big);
    EXPECT_EQ(defaults.keys(), QStringList{QStringLiteral("fresh")});
    // The new file starts from nothing: neither the padding nor the old entry is carried over.
    EXPECT_LT(QFileInfo(path).size(), 1024);
}

// Writing the value a key already holds leaves the file as it is: no new
// file, no new inode, no new time.
TEST(SettingsStore, AnUnchangedValueIsNotWrittenAgain)
{
    QTemporaryDir dir;
    SettingsStore defaults(domain, dir.path());
    SettingsStore other(domain, dir.path());
    const QString path = defaults.path();
    ASSERT_TRUE(defaults.setInteger(QStringLiteral("interval"), 5));
    ASSERT_TRUE(defaults.setText(QStringLiteral("page"), QStringLiteral("History")));
    // Taken after both first writes, so a later rewrite of the file shows as a different stamp.
    const auto before = AtomicFile::stamp(path);
    ASSERT_TRUE(before.has_value());

    EXPECT_TRUE(defaults.setInteger(QStringLiteral("interval"), 5));
    EXPECT_TRUE(defaults.setText(QStringLiteral("page"), QStringLiteral("History")));
    // Another program's copy, which has not read the file yet, too.
    EXPECT_TRUE(other.setInteger(QStringLiteral("interval"), 5));
    EXPECT_EQ(AtomicFile::stamp(path), before);

    // A real change is still written, and seen by the other.
    EXPECT_TRUE(defaults.setInteger(QStringLiteral("interval"), 10));
    EXPECT_NE(AtomicFile::stamp(path), before);
    // This store loaded 5 from the file before, so 10 shows that it looks at the file again.
    EXPECT_EQ(other.integerValue(QStringLiteral("interval")), 10);
    // A value of another type under the key is a change.
    EXPECT_TRUE(other.setDouble(QStringLiteral("interval"), 10.0));
    // 10 and 10.0 are the same number, but the type differs. If the write were skipped as
    // unchanged, this getter would find an integer and give nothing.
    EXPECT_EQ(defaults.doubleValue(QStringLiteral("interval")), 10.0);
}

TEST(SettingsStore, StoreIsOwnerOnlyAndNeverWrittenThroughALink)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("config/Korvane"));
    ASSERT_TRUE(QDir().mkpath(folder));
    // The mode that mkpath gives depends on the umask. Setting 0755 outright makes sure there is
    // something to tighten, and the first write has to bring an existing folder down to 0700.
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);

    SettingsStore defaults(domain, folder);
    ASSERT_TRUE(defaults.setBool(QStringLiteral("k"), true));
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(defaults.path()), 0600u);
    EXPECT_EQ(modeOf(defaults.path() + QStringLiteral(".lock")), 0600u);

    const QString target = dir.filePath(QStringLiteral("elsewhere.json"));
    // The target is a valid store holding false under the same key. Following the link would give
    // an optional that holds false, which is not empty, so the read check below would fail.
    writeRaw(target, R"({"k": {"type": "bool", "value": false}})");
    ASSERT_TRUE(QFile::remove(defaults.path()));
    ASSERT_TRUE(QFile::link(target, defaults.path()));

    EXPECT_FALSE(defaults.boolValue(QStringLiteral("k")));
    EXPECT_FALSE(defaults.setBool(QStringLiteral("k"), true));
    // The refused write must leave both sides alone: the link is not replaced by a file, and its
    // target keeps its bytes.
    EXPECT_TRUE(QFileInfo(defaults.path()).isSymLink());
    EXPECT_EQ(readAll(target), QByteArray(R"({"k": {"type": "bool", "value": false}})"));
}

TEST(SettingsStore, DefaultStoreLivesInTheConfigHome)
{
    QTemporaryDir dir;
    // Has to be in place before the stores below are made without a folder, since their paths are
    // expected under this directory.
    const test::ScopedEnvironment environment{{"XDG_CONFIG_HOME", QFile::encodeName(dir.path())}};
    SettingsStore defaults(domain);
    // The shared domain's file carries this program's own name on disk.
    EXPECT_EQ(defaults.path(), dir.path() + QStringLiteral("/Korvane/korvane.json"));
    EXPECT_EQ(SettingsStore(QStringLiteral("other.domain")).path(), dir.path() + QStringLiteral("/Korvane/other.domain.json"));
}

TEST(SettingsStore, AFileOfTheFormerNameIsMovedOverOnceAndNeverReplacesTheStore)
{
    QTemporaryDir dir;
    const QString former = dir.filePath("com.korvane.mac.json");
    const QByteArray stored = R"({"watchEnabled": {"type": "bool", "value": true}, "n": {"type": "integer", "value": 7}})";
    test::writeFile(dir.path(), "com.korvane.mac.json", stored);
    QFile::setPermissions(former, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // The former lock file is set up as well, because it has to disappear together with the file
    // it belonged to.
    test::writeFile(dir.path(), "com.korvane.mac.json.lock", {});
    {
        SettingsStore defaults(domain, dir.path());
        EXPECT_EQ(defaults.boolValue(QStringLiteral("watchEnabled")), true);
        EXPECT_EQ(defaults.integerValue(QStringLiteral("n")), 7);
        EXPECT_FALSE(QFile::exists(former));
        EXPECT_FALSE(QFile::exists(former + ".lock"));
        // The same bytes under the new name: the content is carried over without being rewritten
        // in another layout.
        EXPECT_EQ(readAll(dir.filePath("korvane.json")), stored);
        EXPECT_EQ(modeOf(dir.filePath("korvane.json")) & 0777, 0600u);
    }
    // A former file that turns up again beside the store is left as it is.
    test::writeFile(dir.path(), "com.korvane.mac.json", R"({"n": {"type": "integer", "value": 1}})");
    SettingsStore again(domain, dir.path());
    // The former file now says 1 and the store says 7. Once the store exists it wins, and the
    // former file is neither merged nor deleted.
    EXPECT_EQ(again.integerValue(QStringLiteral("n")), 7);
    EXPECT_TRUE(QFile::exists(former));
}

TEST(SettingsStore, TwoProgramsStartingAtOnceMoveTheFormerFileOnceAndLoseNothing)
{
    QTemporaryDir dir;
    test::writeFile(dir.path(), "com.korvane.mac.json", R"({"kept": {"type": "text", "value": "yes"}})");
    // Both helpers may find the former file at the same moment. If one moved it over after the
    // other had begun writing, the new keys would be lost, so the final count is 50 + 50 plus the
    // moved key, 101.
    constexpr int count = 50;
    QProcess first;
    QProcess second;
    startWriter(first, dir.path(), QStringLiteral("a"), count);
    startWriter(second, dir.path(), QStringLiteral("b"), count);
    ASSERT_EQ(finish(first), 0);
    ASSERT_EQ(finish(second), 0);

    EXPECT_FALSE(QFile::exists(dir.filePath("com.korvane.mac.json")));
    SettingsStore defaults(domain, dir.path());
    EXPECT_EQ(defaults.textValue(QStringLiteral("kept")), QStringLiteral("yes"));
    EXPECT_EQ(defaults.keys().size(), 2 * count + 1);
}

namespace {

// How many times the store file was replaced (each rewrite renames a new
// file onto its name), from the folder's change events since `watch` began.
int replacements(int watch, const QString &name)
{
    int count = 0;
    // The events are read in place as structs, so the buffer needs their alignment.
    alignas(inotify_event) char buffer[8192];
    for (;;) {
        const ssize_t got = ::read(watch, buffer, sizeof buffer);
        // Relies on the watch being non-blocking: with no events left, read fails and the count is
        // returned. A blocking one would hang here. Reading uses the events up, so the next call
        // counts only later replacements.
        if (got <= 0)
            return count;
        for (ssize_t at = 0; at < got;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            // The folder also sees renames of other files, so the name is compared. An event with
            // length 0 carries no name to look at.
            if ((event->mask & IN_MOVED_TO) && event->len > 0 && QString::fromLocal8Bit(event->name) == name)
                ++count;
            // Events vary in size: len counts the name with its zero padding, which follows the
            // fixed part directly.
            at += ssize_t(sizeof(inotify_event)) + event->len;
        }
    }
}

} // namespace

// Several keys written together: one rewrite of the file for all of them,
// none when all already hold their values, a removal among them, nothing
// written when one value can't be stored, and another program writing at
// the same time loses none of its keys.
TEST(SettingsStore, SeveralKeysAreWrittenInOneRewriteAndLoseNoOtherWritersKeys)
{
    QTemporaryDir dir;
    SettingsStore defaults(domain, dir.path());
    // Written before the watch begins, so this rewrite is not counted.
    ASSERT_TRUE(defaults.setText(QStringLiteral("gone"), QStringLiteral("soon")));
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // The folder is watched rather than the file, because a rename puts a new inode under the name
    // and a watch on the old file would miss it.
    ASSERT_GE(::inotify_add_watch(watch, QFile::encodeName(dir.path()).constData(), IN_MOVED_TO), 0);
    const QString name = QFileInfo(defaults.path()).fileName();
    const QDateTime beat = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);

    // A key paired with nullopt is removed. Two additions and one removal must still make a single
    // rename.
    ASSERT_TRUE(defaults.setValues({{QStringLiteral("footprint"), SettingsValue::integer(123456)},
                                    {QStringLiteral("heartbeat"), SettingsValue::date(beat)},
                                    {QStringLiteral("gone"), std::nullopt}}));
    EXPECT_EQ(replacements(watch, name), 1);
    SettingsStore reader(domain, dir.path());
    EXPECT_EQ(reader.integerValue(QStringLiteral("footprint")), 123456);
    EXPECT_EQ(reader.dateValue(QStringLiteral("heartbeat")), beat);
    EXPECT_EQ(reader.keys(), (QStringList{QStringLiteral("footprint"), QStringLiteral("heartbeat")}));

    // Nothing changed, by this store or another that has not read the file yet.
    EXPECT_TRUE(defaults.setValues({{QStringLiteral("footprint"), SettingsValue::integer(123456)},
                                    {QStringLiteral("heartbeat"), SettingsValue::date(beat)}}));
    SettingsStore fresh(domain, dir.path());
    // Removing a key that isn't there counts as no change, so this call succeeds without a
    // rewrite.
    EXPECT_TRUE(fresh.setValues({{QStringLiteral("footprint"), SettingsValue::integer(123456)},
                                 {QStringLiteral("gone"), std::nullopt}}));
    EXPECT_EQ(replacements(watch, name), 0);

    // One value that can't be stored: the other is not written either.
    EXPECT_FALSE(defaults.setValues({{QStringLiteral("footprint"), SettingsValue::integer(7)},
                                     {QStringLiteral("ratio"), SettingsValue::real(std::nan(""))}}));
    EXPECT_EQ(replacements(watch, name), 0);
    // Still the earlier number, not 7: the good value was listed before the bad one, so all values
    // have to be checked before any is stored.
    EXPECT_EQ(reader.integerValue(QStringLiteral("footprint")), 123456);
    ::close(watch);

    // Another program writes its keys one by one meanwhile.
    constexpr int count = 150;
    QProcess other;
    startWriter(other, dir.path(), QStringLiteral("w"), count);
    for (int i = 0; i < count; ++i) {
        // Each of these calls replaces the whole file, so working from an old copy would drop keys
        // that the helper had just added.
        EXPECT_TRUE(defaults.setValues({{QStringLiteral("footprint"), SettingsValue::integer(i)},
                                        {QStringLiteral("heartbeat"), SettingsValue::date(beat.addSecs(i))}}));
    }
    ASSERT_EQ(finish(other), 0);
    for (int i = 0; i < count; ++i)
        EXPECT_EQ(reader.integerValue(QStringLiteral("w") + QString::number(i)), i);
    // The last round had i = 149, and both keys of that round must be there together.
    EXPECT_EQ(reader.integerValue(QStringLiteral("footprint")), count - 1);
    EXPECT_EQ(reader.dateValue(QStringLiteral("heartbeat")), beat.addSecs(count - 1));
}
