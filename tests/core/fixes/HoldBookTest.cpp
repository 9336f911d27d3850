// The hold book: its rules with fake signals, its file in a temporary product
// folder, and holds of a real process tree.
#include "core/fixes/HoldBook.h"
#include "core/fixes/HoldTexts.h"
#include "core/fixes/HoldWatchdog.h"
#include "core/fixes/HoldWorker.h"

#include "core/sampling/ProcessTree.h"
#include "platform/DateCoding.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <memory>
#include <iostream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace korvane;

namespace {

const QDateTime t0 = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);

Target fake(int32_t pid)
{
    const QString path = QStringLiteral("/home/u/bin/p%1").arg(pid);
    return Target(QStringLiteral("%1:7000:0").arg(pid), pid, 7000, 0, 1000, path,
                  QStringLiteral("p%1").arg(pid), 0, path + QLatin1Char('\t'));
}

HoldCandidate candidate(const QString &id, QList<int32_t> pids, bool terminal = false)
{
    HoldCandidate c;
    c.id = id;
    c.kind = HoldCandidate::Kind::tool;
    c.label = id;
    for (int32_t pid : pids)
        c.targets.append(fake(pid));
    c.bytes = 900;
    c.terminalJob = terminal;
    return c;
}

// Fake signals: which pids refuse, which stay stopped, and what was sent.
struct Signals {
    QSet<int32_t> failing;
    QSet<int32_t> frozen;
    QList<std::pair<int32_t, bool>> sent;
    QList<int32_t> cancelled;

    HoldBook::SendFn send()
    {
        return [this](const Target &t, bool resume) {
            sent.append({t.pid, resume});
            return failing.contains(t.pid) ? int32_t(3) : int32_t(0);
        };
    }
    HoldBook::FrozenFn isFrozen()
    {
        return [this](const Target &t) { return frozen.contains(t.pid); };
    }
    HoldBook::CancelFn cancel()
    {
        return [this](const HeldItem::Watchdog &w) { cancelled.append(w.pid); };
    }
};

QList<int32_t> pidsOf(const QList<Target> &targets)
{
    QList<int32_t> out;
    for (const Target &t : targets)
        out << t.pid;
    return out;
}

TEST(HoldBook, HoldStopsWhatItCanAndNeverTwice)
{
    HoldBook book;
    Signals sig;
    sig.failing = {20};
    ASSERT_TRUE(book.hold(candidate("a", {10, 20, 30}, true), t0, 1200, sig.send()));
    ASSERT_EQ(book.items.size(), 1);
    const HeldItem &item = book.items[0];
    EXPECT_EQ(pidsOf(item.targets), (QList<int32_t>{10, 30}));
    EXPECT_EQ(item.bytes, 900u);
    EXPECT_EQ(item.since, t0);
    EXPECT_EQ(item.until, t0.addSecs(1200));
    EXPECT_EQ(item.terminalJob, std::optional<bool>(true));
    EXPECT_EQ(item.watchdog, std::nullopt);
    EXPECT_EQ(sig.sent.size(), 3);

    sig.sent.clear();
    EXPECT_FALSE(book.hold(candidate("a", {10}), t0, 1200, sig.send()));
    EXPECT_TRUE(sig.sent.isEmpty());

    sig.failing = {40, 50};
    EXPECT_FALSE(book.hold(candidate("b", {40, 50}), t0, 1200, sig.send()));
    EXPECT_EQ(book.items.size(), 1);
    EXPECT_EQ(book.heldIDs(), QSet<QString>{"a"});
    EXPECT_EQ(book.heldProcessIDs(), (QSet<QString>{"10:7000:0", "30:7000:0"}));
}

TEST(HoldBook, ResumeKeepsOnlyWhatStaysStopped)
{
    Signals sig;
    HoldBook book;
    ASSERT_TRUE(book.hold(candidate("a", {10, 20, 30}), t0, 1200, sig.send()));
    book.setWatchdog("a", {777, 1, 2});
    sig.sent.clear();

    // 20 refuses and is still stopped; 30 refuses but is gone.
    sig.failing = {20, 30};
    sig.frozen = {20};
    EXPECT_FALSE(book.resume("a", sig.send(), sig.isFrozen(), sig.cancel()));
    EXPECT_EQ(sig.sent, (QList<std::pair<int32_t, bool>>{{30, true}, {20, true}, {10, true}}));
    ASSERT_EQ(book.items.size(), 1);
    EXPECT_EQ(pidsOf(book.items[0].targets), QList<int32_t>{20});
    EXPECT_EQ(book.items[0].watchdog, (HeldItem::Watchdog{777, 1, 2}));
    EXPECT_TRUE(sig.cancelled.isEmpty());

    sig.failing.clear();
    EXPECT_TRUE(book.resume("a", sig.send(), sig.isFrozen(), sig.cancel()));
    EXPECT_TRUE(book.items.isEmpty());
    EXPECT_EQ(sig.cancelled, QList<int32_t>{777});

    // Unknown id: nothing to do is success.
    EXPECT_TRUE(book.resume("nope", sig.send(), sig.isFrozen(), sig.cancel()));

    // Two items with one id (a hand-edited file) go together.
    ASSERT_TRUE(book.hold(candidate("b", {40}), t0, 1200, sig.send()));
    book.items.append(book.items[0]);
    EXPECT_TRUE(book.resume("b", sig.send(), sig.isFrozen(), sig.cancel()));
    EXPECT_TRUE(book.items.isEmpty());
}

TEST(HoldBook, ResumeExpiredTakesWhatIsDue)
{
    Signals sig;
    HoldBook book;
    ASSERT_TRUE(book.hold(candidate("due", {10}), t0, 1200, sig.send()));
    ASSERT_TRUE(book.hold(candidate("later", {20}), t0.addSecs(1), 1200, sig.send()));
    ASSERT_TRUE(book.hold(candidate("stuck", {30}), t0, 1200, sig.send()));
    sig.failing = {30};
    sig.frozen = {30};

    const QDateTime end = t0.addSecs(1200);
    const QList<HeldItem> resumed = book.resumeExpired(end, sig.send(), sig.isFrozen(), sig.cancel());
    ASSERT_EQ(resumed.size(), 1);
    EXPECT_EQ(resumed[0].id, QStringLiteral("due"));
    EXPECT_EQ(book.heldIDs(), (QSet<QString>{"later", "stuck"}));

    const HoldBook before = book;
    sig.failing.clear();
    sig.frozen.clear();
    EXPECT_TRUE(book.resumeExpired(t0, sig.send(), sig.isFrozen(), sig.cancel()).isEmpty());
    EXPECT_EQ(book, before);
}

// ---- the file ----------------------------------------------------------------

// A stop asked between items leaves the items not reached as they were.
TEST(HoldBook, ResumeAllStopsBetweenItemsAndKeepsTheRest)
{
    HoldBook book;
    Signals sig;
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(book.hold(candidate(QStringLiteral("i%1").arg(i), {100 + i}), t0, 1200, sig.send()));
    sig.sent.clear();
    int asked = 0;
    EXPECT_FALSE(book.resumeAll(sig.send(), sig.isFrozen(), sig.cancel(), [&] { return ++asked > 2; }));
    EXPECT_EQ(sig.sent, (QList<std::pair<int32_t, bool>>{{100, true}, {101, true}}));
    EXPECT_EQ(book.heldIDs(), (QSet<QString>{"i2", "i3", "i4"}));
    EXPECT_TRUE(book.resumeAll(sig.send(), sig.isFrozen(), sig.cancel(), [] { return false; }));
    EXPECT_TRUE(book.items.isEmpty());
}

