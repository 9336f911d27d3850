/*
 * Drives the sampler with scripted machine readings, a fake clock and stubbed disk, thermal and
 * own-memory sources, so that the figures in a Sample can be worked out by hand. A test queues
 * readings in a Rig, moves the clock between calls and compares the rates taken from the
 * difference of two successive readings. Later tests run the same path over /proc-style folder
 * trees through vq_machine_at. The disk space cache and the boot time, lid and thermal conversions
 * are called directly, and one test samples the running machine.
 */
#include "core/sampling/DiskSpaceReader.h"
#include "core/sampling/MachineSampler.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <deque>
#include <unistd.h>
#include <utility>
#include <vector>

namespace korvane {
namespace {

using test::FakeClock;

// Builds a reading with all three groups valid. The gauges are fixed and differ from one another,
// so a field copied to the wrong place in the Sample fails a comparison; only the counters vary by
// argument.
VQMachine reading(uint64_t busy, uint64_t idle, uint64_t swapouts, uint64_t swapins,
                  uint64_t decompressions)
{
    VQMachine m{};
    // 16 GiB less the 4 GiB available gives the 12 GiB the first test expects as occupied.
    // Subtracting free_bytes instead would give 15 GiB.
    m.physical = uint64_t(16) << 30;
    m.free_bytes = uint64_t(1) << 30;
    m.available = uint64_t(4) << 30;
    m.inactive = 1'000'000;
    m.unevictable = 2'000'000;
    m.compressed = 3'000'000;
    m.purgeable = 4'000;
    m.swap_used = 5'000'000;
    m.swap_total = 6'000'000;
    m.swapouts = swapouts;
    m.swapins = swapins;
    m.page_size = 4096;
    m.compressor_stored = 7'000'000;
    m.file_backed = 8'000'000;
    m.decompressions = decompressions;
    // All busy time sits in the user ticks, so the expected CPU share is simply busy / (busy +
    // idle) of the two differences.
    m.cpu_user = busy;
    m.cpu_system = 0;
    m.cpu_nice = 0;
    m.cpu_idle = idle;
    // One flag for each group, so a test can clear a single one and see which figures disappear
    // with it.
    m.memory_valid = 1;
    m.cpu_valid = 1;
    m.swap_valid = 1;
    m.pressure = 1;
    return m;
}

// A sampler over scripted readings: each sample() takes the next one.
struct Rig {
    // The functions made in make() capture this Rig, so it must outlive the sampler and stay at
    // its address. The tests declare it first, which destroys it last.
    FakeClock clock;
    std::deque<VQMachine> readings;
    int diskReads = 0;
    // Optional hook that runs while a reading is in progress, which lets a test move the clock in
    // the middle of sample().
    std::function<void()> duringRead;

