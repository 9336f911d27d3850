#include "core/stability/InhibitAdapter.h"
#include "core/stability/SleepBlockers.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

QString recorded(const char *name)
{
    return QString::fromUtf8(test::readAll(test::fixturePath(QStringLiteral("stability/inhibit/") + name)));
}

TEST(InhibitAdapterTest, DesktopLocksBecomeAssertionLines)
{
    const QString lines = InhibitAdapter::assertions(recorded("gnome-laptop.txt"));
    // Delay locks, the shutdown lock and the key-handling lock stay out.
    EXPECT_EQ(lines, "pid 1530(gnome-session-b): PreventSystemSleep named: \"user session inhibited\"\n"
                     "pid 1809(gsd-power): PreventSystemSleep named: \"External monitor attached or configuration "
                     "changed recently\"\n"
                     "pid 48213(systemd-inhibit): PreventSystemSleep named: \"Release build\"\n"
                     "pid 7731(restic): PreventUserIdleSystemSleep named: \"Nightly snapshot to NAS\"\n");

    // GNOME's power manager holds the lid for an attached monitor: the
    // desktop at work, not a blocker.
    const QList<SleepBlocker> expected = {
        {"gnome-session-b", "PreventSystemSleep", "user session inhibited"},
        {"systemd-inhibit", "PreventSystemSleep", "Release build"},
        {"restic", "PreventUserIdleSystemSleep", "Nightly snapshot to NAS"},
    };
    EXPECT_EQ(SleepGuard::blockers(lines), expected);

    EXPECT_EQ(InhibitAdapter::assertions(recorded("server-delay-only.txt")), QString());
}

TEST(InhibitAdapterTest, AwkwardRows)
{
    struct Case {
        const char *row;
        std::optional<SleepBlocker> blocker;
    };
    const Case cases[] = {
        // Parentheses and quotes can't cut the name or the reason short.
        {"user 1000 user 2101 (sd-pam) sleep Hold \"on\" please block",
         SleepBlocker{"sd-pam", "PreventSystemSleep", "Hold 'on' please"}},
        // A process name with a space, and no WHO and no WHY at all.
        {"  1000 dana 3300 Web Content idle  block", SleepBlocker{"Web Content", "PreventUserIdleSystemSleep", ""}},
        // A process named like a lock type is still the process.
        {"Job 7 1000 dana 3400 sleep idle:shutdown Waiting 10 minutes block-weak",
         SleepBlocker{"sleep", "PreventUserIdleSystemSleep", "Waiting 10 minutes"}},
        {"WHO UID USER PID COMM WHAT WHY MODE", std::nullopt},
        {"11 inhibitors listed.", std::nullopt},
        {"dana 1000 dana 1802 gsd-media-keys handle-suspend-key GNOME handling keypresses block", std::nullopt},
        {"dana 1000 dana 1802 gsd-media-keys sleep GNOME handling keypresses unknown", std::nullopt},
        {"dana dana 1802 gsd-power sleep Reason block", std::nullopt},
    };
    for (const Case &c : cases) {
        const QList<SleepBlocker> found = SleepGuard::blockers(InhibitAdapter::assertions(QString::fromUtf8(c.row)));
        EXPECT_EQ(found, c.blocker ? QList<SleepBlocker>{*c.blocker} : QList<SleepBlocker>{}) << c.row;
    }
}

TEST(InhibitAdapterTest, NoToolNoBlockers)
{
    EXPECT_EQ(InhibitAdapter::read(QStringLiteral("/nonexistent/systemd-inhibit")), QString());
    // The tool fails when no login manager answers on the bus.
    EXPECT_EQ(InhibitAdapter::read(QStringLiteral("/usr/bin/false")), QString());
}

} // namespace
} // namespace korvane