// What can be read of a book that is not JSON as a whole: every item that
// parses on its own, whole or in part, up to the cap.
TEST(HoldBook, SalvageReadsWhatParsesOfADamagedBook)
{
    HoldBook book;
    Signals sig;
    for (const char *id : {"a", "b", "c"})
        ASSERT_TRUE(book.hold(candidate(QString::fromLatin1(id), {10, 11}), t0, 1200, sig.send()));
    const QByteArray good = book.encoded();
    const qsizetype b = good.indexOf("\"id\":\"b\"");
    const qsizetype c = good.indexOf("\"id\":\"c\"");
    ASSERT_GT(b, 0);
    ASSERT_GT(c, b);
    QByteArray badValue = good;
    badValue.replace("\"id\":\"b\"", "\"id\":17");
    QByteArray braces = good;
    braces.insert(b, "{{{{");
    QByteArray closers = good;
    closers.insert(b, "]]]]}");
    QByteArray zeros = good;
    zeros.replace(b - 4, 3, QByteArray(3, '\0')); // item b's "bytes" value

    struct Case {
        const char *what;
        QByteArray bytes;
        qsizetype cap;
        QStringList ids;
        QList<bool> whole;
    };
    const QList<Case> cases{
        {"valid JSON, one item with a wrong value", badValue, 100, {"a", "", "c"}, {true, false, true}},
        {"cut off inside the last item", good.left(c + 20), 100, {"a", "b"}, {true, true}},
        // The innermost opener takes b's keys after it: b is read in part.
        {"stray openers in the middle", braces, 100, {"a", "b", "c"}, {true, false, true}},
        // b ends early, its keys outside any object: its targets still come
        // back, in an item of their own.
        {"stray closers in the middle", closers, 100, {"a", "", "c"}, {true, false, true}},
        // b lacks its size; its targets and the items around it are read.
        {"zero bytes over a value", zeros, 100, {"a", "b", "c"}, {true, false, true}},
        {"junk before the text", QByteArray("\x01\x02 junk } ] ") + good, 100, {"a", "b", "c"}, {true, true, true}},
        {"over the cap", good.left(c + 20), 1, {"a"}, {true}},
        {"nothing of ours", QByteArray("{\"targets\": 5} [1,2,3] \"targets\""), 100, {}, {}},
    };
    for (const Case &test : cases) {
        const HoldBook::Salvage salvage = HoldBook::salvage(test.bytes, test.cap);
        QStringList ids;
        for (const HeldItem &item : salvage.book.items) {
            ids.append(item.id);
            EXPECT_EQ(pidsOf(item.targets), (QList<int32_t>{10, 11})) << test.what;
        }
        EXPECT_EQ(ids, test.ids) << test.what;
        EXPECT_EQ(salvage.whole, test.whole) << test.what;
    }
}

// A zeroed tail from inside a number drops what that number was part of,
// never reads it as a shorter one; and the cap holds for what is still open
// when it is reached.
TEST(HoldBook, SalvageTakesOnlyWholeNumbersAndKeepsToItsCap)
{
    HoldBook book;
    Signals sig;
    for (const char *id : {"a", "b"})
        ASSERT_TRUE(book.hold(candidate(QString::fromLatin1(id), {10, 11}), t0, 1200, sig.send()));
    const QByteArray good = book.encoded();
    const qsizetype uid = good.lastIndexOf("\"uid\":1000");
    ASSERT_GT(uid, 0);
    for (const int digits : {1, 2, 3}) {
        const qsizetype cut = uid + qsizetype(sizeof "\"uid\":") - 1 + digits;
        const QByteArray zeroTail = good.left(cut) + QByteArray(good.size() - cut, '\0');
        const HoldBook::Salvage salvage = HoldBook::salvage(zeroTail);
        ASSERT_EQ(salvage.book.items.size(), 2) << digits;
        EXPECT_EQ(salvage.book.items[0], book.items[0]);
        EXPECT_EQ(salvage.whole, (QList<bool>{true, false}));
        EXPECT_EQ(pidsOf(salvage.book.items[1].targets), QList<int32_t>{10}) << "the cut target is dropped";
        for (const HeldItem &item : salvage.book.items)
            for (const Target &t : item.targets)
                EXPECT_EQ(t.uid, 1000u) << digits;
    }

    // Seventy items, each left open inside the one before.
    const QByteArray target = QJsonDocument(fake(10).toJson()).toJson(QJsonDocument::Compact);
    QByteArray nested = "{\"items\":[";
    for (int i = 0; i < 70; ++i)
        nested += "{\"targets\":[" + target + "],\"next\":";
    for (const qsizetype cap : {1, 3, 10}) {
        const HoldBook::Salvage salvage = HoldBook::salvage(nested, cap);
        EXPECT_EQ(salvage.book.items.size(), cap);
        EXPECT_FALSE(salvage.complete);
    }
}

struct BookFile {
    QTemporaryDir dir;
    QString path() const { return dir.filePath(QStringLiteral("Korvane/holds.json")); }
};

