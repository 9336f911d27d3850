// Whole-machine counters: exact figures from a fixture /proc, the pressure
// rules, partial readings, boot time and the program's own usage.
#include "support/TestSupport.h"
#include "vq.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <unistd.h>
#include <vector>

using korvane::test::fixturePath;
using korvane::test::writeFile;

namespace {

// A CPU line and a boot time are enough for the CPU group to count as readable. A case that wants
// the group unreadable leaves the whole file out.
const QByteArray kStat = "cpu  10 0 10 100 0 0 0 0 0 0\nbtime 1700000000\n";
// The swap counters belong to the memory group, so a tree needs this file beside meminfo before
// memory_valid goes up.
const QByteArray kVmstat = "pswpin 1\npswpout 2\n";

} // namespace

TEST(Machine, FixtureGivesExactFigures)
{
    // Kept in a variable because the pointer from constData() is used again for the boot time
    // below and must not outlive its bytes.
    const QByteArray root = fixturePath("proc/machine").toUtf8();
    const VQMachine m = vq_machine_at(root.constData());

    // The fixture counts in kB and the reading in bytes. The ull suffix keeps the product in 64
    // bits: 16000000 * 1024 is 16384000000, past the range of 32 bits.
    EXPECT_EQ(m.physical, 16000000ull * 1024);
    EXPECT_EQ(m.free_bytes, 2000000ull * 1024);
    EXPECT_EQ(m.available, 6000000ull * 1024);
    EXPECT_EQ(m.inactive, 3000000ull * 1024);
    EXPECT_EQ(m.unevictable, (20000ull + 100000 + 16000 + 40000) * 1024); // unevictable, unreclaimable slab, stacks, tables
    EXPECT_EQ(m.compressed, 300000ull * 1024);
    EXPECT_EQ(m.purgeable, 0u);
    EXPECT_EQ(m.swap_used, 1000000ull * 1024);
    EXPECT_EQ(m.swap_total, 8000000ull * 1024);
    EXPECT_EQ(m.swapouts, 5678u);
    EXPECT_EQ(m.swapins, 1234u);
    // The page size comes from the running system and not from the fixture, so a fixed number
    // would fail on machines with other page sizes.
    EXPECT_EQ(m.page_size, static_cast<uint64_t>(sysconf(_SC_PAGESIZE)));
    EXPECT_EQ(m.compressor_stored, 900000ull * 1024);
    EXPECT_EQ(m.file_backed, 5000000ull * 1024);
    EXPECT_EQ(m.decompressions, 42u);
    EXPECT_EQ(m.cpu_user, 1000u);
    EXPECT_EQ(m.cpu_nice, 20u);
    EXPECT_EQ(m.cpu_system, 300u + 6 + 7 + 8); // with interrupts and steal
    EXPECT_EQ(m.cpu_idle, 4000u + 50);        // with I/O wait
    EXPECT_EQ(m.memory_valid, 1);
    EXPECT_EQ(m.cpu_valid, 1);
    EXPECT_EQ(m.swap_valid, 1);
    // Available memory is 6000000 of 16000000 kB, or 37.5 %, so the level here comes from the
    // stall figure alone.
    EXPECT_EQ(m.pressure, 2); // "some avg10=12.50"

    // The 7 shows that the call writes the microseconds itself: btime has whole seconds, so a zero
    // must replace it.
    uint64_t sec = 0, usec = 7;
    EXPECT_EQ(vq_boot_time_at(root.constData(), &sec, &usec), 0);
    EXPECT_EQ(sec, 1700000000u);
    EXPECT_EQ(usec, 0u);
}

