// The slow-down model: the clean-up after a start, keeping the book across
// readings, and the checks and messages of slowing and restoring. The band
// itself is a fake here; the busy-loop test of the storage-network suite
// uses the real one.
#include "ModelFixture.h"

#include "app/model/SlowDownModel.h"

#include <unistd.h>

namespace korvane::test {
namespace {

// Records every switch and answers with the statuses and priorities the test sets.
struct FakeBand {
    struct Call {
        QString id;
        bool slowed;
    };
    QList<Call> calls;
    // The result of switches that slow. 0 is success; any other value leaves the priorities as
    // they are.
    int32_t status = 0;
    // The result of switches that put back, kept apart so that a test can let slowing succeed and
    // restoring fail.
    int32_t restoreStatus = 0;
    // Priority by pid; a slowed pid reads `slowedPriority` after a successful switch.
    QHash<int32_t, int32_t> priorities;
    int32_t slowedPriority = 4;

    // Both functions capture `this`, so the fake has to outlive the model using them and stay at
    // its address. Tests reset it by assigning a new value in place, which keeps the captured
    // pointer valid.
    SlowDownModel::Band band()
    {
        return {[this](const SlowedProcess::Identity &identity, bool slowed) {
                    // Recorded before the result is known, so refused attempts count as switches
                    // too.
                    calls.append({identity.id(), slowed});
                    const int32_t result = slowed ? status : restoreStatus;
                    if (result == 0)
                        priorities[identity.pid] = slowed ? slowedPriority : 31;
                    return result;
                },
                [this](int32_t pid) -> std::optional<int32_t> { return priorities.value(pid, 31); }};
    }
    // The ids come in the order of the calls, so a test can check the order of restoring as well
    // as the set.
    QStringList restored() const
    {
        QStringList ids;
        for (const Call &call : calls)
            if (!call.slowed)
                ids.append(call.id);
        return ids;
    }
};

// A process this user may slow: ours, not pid 1, outside the system folders.
ProcessRecord ours(int32_t pid, int32_t ppid = 1, double cpu = 90)
{
    ProcessRecord record = process(pid, ppid, QStringLiteral("/opt/tools/bin/worker%1").arg(pid));
    // Taken at run time, so the record belongs to the current user whoever runs the tests.
    record.uid = uint32_t(::getuid());
    record.cpu = cpu;
    return record;
}

class SlowDownModelTest : public ModelFixture {
protected:
    // The table is captured by value because the callback runs again on later ticks, when the
    // argument may be gone. The fake is put in after start(), so it sees nothing of the first
    // reading.
    std::unique_ptr<AppModel> startWith(const QList<ProcessRecord> &table)
    {
        readings.set([table](const QDateTime &now) { return Collection{plainSample(now), table, {}, {}}; });
        auto model = start();
        model->slowDown().setBand(fake.band());
        return model;
    }
    static QString toast(const AppModel &model) { return model.toasts().toast().value_or(QString()); }