// Whatever moment a holder dies at, each process it stopped must already be
// in the file: the item, then its watchdog, are written before the first stop.
TEST(HoldBookFile, AHoldIsWrittenWithItsWatchdogBeforeTheFirstStop)
{
    const HeldItem::Watchdog dog{4242, 1'700'000'100, 20'000, 30'002};
    struct Case {
        const char *what;
        QSet<int32_t> failing;
        bool held;
        QList<int32_t> recorded;
    };
    const Case cases[] = {
        {"both stop", {}, true, {11, 12}},
        {"one is gone", {12}, true, {11}},
        {"none stops", {11, 12}, false, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        BookFile file;
        QList<HoldBook> atStops;
        QList<HeldItem::Watchdog> cancelled;
        HoldBook atWatchdog;
        QList<HoldBook> atRelease;
        const auto send = [&](const Target &t, bool resume) {
            EXPECT_FALSE(resume);
            EXPECT_EQ(atRelease.size(), 1) << "stopped before the watchdog was let run";
            atStops.append(HoldBook::load(file.path()));
            return c.failing.contains(t.pid) ? 3 : 0;
        };
        const auto watchdog = [&](const HeldItem &item) {
            atWatchdog = HoldBook::load(file.path());
            EXPECT_EQ(item.targets.size(), 2);
            return std::optional<HoldBook::WatchdogStart>({dog, [&](bool run) {
                                                              EXPECT_TRUE(run);
                                                              atRelease.append(HoldBook::load(file.path()));
                                                          }});
        };
        const auto cancel = [&](const HeldItem::Watchdog &w) { cancelled.append(w); };
        const auto update = HoldBook::holdRecorded(file.path(), candidate(QStringLiteral("a"), {11, 12}), t0, 1200,
                                                   watchdog, send, cancel);
        EXPECT_TRUE(update.ran);
        EXPECT_EQ(update.result, c.held);
        // A hold that stopped nothing says why.
        EXPECT_EQ(update.error, c.held ? QString() : HoldCopy::notStopped(3, false)) << update.error.toStdString();
        // The watchdog starts only once its item is on disk, so a holder
        // killed right after starting it leaves no watchdog of nothing.
        ASSERT_EQ(atWatchdog.items.size(), 1);
        EXPECT_EQ(atWatchdog.items[0].targets.size(), 2);
        EXPECT_EQ(atWatchdog.items[0].watchdog, std::nullopt);
        // It runs only once the record names it.
        ASSERT_EQ(atRelease.size(), 1);
        ASSERT_EQ(atRelease[0].items.size(), 1);
        EXPECT_EQ(atRelease[0].items[0].watchdog, dog);
        ASSERT_EQ(atStops.size(), 2);
        for (const HoldBook &seen : atStops) {
            ASSERT_EQ(seen.items.size(), 1);
            EXPECT_EQ(seen.items[0].targets.size(), 2);
            EXPECT_EQ(seen.items[0].watchdog, dog);
        }
        const HoldBook after = HoldBook::load(file.path());
        EXPECT_EQ(after, update.book);
        if (c.held) {
            ASSERT_EQ(after.items.size(), 1);
            QList<int32_t> pids;
            for (const Target &t : after.items[0].targets)
                pids.append(t.pid);
            EXPECT_EQ(pids, c.recorded);
            EXPECT_EQ(after.items[0].watchdog, dog);
            EXPECT_TRUE(cancelled.isEmpty());
        } else {
            EXPECT_TRUE(after.items.isEmpty());
            EXPECT_EQ(cancelled, QList<HeldItem::Watchdog>{dog}) << "the watchdog of a hold that didn't happen ends";
        }
    }

    // An item already held is not held again, and nothing is signalled.
    BookFile file;
    int sent = 0;
    const auto count = [&](const Target &, bool) { ++sent; return 0; };
    const auto none = [](const HeldItem &) { return std::optional<HoldBook::WatchdogStart>(); };
    ASSERT_TRUE(HoldBook::holdRecorded(file.path(), candidate(QStringLiteral("a"), {11}), t0, 1200, none, count).result);
    EXPECT_FALSE(HoldBook::holdRecorded(file.path(), candidate(QStringLiteral("a"), {11}), t0, 1200, none, count).result);
    EXPECT_EQ(sent, 1);
}

TEST(HoldBookFile, RoundTripAndOptionalKeys)
{
    BookFile file;
    ASSERT_TRUE(file.dir.isValid());
    HoldBook book;
    Signals sig;
    ASSERT_TRUE(book.hold(candidate("a", {10, 20}, true), t0, 1200, sig.send()));
    ASSERT_TRUE(book.hold(candidate("b", {30}), t0, 1200, sig.send()));
    book.setWatchdog("a", {4242, 1'700'000'000, 250'000});
    book.items[1].terminalJob.reset();
    ASSERT_TRUE(book.save(file.path()));
    EXPECT_EQ(HoldBook::load(file.path()), book);

    QFile raw(file.path());
    ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
    const QJsonArray items = QJsonDocument::fromJson(raw.readAll()).object().value("items").toArray();
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0].toObject().value("since").toDouble(),
              double(t0.toSecsSinceEpoch() - DateCoding::referenceEpochOffset));
    EXPECT_EQ(items[0].toObject().value("watchdog").toObject().value("pid").toInt(), 4242);
    EXPECT_FALSE(items[1].toObject().contains("terminalJob"));
    EXPECT_FALSE(items[1].toObject().contains("watchdog"));
}

TEST(HoldBookFile, UnusableBookIsMovedAsideAndReported)
{
    for (const QByteArray &bad : {QByteArray("not json"), QByteArray("{\"other\":[]}"),
                                  QByteArray("{\"items\":[{\"id\":\"a\"}]}")}) {
        BookFile file;
        ASSERT_TRUE(QDir().mkpath(file.dir.filePath("Korvane")));
        QFile out(file.path());
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bad);
        out.close();

        EXPECT_TRUE(HoldBook::load(file.path()).items.isEmpty());
        EXPECT_TRUE(QFile::exists(file.path())) << "a plain read moves nothing";

        Signals sig;
        const auto update = HoldBook::update(file.path(), [&](HoldBook &book) {
            return book.hold(candidate("a", {10}), t0, 1200, sig.send());
        });
        EXPECT_TRUE(update.ran);
        EXPECT_TRUE(update.result);
        ASSERT_TRUE(update.movedAside.has_value()) << bad.constData();
        QFile kept(*update.movedAside);
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), bad);
        EXPECT_EQ(HoldBook::load(file.path()).heldIDs(), QSet<QString>{"a"});
    }
}

TEST(HoldBookFile, UpdateWritesOnlyWhenItemsChange)
{
    BookFile file;
    Signals sig;
    // Every stop fails: nothing held, no file made.
    sig.failing = {10};
    auto update = HoldBook::update(file.path(), [&](HoldBook &book) {
        return book.hold(candidate("a", {10}), t0, 1200, sig.send());
    });
    EXPECT_TRUE(update.ran);
    EXPECT_FALSE(update.result);
    EXPECT_FALSE(QFile::exists(file.path()));

    sig.failing.clear();
    HoldBook::update(file.path(), [&](HoldBook &book) {
        return book.hold(candidate("a", {10}), t0, 1200, sig.send());
    });
    const auto before = AtomicFile::stamp(file.path());
    ASSERT_TRUE(before.has_value());
    update = HoldBook::update(file.path(), [&](HoldBook &book) {
        return book.resume("other", sig.send(), sig.isFrozen(), sig.cancel());
    });
    EXPECT_TRUE(update.result);
    EXPECT_EQ(AtomicFile::stamp(file.path()), before);
    const auto expired = HoldBook::update(file.path(), [&](HoldBook &book) {
        return book.resumeExpired(t0, sig.send(), sig.isFrozen(), sig.cancel());
    });
    EXPECT_TRUE(expired.result.isEmpty());
    EXPECT_EQ(AtomicFile::stamp(file.path()), before);

    // An empty book is still a file, with an empty "items" array.
    HoldBook::update(file.path(), [&](HoldBook &book) {
        book.resumeAll(sig.send(), sig.isFrozen(), sig.cancel());
    });
    QFile raw(file.path());
    ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
    EXPECT_EQ(raw.readAll(), QByteArray("{\"items\":[]}"));
}

TEST(HoldBookFile, TwoProcessesUpdatingAtOnceLoseNothing)
{
    BookFile file;
    constexpr int writers = 4, each = 6;
    QList<QProcess *> running;
    for (int w = 0; w < writers; ++w) {
        auto *process = new QProcess;
        process->start(QStringLiteral(KORVANE_HELPER_holds_writer),
                       {file.path(), QStringLiteral("w%1").arg(w), QString::number(each)});
        running.append(process);
    }
    for (QProcess *process : running) {
        EXPECT_TRUE(process->waitForFinished(60000));
        EXPECT_EQ(process->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process->exitCode(), 0);
        delete process;
    }
    EXPECT_EQ(HoldBook::load(file.path()).items.size(), writers * each);
}

// ---- a real process tree ---------------------------------------------------

// Polls until `done` holds; signals take effect asynchronously.
bool eventually(const std::function<bool()> &done)
{
    for (int i = 0; i < 400; ++i) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return done();
}

