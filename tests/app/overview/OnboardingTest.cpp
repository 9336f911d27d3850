// The first-run flow on fixture states with a quick pace: its steps, its
// texts and every way through it.
#include "app/fixflow/FixFlowFixtures.h"

#include "kit/TrayPresence.h"
#include "app/overview/OnboardingView.h"
#include "core/sampling/Display.h"

#include <QDeadlineTimer>

#include <gtest/gtest.h>

#include <memory>

namespace korvane::test {
namespace {

using Step = OnboardingView::Step;

// Runs the event loop until the condition holds or the time is up, and answers with the condition
// itself. It is tested once more at the end, so one that came true in the last pass still counts
// as met.
bool spin(const std::function<bool()> &condition, int ms = 5000)
{
    QDeadlineTimer deadline(ms);
    // Each pass handles pending events for at most 5 ms, so the view's timers can fire and the
    // condition is looked at again soon after.
    while (!condition() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return condition();
}

// Drives one view from a state the test edits. The view asks for the state through a lambda that
// holds this object's address, so a Flow must stay where it was built. A test changes the state
// and then calls refreshNow, or lets the event loop run until the view reads it again.
struct Flow {
    OnboardingView::State state;
    int finished = 0;
    int dismissed = 0;
    QList<Finding> fixed;
    // Kept from the last fix request, so the test decides when that request returns. Empty until
    // the view asks for a fix; calling it before then throws.
    std::function<void()> fixDone;
    // Declared last so that it is destroyed first, while the state and the counters its callbacks
    // reach are still alive.
    std::unique_ptr<OnboardingView> view;

    Flow()
    {
        OnboardingView::Actions actions;
        actions.finish = [this] { ++finished; };
        // Records the request and starts nothing: a run appears only when the test puts one in the
        // state.
        actions.fix = [this](const Finding &f, std::function<void()> done) {
            fixed.append(f);
            fixDone = std::move(done);
        };
        // Stands in for the app dropping a finished run. The run is cleared before the refresh,
        // because the view leaves the fixing step when it reads a state without one.
        actions.dismissRun = [this] {
            ++dismissed;
            state.run.reset();
            view->refreshNow();
        };
        view = std::make_unique<OnboardingView>(OnboardingView::Source{[this] { return state; }, actions},
                                                OnboardingView::Pace{5, 5, 60});
    }
    // Looks the button up by title at the moment of the press, so it acts on the screen showing
    // now. A missing button fails the test but returns only from this helper; the caller's next
    // lines still run.
    void press(const QString &title)
    {
        QPushButton *b = buttonIn(view.get(), title);
        ASSERT_NE(b, nullptr) << title.toStdString();
        b->click();
    }
};

TEST(Onboarding, StepsAndTexts)
{
    // The watcher step is there only when it is offered: five steps without it, six with it.
    EXPECT_EQ(OnboardingView::steps(false).size(), 5);
    EXPECT_EQ(OnboardingView::steps(true).size(), 6);
    EXPECT_EQ(OnboardingView::stepFromRawValue(5), Step::offer);
    // Six steps take the raw values 0 to 5, so 6 and -1 fall just outside and give no step rather
    // than the nearest one.
    EXPECT_FALSE(OnboardingView::stepFromRawValue(6));
    EXPECT_FALSE(OnboardingView::stepFromRawValue(-1));
    // Of seven tools the text names the first four. The check for a lone "f" also means that no
    // other word of this text may contain that letter.
    const QString seven = OnboardingView::welcomeText({"a", "b", "c", "d", "e", "f", "g"});
    EXPECT_TRUE(seven.startsWith(QStringLiteral("You're running a, b, c, d")));
    EXPECT_FALSE(seven.contains(QLatin1Char('f')));
    EXPECT_EQ(OnboardingView::welcomeText({}),
              QStringLiteral("Korvane checks what is using your memory. It takes under a minute and changes nothing without asking."));

    // A finding that is merely possible gets a title without an amount, so nothing is promised
    // that may not come back.
    const Finding possible = stopFinding(QStringLiteral("p"), {target(QStringLiteral("n"), 1)}, false, Confidence::possible);
    EXPECT_EQ(OnboardingView::foundTitle({possible}, false), QStringLiteral("Here is what Korvane found:"));
    const Finding asks = stopFinding(QStringLiteral("asks"), {target(QStringLiteral("n"), 2, GiB)}, true);
    const Finding safe = stopFinding(QStringLiteral("safe"), {target(QStringLiteral("m"), 3)});
    EXPECT_EQ(OnboardingView::foundTitle({asks}, true), QStringLiteral("You can get <b>1 GiB</b> back:"));
    // The finding that can go without approval is picked although the one that asks is listed
    // first. The one that asks is picked when it stands alone.
    EXPECT_EQ(OnboardingView::pick({asks, safe})->id, QStringLiteral("safe"));
    EXPECT_EQ(OnboardingView::pick({asks})->id, QStringLiteral("asks"));
    // Three ways to be left out of the fixable ones: a fix that installs a companion, an estimate
    // of 0 bytes, and steps to do by hand. Needing approval is no reason, so "asks" stays.
    Finding companion = safe;
    companion.fix->action = FixAction(FixAction::InstallCompanion{QStringLiteral("Chrome")});
    Finding empty = safe;
    empty.estimate.bytes = 0;
    EXPECT_EQ(OnboardingView::fixable({companion, empty, manualFinding("m", GiB, {}), asks}), QList<Finding>{asks});

    // No receipts give no headline, a receipt that freed nothing gives "Done", and one that freed
    // memory gives the amount.
    EXPECT_FALSE(OnboardingView::closingHeadline({}));
    EXPECT_EQ(OnboardingView::closingHeadline({receipt("a", 0)}), QStringLiteral("Done"));
    EXPECT_EQ(OnboardingView::closingHeadline({receipt("a", 600 * MiB)}), QStringLiteral("600 MiB freed"));
}

TEST(Onboarding, SkipEndsItFromAnyStepButTheFix)
{
    Flow flow;
    // With the watcher on offer, "Check my computer" leads to the watch step instead of straight
    // to scanning.
    flow.state.offersWatch = true;
    flow.view->refreshNow();
    EXPECT_TRUE(shows(flow.view.get(), QStringLiteral("Check your computer")));
    flow.press(QStringLiteral("Skip"));
    // Finishing is only reported to the owner; the view stays usable where it is. That is why the
    // same flow can go on and the second Skip brings the count to 2.
    EXPECT_EQ(flow.finished, 1);
    flow.press(QStringLiteral("Check my computer"));
    EXPECT_EQ(flow.view->step(), Step::watch);
    EXPECT_TRUE(shows(flow.view.get(), QStringLiteral("Get warned even when Korvane is closed?")));
    flow.press(QStringLiteral("Skip"));
    EXPECT_EQ(flow.finished, 2);
}

TEST(Onboarding, ScanningWaitsForThreeReadingsThenTheFixRunsToTheClosingScreen)
{
    Flow flow;
    // One reading is fewer than the three the scan waits for, so its ticks can run out while the
    // step has to hold.
    flow.state.scans = 1;
    flow.view->refreshNow();
    flow.press(QStringLiteral("Check my computer"));
    EXPECT_EQ(flow.view->step(), Step::scanning);
    ASSERT_TRUE(spin([&] { return flow.view->checked() == 5; }));
    // Five ticks are not enough without three readings.
    QDeadlineTimer wait(200);
    // The loop has to run for a while here: the timers get their chance to move on too early,
    // which a check made at once would never notice.
    while (!wait.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_EQ(flow.view->step(), Step::scanning);

    const Finding big = stopFinding(QStringLiteral("big"), {target(QStringLiteral("node"), 7, 600 * MiB)});
    // No refresh follows: the view has to notice the third reading by itself. Findings and
    // diagnosis are set before the loop runs again, so it cannot move on with half of them.
    flow.state.scans = 3;
    flow.state.findings = {big};
    flow.state.diagnosis = MachineDiagnosis(MachineState::strained, QStringLiteral("Short on memory"),
                                            QStringLiteral("Swap is growing."), GiB, 0.0, 600 * MiB, false);
    ASSERT_TRUE(spin([&] { return flow.view->step() == Step::diagnosis; }));
    const QStringList texts = textsOf(flow.view.get());
    for (const QString &t : {QStringLiteral("Short on memory"), QStringLiteral("Title of big"),
                             QStringLiteral("Start with the biggest one."), QStringLiteral("Affects: node")})
        EXPECT_TRUE(texts.contains(t)) << t.toStdString();

    flow.press(QStringLiteral("Stop big"));
    EXPECT_EQ(flow.view->step(), Step::fixing);
    ASSERT_EQ(flow.fixed.size(), 1);
    // The fix is requested but the state holds no run yet, so the view shows a waiting text. From
    // here on Skip is gone.
    EXPECT_TRUE(shows(flow.view.get(), QStringLiteral("Getting ready\u2026")));
    EXPECT_FALSE(ViewParts::buttonTitles(flow.view.get()).contains(QStringLiteral("Skip")));

    FixRun run;
    run.finding = big;
    // The receipt is already filled in while the run is still acting, yet the text says "Fixing…":
    // the phase decides what is shown.
    run.receipt = receipt(QStringLiteral("Stopped node"), 600 * MiB);
    run.phase = FixRun::Phase::acting();
    flow.state.run = run;
    flow.view->refreshNow();
    EXPECT_TRUE(shows(flow.view.get(), QStringLiteral("Fixing\u2026")));
    // The request returning does not end the step while the state holds a run. Even a run that is
    // done stays on screen until the user presses Done.
    flow.fixDone();
    flow.state.run->phase = FixRun::Phase::done();
    // The run is gone by the time the closing screen shows, so the 600 MiB has to be among the
    // receipts as well.
    flow.state.receipts = {run.receipt};
    flow.view->refreshNow();
    EXPECT_EQ(flow.view->step(), Step::fixing);
    flow.press(QStringLiteral("Done"));
    EXPECT_EQ(flow.dismissed, 1);
    EXPECT_EQ(flow.view->step(), Step::offer);
    const QStringList closing = textsOf(flow.view.get());
    EXPECT_TRUE(closing.contains(QStringLiteral("600 MiB freed")));
    EXPECT_TRUE(closing.contains(QStringLiteral("Get a warning before your computer freezes")));
    flow.press(QStringLiteral("Not now"));
    EXPECT_EQ(flow.finished, 1);
}

TEST(Onboarding, NothingToFixEndsWithDoneAndARunlessRequestMovesOn)
{
    // No findings and no diagnosis: the screen falls back to the plain title "Your computer" and
    // offers Done as the default button, the one Return presses in a dialog.
    Flow quiet;
    quiet.state.scans = 3;
    quiet.view->refreshNow();
    quiet.press(QStringLiteral("Check my computer"));
    ASSERT_TRUE(spin([&] { return quiet.view->step() == Step::diagnosis; }));
    EXPECT_TRUE(shows(quiet.view.get(), QStringLiteral("Your computer")));
    QPushButton *done = buttonIn(quiet.view.get(), QStringLiteral("Done"));
    ASSERT_NE(done, nullptr);
    EXPECT_TRUE(done->isDefault());
    done->click();
    EXPECT_EQ(quiet.finished, 1);

    // A fix request that returns with no run in the state must not leave the user on the waiting
    // text, so the flow goes on to the offer. With warnings already allowed and no receipts, that
    // screen has neither the warning offer nor a "Done" headline.
    Flow refused;
    refused.state.scans = 3;
    refused.state.warningsAllowed = true;
    refused.state.findings = {stopFinding(QStringLiteral("x"), {target(QStringLiteral("n"), 1)})};
    refused.view->refreshNow();
    refused.press(QStringLiteral("Check my computer"));
    ASSERT_TRUE(spin([&] { return refused.view->step() == Step::diagnosis; }));
    refused.press(QStringLiteral("Stop x"));
    refused.fixDone(); // returned without a run
    ASSERT_TRUE(spin([&] { return refused.view->step() == Step::offer; }));
    EXPECT_FALSE(shows(refused.view.get(), QStringLiteral("Get a warning before your computer freezes")));
    EXPECT_FALSE(textsOf(refused.view.get()).contains(QStringLiteral("Done")));
}

// A text that speaks of the tray where the desktop has none would send the
// user looking for an icon that never comes.
TEST(Onboarding, TheTrayIsSpokenOfOnlyWhereThereIsOne)
{
    for (const bool tray : {false, true}) {
        SCOPED_TRACE(tray ? "with a tray" : "without a tray");
        // The answer holds for the whole process, so it is set before the view is built and reads
        // it.
        TrayPresence::setForTests(tray);
        QStringList seen;
        Flow flow;
        flow.state.offersWatch = true;
        flow.state.scans = 3;
        flow.view->refreshNow();
        flow.press(QStringLiteral("Check my computer"));
        ASSERT_EQ(flow.view->step(), Step::watch);
        seen += textsOf(flow.view.get());
        // Pictures are saved only when the variable names a folder, which must exist already. The
        // view is laid out at a fixed width first, since it is never shown here.
        if (const QString shots = qEnvironmentVariable("KORVANE_SHOTS"); !shots.isEmpty()) {
            layOut(flow.view.get(), 620);
            flow.view->grab().save(shots + (tray ? QStringLiteral("/onboarding-watch-tray.png")
                                                 : QStringLiteral("/onboarding-watch-no-tray.png")));
        }
        flow.press(QStringLiteral("Not now"));
        ASSERT_TRUE(spin([&] { return flow.view->step() == Step::diagnosis; }));
        seen += textsOf(flow.view.get());

        // Covers the texts of both screens, watch and diagnosis, in either letter case.
        const QStringList trayTexts = seen.filter(QStringLiteral("tray"), Qt::CaseInsensitive);
        if (tray)
            EXPECT_GE(trayTexts.size(), 3) << seen.join(QLatin1Char('\n')).toStdString();
        else
            EXPECT_TRUE(trayTexts.isEmpty()) << trayTexts.join(QLatin1Char('\n')).toStdString();
        // The two wordings exclude each other: "background" appears where there is no tray, and
        // nowhere when there is one.
        EXPECT_EQ(seen.filter(QStringLiteral("background")).isEmpty(), tray);
    }
    // Drops the override, or later tests in this process would go on with the last round's answer.
    TrayPresence::setForTests(std::nullopt);
}

} // namespace
} // namespace korvane::test