TEST(Machine, PressureLevelFromStallsAndAvailableMemory)
{
    struct Case {
        const char *what;
        const char *available; // of a MemTotal of 1000000 kB; null: line missing
        const char *psi;       // null: no pressure file
        int32_t expected;
    };
    // Marks are inclusive: "full" at 10 gives 4, "some" at 10 gives 2. Available memory under 5 %
    // gives 4 even with calm stalls, as 40000 of 1000000 kB is 4 %. Without a stall file the
    // shares decide alone, under 5 % for 4 and under 15 % for 2, and exactly 50000 or 150000
    // already falls into the milder level.
    const Case cases[] = {
        { "calm", "500000", "some avg10=0.00 avg60=0.00\nfull avg10=0.00 avg60=0.00\n", 1 },
        { "full stall at the critical mark", "500000", "some avg10=40.00\nfull avg10=10.00\n", 4 },
        { "some stall at the warning mark", "500000", "some avg10=10.00\nfull avg10=9.99\n", 2 },
        { "some stall just below", "500000", "some avg10=9.99\nfull avg10=0.00\n", 1 },
        { "little available despite calm stalls", "40000", "some avg10=0.00\nfull avg10=0.00\n", 4 },
        { "no stall file, below 5 %", "49999", nullptr, 4 },
        { "no stall file, at 5 %", "50000", nullptr, 2 },
        { "no stall file, below 15 %", "149999", nullptr, 2 },
        { "no stall file, at 15 %", "150000", nullptr, 1 },
        { "neither figure", nullptr, nullptr, 0 },
        { "stalls only", nullptr, "some avg10=11.00\nfull avg10=0.00\n", 2 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new folder for each case, so that a file the case leaves out is really missing and not
        // left over from the case before.
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        // MemFree stays at 10 % in every case. "neither figure" still expects 0, so free memory
        // does not step in for a missing MemAvailable line.
        QByteArray meminfo = "MemTotal:        1000000 kB\nMemFree:          100000 kB\n";
        if (c.available)
            meminfo += QByteArray("MemAvailable:    ") + c.available + " kB\n";
        writeFile(dir.path(), "meminfo", meminfo);
        writeFile(dir.path(), "vmstat", kVmstat);
        writeFile(dir.path(), "stat", kStat);
        if (c.psi)
            writeFile(dir.path(), "pressure/memory", c.psi);
        EXPECT_EQ(vq_machine_at(dir.path().toUtf8().constData()).pressure, c.expected);
    }
}

TEST(Machine, UnreadableGroupsStayZeroWithTheirFlagDown)
{
    struct Case {
        const char *what;
        bool meminfo, swapLines, vmstat, stat;
        int32_t memoryValid, swapValid, cpuValid, pressure;
        uint64_t physical;
    };
    // Each case takes away one source. Without vmstat the memory flag drops, yet physical, swap
    // and pressure are still filled from meminfo. Without meminfo there is no available figure and
    // no stall file either, so pressure is 0, which means unknown.
    const Case cases[] = {
        { "no vmstat", true, true, false, true, 0, 1, 1, 1, 1000000ull * 1024 },
        { "no swap lines", true, false, true, true, 1, 0, 1, 1, 1000000ull * 1024 },
        { "no meminfo", false, false, true, true, 0, 0, 1, 0, 0 },
        { "no stat", true, true, true, false, 1, 1, 0, 1, 1000000ull * 1024 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        if (c.meminfo) {
            QByteArray meminfo = "MemTotal: 1000000 kB\nMemFree: 100000 kB\nMemAvailable: 900000 kB\n"
                                 "Inactive: 5000 kB\n";
            if (c.swapLines)
                meminfo += "SwapTotal: 2000 kB\nSwapFree: 500 kB\n";
            writeFile(dir.path(), "meminfo", meminfo);
        }
        if (c.vmstat)
            writeFile(dir.path(), "vmstat", kVmstat);
        if (c.stat)
            writeFile(dir.path(), "stat", kStat);
        const VQMachine m = vq_machine_at(dir.path().toUtf8().constData());
        EXPECT_EQ(m.memory_valid, c.memoryValid);
        EXPECT_EQ(m.swap_valid, c.swapValid);
        EXPECT_EQ(m.cpu_valid, c.cpuValid);
        EXPECT_EQ(m.pressure, c.pressure);
        EXPECT_EQ(m.physical, c.physical);
        // The memory group falls as a whole: without vmstat the free and inactive figures stay 0
        // although meminfo has them, and without meminfo swapins stays 0 although vmstat says 1.
        if (!c.memoryValid) {
            EXPECT_EQ(m.free_bytes, 0u);
            EXPECT_EQ(m.inactive, 0u);
            EXPECT_EQ(m.swapins, 0u);
        } else {
            EXPECT_EQ(m.inactive, 5000u * 1024);
        }
        if (c.swapValid) {
            // Used swap is derived, total less free: 2000 - 500 = 1500 kB.
            EXPECT_EQ(m.swap_used, 1500u * 1024);
        } else {
            EXPECT_EQ(m.swap_total, 0u);
        }
        if (!c.cpuValid) {
            EXPECT_EQ(m.cpu_user + m.cpu_system + m.cpu_idle + m.cpu_nice, 0u);
        }
    }

    // The starting 5 shows that a failed call returns 3 and leaves the caller's seconds as they
    // were.
    uint64_t sec = 5, usec = 5;
    EXPECT_EQ(vq_boot_time_at("/nonexistent-proc-root", &sec, &usec), 3);
    EXPECT_EQ(sec, 5u);
}

TEST(Machine, LiveReadingAndOwnUsage)
{
    const VQMachine m = vq_machine();
    EXPECT_EQ(m.memory_valid, 1);
    EXPECT_EQ(m.cpu_valid, 1);
    EXPECT_GT(m.physical, 0u);
    EXPECT_GT(m.cpu_user + m.cpu_system + m.cpu_idle, 0u);
    // Level 0 is not accepted here, so a live machine has to offer at least one of the two
    // pressure sources.
    EXPECT_TRUE(m.pressure == 1 || m.pressure == 2 || m.pressure == 4) << m.pressure;

    uint64_t boot = 0, usec = 1;
    ASSERT_EQ(vq_boot_time(&boot, &usec), 0);
    EXPECT_EQ(usec, 0u);
    EXPECT_LT(boot, static_cast<uint64_t>(time(nullptr)));

    uint64_t before = 0, cpuBefore = 0;
    ASSERT_EQ(vq_self_usage(&before, &cpuBefore), 0);
    // 64 MiB written by this process shows in its footprint.
    std::vector<char> block(64u << 20);
    // Writing to every page makes the kernel back the block with real memory; address space merely
    // reserved would not count as resident.
    std::memset(block.data(), 1, block.size());
    uint64_t after = 0, cpuAfter = 0;
    ASSERT_EQ(vq_self_usage(&after, &cpuAfter), 0);
    // Asks for 60 of the 64 MiB, which leaves 4 MiB of room for memory the process gives back
    // between the two readings.
    EXPECT_GE(after, before + (60u << 20));
    EXPECT_GT(cpuAfter, cpuBefore);
    // Using the block after the second reading keeps it alive until then and gives its writes a
    // visible result.
    EXPECT_EQ(block[block.size() - 1], 1);
}
