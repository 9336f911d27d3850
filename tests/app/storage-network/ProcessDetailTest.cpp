// The process detail follows its live process, freezes once it has gone,
// refuses what may not be touched; the stop confirmation says where it acts
// and is never confirmed by a key.
#include "app/model/ModelFixture.h"

#include "kit/KitLabel.h"
#include "kit/Metric.h"
#include "kit/StatusBadge.h"
#include "app/storage-network/ActionConfirmation.h"
#include "app/storage-network/ProcessDetail.h"
#include "app/storage-network/SlowDownButton.h"
#include "core/sampling/Display.h"

#include <QKeyEvent>
#include <QPushButton>

#include <unistd.h>

namespace korvane::test {
namespace {

// Gives the record the uid of the user running the test, so that by default it counts as a process
// that may be stopped; the tests then change one property at a time.
ProcessRecord ours(int32_t pid, uint64_t footprint)
{
    ProcessRecord record = process(pid, 1, QStringLiteral("/opt/tools/bin/indexer"));
    record.uid = uint32_t(::getuid());
    record.footprint = footprint;
    record.cpu = 12;
    return record;
}

// Looks for the note by its text and requires it to be visible within the dialog, as the label may
// exist while hidden.
bool showsNote(const ProcessDetail &detail)
{
    const auto labels = detail.findChildren<KitLabel *>();
    return std::any_of(labels.cbegin(), labels.cend(), [&](const KitLabel *label) {
        return label->text() == ProcessDetail::protectedNote && label->isVisibleTo(&detail);
    });
}

// Also false when there is more than one badge, so a second badge cannot slip in unnoticed.
bool showsBadge(const ProcessDetail &detail)
{
    const auto badges = detail.findChildren<StatusBadge *>();
    return badges.size() == 1 && badges[0]->text() == ProcessDetail::notRunning && badges[0]->isVisibleTo(&detail);
}

// Returns the value beside the first metric with this label. A missing metric gives an empty text,
// which makes the comparison fail instead of crashing.
QString metric(const ProcessDetail &detail, const QString &label)
{
    for (const Metric *m : detail.findChildren<Metric *>())
        if (m->labelText()->text() == label)
            return m->valueText()->text();
    return {};
}

class ProcessDetailTest : public ModelFixture {
protected:
    std::unique_ptr<AppModel> startWith(const QList<ProcessRecord> &table, const QList<Workload> &workloads = {})
    {
        // The table goes in before start(), so that the model's first reading already contains it.
        setTable(table, workloads);
        return start();
    }
    void setTable(const QList<ProcessRecord> &table, const QList<Workload> &workloads = {})
    {
        // The lists are copied into the callback and replace the earlier source. An open detail
        // sees the change only after the next tick().
        readings.set([table, workloads](const QDateTime &now) { return Collection{plainSample(now), table, workloads, {}}; });
    }
};

TEST_F(ProcessDetailTest, FollowsTheLiveProcessAndFreezesWhenItEnds)
{
    // 100u << 20 is 104,857,600 bytes, or 100 MiB; the later record has 300 MiB, so the shown
    // metric tells which of the two is in use.
    const ProcessRecord opened = ours(700, 100u << 20);
    ProcessRecord later = opened;
    later.footprint = 300u << 20;
    auto model = startWith({opened},
                           {Workload{QStringLiteral("project:/src/atlas"), QStringLiteral("atlas"), {}, QStringLiteral("folder"),
                                     QStringLiteral("/src/atlas"), {opened}}});
    ProcessDetail detail(*model, opened);
    EXPECT_FALSE(showsBadge(detail));
    EXPECT_FALSE(showsNote(detail));
    EXPECT_TRUE(detail.stopButton()->isEnabled());
    EXPECT_TRUE(detail.slowButton()->isEnabled());
    // While a workload contains the process, the app name is the workload's.
    EXPECT_EQ(ProcessDetail::appName(*model, opened), QStringLiteral("atlas"));

    // This table has no workloads, so the app name checked below falls back to the process's own
    // display name.
    setTable({later});
    tick(*model);
    EXPECT_EQ(metric(detail, QStringLiteral("Private memory")), Display::bytes(300u << 20));
    EXPECT_EQ(ProcessDetail::appName(*model, later), later.displayName());

    // Gone, and its pid reused by another process: the detail keeps the opening readings.
    ProcessRecord reused = later;
    // The pid stays the same and only the start time moves, so matching by pid alone would wrongly
    // follow the new process.
    reused.startSec += 40;
    setTable({reused});
    tick(*model);
    EXPECT_TRUE(showsBadge(detail));
    // "Not running now" says it all: no "can't be changed here" beside it.
    EXPECT_FALSE(showsNote(detail));
    EXPECT_FALSE(detail.stopButton()->isEnabled());
    EXPECT_FALSE(detail.slowButton()->isEnabled());
    // The value goes back to the 100 MiB of the record the detail was opened with, not to the 300
    // MiB seen last.
    EXPECT_EQ(metric(detail, QStringLiteral("Private memory")), Display::bytes(100u << 20));
    // Closing must remain possible after the process has ended.
    EXPECT_TRUE(detail.doneButton()->isEnabled());
}

TEST_F(ProcessDetailTest, ProtectedProcessesCannotBeStopped)
{
    // The namespace's pid 1, another user's process and a service of the
    // system's service manager.
    ProcessRecord init = ours(1, 0);
    ProcessRecord foreign = ours(800, 1);
    // One above the own uid is certain to be a different user.
    foreign.uid = ::getuid() + 1;
    ProcessRecord service = ours(810, 1);
    // The uid is still the user's own here, so the service flag alone has to cause the refusal.
    service.systemService = true;
    // A low pid of the user's own (a server in a container) is no reason.
    ProcessRecord server = ours(90, 1);
    auto model = startWith({init, foreign, service, server});
    EXPECT_TRUE(ProcessDetail(*model, server).stopButton()->isEnabled());
    for (const ProcessRecord &target : {init, foreign, service}) {
        ProcessDetail detail(*model, target);
        EXPECT_TRUE(showsNote(detail));
        EXPECT_FALSE(detail.stopButton()->isEnabled());
        EXPECT_FALSE(detail.slowButton()->isEnabled());
        // The dialog is shown first, because otherwise it would be invisible anyway and the check
        // after the click would prove nothing.
        detail.show();
        detail.doneButton()->click();
        EXPECT_FALSE(detail.isVisible());
    }
}

TEST_F(ProcessDetailTest, ConfirmationNamesItsScopeAndNoKeyStops)
{
    const ProcessRecord target = ours(900, 1);
    // Without a port the line promises only the same process; with one it also names the port, as
    // in the stop request for a listener.
    EXPECT_EQ(ActionConfirmation::scopeLine(ActionRequest(target)),
              QStringLiteral("Applied only if it is still the same process."));
    EXPECT_EQ(ActionConfirmation::scopeLine(ActionRequest(target, 8080)),
              QStringLiteral("Sent only if it is still the same process on port 8080."));

    auto model = startWith({target});
    ActionConfirmation confirmation(*model, ActionRequest(target));
    confirmation.show();
    // Focus on the stop button is the worst case, since Return or Enter would normally reach the
    // button that has it.
    confirmation.stopButton()->setFocus();
    // Both the main and the keypad key are tried, each with press and release, because a button
    // may act on either half.
    for (const int key : {Qt::Key_Return, Qt::Key_Enter}) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QCoreApplication::sendEvent(confirmation.stopButton(), &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
        QCoreApplication::sendEvent(confirmation.stopButton(), &release);
    }
    // Still being open shows that no key accepted the dialog.
    EXPECT_TRUE(confirmation.isVisible());
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // Escape goes to the dialog itself, which must close as rejected, so the keyboard can cancel
    // but not confirm.
    QCoreApplication::sendEvent(&confirmation, &escape);
    EXPECT_FALSE(confirmation.isVisible());
    EXPECT_EQ(confirmation.result(), QDialog::Rejected);
    // Checks the model's record as well as the dialog, so a stop requested without closing the
    // dialog would be noticed.
    for (const VeskEvent &event : model->events())
        EXPECT_NE(event.title, QStringLiteral("Stop requested"));
}

} // namespace
} // namespace korvane::test