    MachineSampler make()
    {
        return MachineSampler(
            clock,
            [this] {
                if (duringRead)
                    duringRead();
                // front() on an empty deque is undefined behaviour, so a test must queue at least
                // as many readings as it makes calls to sample().
                VQMachine next = readings.front();
                readings.pop_front();
                return next;
            },
            [] { return std::optional<uint64_t>(123'456); }, [] { return Sample::thermalWarm; },
            DiskSpaceReader([this] {
                ++diskReads;
                return DiskSpaceReader::Space{111, 222};
            }));
    }
};

// True as soon as one of the four figures that need two readings is present; a false result
// therefore means that all four are absent.
bool hasCounterFigures(const Sample &s)
{
    return s.cpu || s.swapOutRate || s.swapInRate || s.decompressRate;
}

// Without an earlier reading there is nothing to subtract from, so CPU and the rates stay absent,
// while the gauges are filled at once.
TEST(MachineSamplerTest, FirstCallFillsReadingsButNoCounterFigures)
{
    Rig rig;
    VQMachine m = reading(100, 100, 1, 1, 1);
    m.pressure = 2;
    rig.readings = {m};
    MachineSampler sampler = rig.make();
    const Sample s = sampler.sample();

    EXPECT_FALSE(hasCounterFigures(s));
    EXPECT_EQ(s.date, rig.clock.now());
    EXPECT_EQ(s.pressure, Pressure::warning);
    EXPECT_EQ(s.physical, m.physical);
    EXPECT_EQ(s.occupied, uint64_t(12) << 30);
    EXPECT_EQ(s.compressed, m.compressed);
    EXPECT_EQ(s.unevictable, m.unevictable);
    EXPECT_EQ(s.inactive, m.inactive);
    EXPECT_EQ(s.purgeable, m.purgeable);
    EXPECT_EQ(s.compressorStored, m.compressor_stored);
    EXPECT_EQ(s.fileBacked, m.file_backed);
    EXPECT_EQ(s.swap, m.swap_used);
    EXPECT_EQ(s.swapTotal, m.swap_total);
    EXPECT_EQ(s.freeDisk, 111u);
    EXPECT_EQ(s.totalDisk, 222u);
    EXPECT_EQ(s.thermal, Sample::thermalWarm);
    EXPECT_EQ(s.ownMemory, 123'456u);
    // The sampler leaves GPU, its own CPU share and the process counts at their empty values.
    EXPECT_FALSE(s.gpu || s.ownCPU);
    EXPECT_EQ(s.processCount, 0);
    EXPECT_EQ(s.deniedCount, 0);
}

// Steps of 0.5 s and 0.6 s are too short for figures, and the step of 2 s is long enough. The last
// figures compare the third and fourth readings: swapouts 12 to 22, swapins 22 to 27,
// decompressions 32 to 40, busy ticks 120 to 150 and idle ticks 120 to 210.
TEST(MachineSamplerTest, ExactFiguresOnlyOneSecondAfterThePreviousCall)
{
    Rig rig;
    rig.readings = {reading(100, 100, 10, 20, 30), reading(110, 110, 11, 21, 31),
                    reading(120, 120, 12, 22, 32), reading(150, 210, 22, 27, 40)};
    MachineSampler sampler = rig.make();
    sampler.sample();
    rig.clock.advance(0.5);
    EXPECT_FALSE(hasCounterFigures(sampler.sample()));
    // 1.1 s after the first call, but only 0.6 s after the second: the baseline moved.
    rig.clock.advance(0.6);
    const double baseline = rig.clock.uptime();
    EXPECT_FALSE(hasCounterFigures(sampler.sample()));

    rig.clock.advance(2.0);
    // Taken from the clock and not written as 2.0, because adding up fractions can leave the
    // difference slightly off, and the rates below are compared exactly.
    const double dt = rig.clock.uptime() - baseline;
    const Sample s = sampler.sample();
    // Stops the test here if a figure is absent, since the lines below dereference all four.
    ASSERT_TRUE(s.cpu && s.swapOutRate && s.swapInRate && s.decompressRate);
    EXPECT_DOUBLE_EQ(*s.cpu, 25.0); // 30 busy ticks of 120
    // Pages per second times the page size. The division stays inside the parentheses because
    // another grouping could round differently and break the exact comparison.
    EXPECT_EQ(*s.swapOutRate, 4096.0 * (10 / dt));
    EXPECT_EQ(*s.swapInRate, 4096.0 * (5 / dt));
    EXPECT_EQ(*s.decompressRate, 4096.0 * (8 / dt));
}

// Each edit takes away only the figures that depend on it. A counter that fell loses its own rate,
// and a group unread in either reading loses its differences, but gauges need only the current
// reading. The swap rates follow the memory flag; the swap flag governs just the used and total
// swap.
TEST(MachineSamplerTest, FallenCountersAndUnreadGroups)
{
    struct Case {
        const char *what;
        std::function<void(VQMachine &previous, VQMachine &current)> edit;
        // Whether each figure is expected in the second sample. The memory flag stands for seven
        // gauges checked together, the swap flag for used and total swap.
        bool cpu, swapOut, swapIn, decompress, memory, swap;
    };
    const Case cases[] = {
        {"swapins fell", [](VQMachine &, VQMachine &c) { c.swapins = 0; },
         true, true, false, true, true, true},
        {"idle fell", [](VQMachine &, VQMachine &c) { c.cpu_idle = 0; },
         false, true, true, true, true, true},
        {"no cpu before", [](VQMachine &p, VQMachine &) { p.cpu_valid = 0; },
         false, true, true, true, true, true},
        {"no memory now", [](VQMachine &, VQMachine &c) { c.memory_valid = 0; },
         true, false, false, false, false, true},
        {"no memory before", [](VQMachine &p, VQMachine &) { p.memory_valid = 0; },
         true, false, false, false, true, true},
        {"no swap now", [](VQMachine &, VQMachine &c) { c.swap_valid = 0; },
         true, true, true, true, true, false},
    };
    for (const Case &c : cases) {
        Rig rig;
        // Before the edit every counter rises from this reading to the next, so the full set of
        // figures would be present.
        VQMachine previous = reading(100, 100, 10, 20, 30);
        VQMachine current = reading(150, 150, 20, 30, 40);
        c.edit(previous, current);
        rig.readings = {previous, current};
        MachineSampler sampler = rig.make();
        sampler.sample();
        // Well past the minimum interval, so a missing figure can only come from the edit.
        rig.clock.advance(5);
        const Sample s = sampler.sample();
        EXPECT_EQ(s.cpu.has_value(), c.cpu) << c.what;
        EXPECT_EQ(s.swapOutRate.has_value(), c.swapOut) << c.what;
        EXPECT_EQ(s.swapInRate.has_value(), c.swapIn) << c.what;
        EXPECT_EQ(s.decompressRate.has_value(), c.decompress) << c.what;
        for (bool present : {s.occupied.has_value(), s.compressed.has_value(), s.unevictable.has_value(),
                             s.inactive.has_value(), s.purgeable.has_value(),
                             s.compressorStored.has_value(), s.fileBacked.has_value()})
            EXPECT_EQ(present, c.memory) << c.what;
        EXPECT_EQ(s.swap.has_value(), c.swap) << c.what;
        EXPECT_EQ(s.swapTotal.has_value(), c.swap) << c.what;
    }
}

// Available memory one page above physical would wrap around in an unsigned subtraction and show
// as an enormous figure; the result must be 0. A pressure of 0 maps to unknown.
TEST(MachineSamplerTest, OccupiedNeverBelowZeroAndUnreadablePressure)
{
    Rig rig;
    VQMachine m = reading(1, 1, 1, 1, 1);
    m.available = m.physical + 4096;
    m.pressure = 0;
    rig.readings = {m};
    MachineSampler sampler = rig.make();
    const Sample s = sampler.sample();
    EXPECT_EQ(s.occupied, 0u);
    EXPECT_EQ(s.pressure, Pressure::unknown);
}

TEST(MachineSamplerTest, CollectorMillisecondsSpanTheReading)
{
    Rig rig;
    rig.readings = {reading(1, 1, 1, 1, 1)};
    // The reading itself takes 0.25 s on the fake clock, which must appear as 250 ms of collector
    // time.
    rig.duringRead = [&] { rig.clock.advance(0.25); };
    MachineSampler sampler = rig.make();
    const QDateTime before = rig.clock.now();
    const Sample s = sampler.sample();
    EXPECT_NEAR(s.collectorMS, 250.0, 1e-6);
    EXPECT_EQ(s.date, before); // dated when the reading began
}

// A stored result is reused while its age is at least 0 and below 15 s. A negative age causes a
// new read, otherwise a clock set back would keep the old figure until time caught up again.
TEST(DiskSpaceReaderTest, CachesForFifteenSecondsAndNeverFromTheFuture)
{
    const QDateTime t0 = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
    struct Case { const char *what; double second; int reads; };
    const Case cases[] = {
        {"14.9 s later", 14.9, 1},
        {"same moment", 0, 1},
        {"15 s later", 15.0, 2},
        {"clock went back", -1.0, 2},
    };
    for (const Case &c : cases) {
        int reads = 0;
        DiskSpaceReader disk([&reads] {
            ++reads;
            // The free figure equals the number of reads so far, so the value returned shows which
            // read it came from.
            return DiskSpaceReader::Space{uint64_t(reads), std::nullopt};
        });
        EXPECT_EQ(disk.current(t0).free, 1u);
        const DiskSpaceReader::Space second = disk.current(t0.addMSecs(qint64(c.second * 1000)));
        EXPECT_EQ(reads, c.reads) << c.what;
        EXPECT_EQ(second.free, uint64_t(c.reads)) << c.what;
        EXPECT_FALSE(second.total.has_value());
    }

    int reads = 0;
    DiskSpaceReader disk([&reads] {
        ++reads;
        return DiskSpaceReader::Space{};
    });
    disk.current(t0);
    // At an unchanged time the second call would reuse the stored result, as the "same moment"
    // case shows; after invalidate() it must read again.
    disk.invalidate();
    disk.current(t0);
    EXPECT_EQ(reads, 2);
}

TEST(MachineSamplerTest, BootTimeLidAndThermalWords)
{
    struct BootCase { int32_t code; uint64_t sec, usec; std::optional<qint64> ms; };
    // A boot time needs code 0 and seconds above zero. In the last case 1,700,000,000 s and
    // 250,000 µs give 1,700,000,000,250 ms.
    const BootCase boots[] = {
        {3, 1'700'000'000, 0, std::nullopt}, // unreadable: absent, never 1970
        {0, 0, 0, std::nullopt},
        {0, 1'700'000'000, 250'000, 1'700'000'000'250},
    };
    for (const BootCase &c : boots) {
        // The callback fills in both values even when it returns a failure code, so the first case
        // passes only if the code itself is checked.
        const auto boot = MachineSampler::bootTime([&c](uint64_t *sec, uint64_t *usec) {
            *sec = c.sec;
            *usec = c.usec;
            return c.code;
        });
        // Once both agree on presence, boot holds a value whenever c.ms does, and it can be
        // dereferenced below.
        ASSERT_EQ(boot.has_value(), c.ms.has_value()) << c.code << " " << c.sec;
        if (c.ms) {
            EXPECT_EQ(boot->toMSecsSinceEpoch(), *c.ms);
        }
    }

    struct LidCase { int32_t raw; std::optional<bool> closed; };
    // Three outcomes: 1 is closed, 0 is open, and -1 gives no answer, which must not be mistaken
    // for open.
    for (const LidCase &c : {LidCase{1, true}, LidCase{0, false}, LidCase{-1, std::nullopt}})
        EXPECT_EQ(MachineSampler::lidClosed([&c] { return c.raw; }), c.closed) << c.raw;

    struct ThermalCase { int32_t state; QString word; };
    // The states 0 to 3 have words; -1 and 4 probe just outside both ends.
    const ThermalCase words[] = {
        {0, "Normal"}, {1, "Warm"},         {2, "Serious"},
        {3, "Critical"}, {-1, "Unavailable"}, {4, "Unavailable"},
    };
    for (const ThermalCase &c : words)
        EXPECT_EQ(MachineSampler::thermalWord(c.state), c.word) << c.state;
}

// The running machine: two samples at least a second apart give CPU and rates.
TEST(MachineSamplerTest, LiveMachine)
{
    MachineSampler sampler;
    const Sample first = sampler.sample();
    EXPECT_GT(first.physical, 0u);
    EXPECT_TRUE(first.occupied.has_value());
    EXPECT_FALSE(first.cpu.has_value());
    // A real wait, longer than the one second the sampler needs between two readings.
    SystemClock::shared().sleep(1.2);
    const Sample second = sampler.sample();
    ASSERT_TRUE(second.cpu.has_value());
    EXPECT_GE(*second.cpu, 0.0);
    EXPECT_LE(*second.cpu, 100.0);
    // Zero is accepted, since a machine with memory to spare may not swap at all between the
    // samples.
    for (const auto &rate : {second.swapOutRate, second.swapInRate, second.decompressRate}) {
        ASSERT_TRUE(rate.has_value());
        EXPECT_GE(*rate, 0.0);
    }
    EXPECT_TRUE(second.ownMemory.has_value());

    const auto boot = MachineSampler::bootTime();
    ASSERT_TRUE(boot.has_value());
    EXPECT_LT(*boot, QDateTime::currentDateTimeUtc());
    // Catches a boot time built from zero or tiny seconds, which would fall in 1970.
    EXPECT_GT(boot->date().year(), 2000);
}

} // namespace
} // namespace korvane

namespace korvane {
namespace {

// Copies the fixture /proc tree with its counters moved forward, as a second
// real reading two seconds later would find them.
QString advancedProcTree(const QString &into)
{
    const QString from = test::fixturePath(QStringLiteral("proc/machine"));
    // QFile does not create missing parent folders, so the one for pressure/memory has to exist
    // before the copy.
    QDir().mkpath(into + QStringLiteral("/pressure"));
    // Each file comes with pairs of old and new text; an empty list copies it unchanged. The
    // vmstat edits add 100 pages swapped in, 200 swapped out and 400 read back through zswpin.
    const std::vector<std::pair<const char *, std::vector<std::pair<QByteArray, QByteArray>>>> files = {
        {"meminfo", {}},
        {"pressure/memory", {}},
        // 300 more busy ticks (user 200, system 100) and 100 more idle ticks: 75 % busy.
        {"stat", {{"cpu  1000 20 300 4000 50", "cpu  1200 20 400 4100 50"}}},
        {"vmstat", {{"pswpin 1234", "pswpin 1334"}, {"pswpout 5678", "pswpout 5878"}, {"zswpin 42", "zswpin 442"}}},
    };
    for (const auto &[name, edits] : files) {
        QFile in(from + QLatin1Char('/') + QLatin1String(name));
        EXPECT_TRUE(in.open(QIODevice::ReadOnly)) << name;
        QByteArray text = in.readAll();
        for (const auto &[oldText, newText] : edits) {
            // replace() does nothing when the old text is missing, so a changed fixture is
            // reported here and not as a puzzling rate later.
            EXPECT_TRUE(text.contains(oldText)) << name;
            text.replace(oldText, newText);
        }
        QFile out(into + QLatin1Char('/') + QLatin1String(name));
        EXPECT_TRUE(out.open(QIODevice::WriteOnly)) << name;
        // Leaving the loop body closes the file and flushes it, so the tree is complete when the
        // path is returned.
        out.write(text);
    }
    return into;
}

// Memory in use leaves out what the kernel can reclaim at once, as `free`
// reports it: a machine full of page cache is not a machine out of memory.
TEST(MachineSamplerTest, MemoryInUseIsTotalLessAvailable)
{
    struct Case {
        const char *what;
        QByteArray meminfo;
        uint64_t inUseKB;
    };
    // In the first case 24,000,000 less 12,900,000 leaves 11,100,000 kB in use. Without
    // MemAvailable only MemFree is subtracted: 8,000,000 less 3,000,000 is 5,000,000 kB, and
    // Cached is not counted as available.
    const Case cases[] = {
        {"page cache is not in use",
         "MemTotal: 24000000 kB\nMemFree: 1500000 kB\nMemAvailable: 12900000 kB\nActive(file): 4000000 kB\n"
         "Inactive(file): 5000000 kB\n",
         24000000 - 12900000},
        {"nothing reclaimable", "MemTotal: 8000000 kB\nMemFree: 500000 kB\nMemAvailable: 500000 kB\n",
         8000000 - 500000},
        {"an old kernel without the estimate counts free memory only",
         "MemTotal: 8000000 kB\nMemFree: 3000000 kB\nCached: 2000000 kB\n", 8000000 - 3000000},
        {"available above total", "MemTotal: 8000000 kB\nMemFree: 100 kB\nMemAvailable: 9000000 kB\n", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        test::writeFile(dir.path(), "meminfo", c.meminfo);
        test::writeFile(dir.path(), "vmstat", "pswpin 1\npswpout 2\n");
        test::writeFile(dir.path(), "stat", "cpu  10 0 10 100 0 0 0 0 0 0\n");
        // Kept in a variable so that the pointer from constData() stays valid during the call.
        const QByteArray root = dir.path().toLocal8Bit();
        const VQMachine machine = vq_machine_at(root.constData());
        // The kB of meminfo are units of 1024 bytes. The same figure must come from the helper
        // here and from a whole sample() below.
        EXPECT_EQ(MachineSampler::memoryInUse(machine), c.inUseKB * 1024);

        FakeClock clock;
        MachineSampler sampler(
            clock, [&] { return machine; }, [] { return std::optional<uint64_t>(); },
            [] { return Sample::thermalNormal; }, DiskSpaceReader([] { return DiskSpaceReader::Space{}; }));
        EXPECT_EQ(sampler.sample().occupied, c.inUseKB * 1024);
    }
}

TEST(MachineSamplerTest, FixtureProcTreesGiveExactFigures)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray first = test::fixturePath(QStringLiteral("proc/machine")).toLocal8Bit();
    const QByteArray second = advancedProcTree(dir.path()).toLocal8Bit();

    FakeClock clock;
    // Captured by reference: setting it to true makes the next reading come from the advanced
    // tree.
    bool later = false;
    MachineSampler sampler(
        clock, [&] { return vq_machine_at(later ? second.constData() : first.constData()); },
        [] { return std::optional<uint64_t>(); }, [] { return Sample::thermalNormal; },
        DiskSpaceReader([] { return DiskSpaceReader::Space{}; }));

    const Sample a = sampler.sample();
    EXPECT_EQ(a.physical, 16000000ull * 1024);
    EXPECT_EQ(a.occupied, (16000000ull - 6000000) * 1024); // MemTotal less MemAvailable
    EXPECT_EQ(a.swap, 1000000ull * 1024);
    EXPECT_EQ(a.swapTotal, 8000000ull * 1024);
    EXPECT_EQ(a.compressed, 300000ull * 1024);
    EXPECT_EQ(a.compressorStored, 900000ull * 1024);
    EXPECT_EQ(a.pressure, Pressure::warning);
    EXPECT_FALSE(a.cpu);

    clock.advance(2.0);
    later = true;
    const Sample b = sampler.sample();
    // The rates scale with the page size of the system running the test, so it is asked for here
    // and not assumed to be 4096.
    const double page = double(sysconf(_SC_PAGESIZE));
    ASSERT_TRUE(b.cpu);
    EXPECT_DOUBLE_EQ(*b.cpu, 75.0);
    ASSERT_TRUE(b.swapInRate && b.swapOutRate && b.decompressRate);
    EXPECT_DOUBLE_EQ(*b.swapInRate, page * 100 / 2);
    EXPECT_DOUBLE_EQ(*b.swapOutRate, page * 200 / 2);
    // The decompression rate comes from zswpin: 442 - 42 = 400 pages over 2 s.
    EXPECT_DOUBLE_EQ(*b.decompressRate, page * 400 / 2);
}

} // namespace
} // namespace korvane
