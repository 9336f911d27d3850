// The hold book: its rules with fake signals, its file in a temporary product
// folder, and holds of a real process tree.
#include "TavrelCore/fixes/HoldBook.h"
#include "TavrelCore/fixes/HoldWatchdog.h"

#include "TavrelCore/sampling/ProcessTree.h"
#include "platform/DateCoding.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace korvane;

namespace {

// Passed in as the current time, so ends and expiries can be compared exactly without reading the
// clock.
const QDateTime t0 = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);

// The id joins pid, start seconds and start microseconds: fake(10) gets "10:7000:0", the form
// heldProcessIDs() is expected to return.
Target fake(int32_t pid)
{
    const QString path = QStringLiteral("/home/u/bin/p%1").arg(pid);
    return Target(QStringLiteral("%1:7000:0").arg(pid), pid, 7000, 0, 1000, path,
                  QStringLiteral("p%1").arg(pid), 0, path + QLatin1Char('\t'));
}

// The targets keep the order of the pids given, which the tests rely on when they check the order
// of stopping and resuming.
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
    // Tests change these sets between calls to make the same pid refuse at first and obey later.
    QSet<int32_t> failing;
    QSet<int32_t> frozen;
    // Pid and resume flag of each attempt, in order; a refused signal is recorded too.
    QList<std::pair<int32_t, bool>> sent;
    QList<int32_t> cancelled;

    // The returned function holds a pointer to this object, so the Signals must outlive it, and it
    // sees later changes to failing.
    HoldBook::SendFn send()
    {
        return [this](const Target &t, bool resume) {
            sent.append({t.pid, resume});
            // Zero means the signal went through. 3 is also what Hold::signal returns in the live
            // test below when the start time does not match.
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
    // One refusal does not spoil the hold: 20 is dropped from the item, while 10 and 30 are kept.
    ASSERT_TRUE(book.hold(candidate("a", {10, 20, 30}, true), t0, 1200, sig.send()));
    ASSERT_EQ(book.items.size(), 1);
    const HeldItem &item = book.items[0];
    EXPECT_EQ(pidsOf(item.targets), (QList<int32_t>{10, 30}));
    EXPECT_EQ(item.bytes, 900u);
    EXPECT_EQ(item.since, t0);
    EXPECT_EQ(item.until, t0.addSecs(1200));
    EXPECT_EQ(item.terminalJob, std::optional<bool>(true));
    EXPECT_EQ(item.watchdog, std::nullopt);
    // One attempt for each pid, with no second try for the one that refused.
    EXPECT_EQ(sig.sent.size(), 3);

    sig.sent.clear();
    // An id that is already held is turned down before any signal goes out, so a process is not
    // stopped under two entries.
    EXPECT_FALSE(book.hold(candidate("a", {10}), t0, 1200, sig.send()));
    EXPECT_TRUE(sig.sent.isEmpty());

    sig.failing = {40, 50};
    // When no target could be stopped there is nothing to hold, so the call fails and adds no
    // item.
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
    // Set by hand, so the test can tell whether the watchdog is kept or cancelled without starting
    // one.
    book.setWatchdog("a", {777, 1, 2});
    sig.sent.clear();

    // 20 refuses and is still stopped; 30 refuses but is gone.
    sig.failing = {20, 30};
    // A refused resume is judged by this answer: 20 is still stopped and must stay in the book,
    // while 30 can be forgotten.
    sig.frozen = {20};
    EXPECT_FALSE(book.resume("a", sig.send(), sig.isFrozen(), sig.cancel()));
    // Resuming runs backwards through the targets: held as 10, 20, 30, they are woken as 30, 20,
    // 10.
    EXPECT_EQ(sig.sent, (QList<std::pair<int32_t, bool>>{{30, true}, {20, true}, {10, true}}));
    ASSERT_EQ(book.items.size(), 1);
    EXPECT_EQ(pidsOf(book.items[0].targets), QList<int32_t>{20});
    // The watchdog must survive a partial resume, since it is what would still wake 20 if nobody
    // tries again.
    EXPECT_EQ(book.items[0].watchdog, (HeldItem::Watchdog{777, 1, 2}));
    EXPECT_TRUE(sig.cancelled.isEmpty());

    sig.failing.clear();
    // Only 20 is left to wake. Once it obeys, the item goes and its watchdog is cancelled, exactly
    // once.
    EXPECT_TRUE(book.resume("a", sig.send(), sig.isFrozen(), sig.cancel()));
    EXPECT_TRUE(book.items.isEmpty());
    EXPECT_EQ(sig.cancelled, QList<int32_t>{777});

    // Unknown id: nothing to do is success.
    EXPECT_TRUE(book.resume("nope", sig.send(), sig.isFrozen(), sig.cancel()));

    // Two items with one id (a hand-edited file) go together.
    ASSERT_TRUE(book.hold(candidate("b", {40}), t0, 1200, sig.send()));
    // hold() refuses a repeated id, so the duplicate has to be appended directly.
    book.items.append(book.items[0]);
    EXPECT_TRUE(book.resume("b", sig.send(), sig.isFrozen(), sig.cancel()));
    EXPECT_TRUE(book.items.isEmpty());
}

TEST(HoldBook, ResumeExpiredTakesWhatIsDue)
{
    Signals sig;
    HoldBook book;
    // The ends are t0 + 1200 s for "due" and "stuck", and t0 + 1201 s for "later".
    ASSERT_TRUE(book.hold(candidate("due", {10}), t0, 1200, sig.send()));
    ASSERT_TRUE(book.hold(candidate("later", {20}), t0.addSecs(1), 1200, sig.send()));
    ASSERT_TRUE(book.hold(candidate("stuck", {30}), t0, 1200, sig.send()));
    sig.failing = {30};
    sig.frozen = {30};

    // Exactly the end of "due", so the test also shows that an item is due at its end and not only
    // after it.
    const QDateTime end = t0.addSecs(1200);
    const QList<HeldItem> resumed = book.resumeExpired(end, sig.send(), sig.isFrozen(), sig.cancel());
    // Just the items that were fully resumed are returned; "stuck" was due as well, but stays in
    // the book because its process is still stopped.
    ASSERT_EQ(resumed.size(), 1);
    EXPECT_EQ(resumed[0].id, QStringLiteral("due"));
    EXPECT_EQ(book.heldIDs(), (QSet<QString>{"later", "stuck"}));

    const HoldBook before = book;
    sig.failing.clear();
    sig.frozen.clear();
    // Signals would succeed now, but at t0 neither remaining item is due, so the book must come
    // out unchanged.
    EXPECT_TRUE(book.resumeExpired(t0, sig.send(), sig.isFrozen(), sig.cancel()).isEmpty());
    EXPECT_EQ(book, before);
}

// ---- the file ----------------------------------------------------------------

struct BookFile {
    // The folder and what is in it are removed when the BookFile goes out of scope, so tests do
    // not see each other's books.
    QTemporaryDir dir;
    // The Korvane folder does not exist at first; saving has to create it, as the round trip below
    // depends on.
    QString path() const { return dir.filePath(QStringLiteral("Korvane/holds.json")); }
};

TEST(HoldBookFile, RoundTripAndOptionalKeys)
{
    BookFile file;
    ASSERT_TRUE(file.dir.isValid());
    HoldBook book;
    Signals sig;
    ASSERT_TRUE(book.hold(candidate("a", {10, 20}, true), t0, 1200, sig.send()));
    ASSERT_TRUE(book.hold(candidate("b", {30}), t0, 1200, sig.send()));
    book.setWatchdog("a", {4242, 1'700'000'000, 250'000});
    // Cleared to stand for an item in which the flag is not known, which is different from false.
    book.items[1].terminalJob.reset();
    ASSERT_TRUE(book.save(file.path()));
    EXPECT_EQ(HoldBook::load(file.path()), book);

    // The raw JSON is read as well, because a round trip alone would also pass if save and load
    // shared the same mistake in a key or a unit.
    QFile raw(file.path());
    ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
    const QJsonArray items = QJsonDocument::fromJson(raw.readAll()).object().value("items").toArray();
    ASSERT_EQ(items.size(), 2);
    // Dates are stored as seconds from the reference epoch in DateCoding, not from 1970, so the
    // offset is taken off the Unix time.
    EXPECT_EQ(items[0].toObject().value("since").toDouble(),
              double(t0.toSecsSinceEpoch() - DateCoding::referenceEpochOffset));
    EXPECT_EQ(items[0].toObject().value("watchdog").toObject().value("pid").toInt(), 4242);
    // Unset optional values leave their key out instead of writing null.
    EXPECT_FALSE(items[1].toObject().contains("terminalJob"));
    EXPECT_FALSE(items[1].toObject().contains("watchdog"));
}

TEST(HoldBookFile, UnusableBookIsMovedAsideAndReported)
{
    // Three ways to be unusable: not JSON at all, JSON without "items", and an item that has an id
    // but lacks its other fields.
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
        // Unlike load(), update() is going to write, so it first moves the unusable file away and
        // then runs the change on an empty book.
        const auto update = HoldBook::update(file.path(), [&](HoldBook &book) {
            return book.hold(candidate("a", {10}), t0, 1200, sig.send());
        });
        EXPECT_TRUE(update.ran);
        EXPECT_TRUE(update.result);
        ASSERT_TRUE(update.movedAside.has_value()) << bad.constData();
        QFile kept(*update.movedAside);
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        // The file moved aside keeps its bytes exactly, so whatever was in it can still be
        // recovered by hand.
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
    // The function's own return value comes back in result, while ran says whether it was called
    // at all; here it ran and returned false.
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
    // The stamp serves to detect a rewrite, even one that would leave the same content behind.
    const auto before = AtomicFile::stamp(file.path());
    ASSERT_TRUE(before.has_value());
    // Resuming an unknown id succeeds without touching the items, so success alone must not cause
    // a write.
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
        // Removing the last item is a change, so this update does write.
        book.resumeAll(sig.send(), sig.isFrozen(), sig.cancel());
    });
    QFile raw(file.path());
    ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
    EXPECT_EQ(raw.readAll(), QByteArray("{\"items\":[]}"));
}

