/*
 * Fixes the strings and order of AlertKind and the closing sentence of a ResourceAlert. One table
 * converts raw values in both directions, and the other sets the ended, interrupted and exited
 * marks on an alert and reads back outcome() and isActive().
 */
#include "core/alerts/ResourceAlert.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

TEST(ResourceAlert, KindsHaveFixedRawValuesTitlesAndOrder)
{
    const struct {
        AlertKind kind;
        const char *raw;
        const char *title;
    } cases[] = {
        {AlertKind::memory, "memory", "Memory pressure"},
        {AlertKind::cpu, "cpu", "CPU activity"},
        {AlertKind::growth, "growth", "Memory growth"},
        {AlertKind::disk, "disk", "Disk space"},
    };
    // The same index runs through allCases and the table, so the rows must stay in the order of
    // allCases.
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(AlertKind::allCases[i], cases[i].kind);
        EXPECT_EQ(cases[i].kind.rawValue(), QString::fromUtf8(cases[i].raw));
        EXPECT_EQ(cases[i].kind.title(), QString::fromUtf8(cases[i].title));
        EXPECT_EQ(AlertKind::fromRawValue(QString::fromUtf8(cases[i].raw)), cases[i].kind);
    }
    // Parsing is exact: a different case, an empty string or a trailing space gives no kind.
    for (const char *bad : {"Memory", "CPU", "", "memory "})
        EXPECT_FALSE(AlertKind::fromRawValue(QString::fromUtf8(bad))) << bad;
}

// An exited process wins even over an interruption, and an interruption hides the kind's own
// recovery sentence.
TEST(ResourceAlert, OutcomePrefersExitThenInterruptionThenKind)
{
    const struct {
        AlertKind kind;
        bool ended, interrupted, exited;
        const char *outcome;
    } cases[] = {
        {AlertKind::growth, true, true, true, "Ended \u00b7 the process exited"},
        {AlertKind::growth, true, false, true, "Ended \u00b7 the process exited"},
        {AlertKind::disk, true, true, false, "Ended \u00b7 not confirmed"},
        {AlertKind::memory, true, false, false, "Memory pressure returned to normal"},
        {AlertKind::cpu, true, false, false, "CPU activity eased"},
        {AlertKind::growth, true, false, false, "Memory growth eased"},
        {AlertKind::disk, true, false, false, "Available disk space increased"},
        // Still open: the recovery sentence all the same.
        {AlertKind::memory, false, false, false, "Memory pressure returned to normal"},
    };
    for (const auto &c : cases) {
        ResourceAlert alert;
        alert.kind = c.kind;
        // Only the presence of an end date makes the alert inactive; the date itself does not
        // enter the expected sentence.
        if (c.ended)
            alert.ended = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
        alert.interrupted = c.interrupted;
        alert.subjectExited = c.exited;
        EXPECT_EQ(alert.outcome(), QString::fromUtf8(c.outcome));
        EXPECT_EQ(alert.isActive(), !c.ended);
    }
}

} // namespace
} // namespace korvane
