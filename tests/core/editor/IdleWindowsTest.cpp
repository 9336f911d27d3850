/*
 * Checks when an editor window counts as idle and what finding a set of idle windows produces.
 * host and proc build a window's processes, snapshotOf sets how long they have been watched, and
 * idleOf returns the windows that pass. IdleWindows::finding then turns that list into one offer
 * with a size limit, a severity and wording for one or several windows. A window whose memory has
 * mostly left RAM needs a shorter quiet time, so many cases pair a footprint with a resident size.
 */
#include "core/editor/IdleWindows.h"

#include "support/TestSupport.h"

#include <QTimeZone>

#include <gtest/gtest.h>

using namespace korvane;

namespace {

constexpr uint32_t me = 1000;
constexpr uint64_t MiB = 1ull << 20;
constexpr uint64_t GiB = 1ull << 30;
const QDateTime now = QDateTime::fromSecsSinceEpoch(1'700'100'000, Qt::UTC);
const QString cursor = QStringLiteral("Cursor");
const QString bundle = QStringLiteral("/Applications/Cursor.app");
const QString hostPath = bundle + QStringLiteral("/Contents/Frameworks/Cursor Helper (Plugin).app/Contents/MacOS/Cursor Helper (Plugin)");

ProcessRecord proc(int32_t pid, int32_t ppid, const QString &path, uint64_t footprint,
                   std::optional<double> cpu = 0.5)
{
    ProcessRecord r = test::process(pid, ppid, path);
    r.footprint = footprint;
    r.cpu = cpu;
    return r;
}

// The window argument carries name and number, such as "api:1". The name part alone links the host
// to its workspace date, stored under "Cursor:api".
ProcessRecord host(int32_t pid, const QString &window, uint64_t footprint)
{
    ProcessRecord r = proc(pid, 150, hostPath, footprint);
    r.signature = QStringLiteral("cursor-helper extension-host:user:") + window;
    return r;
}

// Watched for `watched` seconds so far.
Snapshot snapshotOf(QList<ProcessRecord> processes, double watched = 7200)
{
    const QDateTime at = now;
    Snapshot s{std::move(processes), test::plainSample(at), {}, at, 99999, me, {}};
    s.sidecars.observingSince = now.addMSecs(qint64(-watched * 1000));
    return s;
}

// The whole snapshot is passed as the editor's processes, so these tests must not include
// processes of another app.
QList<EditorDetector::EditorWindow> idleOf(const Snapshot &s)
{
    return IdleWindows::idleWindows(s.processes, cursor, s);
}

} // namespace

TEST(IdleWindows, NothingIsIdleBeforeWatchingBegins)
{
    const ProcessRecord h = host(500, QStringLiteral("api:1"), 600 * MiB);
    // Watching that starts now, in the future or at the distant future leaves no observed time, so
    // even a silent 600 MiB window has nothing to prove it idle.
    for (const QDateTime &since : {now, now.addSecs(60), Sidecars::distantFuture()}) {
        Snapshot s = snapshotOf({h});
        s.sidecars.observingSince = since;
        EXPECT_TRUE(idleOf(s).isEmpty()) << since.toString(Qt::ISODate).toStdString();
    }
}

TEST(IdleWindows, QuietTimeAndActivity)
{
    struct Case {
        const char *what;
        double watched;
        std::optional<double> workspaceAge; // seconds since the workspace was used
        std::optional<double> activeAge;    // seconds since the child was active
        std::optional<double> childCPU;
        bool compressed;
        std::optional<double> quietFor; // absent: not idle
    };
    // Quiet time is capped by how long the window was watched: a workspace used 2400 seconds ago
    // but watched for 2100 gives 2100. 1200 seconds is too short unless the window is compressed.
    // A child active 600 seconds ago, above 1.0 percent CPU or without a reading keeps the window
    // from being idle.
    const Case cases[] = {
        {"20 minutes watched, nothing known", 1200, {}, {}, 0.5, false, {}},
        {"20 minutes watched, compressed", 1200, {}, {}, 0.5, true, 1200},
        {"workspace used 10 minutes ago", 7200, 600, {}, 0.5, false, {}},
        {"workspace used 40 minutes ago", 7200, 2400, {}, 0.5, false, 2400},
        {"workspace 40 minutes, watched 35", 2100, 2400, {}, 0.5, false, 2100},
        {"child active 10 minutes ago", 7200, 2400, 600, 0.5, false, {}},
        {"child at 1.1 percent", 7200, {}, {}, 1.1, false, {}},
        {"child at 1.0 percent", 7200, {}, {}, 1.0, false, 7200},
        {"child without a reading", 7200, {}, {}, std::nullopt, false, {}},
    };
    for (const Case &c : cases) {
        // The compressed host has 1.5 GiB of footprint with about 0.2 GiB resident, so roughly 87
        // percent of it is out of memory; the plain host has no resident size set here.
        ProcessRecord h = host(500, QStringLiteral("api:1"), c.compressed ? 3 * GiB / 2 : 600 * MiB);
        if (c.compressed)
            h.resident = GiB / 5;
        const ProcessRecord child = proc(600, 500, QStringLiteral("/usr/bin/node"), 10 * MiB, c.childCPU);
        Snapshot s = snapshotOf({h, child}, c.watched);
        // A date under the window's name, without the host number, is what the quiet time is
        // measured from.
        if (c.workspaceAge)
            s.sidecars.editorWorkspaceUsed.insert(QStringLiteral("Cursor:api"),
                                                  now.addMSecs(qint64(-*c.workspaceAge * 1000)));
        if (c.activeAge)
            s.sidecars.lastActive.insert(child.id(), now.addMSecs(qint64(-*c.activeAge * 1000)));

        const auto windows = idleOf(s);
        if (!c.quietFor) {
            EXPECT_TRUE(windows.isEmpty()) << c.what;
            // Without this the ASSERT below would demand a window that the case says must not
            // exist.
            continue;
        }
        ASSERT_EQ(windows.size(), 1) << c.what;
        EXPECT_DOUBLE_EQ(windows[0].quietFor, *c.quietFor) << c.what;
        EXPECT_EQ(windows[0].compressed, c.compressed) << c.what;
        // The host comes first and its child after it, so the whole tree belongs to the window and
        // not just the host.
        EXPECT_EQ(windows[0].procs, (QList<ProcessRecord>{h, child})) << c.what;
    }
}

TEST(IdleWindows, CompressedLargestHost)
{
    struct Case {
        uint64_t footprint;
        std::optional<uint64_t> resident;
        bool compressed;
    };
    // Two conditions must hold: a footprint above 1 GiB and a large enough share not resident. At
    // exactly 1 GiB even a resident size of 0 does not count. A resident size above the footprint
    // must not count either; an unsigned subtraction of the two would wrap to a huge number.
    const Case cases[] = {
        {GiB, 0, false},                  // not above 1 GiB
        {3 * GiB / 2, GiB / 5, true},     // 0.87 out of memory
        {3 * GiB / 2, GiB / 2, false},    // 0.67
        {3 * GiB / 2, std::nullopt, false},
        {3 * GiB / 2, 2 * GiB, false},    // resident above footprint
    };
    for (const Case &c : cases) {
        // A second, small host in the same window, with no resident size set. The outcome follows
        // the large host's figures, so the small one must not decide.
        ProcessRecord small = host(500, QStringLiteral("api:1"), 10 * MiB);
        ProcessRecord large = host(501, QStringLiteral("api:1"), c.footprint);
        large.resident = c.resident;
        // Watched 15 minutes: idle only when compressed.
        const auto windows = idleOf(snapshotOf({small, large}, 900));
        EXPECT_EQ(windows.size(), c.compressed ? 1 : 0) << c.footprint << " " << c.resident.value_or(0);
    }
}

TEST(IdleWindows, FindingSizeThresholds)
{
    struct Case {
        uint64_t total;
        std::optional<Severity> severity;
    };
    // Both limits are exclusive: 512 MiB gives no finding and one byte more does, while 2 GiB is
    // still a suggestion and one byte more is important.
    const Case cases[] = {
        {512 * MiB, std::nullopt},
        {512 * MiB + 1, Severity::suggest},
        {2 * GiB, Severity::suggest},
        {2 * GiB + 1, Severity::important},
    };
    for (const Case &c : cases) {
        const auto windows = idleOf(snapshotOf({host(500, QStringLiteral("api:1"), c.total)}));
        // The window is idle at every size here; what the size decides is whether a finding is
        // made from it.
        ASSERT_EQ(windows.size(), 1);
        const std::optional<Finding> f = IdleWindows::finding(windows, cursor, bundle, Pack::editor);
        EXPECT_EQ(f.has_value(), c.severity.has_value()) << c.total;
        // Both sides are checked first, so a mismatch fails in the line above instead of reading
        // an empty optional.
        if (f && c.severity) {
            EXPECT_EQ(f->severity, *c.severity) << c.total;
            EXPECT_EQ(f->estimate, (Estimate{c.total, Confidence::measured}));
        }
    }
}

TEST(IdleWindows, OneCompressedWindowReadsInTheSingular)
{
    ProcessRecord h = host(500, QStringLiteral("api_server:1"), 3 * GiB / 2);
    h.resident = GiB / 5;
    const ProcessRecord child = proc(600, 500, QStringLiteral("/usr/bin/node"), 100 * MiB);
    // 900 seconds is enough because the host is compressed, and it becomes the "15 minutes" in the
    // text.
    const auto windows = idleOf(snapshotOf({h, child}, 900));
    ASSERT_EQ(windows.size(), 1);

    const std::optional<Finding> f = IdleWindows::finding(windows, cursor, bundle, Pack::editor);
    ASSERT_TRUE(f);
    const QList<Target> targets{Target(h), Target(child)};
    Finding expected;
    expected.id = QStringLiteral("editor.Cursor.idle-windows");
    expected.detectorID = QStringLiteral("editor.idle-windows");
    expected.pack = Pack::editor;
    // 1536 + 100 = 1636 MiB, which is 1.598 GiB and is shown as 1.6.
    expected.title = QStringLiteral("1 idle Cursor window holding 1.6 GiB");
    expected.explanation = QStringLiteral(
        "api server: nothing has run in it for at least 15 minutes while Korvane watched, and most of its memory has "
        "already been pushed out to disk. Freeing them stops each window's extension host, the background helper "
        "that runs its extensions; the windows stay open.");
    expected.appName = cursor;
    expected.targets = targets;
    // The child's memory is included, since stopping the window's helpers covers both targets.
    expected.estimate = Estimate{3 * GiB / 2 + 100 * MiB, Confidence::measured};
    expected.fix = Fix{
        QStringLiteral("Free idle windows"),
        QStringLiteral("Stops the background helpers of those windows only. Your other Cursor windows keep running."),
        QStringLiteral("Extensions and any AI chats in those windows restart. If Cursor asks, choose Restart Extension "
                       "Host. Closing windows you no longer need keeps this from coming back."),
        FixAction::Terminate{targets},
        MeasureScope::Bundle{bundle},
        true,
    };
    expected.severity = Severity::suggest;
    expected.needsConfirmation = true;
    EXPECT_EQ(*f, expected);
}

TEST(IdleWindows, ManyWindowsNamesAndQuietMinutes)
{
    // Five windows, largest first; the least quiet one sets the minutes.
    QList<ProcessRecord> processes;
    const char *names[] = {"a", "b", "c", "d", "e"};
    // Sizes fall from 1000 to 200 MiB in steps of 200, 3000 MiB in all. That is 2.93 GiB, above
    // the 2 GiB limit for an important finding.
    for (int i = 0; i < 5; ++i)
        processes.append(host(500 + i, QString::fromLatin1(names[i]) + QStringLiteral(":1"), uint64_t(5 - i) * 200 * MiB));
    Snapshot s = snapshotOf(processes);
    // Window d was used 2000 seconds ago, the others have two hours of quiet. 2000 seconds is 33.3
    // minutes, shown as 33.
    s.sidecars.editorWorkspaceUsed.insert(QStringLiteral("Cursor:d"), now.addSecs(-2000));
    const auto windows = idleOf(s);
    ASSERT_EQ(windows.size(), 5);
    const std::optional<Finding> f = IdleWindows::finding(windows, cursor, bundle, Pack::editor);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->title, QStringLiteral("5 idle Cursor windows holding 2.93 GiB"));
    EXPECT_TRUE(f->explanation.startsWith(
        QStringLiteral("a, b, c and 2 more: nothing has run in them for at least 33 minutes while Korvane watched. ")));
    EXPECT_EQ(f->severity, Severity::important);

    // Two compressed windows and one that is not: no pushed-out clause.
    QList<ProcessRecord> mixed;
    for (int i = 0; i < 3; ++i) {
        ProcessRecord h = host(500 + i, QString::fromLatin1(names[i]) + QStringLiteral(":1"), 3 * GiB / 2);
        // The third window keeps 1 GiB of its 1.5 resident, so a third is out of memory and it
        // does not count as compressed.
        h.resident = i < 2 ? GiB / 5 : GiB;
        mixed.append(h);
    }
    const auto three = idleOf(snapshotOf(mixed));
    ASSERT_EQ(three.size(), 3);
    const std::optional<Finding> g = IdleWindows::finding(three, cursor, bundle, Pack::editor);
    ASSERT_TRUE(g);
    // Three windows are named in full with no "more" part, and 7200 seconds is written as 2 h. The
    // sentence about memory pushed to disk needs all the windows to be compressed.
    EXPECT_TRUE(g->explanation.startsWith(
        QStringLiteral("a, b and c: nothing has run in them for at least 2 h while Korvane watched. Freeing")));
}