TEST(HoldBookFile, TwoProcessesUpdatingAtOnceLoseNothing)
{
    BookFile file;
    // 4 writers with 6 updates each must leave 24 items. If one read the book before another had
    // saved, the later save would drop an item and the count would fall short.
    constexpr int writers = 4, each = 6;
    QList<QProcess *> running;
    for (int w = 0; w < writers; ++w) {
        auto *process = new QProcess;
        // All writers are started before the first wait, so that their updates overlap.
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
    // Up to 400 waits of 25 ms, about 10 seconds, then one last check after the final sleep.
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
    // Starts the helper, waits for its 6-byte greeting, then takes a snapshot of the process table
    // and picks out the tree. On failure the member list stays empty, so tests must check it
    // before using it.
    Tree()
    {
        int out[2];
        // Close-on-exec keeps the pipe's own descriptors out of the helper; the copy that dup2
        // puts on standard output stays open.
        if (pipe2(out, O_CLOEXEC) != 0)
            return;
        // Resolved before the fork, so that the child has only dup2 and execv left to do.
        std::string program = std::filesystem::canonical(KORVANE_HELPER_holds_tree).string();
        char *argv[] = {program.data(), nullptr};
        m_pid = fork();
        if (m_pid == 0) {
            dup2(out[1], STDOUT_FILENO);
            execv(argv[0], argv);
            // Leaves without running the exit handlers and buffered output inherited from the test
            // process.
            _exit(127);
        }
        // With the parent's write end closed, a helper that dies early ends the read instead of
        // leaving it waiting for a greeting.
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
        // Searched in the same snapshot the root came from, so parents and children belong to one
        // moment.
        if (root)
            m_members = subtree(*root, records);
    }
    ~Tree()
    {
        // The check matters: kill with -1 would signal every process this user may signal. SIGKILL
        // also ends a stopped process, so a test that fails halfway leaves no frozen tree.
        if (m_pid > 0) {
            kill(m_pid, SIGKILL); // the descendants die with it
            waitpid(m_pid, nullptr, 0);
        }
    }
    // A copy would kill and reap the same pid a second time, when it may already belong to another
    // process.
    Tree(const Tree &) = delete;
    Tree &operator=(const Tree &) = delete;

    const QList<ProcessRecord> &members() const { return m_members; }

    HoldCandidate candidate() const
    {
        HoldCandidate c;
        // value(0) gives a default record when the tree is empty, where indexing would go out of
        // range.
        c.id = m_members.value(0).id();
        c.kind = HoldCandidate::Kind::tool;
        c.label = QStringLiteral("holds_tree");
        for (const ProcessRecord &r : m_members)
            c.targets.append(Target(r));
        return c;
    }

    // The start time goes along with the pid, so a recycled pid is not mistaken for a member. An
    // empty tree gives true, which is why the test checks the member count first.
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

// State codes as vq_process_state returns them.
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

    // Arming comes after the hold is saved, because it also records the watchdog in the item
    // stored in this file, as the load below confirms.
    const auto watchdog = HoldWatchdog::arm(held.book.items[0], now, file.path());
    ASSERT_TRUE(watchdog.has_value());
    EXPECT_EQ(vq_process_state(watchdog->pid, watchdog->startSec, watchdog->startUsec), running);
    EXPECT_EQ(HoldBook::load(file.path()).items.value(0).watchdog, watchdog);

    // No functions are passed here, so the book uses its real signals and really cancels the
    // watchdog.
    const auto resumed = HoldBook::update(file.path(), [&](HoldBook &book) { return book.resume(c.id); });
    EXPECT_TRUE(resumed.result);
    EXPECT_TRUE(resumed.book.items.isEmpty());
    EXPECT_TRUE(eventually([&] { return tree.allInState(running); }));
    EXPECT_TRUE(eventually([&] {
        return vq_process_alive(watchdog->pid, watchdog->startSec, watchdog->startUsec) == 0;
    })) << "resuming cancels the watchdog";

    // A hold whose time is up comes back through the expiry.
    ASSERT_TRUE(HoldBook::update(file.path(), [&](HoldBook &book) {
                    // Began 60 seconds ago for 30 seconds, so it ended 30 seconds before now and
                    // is due at once.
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
    ASSERT_EQ(Hold::signal(t, false), 0);
    EXPECT_TRUE(eventually([&] { return Hold::stillFrozen(t); }));
    Target other = t;
    // The same pid with a start time one second later stands for a process that took over the
    // number.
    other.startSec += 1;
    EXPECT_FALSE(Hold::stillFrozen(other));
    // Refused with 3 and no effect on the real process, which the next line can still resume under
    // its true start time.
    EXPECT_EQ(Hold::signal(other, true), 3);
    EXPECT_EQ(Hold::signal(t, true), 0);
}

} // namespace