// The holds_tree helper and its descendants, all killed on every path.
class Tree {
public:
    Tree()
    {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0)
            return;
        std::string program = std::filesystem::canonical(KORVANE_HELPER_holds_tree).string();
        char *argv[] = {program.data(), nullptr};
        m_pid = fork();
        if (m_pid == 0) {
            dup2(out[1], STDOUT_FILENO);
            execv(argv[0], argv);
            _exit(127);
        }
        close(out[1]);
        const std::string greeting = m_pid > 0 ? test::readUpTo(out[0], 6) : std::string();
        close(out[0]);
        if (greeting.size() != 6)
            return;
        int32_t count = 0, denied = 0;
        VQProcess *table = vq_processes(&count, &denied);
        QList<ProcessRecord> records;
        std::optional<ProcessRecord> root;
        for (int32_t i = 0; table && i < count; ++i) {
            records.append(ProcessRecord::fromNative(table[i]));
            if (table[i].pid == m_pid)
                root = records.last();
        }
        vq_free_processes(table);
        if (root)
            m_members = subtree(*root, records);
    }
    ~Tree()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL); // the descendants die with it
            waitpid(m_pid, nullptr, 0);
        }
    }
    Tree(const Tree &) = delete;
    Tree &operator=(const Tree &) = delete;

    const QList<ProcessRecord> &members() const { return m_members; }

    HoldCandidate candidate() const
    {
        HoldCandidate c;
        c.id = m_members.value(0).id();
        c.kind = HoldCandidate::Kind::tool;
        c.label = QStringLiteral("holds_tree");
        for (const ProcessRecord &r : m_members)
            c.targets.append(Target(r));
        return c;
    }

    bool allInState(int32_t state) const
    {
        for (const ProcessRecord &r : m_members) {
            if (vq_process_state(r.pid, r.startSec, r.startUsec) != state)
                return false;
        }
        return true;
    }

private:
    pid_t m_pid = -1;
    QList<ProcessRecord> m_members;
};

constexpr int32_t running = 1, stopped = 2;

TEST(HoldBookLive, HoldResumeAndExpiryOfARealTree)
{
    Tree tree;
    ASSERT_EQ(tree.members().size(), 4);
    BookFile file;
    const HoldCandidate c = tree.candidate();
    const QDateTime now = QDateTime::currentDateTimeUtc();

    // Short hold, so the watchdog's sleep left behind by its cancel is short too.
    const auto held = HoldBook::update(file.path(), [&](HoldBook &book) { return book.hold(c, now, 30); });
    ASSERT_TRUE(held.result);
    EXPECT_TRUE(eventually([&] { return tree.allInState(stopped); }));
    for (const Target &t : c.targets)
        EXPECT_TRUE(Hold::stillFrozen(t));
    ASSERT_EQ(HoldBook::load(file.path()), held.book);

    const auto watchdog = HoldWatchdog::arm(held.book.items[0], now, file.path());
    ASSERT_TRUE(watchdog.has_value());
    EXPECT_EQ(vq_process_state(watchdog->pid, watchdog->startSec, watchdog->startUsec), running);
    EXPECT_EQ(HoldBook::load(file.path()).items.value(0).watchdog, watchdog);

    const auto resumed = HoldBook::update(file.path(), [&](HoldBook &book) { return book.resume(c.id); });
    EXPECT_TRUE(resumed.result);
    EXPECT_TRUE(resumed.book.items.isEmpty());
    EXPECT_TRUE(eventually([&] { return tree.allInState(running); }));
    EXPECT_TRUE(eventually([&] {
        return vq_process_alive(watchdog->pid, watchdog->startSec, watchdog->startUsec) == 0;
    })) << "resuming cancels the watchdog";

    // A hold whose time is up comes back through the expiry.
    ASSERT_TRUE(HoldBook::update(file.path(), [&](HoldBook &book) {
                    return book.hold(c, now.addSecs(-60), 30);
                }).result);
    EXPECT_TRUE(eventually([&] { return tree.allInState(stopped); }));
    const auto expired = HoldBook::update(file.path(), [&](HoldBook &book) {
        return book.resumeExpired(QDateTime::currentDateTimeUtc());
    });
    ASSERT_EQ(expired.result.size(), 1);
    EXPECT_EQ(expired.result[0].id, c.id);
    EXPECT_TRUE(eventually([&] { return tree.allInState(running); }));
    EXPECT_TRUE(HoldBook::load(file.path()).items.isEmpty());
}

TEST(HoldBookLive, StillFrozenIsFalseForAnotherStartTime)
{
    Tree tree;
    ASSERT_FALSE(tree.members().isEmpty());
    Target t = Target(tree.members()[0]);
    ASSERT_NE(t.startTicks, 0u);
    ASSERT_EQ(Hold::signal(t, false), 0);
    EXPECT_TRUE(eventually([&] { return Hold::stillFrozen(t); }));
    // A process started one second later under the same pid.
    Target other = t;
    other.startSec += 1;
    other.startTicks += uint64_t(sysconf(_SC_CLK_TCK));
    EXPECT_FALSE(Hold::stillFrozen(other));
    EXPECT_EQ(Hold::signal(other, true), 3);
    EXPECT_EQ(Hold::signal(t, true), 0);
}

// A /proc root showing the real processes through links, with a boot time
// `step` seconds away from the kernel's: what a step of the wall clock (time
// sync at boot, a manual change, a resumed virtual machine) looks like.
class SteppedClockRoot {
public:
    SteppedClockRoot(const QList<ProcessRecord> &members, int64_t step)
    {
        uint64_t sec = 0, usec = 0;
        if (vq_boot_time(&sec, &usec) != VQ_OK)
            return;
        test::writeFile(m_dir.path(), QStringLiteral("stat"),
                        "cpu  1 2 3 4\nbtime " + QByteArray::number(qint64(sec) + step) + "\n");
        for (const ProcessRecord &r : members) {
            const QString pid = QString::number(r.pid);
            if (!QFile::link(QStringLiteral("/proc/") + pid, m_dir.filePath(pid)))
                return;
        }
        m_root = QFile::encodeName(m_dir.path());
    }
    // Empty when the root could not be made.
    const QByteArray &root() const { return m_root; }

private:
    QTemporaryDir m_dir;
    QByteArray m_root;
};