    // A member of the fixture, so it outlives the models, which are local to the tests and hold
    // functions pointing into it.
    FakeBand fake;
};

TEST_F(SlowDownModelTest, FirstReadingPutsBackEverySavedProcessEvenWithAnEmptyTable)
{
    SlowBook saved;
    ASSERT_TRUE(saved.add(ours(500), clock.now()));
    // 501 is entered as a process started by 500, not as an item of its own. That is why the book
    // has two items but three processes to put back.
    saved.items[0].started.append(SlowedProcess::Identity(ours(501)));
    ASSERT_TRUE(saved.add(ours(600), clock.now()));
    ASSERT_TRUE(saved.save(*defaults));
    defaults->setArray(SlowDownModel::legacyKey,
                       {SettingsValue::text(ours(700).id()), SettingsValue::text(ours(701).id())});

    // A model of its own on the same store, without an AppModel, so no reading arrives before the
    // test calls observe().
    SlowDownModel slow(*defaults);
    slow.setBand(fake.band());
    ASSERT_EQ(slow.book().items.size(), 2);

    // Only 700 still runs: the legacy list puts back what runs and is then gone.
    slow.observe({ours(700)});
    // The book comes first, each process followed by those it started: 500, 501, 600. They are put
    // back although the reading lists none of them. Of the legacy ids, 700 is in the reading and
    // 701 is not, so only 700 follows.
    EXPECT_EQ(fake.restored(), (QStringList{ours(500).id(), ours(501).id(), ours(600).id(), ours(700).id()}));
    EXPECT_TRUE(slow.book().items.isEmpty());
    // Both keys are gone, so a later start finds nothing to put back a second time.
    EXPECT_FALSE(defaults->value(SlowBook::key));
    EXPECT_FALSE(defaults->value(SlowDownModel::legacyKey));

    // The clean-up runs once.
    fake.calls.clear();
    slow.observe({});
    EXPECT_TRUE(fake.calls.isEmpty());
}

TEST_F(SlowDownModelTest, EmptyReadingSaysNothingAndARealReadingDropsAndRestores)
{
    const ProcessRecord parent = [] {
        ProcessRecord p = ours(900);
        // The start times come from the system time, not from the test clock. The parent began 100
        // seconds ago and the child is dated 5 seconds ahead, which makes it younger than the
        // slowing done below.
        p.startSec = uint64_t(QDateTime::currentSecsSinceEpoch()) - 100;
        return p;
    }();
    ProcessRecord child = ours(901, 900);
    child.startSec = uint64_t(QDateTime::currentSecsSinceEpoch()) + 5;
    const ProcessRecord other = ours(902);

    auto model = startWith({parent, other});
    model->slowDown().slow(parent);
    ASSERT_EQ(model->slowDown().book().items.size(), 1) << toast(*model).toStdString();

    // The child is followed while the parent runs.
    model->slowDown().observe({parent, child, other});
    // The child goes under its parent's item instead of becoming an item itself.
    ASSERT_EQ(model->slowDown().book().items[0].started.size(), 1);

    // A reading that could not be taken drops nothing and restores nothing.
    fake.calls.clear();
    model->slowDown().observe({});
    // An empty list stands for a failed reading, not for a system without processes. Taking it
    // literally would drop the parent and put it back while it still runs.
    EXPECT_EQ(model->slowDown().book().items.size(), 1);
    EXPECT_TRUE(fake.calls.isEmpty());
    // The saved book has to stay as well, since the first reading after a restart puts processes
    // back from it.
    EXPECT_TRUE(defaults->value(SlowBook::key));

    // A real reading without the parent drops it, putting it back before its child.
    model->slowDown().observe({child, other});
    EXPECT_TRUE(model->slowDown().book().items.isEmpty());
    // The parent is switched although the reading no longer lists it, and the child although it
    // still runs: without its parent's item nothing would keep track of it.
    EXPECT_EQ(fake.restored(), (QStringList{parent.id(), child.id()}));
    EXPECT_FALSE(defaults->value(SlowBook::key));
}

TEST_F(SlowDownModelTest, SlowingChecksInOrderAndSaysWhy)
{
    const ProcessRecord busy = ours(1200);
    const QString name = busy.displayName();
    const QString failure = name + QStringLiteral(" has quit or can't be slowed. Nothing was changed.");

    struct Case {
        const char *what;
        std::function<void(AppModel &, FakeBand &)> arrange;
        ProcessRecord target;
        QString toast;
        // Counts switches in both directions, so a slowing that is undone again makes two.
        int switches;
        // Whether the process ends up in the book. The book in memory and the saved one are both
        // held to it.
        bool booked;
    };
    // Left out of the table given to startWith(), so the model cannot find it in its list.
    ProcessRecord gone = ours(1300);
    ProcessRecord system = ours(1201);
    // A path in a system folder makes the process ineligible although it is in the list and
    // belongs to this user.
    system.path = QStringLiteral("/usr/sbin/daemon");
    // The first four rows are turned down before the band is touched, hence 0 switches. "refused"
    // makes one attempt, which fails. In "no effect" the switch reports success but the priority
    // still reads 31, so a second switch undoes it.
    const QList<Case> cases{
        {"paused", [](AppModel &m, FakeBand &) { m.setPaused(true); }, busy, failure, 0, false},
        {"not in the list", [](AppModel &, FakeBand &) {}, gone, gone.displayName() + QStringLiteral(" has quit or can't be slowed. Nothing was changed."), 0, false},
        {"not eligible", [](AppModel &, FakeBand &) {}, system, system.displayName() + QStringLiteral(" has quit or can't be slowed. Nothing was changed."), 0, false},
        {"already held back", [](AppModel &, FakeBand &f) { f.priorities[1200] = 4; }, busy,
         QStringLiteral("Linux is already holding ") + name + QStringLiteral(" back. Nothing was changed."), 0, false},
        {"refused", [](AppModel &, FakeBand &f) { f.status = 1; }, busy,
         QStringLiteral("Linux didn't allow ") + name + QStringLiteral(" to be slowed. Nothing was changed."), 1, false},
        {"no effect", [](AppModel &, FakeBand &f) { f.slowedPriority = 31; }, busy,
         QStringLiteral("Slowing ") + name + QStringLiteral(" had no effect, so it was left as it was."), 2, false},
        {"slowed", [](AppModel &, FakeBand &) {}, busy,
         name + QStringLiteral(" now gets processor time only when other apps don't need it."), 1, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Assigned in place before the model starts, so no status, priority or call of the row
        // before carries over.
        fake = FakeBand{};
        auto model = startWith({busy, system});
        c.arrange(*model, fake);
        model->slowDown().slow(c.target);
        EXPECT_EQ(toast(*model), c.toast);
        EXPECT_EQ(fake.calls.size(), c.switches);
        EXPECT_EQ(model->slowDown().book().items.size(), c.booked ? 1 : 0);
        EXPECT_EQ(defaults->value(SlowBook::key).has_value(), c.booked);
        if (c.booked) {
            EXPECT_EQ(model->events().last().title, QStringLiteral("Slowed down"));
            EXPECT_EQ(model->events().last().detail, name);
        }
        // Clears up after the row that booked the process. In the others the book has no such id
        // and the call does nothing.
        model->slowDown().restore(busy.id());
        // The model goes before its key is removed, so it cannot write the key again; the next row
        // would otherwise start with a saved book.
        model.reset();
        defaults->remove(SlowBook::key);
    }
}

TEST_F(SlowDownModelTest, SlowingTwiceIsSilentAndTheSeventeenthIsRefused)
{
    QList<ProcessRecord> table;
    // Pids 2000 to 2016 make 17 processes, one more than the book takes.
    for (int32_t pid = 2000; pid < 2017; ++pid)
        table.append(ours(pid));
    auto model = startWith(table);
    for (qsizetype i = 0; i < 16; ++i)
        model->slowDown().slow(table[i]);
    ASSERT_EQ(model->slowDown().book().items.size(), 16);

    const qsizetype switches = fake.calls.size();
    // A planted message makes silence visible: had the second slowing said anything, it would have
    // replaced the marker.
    model->toasts().notify(QStringLiteral("marker"));
    model->slowDown().slow(table[0]);
    EXPECT_EQ(toast(*model), QStringLiteral("marker"));
    EXPECT_EQ(fake.calls.size(), switches);

    model->slowDown().slow(table[16]);
    EXPECT_EQ(toast(*model), QStringLiteral("Put something back to normal first."));
    // The refused process does not push out an older one; the sixteen stay until the user restores
    // something.
    EXPECT_EQ(model->slowDown().book().items.size(), 16);
}

TEST_F(SlowDownModelTest, RestoringReportsBackQuitOrRefused)
{
    const ProcessRecord busy = ours(3000);
    const QString name = busy.displayName();
    struct Case {
        int32_t status;
        QString toast;
        bool kept;
    };
    // Status 3 means the process is gone, so its item is dropped as after a success. Status 1 is a
    // refusal: the item is kept so that the user can try again.
    for (const Case &c : QList<Case>{{0, name + QStringLiteral(" is back to normal."), false},
                                     {3, name + QStringLiteral(" has already quit."), false},
                                     {1, QStringLiteral("Linux didn't put ") + name + QStringLiteral(" back. Try again."), true}}) {
        SCOPED_TRACE(c.status);
        fake = FakeBand{};
        auto model = startWith({busy});
        model->slowDown().slow(busy);
        ASSERT_EQ(model->slowDown().book().items.size(), 1);
        // Set only after the slowing, which has to succeed first for there to be an item to
        // restore.
        fake.restoreStatus = c.status;
        model->slowDown().restore(busy.id());
        EXPECT_EQ(toast(*model), c.toast);
        EXPECT_EQ(model->slowDown().book().items.size(), c.kept ? 1 : 0);
        // A process that has quit is also logged as back to normal. After a refusal nothing is
        // logged, so the event from the slowing is still the last.
        EXPECT_EQ(model->events().last().title, c.kept ? QStringLiteral("Slowed down") : QStringLiteral("Back to normal"));
        // Lets the item kept by the refused row be restored now, so no row leaves a book for the
        // next model to find.
        fake.restoreStatus = 0;
        model->slowDown().restore(busy.id());
        model.reset();
    }

    // An unknown key does nothing.
    fake = FakeBand{};
    auto model = startWith({busy});
    model->slowDown().restore(QStringLiteral("1:2:3"));
    // Not even an attempt reaches the band: the id is looked up in the book first, and without an
    // item there is neither a switch nor a message.
    EXPECT_TRUE(fake.calls.isEmpty());
    EXPECT_FALSE(model->toasts().toast());
}

TEST_F(SlowDownModelTest, ThreeBusyReadingsMakeACandidate)
{
    const ProcessRecord busy = ours(4000);
    // The second process is in each reading too, but at 10 instead of 90, so it has to stay out of
    // the candidates.
    auto model = startWith({busy, ours(4001, 1, 10)});
    // The start tick was the first reading.
    tick(*model);
    // Two busy readings, the start's and this one, are not enough; the next tick brings the third.
    EXPECT_TRUE(model->slowDown().busy().isEmpty());
    tick(*model);
    ASSERT_EQ(model->slowDown().busy().size(), 1);
    EXPECT_EQ(model->slowDown().busy()[0].id(), busy.id());
}

} // namespace
} // namespace korvane::test
