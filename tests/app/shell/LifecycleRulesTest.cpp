// Which main window stays when several are open, and whether closing the
// last one quits.
#include "app/shell/LifecycleRules.h"

#include <gtest/gtest.h>

namespace korvane::test {
namespace {

using Facts = LifecycleRules::WindowFacts;

// These tables pin down pure decisions, with no window or process involved. In this one, a watcher
// on duty means quitting whatever the other facts are. Off duty, a watcher that is not running
// means staying, and a running one means quitting unless canNotify is true.
TEST(LifecycleRules, ClosingTheLastWindowQuitsOnlyWhenTheWatcherTakesOver)
{
    struct Case {
        bool running;
        bool onDuty;
        // An empty value gives the same result as false in these rows: with running true and
        // onDuty false, both quit. The failure text prints it as -1.
        std::optional<bool> canNotify;
        bool quits;
    };
    const Case cases[] = {
        {true, true, true, true},   {true, true, false, true},   {false, true, std::nullopt, true},
        {false, false, true, false}, {false, false, false, false}, {false, false, std::nullopt, false},
        {true, false, true, false},  {true, false, false, true},  {true, false, std::nullopt, true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(LifecycleRules::quitsAfterLastWindowClosed(c.running, c.onDuty, c.canNotify), c.quits)
            << c.running << c.onDuty << (c.canNotify ? int(*c.canNotify) : -1);
}

TEST(LifecycleRules, WithoutAnIconClosingTheWindowSaysSoOnceOrQuits)
{
    using After = LifecycleRules::AfterClose;
    // The facts are weighed in order: quits decides first, then a shown icon is enough to stay.
    // Only without both do canTell and toldBefore matter.
    struct Case {
        bool quits, iconShown, canTell, toldBefore;
        After after;
    };
    const Case cases[] = {
        {true, false, false, false, After::quit},       // the watcher takes over
        {false, true, false, false, After::stay},       // the tray icon is the way back
        {false, false, true, false, After::stayAndTell}, // no icon: a notice says it runs on
        {false, false, true, true, After::stay},        // said once this run
        {false, false, false, false, After::quit},      // no icon, nothing to say it with
    };
    for (const Case &c : cases)
        EXPECT_EQ(LifecycleRules::afterLastWindowClosed(c.quits, c.iconShown, c.canTell, c.toldBefore), c.after)
            << c.quits << c.iconShown << c.canTell << c.toldBefore;
}

TEST(LifecycleRules, KeepsOneMainWindowAndNeverClosesOneWithASheet)
{
    // In each pair the first flag is focus and the second is a sheet; closed holds indexes into
    // windows, in ascending order. For {false, true}, {true, true}, {false, false} the result is
    // {2}: both windows with a sheet stay, so the third is not needed. Focus, or else the first
    // place, decides only when no window has a sheet.
    struct Case {
        const char *name;
        QList<Facts> windows;
        QList<int> closed;
    };
    const Case cases[] = {
        {"one window", {{true, false}}, {}},
        {"none", {}, {}},
        {"the focused one stays", {{false, false}, {true, false}}, {0}},
        {"none focused: the first stays", {{false, false}, {false, false}, {false, false}}, {1, 2}},
        {"a sheet wins over focus", {{true, false}, {false, true}}, {0}},
        {"focused with a sheet first", {{false, true}, {true, true}, {false, false}}, {2}},
        {"every window with a sheet stays", {{false, true}, {false, false}, {false, true}}, {1}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(LifecycleRules::windowsToClose(c.windows), c.closed) << c.name;
}

} // namespace
} // namespace korvane::test