TEST(HoldBookLive, AStepOfTheWallClockNeitherLosesNorStrandsAHeldTree)
{
    struct Case {
        const char *what;
        int64_t step;
        bool ticksRecorded;
    };
    const Case cases[] = {
        {"a second forward, ticks recorded", 1, true},
        {"an hour back, ticks recorded", -3600, true},
        {"a second forward, a book written before ticks were kept", 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Tree tree;
        ASSERT_EQ(tree.members().size(), 4);
        HoldCandidate candidate = tree.candidate();
        if (!c.ticksRecorded) {
            for (Target &t : candidate.targets)
                t.startTicks = 0;
        }
        // The targets go through the stored form, as they do between programs.
        HoldBook book;
        ASSERT_TRUE(book.hold(candidate, QDateTime::currentDateTimeUtc(), 1200));
        book = *HoldBook::decoded(book.encoded());
        ASSERT_TRUE(eventually([&] { return tree.allInState(stopped); }));

        const SteppedClockRoot stepped(tree.members(), c.step);
        ASSERT_FALSE(stepped.root().isEmpty());
        const char *root = stepped.root().constData();
        const auto send = [root](const Target &t, bool resume) { return Hold::signalAt(root, t, resume); };
        const auto frozen = [root](const Target &t) { return Hold::stillFrozenAt(root, t); };
        const bool resumed = book.resume(candidate.id, send, frozen, [](const HeldItem::Watchdog &) {});

        if (c.ticksRecorded) {
            EXPECT_TRUE(resumed);
            EXPECT_TRUE(book.items.isEmpty());
            EXPECT_TRUE(eventually([&] { return tree.allInState(running); }));
        } else {
            // Not to be told apart from another process any more: not
            // signalled, but still stopped, so still in the book.
            EXPECT_FALSE(resumed);
            ASSERT_EQ(book.items.size(), 1);
            EXPECT_EQ(book.items[0].targets.size(), 4);
            EXPECT_TRUE(tree.allInState(stopped));
            // Once the boot time reads as it did, the same book resumes them.
            EXPECT_TRUE(book.resume(candidate.id));
            EXPECT_TRUE(eventually([&] { return tree.allInState(running); }));
        }
    }
}

// Stopped, or with a SIGSTOP on its way: the kill may land between the
// signal and the moment the process takes it.
bool stoppedOrStopping(const ProcessRecord &r)
{
    if (vq_process_state(r.pid, r.startSec, r.startUsec) == stopped)
        return true;
    QFile status(QStringLiteral("/proc/%1/status").arg(r.pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    const quint64 stopBit = quint64(1) << (SIGSTOP - 1);
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("SigPnd:") || line.startsWith("ShdPnd:")) {
            if (line.mid(7).trimmed().toULongLong(nullptr, 16) & stopBit)
                return true;
        }
    }
    return false;
}

// A holder killed at any moment leaves every process it stopped in the book,
// where the next start of either program (or the watchdog) finds it.
TEST(HoldBookLive, AHolderKilledAtRandomMomentsLeavesNoStoppedProcessUnrecorded)
{
    constexpr int trees = 12;
    constexpr int killsPerTree = 10;
    const quint32 seed = QRandomGenerator::global()->generate();
    QRandomGenerator random(seed);
    const std::string holder = std::filesystem::canonical(KORVANE_HELPER_holds_cycler).string();
    int unrecorded = 0;
    int caughtStopped = 0;
    for (int t = 0; t < trees; ++t) {
        Tree tree;
        ASSERT_EQ(tree.members().size(), 4);
        QTemporaryDir dir;
        const QString targetsPath = dir.filePath(QStringLiteral("targets.json"));
        QJsonArray targets;
        for (const Target &target : tree.candidate().targets)
            targets.append(target.toJson());
        test::writeRaw(targetsPath, QJsonDocument(targets).toJson());
        const std::string targetsArgument = targetsPath.toStdString();
        for (int k = 0; k < killsPerTree; ++k) {
            const QString bookPath = dir.filePath(QStringLiteral("Korvane%1/holds.json").arg(k));
            const std::string book = bookPath.toStdString();
            int out[2];
            ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
            const pid_t pid = fork();
            if (pid == 0) {
                dup2(out[1], STDOUT_FILENO);
                execl(holder.c_str(), holder.c_str(), book.c_str(), targetsArgument.c_str(),
                      static_cast<char *>(nullptr));
                _exit(127);
            }
            close(out[1]);
            const std::string greeting = pid > 0 ? test::readUpTo(out[0], 6) : std::string();
            close(out[0]);
            ASSERT_EQ(greeting, "ready\n") << "tree " << t << ", kill " << k;
            std::this_thread::sleep_for(std::chrono::microseconds(random.bounded(20'000)));
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);

            const QSet<QString> recorded = HoldBook::load(bookPath).heldProcessIDs();
            for (const ProcessRecord &r : tree.members()) {
                if (!stoppedOrStopping(r))
                    continue;
                ++caughtStopped;
                if (!recorded.contains(r.id()))
                    ++unrecorded;
            }
            // The tree is this test's own: it goes on for the next kill.
            for (const ProcessRecord &r : tree.members())
                kill(r.pid, SIGCONT);
            ASSERT_TRUE(eventually([&] { return tree.allInState(running); }));
        }
    }
    EXPECT_EQ(unrecorded, 0) << "processes left stopped with no record, random seed " << seed;
    // Not a requirement, a sign the kills landed inside holds at all.
    std::cout << "kill trial: " << trees * killsPerTree << " kills, " << caughtStopped
              << " processes caught stopped, " << unrecorded << " of them unrecorded\n";
}

// A damaged book is set aside, but the processes it names are not left
// stopped with no record: whatever of them can still be re-identified resumes.
TEST(HoldBookLive, ABookSetAsideStillResumesTheProcessesItNames)
{
    Tree tree;
    ASSERT_EQ(tree.members().size(), 4);
    BookFile file;
    HoldBook book;
    ASSERT_TRUE(book.hold(tree.candidate(), QDateTime::currentDateTimeUtc(), 1200));
    ASSERT_TRUE(eventually([&] { return tree.allInState(stopped); }));
    QJsonObject json = QJsonDocument::fromJson(book.encoded()).object();
    QJsonArray items = json.value(QStringLiteral("items")).toArray();
    QJsonObject item = items[0].toObject();
    item.insert(QStringLiteral("bytes"), QStringLiteral("lots"));
    items[0] = item;
    json.insert(QStringLiteral("items"), items);
    const QByteArray damaged = QJsonDocument(json).toJson();
    ASSERT_TRUE(QDir().mkpath(QFileInfo(file.path()).path()));
    test::writeRaw(file.path(), damaged);

    const auto update = HoldBook::update(file.path(), [](HoldBook &) {});
    ASSERT_TRUE(update.movedAside.has_value());
    EXPECT_EQ(test::readAll(*update.movedAside), damaged);
    EXPECT_TRUE(eventually([&] { return tree.allInState(running); }));
}

// A book set aside for damage or size is no one's record any more: what can
// be read of it is resumed at once, re-identified by start ticks.
TEST(HoldBookLive, ADamagedOrOversizeBookSetAsideStillResumesItsChildren)
{
    struct Case {
        const char *what;
        std::function<QByteArray(const HoldBook &tree, const HoldBook &filler)> bytes;
    };
    const QList<Case> cases{
        {"cut off in a later item",
         [](const HoldBook &tree, const HoldBook &filler) {
             HoldBook both = tree;
             both.items += filler.items;
             const QByteArray whole = both.encoded();
             return whole.left(whole.size() - 40);
         }},
        {"over the size cap",
         [](const HoldBook &tree, const HoldBook &) {
             HoldBook big = tree;
             big.items[0].label = QString(int(HoldBook::maxFileBytes), QLatin1Char('x'));
             return big.encoded();
         }},
    };
    for (const Case &test : cases) {
        Tree tree;
        ASSERT_EQ(tree.members().size(), 4) << test.what;
        HoldBook held;
        ASSERT_TRUE(held.hold(tree.candidate(), QDateTime::currentDateTimeUtc(), 1200));
        ASSERT_TRUE(eventually([&] { return tree.allInState(stopped); })) << test.what;
        HoldBook filler;
        Signals sig;
        ASSERT_TRUE(filler.hold(candidate(QStringLiteral("gone"), {10, 11}), t0, 1200, sig.send()));

        BookFile file;
        ASSERT_TRUE(QDir().mkpath(QFileInfo(file.path()).path()));
        const QByteArray damaged = test.bytes(held, filler);
        test::writeRaw(file.path(), damaged);
        ASSERT_TRUE(damaged.size() > HoldBook::maxFileBytes || !HoldBook::decoded(damaged)) << test.what;

        const auto update = HoldBook::update(file.path(), [](HoldBook &) {});
        ASSERT_TRUE(update.movedAside.has_value()) << test.what;
        EXPECT_EQ(test::readAll(*update.movedAside), damaged) << test.what;
        EXPECT_TRUE(eventually([&] { return tree.allInState(running); })) << test.what;
        EXPECT_TRUE(HoldBook::load(file.path()).items.isEmpty()) << test.what;
    }
}

// A write cut short leaves a torn book. Cut at every byte, a book of two
// items of this test's own stopped children gives up every target whose
// pid, start time and user can still be read (its object is whole up to
// "uid", its last key): each of those runs again, the others are not touched.
TEST(HoldBookLive, ATornBookResumesEveryTargetItCanRead)
{
    Tree first;
    Tree second;
    ASSERT_EQ(first.members().size(), 4);
    ASSERT_EQ(second.members().size(), 4);
    HoldBook book;
    QList<ProcessRecord> members;
    for (const Tree *tree : {&first, &second}) {
        HoldCandidate c = tree->candidate();
        c.targets = c.targets.mid(0, 2);
        members += tree->members().mid(0, 2);
        ASSERT_TRUE(book.hold(c, QDateTime::currentDateTimeUtc(), 1200));
    }
    const QByteArray whole = book.encoded();
    // The length a cut must reach for each target to be read: past the "}"
    // that ends its "uid".
    QList<qsizetype> needed;
    for (const ProcessRecord &r : members) {
        const qsizetype at = whole.indexOf("\"processID\":\"" + r.id().toUtf8() + "\"");
        ASSERT_GE(at, 0);
        const qsizetype uid = whole.indexOf("\"uid\":", at);
        ASSERT_GT(uid, at);
        needed.append(whole.indexOf('}', uid) + 1);
    }
    const auto state = [](const ProcessRecord &r) { return vq_process_state(r.pid, r.startSec, r.startUsec); };
    QStringList wrong;
    for (qsizetype cut = 0; cut < whole.size(); ++cut) {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("holds.json"));
        for (const ProcessRecord &r : members)
            kill(r.pid, SIGSTOP);
        ASSERT_TRUE(eventually([&] {
            return std::all_of(members.cbegin(), members.cend(), [&](const ProcessRecord &r) { return state(r) == stopped; });
        }));
        test::writeRaw(path, whole.left(cut));
        const auto update = HoldBook::update(path, [](HoldBook &) {});
        if (!update.ran)
            wrong.append(QStringLiteral("cut %1: %2").arg(cut).arg(update.error));
        for (qsizetype i = 0; i < members.size(); ++i) {
            const bool readable = cut >= needed[i];
            if (readable && !eventually([&] { return state(members[i]) == running; }))
                wrong.append(QStringLiteral("cut %1: target %2 readable but still stopped").arg(cut).arg(i));
            if (!readable && state(members[i]) != stopped)
                wrong.append(QStringLiteral("cut %1: target %2 unreadable but resumed").arg(cut).arg(i));
        }
        for (const ProcessRecord &r : members)
            kill(r.pid, SIGCONT);
    }
    EXPECT_TRUE(wrong.isEmpty()) << wrong.size() << " wrong, first: " << wrong.value(0).toStdString();
}

// A holder killed at random moments while it takes over an over-cap book of
// this test's own stopped children (reading it, keeping a copy, writing the
// new book, resuming): after the next start (kept copies, then expiry) no
// child is left stopped.
TEST(HoldBookLive, AHolderKilledWhileSalvagingLeavesNothingStoppedAfterTheNextStart)
{
    constexpr int kills = 100;
    const quint32 seed = QRandomGenerator::global()->generate();
    QRandomGenerator random(seed);
    const std::string salvager = std::filesystem::canonical(KORVANE_HELPER_holds_salvager).string();
    Tree tree;
    ASSERT_EQ(tree.members().size(), 4);
    HoldBook held;
    ASSERT_TRUE(held.hold(tree.candidate(), QDateTime::currentDateTimeUtc(), 1200, [](const Target &, bool) { return 0; }));
    // Over the cap: read only to be salvaged, the slow way.
    HoldBook filler;
    Signals sig;
    ASSERT_TRUE(filler.hold(candidate(QStringLiteral("gone"), {10, 11}), t0, 1200, sig.send()));
    filler.items[0].label = QString(int(HoldBook::maxFileBytes), QLatin1Char('x'));
    HoldBook both = filler;
    both.items += held.items;
    const QByteArray big = both.encoded();
    ASSERT_GT(big.size(), HoldBook::maxFileBytes);
    int leftStopped = 0;
    int finished = 0;
    for (int k = 0; k < kills; ++k) {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Korvane/holds.json"));
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        for (const ProcessRecord &r : tree.members())
            kill(r.pid, SIGSTOP);
        ASSERT_TRUE(eventually([&] { return tree.allInState(stopped); }));
        test::writeRaw(path, big);
        const std::string book = path.toStdString();
        int out[2];
        ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
        const pid_t pid = fork();
        if (pid == 0) {
            dup2(out[1], STDOUT_FILENO);
            execl(salvager.c_str(), salvager.c_str(), book.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        close(out[1]);
        const std::string greeting = pid > 0 ? test::readUpTo(out[0], 6) : std::string();
        close(out[0]);
        ASSERT_EQ(greeting, "ready\n") << "kill " << k;
        std::this_thread::sleep_for(std::chrono::microseconds(random.bounded(40'000)));
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        if (WIFEXITED(status))
            ++finished;

        // The next start: kept copies first, then the expiry of the book.
        const HoldBook::KeptResume kept = HoldBook::resumeKeptCopies(path, QDeadlineTimer(20000));
        EXPECT_TRUE(kept.error.isEmpty()) << kept.error.toStdString();
        const auto expiry = HoldBook::update(path, [](HoldBook &book) {
            return book.resumeExpired(QDateTime::currentDateTimeUtc());
        });
        EXPECT_TRUE(expiry.ran) << expiry.error.toStdString();
        if (!eventually([&] { return tree.allInState(running); }))
            ++leftStopped;
        for (const ProcessRecord &r : tree.members())
            kill(r.pid, SIGCONT);
        ASSERT_TRUE(eventually([&] { return tree.allInState(running); }));
    }
    EXPECT_EQ(leftStopped, 0) << "kills after which a child stayed stopped, random seed " << seed;
    // Not a requirement, a sign the kills landed inside the salvage at all.
    std::cout << "salvage kill trial: " << kills << " kills, " << kills - finished << " landed before the end, "
              << leftStopped << " left a child stopped\n";
}

// Until a start has read them, the processes a kept copy of the book names
// could stay stopped: each start resumes those still stopped (re-identified),
// and leaves alone what the book itself holds now.
TEST(HoldBookLive, AStartResumesWhatKeptCopiesStillHoldStopped)
{
    Tree kept;
    Tree heldNow;
    ASSERT_EQ(kept.members().size(), 4);
    ASSERT_EQ(heldNow.members().size(), 4);
    BookFile file;
    ASSERT_TRUE(QDir().mkpath(QFileInfo(file.path()).path()));
    HoldBook old;
    ASSERT_TRUE(old.hold(kept.candidate(), QDateTime::currentDateTimeUtc(), 1200));
    ASSERT_TRUE(old.hold(heldNow.candidate(), QDateTime::currentDateTimeUtc(), 1200));
    const QByteArray torn = old.encoded().chopped(7);
    test::writeRaw(file.path() + QStringLiteral(".corrupt-1765929600"), torn);
    // An older copy, not ours to read as a whole, and a link, never followed.
    test::writeRaw(file.path() + QStringLiteral(".corrupt-1765920000"), "{{{{ \"targets\": [");
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/null"), file.path() + QStringLiteral(".corrupt-1765920001")));
    HoldBook now;
    ASSERT_TRUE(now.hold(heldNow.candidate(), QDateTime::currentDateTimeUtc(), 1200, [](const Target &, bool) { return 0; }));
    ASSERT_TRUE(now.save(file.path()));
    ASSERT_TRUE(eventually([&] { return kept.allInState(stopped) && heldNow.allInState(stopped); }));

    const HoldBook::KeptResume resume = HoldBook::resumeKeptCopies(file.path(), QDeadlineTimer(20000));
    EXPECT_TRUE(resume.error.isEmpty()) << resume.error.toStdString();
    EXPECT_TRUE(resume.complete);
    EXPECT_EQ(resume.copies, 2);
    EXPECT_EQ(resume.resumed, 4);
    EXPECT_TRUE(eventually([&] { return kept.allInState(running); }));
    EXPECT_TRUE(heldNow.allInState(stopped)) << "what the book holds now stays held";
    EXPECT_EQ(HoldBook::load(file.path()), now);
    EXPECT_EQ(test::readAll(file.path() + QStringLiteral(".corrupt-1765929600")), torn) << "the copy stays as it was";

    // With the lock kept by another holder it gives up at its deadline and says why.
    AtomicFile::Lock other(file.path());
    ASSERT_TRUE(other.isHeld());
    const HoldBook::KeptResume blocked = HoldBook::resumeKeptCopies(file.path(), QDeadlineTimer(200));
    EXPECT_FALSE(blocked.complete);
    EXPECT_TRUE(blocked.error.contains(QStringLiteral("another program kept it locked"))) << blocked.error.toStdString();
}

// A flood of kept copies, the oldest naming this test's stopped children:
// each start reads them newest first a slice at a time (a tick's worth), a
// pass cut short goes on at the next tick, and a later start goes on from
// what the earlier ones thinned. Every child runs again, and what is left of
// the copies is bounded.
TEST(HoldBookLive, AFloodOfKeptCopiesIsReadAcrossTicksAndStartsAndThinned)
{
    constexpr int copies = 100'000;
    Tree tree;
    ASSERT_EQ(tree.members().size(), 4);
    // In memory where the machine has it: a hundred thousand files made and
    // deleted on a busy disk would be most of the test's time.
    const bool shared = QFileInfo(QStringLiteral("/dev/shm")).isWritable();
    QTemporaryDir dir(shared ? QStringLiteral("/dev/shm/korvane-kept-XXXXXX") : QDir::tempPath() + QStringLiteral("/korvane-kept-XXXXXX"));
    ASSERT_TRUE(dir.isValid());
    struct {
        QString at;
        QString path() const { return at; }
    } file{dir.filePath(QStringLiteral("Korvane/holds.json"))};
    const QString folder = QFileInfo(file.path()).path();
    ASSERT_TRUE(QDir().mkpath(folder));
    HoldBook named;
    ASSERT_TRUE(named.hold(tree.candidate(), QDateTime::currentDateTimeUtc(), 1200,
                           [](const Target &, bool) { return 0; }));
    Signals sig;
    HoldBook gone;
    ASSERT_TRUE(gone.hold(candidate(QStringLiteral("gone"), {10, 11}), t0, 1200, sig.send()));
    const QByteArray goneBytes = gone.encoded();
    const QByteArray base = QFile::encodeName(file.path()) + ".corrupt-";
    test::writeRaw(QString::fromLocal8Bit(base + "1700000000"), named.encoded());
    test::writeRaw(QString::fromLocal8Bit(base + "1700000001"), goneBytes);
    // The rest are second names of one copy: one call each to make.
    const QByteArray first = base + "1700000001";
    for (int i = 2; i < copies; ++i)
        ASSERT_EQ(::link(first.constData(), (base + QByteArray::number(1'700'000'000 + i)).constData()), 0);
    for (const ProcessRecord &r : tree.members())
        kill(r.pid, SIGSTOP);
    ASSERT_TRUE(eventually([&] { return tree.allInState(stopped); }));

    // A start gives its pass a few ticks, each of a second (a tenth of what
    // the programs give one), before the next start (a new pass) comes.
    QElapsedTimer spent;
    spent.start();
    int starts = 0, ticks = 0, read = 0, thinned = 0;
    bool complete = false;
    while (!complete && spent.elapsed() < 90'000) {
        ++starts;
        HoldBook::KeptPass pass;
        for (int tick = 0; tick < 3 && !complete; ++tick) {
            ++ticks;
            const HoldBook::KeptResume resume = HoldBook::resumeKeptCopies(file.path(), QDeadlineTimer(1000), pass);
            EXPECT_TRUE(resume.error.isEmpty()) << resume.error.toStdString();
            complete = resume.complete;
            if (complete || tick == 2) {
                read += resume.copies;
                thinned += resume.thinned;
            }
        }
    }
    std::cout << "kept copies: " << copies << " read in " << spent.elapsed() << " ms over " << starts << " starts and "
              << ticks << " ticks of 1 s; " << read << " copies read, " << thinned << " thinned\n";
    EXPECT_TRUE(complete);
    EXPECT_TRUE(eventually([&] { return tree.allInState(running); }));
    const QStringList left = QDir(folder).entryList({QStringLiteral("holds.json.corrupt-*")}, QDir::Files);
    EXPECT_LE(left.size(), HoldBook::keptCopiesKept);
    // The newest are kept as they were.
    EXPECT_TRUE(left.contains(QStringLiteral("holds.json.corrupt-%1").arg(1'700'000'000 + copies - 1)));
}

// A hold that stops nothing says why: a process of another user, or one that
// is gone.
TEST(HoldBookLive, AHoldThatStopsNothingSaysWhy)
{
    BookFile file;
    HoldCandidate goneOne = candidate(QStringLiteral("gone"), {});
    Target dead = fake(4242);
    dead.uid = uint32_t(::getuid());
    dead.startSec = 1; // no process of this pid started then
    goneOne.targets = {dead};
    const auto gone = HoldBook::holdRecorded(file.path(), goneOne, QDateTime::currentDateTimeUtc(), 1200, {});
    EXPECT_FALSE(gone.result);
    EXPECT_EQ(gone.error, HoldCopy::notStopped(VQ_GONE, false));
    EXPECT_EQ(HoldCopy::holdFailed(QStringLiteral("probe"), gone.error),
              QStringLiteral("Couldn't hold probe. It has already finished."));

    if (::geteuid() != 0)
        GTEST_SKIP() << "a process of another user needs root to start";
    int ready[2];
    ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            _exit(1);
        close(ready[0]);
        const char byte = 'x';
        if (write(ready[1], &byte, 1) != 1)
            _exit(1);
        for (;;)
            pause();
    }
    close(ready[1]);
    ASSERT_EQ(test::readUpTo(ready[0], 1), "x");
    close(ready[0]);
    std::optional<ProcessRecord> record;
    int32_t count = 0, denied = 0;
    VQProcess *table = vq_processes(&count, &denied);
    for (int32_t i = 0; table && i < count; ++i)
        if (table[i].pid == pid)
            record = ProcessRecord::fromNative(table[i]);
    vq_free_processes(table);
    ASSERT_TRUE(record.has_value());
    ASSERT_EQ(record->uid, 65534u);
    HoldCandidate other;
    other.id = record->id();
    other.label = QStringLiteral("probe");
    other.targets = {Target(*record)};
    const auto refused = HoldBook::holdRecorded(file.path(), other, QDateTime::currentDateTimeUtc(), 1200, {});
    EXPECT_FALSE(refused.result);
    EXPECT_EQ(HoldCopy::holdFailed(other.label, refused.error),
              QStringLiteral("Couldn't hold probe. It belongs to another user, and Korvane only holds your own processes."));
    EXPECT_EQ(vq_process_state(record->pid, record->startSec, record->startUsec), running);
    EXPECT_TRUE(HoldBook::load(file.path()).items.isEmpty());
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// Whatever stands at the book or its lock, a change neither blocks nor loses
// the record: a FIFO, socket or folder is moved aside like any damaged book
// and the change goes on; a symbolic link is refused with a clear error.
TEST(HoldBookFile, OddFilesAtTheBookAndItsLockAreRefusedWithoutBlocking)
{
    for (const char *suffix : {"", ".lock"}) {
        for (const test::OddKind kind : test::oddKinds) {
            const std::string what = std::string("holds.json") + suffix + " is a " + test::oddKindName(kind);
            auto file = std::make_shared<BookFile>();
            ASSERT_TRUE(QDir().mkpath(QFileInfo(file->path()).path()));
            const QString odd = file->path() + QString::fromLatin1(suffix);
            ASSERT_TRUE(test::plantOdd(odd, kind, kind == test::OddKind::plain && !*suffix ? "{\"items\":[]}" : ""))
                << what;
            auto update = std::make_shared<HoldBookUpdate<bool>>();
            ASSERT_TRUE(test::returnsWithin(20000, [file, update] {
                Signals sig;
                *update = HoldBook::updateBefore(file->path(), QDeadlineTimer(5000), [&](HoldBook &book) {
                    return book.hold(candidate(QStringLiteral("a"), {10}), t0, 1200, sig.send());
                });
            })) << what << ": the change blocked";
            if (kind == test::OddKind::link || kind == test::OddKind::deviceLink) {
                EXPECT_FALSE(update->ran) << what;
                EXPECT_TRUE(update->error.contains(QStringLiteral("symbolic link"))) << what << ": "
                                                                                       << update->error.toStdString();
                EXPECT_TRUE(QFileInfo(odd).isSymLink()) << what;
                continue;
            }
            EXPECT_TRUE(update->ran && update->result) << what << ": " << update->error.toStdString();
            EXPECT_EQ(HoldBook::load(file->path()).heldIDs(), QSet<QString>{QStringLiteral("a")}) << what;
            EXPECT_TRUE(test::plainOrLinkAt(odd)) << what;
            if (kind != test::OddKind::plain) {
                const QStringList kept = QDir(QFileInfo(odd).path())
                                             .entryList({QFileInfo(odd).fileName() + ".corrupt-*"},
                                                        QDir::AllEntries | QDir::System | QDir::Hidden);
                EXPECT_EQ(kept.size(), 1) << what << ": the odd file is kept aside";
            }
        }
    }
}

// The quit's resume runs on a thread of its own and gives up at its deadline:
// with the lock kept by another holder, nothing changes and the book keeps
// the tree for the watchdog and the next start; then it resumes it.
TEST(HoldBookLive, TheQuitsResumeGivesUpAtItsDeadlineAndKeepsTheRecord)
{
    Tree tree;
    ASSERT_EQ(tree.members().size(), 4);
    BookFile file;
    ASSERT_TRUE(HoldBook::update(file.path(), [&](HoldBook &book) {
                    return book.hold(tree.candidate(), QDateTime::currentDateTimeUtc(), 1200);
                }).result);
    ASSERT_TRUE(eventually([&] { return tree.allInState(stopped); }));
    {
        AtomicFile::Lock other(file.path());
        ASSERT_TRUE(other.isHeld());
        EXPECT_FALSE(HoldWorker::resumeAllBefore(file.path(), QDeadlineTimer(300)));
        EXPECT_TRUE(tree.allInState(stopped));
        EXPECT_EQ(HoldBook::load(file.path()).items.size(), 1);
    }
    EXPECT_TRUE(HoldWorker::resumeAllBefore(file.path(), QDeadlineTimer(HoldWorker::quitWaitMilliseconds)));
    EXPECT_TRUE(eventually([&] { return tree.allInState(running); }));
    EXPECT_TRUE(HoldBook::load(file.path()).items.isEmpty());
}

// The worker's changes run off the calling thread, in order, and their
// results come back on it; a change asked of a stopped worker's earlier
// queue is dropped without a word.
TEST(HoldWorker, RunsChangesInOrderAndHandsResultsBack)
{
    BookFile file;
    HoldWorker worker(file.path());
    QList<QString> order;
    QThread *const caller = QThread::currentThread();
    QThread *ranOn = nullptr;
    QThread *doneOn = nullptr;
    for (const char *id : {"a", "b"}) {
        worker.run<HoldBookUpdate<bool>>(
            [&ranOn, id](const QString &path, QDeadlineTimer deadline, const HoldBook::StopFn &) {
                ranOn = QThread::currentThread();
                Signals sig;
                return HoldBook::updateBefore(path, deadline, [&](HoldBook &book) {
                    return book.hold(candidate(QString::fromLatin1(id), {10}), t0, 1200, sig.send());
                });
            },
            [&](const HoldBookUpdate<bool> &update) {
                doneOn = QThread::currentThread();
                order.append(update.book.items.last().id);
            });
    }
    for (int i = 0; i < 3000 && !worker.idle(); ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    ASSERT_TRUE(worker.idle());
    EXPECT_EQ(order, (QList<QString>{"a", "b"}));
    EXPECT_NE(ranOn, caller);
    EXPECT_EQ(doneOn, caller);
    EXPECT_EQ(HoldBook::load(file.path()).heldIDs(), (QSet<QString>{"a", "b"}));
}

// The worker's end waits for a change that is still running, but not for
// ever: one blocked (on a planted file, say) is left to end with the program.
TEST(HoldWorker, ItsEndDoesNotWaitForEverForAChangeThatHangs)
{
    BookFile file;
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto started = std::make_shared<std::atomic<bool>>(false);
    auto *worker = new HoldWorker(file.path());
    worker->run<int>(
        [release, started](const QString &, QDeadlineTimer, const HoldBook::StopFn &) {
            started->store(true);
            for (int i = 0; i < 3000 && !release->load(); ++i)
                QThread::msleep(10);
            return 0;
        },
        [](const int &) { ADD_FAILURE() << "a change that outlived its worker was handed back"; });
    ASSERT_TRUE(eventually([&] { return started->load(); }));
    EXPECT_TRUE(test::returnsWithin(HoldWorker::endWaitMilliseconds + 15000, [worker] { delete worker; }))
        << "the worker's end waited for the hanging change";
    release->store(true);
    QThread::msleep(50);
    QCoreApplication::processEvents();
}

} // namespace
