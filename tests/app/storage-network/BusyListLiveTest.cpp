// The busy list on the live machine: a busy loop the test starts is offered
// after three busy readings, and "Slow this down" and "Back to normal" move
// it into the background band and out again, or say why they could not.
#include "WorkloadLiveFixture.h"

#include "app/model/SlowDownModel.h"
#include "app/shared/BusyProcessList.h"
#include "platform/BackgroundBand.h"

#include <QPushButton>

#include <algorithm>

namespace korvane::test {
namespace {

using BusyListLive = WorkloadLiveFixture;

// Hashing large buffers releases the interpreter lock, so four threads keep
// four cores busy in one process: it stands out even on a loaded machine.
const QString busyLoop = QStringLiteral(
    "import hashlib, threading\n"
    "block = b'x' * (1 << 20)\n"
    "def spin():\n"
    "    while True:\n"
    "        hashlib.sha256(block).digest()\n"
    "for _ in range(4):\n"
    "    threading.Thread(target=spin).start()\n");

TEST_F(BusyListLive, ABusyLoopIsOfferedAfterThreeReadingsAndSlowsAndComesBack)
{
    if (python().isEmpty())
        GTEST_SKIP() << "python3 is not installed";
    TestChild loop(python(), {QStringLiteral("-c"), busyLoop}, m_folder.path());
    ASSERT_TRUE(loop.running());
    startModel();
    BusyProcessList list(*model);
    SlowDownModel &slow = model->slowDown();

    std::optional<ProcessRecord> offered;
    int longestStreak = 0;
    for (int reading = 0; reading < 12 && !offered; ++reading) {
        spinUntil([] { return false; }, 800);
        tick();
        const std::optional<ProcessRecord> current = record(loop.pid());
        ASSERT_TRUE(current);
        longestStreak = std::max(longestStreak, slow.watch().streak.value(current->id()));
        for (const ProcessRecord &busy : slow.busy())
            if (busy.pid == loop.pid())
                offered = busy;
        // Never offered before its third busy reading in a row.
        if (offered) {
            EXPECT_EQ(slow.watch().streak.value(current->id()), SlowDown::sustainedReadings);
        }
    }
    if (!offered) {
        // What else runs decides whether the loop gets its cores: say so
        // rather than fail when the machine kept it from being offered.
        if (longestStreak < SlowDown::sustainedReadings)
            GTEST_SKIP() << "the machine is too busy: the loop never kept half a core for "
                         << SlowDown::sustainedReadings << " readings in a row";
        ASSERT_EQ(slow.busy().size(), 3) << "busy long enough, yet not offered with room in the list";
        GTEST_SKIP() << "three busier processes that the test did not start fill the list";
    }

    list.refreshNow();
    const QList<BusyProcessList::Line> lines = BusyProcessList::lines(*model);
    ASSERT_TRUE(std::any_of(lines.cbegin(), lines.cend(), [&](const auto &l) { return l.id == offered->id(); }));
    auto *slowButton = list.findChild<QPushButton *>(QStringLiteral("slow:") + offered->id());
    ASSERT_TRUE(slowButton);
    slowButton->click();

    const QString name = offered->displayName();
    const QString toast = model->toasts().toast().value_or(QString());
    if (toast == QStringLiteral("Linux didn't allow ") + name + QStringLiteral(" to be slowed. Nothing was changed.")) {
        // No way into the band that this user could undo: refused, nothing booked.
        EXPECT_TRUE(slow.book().items.isEmpty());
        EXPECT_EQ(BackgroundBand::priority(loop.pid()), BackgroundBand::normalPriority);
        GTEST_SKIP() << "this machine refuses the background band: " << toast.toStdString();
    }
    ASSERT_EQ(toast, name + QStringLiteral(" now gets processor time only when other apps don't need it."));
    EXPECT_EQ(BackgroundBand::priority(loop.pid()), BackgroundBand::bandPriority);
    ASSERT_EQ(slow.book().items.size(), 1);
    EXPECT_TRUE(defaults->value(SlowBook::key));
    // Until the next reading it is still among the busy ones: it shows once, as slowed.
    const QList<BusyProcessList::Line> rightAfter = BusyProcessList::lines(*model);
    EXPECT_EQ(std::count_if(rightAfter.cbegin(), rightAfter.cend(), [&](const auto &l) { return l.id == offered->id(); }), 1);
    list.refreshNow();
    EXPECT_NE(list.findChild<QPushButton *>(QStringLiteral("restore:") + offered->id()), nullptr);

    // The next reading lists it as slowed, not as busy.
    tick();
    list.refreshNow();
    auto *back = list.findChild<QPushButton *>(QStringLiteral("restore:") + offered->id());
    ASSERT_TRUE(back);
    back->click();
    EXPECT_EQ(model->toasts().toast().value_or(QString()), name + QStringLiteral(" is back to normal."));
    EXPECT_EQ(BackgroundBand::priority(loop.pid()), BackgroundBand::normalPriority);
    EXPECT_TRUE(slow.book().items.isEmpty());
    EXPECT_FALSE(defaults->value(SlowBook::key));
}

} // namespace
} // namespace korvane::test
