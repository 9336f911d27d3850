/*
 * Tests the path from the kernel's journal to a count of thermal emergencies.
 * ThermalLog::powerLogLines rewrites matching journal lines in the form of the power log, with
 * times in UTC, and StabilityAnalyzer::thermalEmergencies then counts those lines within a span.
 * The last test covers the arguments for the journal tool and the outcomes when it cannot deliver.
 */
#include "core/stability/ThermalLog.h"

#include "core/stability/StabilityAnalyzer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

// The text must carry its zone, as the trailing Z does here; without one Qt would read it as local
// time and the result would depend on the machine.
QDateTime utc(const char *iso)
{
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate).toUTC();
}

TEST(ThermalLogTest, KernelThrottlingBecomesPowerLogLines)
{
    const QString journal =
        QString::fromUtf8(test::readAll(test::fixturePath(QStringLiteral("stability/thermal/throttling.txt"))));
    const QString lines = ThermalLog::powerLogLines(journal);
    // One line per event: the per-processor lines of one throttle are one event,
    // "temperature/speed normal" and other kernel messages are none.
    EXPECT_EQ(lines, "2026-12-15 08:12:03 +0000 Thermal Emergency: kernel: mce: CPU2: Core temperature above "
                     "threshold, cpu clock throttled (total events = 1)\n"
                     "2026-12-15 08:17:05 +0000 Thermal Emergency: kernel: mce: CPU2: Core temperature above "
                     "threshold, cpu clock throttled (total events = 214)\n"
                     "2026-12-15 08:24:58 +0000 Thermal Emergency: kernel: thermal thermal_zone7: critical temperature "
                     "reached (105 C), shutting down\n");

    // The counter reads them as it reads the power log, both ends included.
    EXPECT_EQ(StabilityAnalyzer::thermalEmergencies(lines, utc("2026-12-15T07:55:00Z"), utc("2026-12-15T08:30:00Z")),
              3);
    // The span starts one second after the first event, at 08:12:03, and ends exactly on the last,
    // at 08:24:58. That leaves the events of 08:17:05 and 08:24:58.
    EXPECT_EQ(StabilityAnalyzer::thermalEmergencies(lines, utc("2026-12-15T08:12:04Z"), utc("2026-12-15T08:24:58Z")),
              2);
}

TEST(ThermalLogTest, JournalDateForms)
{
    // One journal line and the power log text it should become; an empty text means that the line
    // is dropped.
    struct Case {
        const char *line;
        const char *powerLog;
    };
    // The first three lines name the same instant: 09:12:03 at +0100 and 03:12:03 at -05:00 are
    // both 08:12:03 UTC, and the fraction of a second is cut off. The second also shows that the
    // match ignores case. A date without year or zone and the impossible 30 February are dropped,
    // though their messages would match.
    const Case cases[] = {
        {"2026-12-15T09:12:03+0100 kernel: CPU0: Package temperature above threshold, cpu clock throttled",
         "2026-12-15 08:12:03 +0000 Thermal Emergency: kernel: CPU0: Package temperature above threshold, cpu clock "
         "throttled\n"},
        {"2026-12-15T03:12:03-05:00 kernel: CPU0: Core Temperature Above Threshold",
         "2026-12-15 08:12:03 +0000 Thermal Emergency: kernel: CPU0: Core Temperature Above Threshold\n"},
        {"2026-12-15T08:12:03.412907Z kernel: thermal thermal_zone2: critical temperature reached, shutting down",
         "2026-12-15 08:12:03 +0000 Thermal Emergency: kernel: thermal thermal_zone2: critical temperature "
         "reached, shutting down\n"},
        {"Dec 15 09:12:03 kernel: CPU0: Core temperature above threshold", ""},
        {"2026-02-30T09:12:03+0100 kernel: CPU0: Core temperature above threshold", ""},
        {"2026-12-15T09:12:03+0100 kernel: CPU0: Core temperature/speed normal", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ThermalLog::powerLogLines(QString::fromUtf8(c.line)), QString::fromUtf8(c.powerLog)) << c.line;

    // Ten seconds apart are two events.
    EXPECT_EQ(ThermalLog::powerLogLines("2026-12-15T09:12:03+0100 kernel: CPU0: Core temperature above threshold\n"
                                        "2026-12-15T09:12:13+0100 kernel: CPU1: Core temperature above threshold\n")
                  .count('\n'),
              2);
}

TEST(ThermalLogTest, AsksTheJournalForKernelLinesOfTheSpan)
{
    const QDateTime from = utc("2026-12-15T08:00:00Z");
    const QDateTime to = utc("2026-12-15T08:30:00Z");
    const QStringList arguments = ThermalLog::arguments(from, to);
    EXPECT_TRUE(arguments.contains("_TRANSPORT=kernel"));
    EXPECT_TRUE(arguments.contains(QStringLiteral("--since=@%1").arg(from.toSecsSinceEpoch())));
    // The extra second keeps the end of the span included: an entry at 08:30:00.4 lies after
    // @08:30:00 and would otherwise be left out.
    EXPECT_TRUE(arguments.contains(QStringLiteral("--until=@%1").arg(to.toSecsSinceEpoch() + 1)));
    // Asks for the ISO dates with an offset that powerLogLines can read; the journal's default
    // "Dec 15" form would give no lines.
    EXPECT_TRUE(arguments.contains("--output=short-iso"));

    // No journal tool, or a span that runs backwards: nothing counted.
    EXPECT_EQ(ThermalLog::emergencies(from, to, QStringLiteral("/nonexistent/journalctl")), 0);
    // The arguments are swapped on purpose, so the span ends before it begins.
    EXPECT_EQ(ThermalLog::read(to, from, QStringLiteral("/usr/bin/false")), QString());
    // A tool that starts but fails without output counts as 0, the same as one that cannot be
    // started.
    EXPECT_EQ(ThermalLog::emergencies(from, to, QStringLiteral("/usr/bin/false")), 0);
}

} // namespace
} // namespace korvane
