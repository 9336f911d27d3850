/*
 * Drives the sampling collector through an injected environment in place of the real system: a
 * hand-moved clock, a scripted machine reading, and a process table held in a vector. A test edits
 * the rig's fields, advances the clock and calls collect, then checks the returned sample, process
 * records and workloads. State carried between passes is the main subject: rate baselines, growth
 * checkpoints, the last table and its texts, and the cache of probed directories. Project lookup
 * runs against real folders below a temporary home, while service naming is tested on hand-built
 * records without a collector.
 */
#include "core/sampling/Collector.h"
#include "platform/AppRoots.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <list>
#include <optional>
#include <unistd.h>
#include <vector>

namespace korvane {
namespace {

using test::FakeClock;

constexpr uint64_t MiB = uint64_t(1) << 20;

// Stores the path and cwd pointers as given, so the texts must outlive the table; literals do, and
// built strings go through kept first. The start time is 1000 s plus pid microseconds, which is
// why an ungrouped pid 10 later shows up as workload process:10:1000:10.
VQProcess entry(int32_t pid, const char *name = "worker", const char *path = "/usr/bin/worker",
                const char *cwd = "")
{
    // Zeroed counters make a test's arithmetic direct: a counter set to 1000 before the second
    // pass is also its difference from the first.
    VQProcess e{};
    e.pid = pid;
    e.ppid = 1;
    e.uid = 501;
    e.start_sec = 1000;
    e.start_usec = uint64_t(pid);
    e.rusage_valid = 1;
    e.phys_footprint = 10 * MiB;
    e.resident = 12 * MiB;
    // The last byte of the zeroed name stays untouched, so a name that is too long is cut but
    // still terminated.
    std::strncpy(e.name, name, sizeof e.name - 1);
    e.path = path;
    e.cwd = cwd;
    return e;
}

// Keeps a text alive for the whole run, as a table's texts live with the table.
const char *kept(const QString &text)
{
    // A list does not move its elements when it grows and no text is removed, so pointers handed
    // out earlier stay valid. The encoded name is a temporary and would otherwise be gone before
    // the collector read it.
    static std::list<QByteArray> texts;
    return texts.emplace_back(QFile::encodeName(text)).constData();
}

// A developer process (its name says so) working in `cwd`.
VQProcess developer(int32_t pid, const QString &cwd)
{
    return entry(pid, "node", "/usr/bin/node", kept(cwd));
}

// Builds a fully valid reading. The smaller fields hold different amounts, 1 to 8 MiB, so a value
// copied into the wrong sample field shows up in a comparison. Busy time is put in cpu_user alone,
// so load between two readings is the busy difference over busy plus idle: from (0, 0) to (100,
// 100) is 50%.
VQMachine machine(uint64_t busy, uint64_t idle, uint64_t swapouts = 0, uint64_t swapins = 0,
                  uint64_t decompressions = 0)
{
    VQMachine m{};
    // Occupied memory is expected as physical less available: 16 GiB - 4 GiB = 12 GiB.
    m.physical = 16 * 1024 * MiB;
    m.free_bytes = 1 * 1024 * MiB;
    m.available = 4 * 1024 * MiB;
    m.inactive = 1 * MiB;
    m.unevictable = 2 * MiB;
    m.compressed = 3 * MiB;
    m.purgeable = 4 * MiB;
    m.swap_used = 5 * MiB;
    m.swap_total = 6 * MiB;
    m.swapouts = swapouts;
    m.swapins = swapins;
    m.decompressions = decompressions;
    // The swap and decompression counters are in pages, so 10 swapouts in one second are expected
    // as 10 * 4096 bytes per second.
    m.page_size = 4096;
    m.compressor_stored = 7 * MiB;
    m.file_backed = 8 * MiB;
    m.cpu_user = busy;
    m.cpu_idle = idle;
    m.memory_valid = 1;
    m.cpu_valid = 1;
    m.swap_valid = 1;
    m.pressure = 2;
    return m;
}

// A collector over a scripted machine and process table, a fake clock and a
// temporary home folder with its protected folders.
struct Rig {
    // The callbacks built by make hold this rig's address, so the rig must stay in place and
    // outlive its collector. Tests declare it first, which has it destroyed last.
    FakeClock clock;
    QTemporaryDir dir;
    QString home;
    QStringList protectedFolders;
    AppRoots roots{QStringList{}};
    // With all counters at zero, a first pass leaves a baseline of zero for the machine's rates.
    VQMachine reading = machine(0, 0);
    std::vector<VQProcess> table;
    bool nullTable = false;
    int32_t denied = 3;
    // Counts the tables the collector has handed back; the memory itself stays with the vector.
    int releases = 0;
    // What each reading was handed as the last pass's table.
    std::vector<std::pair<const VQProcess *, int32_t>> previous;
    double gpu = -1; // no graphics device

    Rig()
    {
        // The existing temporary folder is resolved before the home name is appended, because
        // canonicalPath gives an empty string for a path that does not exist yet. Putting home one
        // level down leaves room above it for a marker that the project search must not reach.
        home = QDir(dir.path()).canonicalPath() + QStringLiteral("/home");
        protectedFolders = Collector::protectedFolders(
            home, {home + QStringLiteral("/Desktop"), home + QStringLiteral("/Documents"),
                   home + QStringLiteral("/Downloads")});
        QDir().mkpath(home);
    }

    // Wires the callbacks to the rig's fields by reference, so a change to reading, table, gpu or
    // nullTable takes effect on the next pass of a collector already made. The protected folders
    // are copied here and later changes to them would not be seen.
    Collector make()
    {
        Collector::Environment env;
        env.clock = &clock;
        env.machine = [this] { return reading; };
        env.table = [this](const VQProcess *previousTable, int32_t previousCount, int32_t *count,
                           int32_t *deniedCount) -> VQProcess * {
            // Recorded before the null check, so a failed reading leaves an entry too. The pointer
            // is stored and compared, not read through.
            previous.emplace_back(previousTable, previousCount);
            *deniedCount = denied;
            // A failed reading has already set the denied count but leaves the process count
            // alone; the collector is expected to report zero for both.
            if (nullTable)
                return nullptr;
            *count = int32_t(table.size());
            return table.data();
        };
        // Only counts, since freeing a pointer into the vector would be an error.
        env.release = [this](VQProcess *) { ++releases; };
        // Answers that no responsible process is known, so no service is renamed during a full
        // pass; that rule is tested separately on hand-built records.
        env.responsible = [](int32_t) { return -1; };
        env.thermal = [] { return Sample::thermalSerious; };
        // The core-tick callback reports zero cores, leaving graphics as the one processor figure
        // a test can script. A negative gpu means that no device is found.
        env.processor = ProcessorSampler(
            ProcessorSampler::Layout{}, [](VQCoreTicks *, int32_t) { return int32_t(0); },
            [this] {
                VQGPU g{};
                g.found = gpu >= 0;
                g.utilization = gpu;
                g.renderer = -1;
                g.tiler = -1;
                g.in_use_bytes = -1;
                g.alloc_bytes = -1;
                g.core_count = -1;
                return g;
            });
        env.disk = DiskSpaceReader([] { return DiskSpaceReader::Space{111, 222}; });
        env.naming = ProcessNaming::Context{home, &roots};
        env.protectedFolders = protectedFolders;
        return Collector(std::move(env));
    }

    QString path(const QString &relative) const { return home + QLatin1Char('/') + relative; }
    // Creates missing parent folders, then an empty file. It has to return void because
    // ASSERT_TRUE leaves the function with a bare return; a failure is recorded but ends only this
    // helper, not the calling test.
    void touch(const QString &relative) const
    {
        QDir().mkpath(QFileInfo(path(relative)).path());
        QFile f(path(relative));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
};

// The reference points into the collection, so it is good only until that collection is reassigned
// or destroyed.
const ProcessRecord &byPID(const Collection &c, int32_t pid)
{
    for (const ProcessRecord &r : c.processes) {
        if (r.pid == pid)
            return r;
    }
    // A missing pid fails the test but still gives callers a valid empty record to read, so the
    // remaining checks can run.
    static const ProcessRecord none{};
    ADD_FAILURE() << "no record for pid " << pid;
    return none;
}

// Gives the id of the workload that lists the pid, or an empty string when none does, which is how
// the kernel thread test shows that a thread was left out.
QString workloadOf(const Collection &c, int32_t pid)
{
    for (const Workload &w : c.workloads) {
        for (const ProcessRecord &r : w.processes) {
            if (r.pid == pid)
                return w.id;
        }
    }
    return QString();
}

TEST(CollectorTest, FirstPassReadsEverythingButHasNoRates)
{
    Rig rig;
    // One table entry carries the test's own pid, because the collector finds its own memory by
    // looking for itself in the table.
    const int32_t own = int32_t(getpid());
    rig.table = {entry(own, "korvane"), entry(4242)};
    rig.table[0].phys_footprint = 77 * MiB;
    rig.table[1].disk_read = 9000;
    rig.gpu = 42;
    Collector collector = rig.make();

    // The first argument asks for the graphics reading, the second allows project lookup inside
    // protected folders.
    const Collection c = collector.collect(true, false);
    const Sample &s = c.sample;
    EXPECT_EQ(s.date, rig.clock.now());
    // Rates need two readings. They must be absent here, not zero, so that a reader can tell
    // unknown from idle.
    EXPECT_FALSE(s.cpu || s.swapOutRate || s.swapInRate || s.decompressRate);
    EXPECT_EQ(s.gpu, 42.0);
    EXPECT_EQ(s.pressure, Pressure::warning);
    EXPECT_EQ(s.physical, 16 * 1024 * MiB);
    EXPECT_EQ(s.occupied, 12 * 1024 * MiB);
    EXPECT_EQ(s.compressed, 3 * MiB);
    EXPECT_EQ(s.unevictable, 2 * MiB);
    EXPECT_EQ(s.inactive, 1 * MiB);
    EXPECT_EQ(s.purgeable, 4 * MiB);
    EXPECT_EQ(s.swap, 5 * MiB);
    EXPECT_EQ(s.swapTotal, 6 * MiB);
    EXPECT_EQ(s.compressorStored, 7 * MiB);
    EXPECT_EQ(s.fileBacked, 8 * MiB);
    EXPECT_EQ(s.freeDisk, 111u);
    EXPECT_EQ(s.totalDisk, 222u);
    EXPECT_EQ(s.thermal, Sample::thermalSerious);
    EXPECT_EQ(s.processCount, 2);
    EXPECT_EQ(s.deniedCount, 3);
    EXPECT_EQ(s.ownMemory, 77 * MiB);
    EXPECT_FALSE(s.ownCPU);
    ASSERT_TRUE(c.processor.gpu);
    EXPECT_EQ(c.processor.gpu->utilization, 42.0);

    ASSERT_EQ(c.processes.size(), 2);
    EXPECT_EQ(c.processes[0].pid, own); // table order
    // The second process has already read 9000 bytes, but a lifetime total says nothing about
    // speed, so it too gets no rate. Footprint needs no earlier pass and is present.
    for (const ProcessRecord &r : c.processes) {
        EXPECT_FALSE(r.cpu || r.readRate || r.writeRate || r.growth) << r.pid;
        EXPECT_TRUE(r.footprint);
    }
    EXPECT_EQ(c.workloads.size(), 2);
    // The table is kept for the next reading.
    EXPECT_EQ(rig.releases, 0);
}

TEST(CollectorTest, EachReadingGetsTheLastTableWhichIsThenReleased)
{
    Rig rig;
    rig.table = {entry(200), entry(201)};
    {
        // The inner scope ends the collector's life while the rig still exists, so the release
        // made by its destructor can be counted.
        Collector collector = rig.make();
        collector.collect(false, false);
        rig.nullTable = true; // a failed reading keeps the last table
        collector.collect(false, false);
        rig.nullTable = false;
        collector.collect(false, false);
        // The vector keeps the same address throughout, so the recorded pointers tell only null
        // from table. The release counts below show when a table was given up.
        ASSERT_EQ(rig.previous.size(), 3u);
        EXPECT_EQ(rig.previous[0], std::make_pair(static_cast<const VQProcess *>(nullptr), 0));
        EXPECT_EQ(rig.previous[1], std::make_pair(static_cast<const VQProcess *>(rig.table.data()), 2));
        // The failed second reading did not displace the first table, which is therefore offered
        // again.
        EXPECT_EQ(rig.previous[2], std::make_pair(static_cast<const VQProcess *>(rig.table.data()), 2));
        EXPECT_EQ(rig.releases, 1); // the first table, once the third reading replaced it
    }
    EXPECT_EQ(rig.releases, 2); // the last one goes with the collector
}

// What the table carried over from the last reading keeps the last pass's
// texts, shared rather than decoded again; what it read afresh (a process
// that ran another program under the same pid, or a new one) is decoded.
TEST(CollectorTest, CarriedTextsAreSharedAndFreshOnesDecoded)
{
    Rig rig;
    rig.table = {entry(4242, "node", "/usr/bin/node", "/home/me/a"), entry(4343, "python3", "/usr/bin/python3", "/tmp"),
                 entry(4444, "make", "/usr/bin/make", "/src")};
    Collector collector = rig.make();
    // This collection must stay alive for the comparisons below: while it holds the old buffers, a
    // fresh decode cannot land on the same address by chance.
    const Collection first = collector.collect(false, false);

    std::vector<VQProcess> next = {entry(4242, "node", "/usr/bin/node", "/home/me/a"),
                                   entry(4343, "bash", "/usr/bin/bash", "/tmp"),
                                   entry(4444, "make", "/usr/bin/make", "/src/sub")};
    // previous is the entry's index in the last table, and carried names the groups of texts taken
    // over unchanged from there.
    next[0].previous = 0;
    next[0].carried = VQ_CARRIED_IDENTITY | VQ_CARRIED_CWD;
    next[1].previous = 1; // ran another program: its identity was read again
    next[1].carried = VQ_CARRIED_CWD;
    // The pid is the same, but without a link to a last entry nothing may be shared, so the new
    // folder /src/sub has to appear.
    next[2].previous = -1; // not the process of the last reading
    rig.table = next;
    rig.clock.advance(5);
    const Collection second = collector.collect(false, false);

    const ProcessRecord &same = byPID(second, 4242);
    // QString shares its buffer between copies, so equal data pointers prove sharing where equal
    // text would not.
    EXPECT_EQ(same.name.constData(), byPID(first, 4242).name.constData());
    EXPECT_EQ(same.path.constData(), byPID(first, 4242).path.constData());
    EXPECT_EQ(same.cwd.constData(), byPID(first, 4242).cwd.constData());
    const ProcessRecord &execed = byPID(second, 4343);
    EXPECT_EQ(execed.name, QStringLiteral("bash"));
    EXPECT_EQ(execed.path, QStringLiteral("/usr/bin/bash"));
    // Identity and working directory are carried separately: name and path are new here, while the
    // folder text is still the old buffer.
    EXPECT_EQ(execed.cwd.constData(), byPID(first, 4343).cwd.constData());
    EXPECT_EQ(byPID(second, 4444).cwd, QStringLiteral("/src/sub"));
}

TEST(CollectorTest, UnreadableGroupsLeaveTheirFieldsAndRatesAbsent)
{
    Rig rig;
    Collector collector = rig.make();
    collector.collect(false, false);

    rig.clock.advance(2);
    // The counters do move between the passes, so any rate would be computable; the cleared flags
    // alone must suppress them.
    rig.reading = machine(100, 100, 10, 10, 10);
    rig.reading.memory_valid = 0;
    rig.reading.swap_valid = 0;
    rig.reading.cpu_valid = 0;
    rig.reading.pressure = 0;
    const Sample s = collector.collect(false, false).sample;
    EXPECT_FALSE(s.cpu || s.swapOutRate || s.swapInRate || s.decompressRate);
    EXPECT_FALSE(s.occupied || s.compressed || s.unevictable || s.inactive || s.purgeable || s.compressorStored
                 || s.fileBacked);
    EXPECT_FALSE(s.swap || s.swapTotal);
    // Physical memory is reported even though the memory group is marked unreadable.
    EXPECT_EQ(s.physical, 16 * 1024 * MiB);
    EXPECT_EQ(s.pressure, Pressure::unknown);
    EXPECT_FALSE(s.gpu); // graphics not asked for
}

// A rate-computing pass at 1 s, a reuse pass at 1.5 s (with a newcomer), then
// a pass at 3 s that measures everything from the baselines of the pass at 1 s.
TEST(CollectorTest, ReusePassKeepsRatesAndBaselines)
{
    Rig rig;
    Collector collector = rig.make();
    rig.table = {entry(10)};
    collector.collect(false, false);

    rig.clock.advance(1.0);
    // Against the zero reading, 100 busy of 200 ticks is 50%. The process used 0.5 s of CPU in 1
    // s, also 50%.
    rig.reading = machine(100, 100, 10, 5, 2);
    rig.table[0].cpu_ns = 500'000'000;
    rig.table[0].disk_read = 1000;
    Collection c = collector.collect(false, false);
    EXPECT_EQ(c.sample.cpu, 50.0);
    EXPECT_EQ(c.sample.swapOutRate, 10 * 4096.0);
    EXPECT_EQ(c.sample.swapInRate, 5 * 4096.0);
    EXPECT_EQ(c.sample.decompressRate, 2 * 4096.0);
    EXPECT_EQ(byPID(c, 10).cpu, 50.0);
    EXPECT_EQ(byPID(c, 10).readRate, 1000.0);
    // The write counter was readable and did not move, so its rate is a present zero and not an
    // absent value.
    EXPECT_EQ(byPID(c, 10).writeRate, 0.0);

    rig.clock.advance(0.5);
    // Only half a second has passed, so the last rates are repeated. The counters jump far on
    // purpose: recomputing would give process 10 a load of 200%, 1 s of CPU in 0.5 s.
    rig.reading = machine(1000, 0, 500, 500, 500);
    rig.table[0].cpu_ns = 1'500'000'000;
    rig.table[0].disk_read = 90'000;
    rig.table.push_back(entry(11));
    rig.table[1].cpu_ns = 1'000'000'000;
    rig.table[1].disk_read = 500;
    c = collector.collect(false, false);
    EXPECT_EQ(c.sample.cpu, 50.0);
    EXPECT_EQ(c.sample.swapOutRate, 10 * 4096.0);
    EXPECT_EQ(c.sample.decompressRate, 2 * 4096.0);
    EXPECT_EQ(byPID(c, 10).cpu, 50.0);
    EXPECT_EQ(byPID(c, 10).readRate, 1000.0);
    // The newcomer has no earlier rates to repeat and no baseline, so its fields stay empty.
    EXPECT_FALSE(byPID(c, 11).cpu || byPID(c, 11).readRate || byPID(c, 11).writeRate);

    rig.clock.advance(1.5);
    // Measured from the pass at 1 s: 150 busy of 200 ticks is 75%, and 20 swapped pages over 2 s
    // is 10 a second.
    rig.reading = machine(250, 150, 30, 5, 2);
    rig.table[0].cpu_ns = 2'500'000'000;
    rig.table[0].disk_read = 5000;
    rig.table[1].cpu_ns = 2'000'000'000;
    rig.table[1].disk_read = 1500;
    c = collector.collect(false, false);
    EXPECT_EQ(c.sample.cpu, 75.0); // against the pass at 1 s, not the reuse pass
    EXPECT_EQ(c.sample.swapOutRate, 10 * 4096.0);
    // CPU time went from 0.5 s to 2.5 s over 2 s, so 100%; reads went from 1000 to 5000, so 2000 a
    // second. Against the 90,000 of the reuse pass the read counter would have fallen and given no
    // rate.
    EXPECT_EQ(byPID(c, 10).cpu, 100.0);
    EXPECT_EQ(byPID(c, 10).readRate, 2000.0);
    // The newcomer's counters from the reuse pass, over the whole 2 seconds.
    EXPECT_EQ(byPID(c, 11).cpu, 50.0);
    EXPECT_EQ(byPID(c, 11).readRate, 500.0);
}

// A kernel thread of the table is measured like a process but listed apart:
// it is no process anyone can quit, lower, own or count.
TEST(CollectorTest, KernelThreadsAreMeasuredButKeptApart)
{
    Rig rig;
    Collector collector = rig.make();
    // Built like a process and then marked as a kernel thread, with no path and no memory. The
    // zero sizes must come out as absent fields, not as zeros.
    VQProcess reclaim = entry(40, "kswapd0", "");
    reclaim.ppid = 2;
    reclaim.uid = 0;
    reclaim.kernel_thread = 1;
    reclaim.phys_footprint = 0;
    reclaim.resident = 0;
    rig.table = {entry(10), reclaim};
    Collection c = collector.collect(false, false);
    ASSERT_EQ(c.kernelThreads.size(), 1);
    EXPECT_FALSE(c.kernelThreads[0].cpu);

    rig.clock.advance(2.0);
    rig.table[0].cpu_ns = 1'000'000'000;
    // 1.5 s of CPU over 2 s gives the thread 75%, and 1 s gives the process 50%, so the two lists
    // are measured over the same interval.
    rig.table[1].cpu_ns = 1'500'000'000;
    c = collector.collect(false, false);
    EXPECT_EQ(c.sample.processCount, 1);
    ASSERT_EQ(c.processes.size(), 1);
    EXPECT_EQ(c.processes[0].pid, 10);
    EXPECT_EQ(c.workloads.size(), 1);
    // An empty id means that no workload holds the thread.
    EXPECT_EQ(workloadOf(c, 40), QString());
    ASSERT_EQ(c.kernelThreads.size(), 1);
    const ProcessRecord &thread = c.kernelThreads[0];
    EXPECT_EQ(thread.pid, 40);
    EXPECT_EQ(thread.name, QStringLiteral("kswapd0"));
    EXPECT_EQ(thread.cpu, 75.0);
    EXPECT_FALSE(thread.footprint || thread.resident || thread.growth);
    EXPECT_EQ(byPID(c, 10).cpu, 50.0);
}

TEST(CollectorTest, CountersThatFellGiveNoRateAndBecomeTheBaseline)
{
    Rig rig;
    Collector collector = rig.make();
    rig.table = {entry(10)};
    rig.table[0].cpu_ns = 5'000'000'000;
    rig.table[0].disk_written = 4000;
    collector.collect(false, false);

    rig.clock.advance(1);
    // CPU time falls from 5 s to 1 s and written bytes from 4000 to 1000. A negative rate would be
    // meaningless, so both are dropped for this pass.
    rig.table[0].cpu_ns = 1'000'000'000;
    rig.table[0].disk_written = 1000;
    Collection c = collector.collect(false, false);
    EXPECT_FALSE(byPID(c, 10).cpu);
    EXPECT_FALSE(byPID(c, 10).writeRate);
    // The read counter did not fall, so its rate is still given: each counter is judged by itself.
    EXPECT_EQ(byPID(c, 10).readRate, 0.0);

    rig.clock.advance(1);
    rig.table[0].cpu_ns = 3'000'000'000; // four cores' worth over the second: no clamp
    rig.table[0].disk_written = 1500;
    c = collector.collect(false, false);
    // From the lowered baselines, 3 s - 1 s over 1 s is 200%, and 1500 - 1000 bytes is 500 a
    // second. Had the old baselines been kept, both counters would still be below them.
    EXPECT_EQ(byPID(c, 10).cpu, 200.0);
    EXPECT_EQ(byPID(c, 10).writeRate, 500.0);
}

TEST(CollectorTest, RefusedUsageIsListedWithoutFiguresOrBaseline)
{
    Rig rig;
    Collector collector = rig.make();
    rig.table = {entry(10)};
    // The entry still holds a CPU counter, which must be ignored while its usage is marked
    // invalid.
    rig.table[0].rusage_valid = 0;
    rig.table[0].cpu_ns = 1'000'000'000;
    Collection c = collector.collect(false, false);
    rig.clock.advance(1);
    // A second pass, because rates would be absent on the first in any case.
    c = collector.collect(false, false);
    ASSERT_EQ(c.processes.size(), 1);
    const ProcessRecord &r = c.processes[0];
    EXPECT_FALSE(r.footprint || r.resident || r.cpu || r.readRate || r.writeRate || r.growth);

    // Readable again: measured from this pass on, not from an old baseline.
    rig.clock.advance(1);
    rig.table[0].rusage_valid = 1;
    rig.table[0].cpu_ns = 2'000'000'000;
    // If the refused passes had left 1 s of CPU as a baseline, this would read as 100%.
    c = collector.collect(false, false);
    EXPECT_FALSE(c.processes[0].cpu);
    EXPECT_FALSE(c.processes[0].growth);
}

TEST(CollectorTest, GrowthAgainstCheckpoints)
{
    // Times are counted from the first pass and sizes are in MiB; an empty growth means that the
    // record must not have one.
    struct Step {
        double at;          // seconds after the first pass
        uint64_t footprint; // MiB
        std::optional<int64_t> growth;
    };
    struct Case {
        const char *name;
        std::vector<Step> steps;
    };
    std::vector<Step> everyTen;
    // The footprint rises by 1 MiB a second, so the growth in MiB equals the age in seconds of the
    // checkpoint used. At 310 s it is 250, which places that checkpoint at 60 s.
    for (int t = 0; t <= 310; t += 10) {
        std::optional<int64_t> growth;
        if (t > 0)
            growth = t <= 300 ? t : t - 60; // against 0 s until 300 s, then against 60 s
        everyTen.push_back({double(t), uint64_t(1000 + t), growth});
    }
    const std::vector<Case> cases = {
        {"second sighting", {{0, 100, std::nullopt}, {10, 150, 50}}},
        {"shrinking", {{0, 200, std::nullopt}, {10, 150, -50}}},
        {"every ten seconds", everyTen},
        {"gap of more than 300 s starts over",
         {{0, 100, std::nullopt}, {301, 200, std::nullopt}, {311, 210, 10}}},
    };
    // Every case gets its own rig and collector, so no checkpoints leak from one to the next.
    // After the 301 s gap, for example, the 200 MiB seen then is the new start, and 210 MiB ten
    // seconds later is a growth of 10.
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        Rig rig;
        Collector collector = rig.make();
        rig.table = {entry(10)};
        double at = 0;
        for (const Step &step : test.steps) {
            // Steps carry absolute times but the clock takes a difference: going from 301 to 311
            // advances it by 10.
            rig.clock.advance(step.at - at);
            at = step.at;
            rig.table[0].phys_footprint = step.footprint * MiB;
            const Collection c = collector.collect(false, false);
            // Converted to signed before multiplying, since a shrinking process has a negative
            // growth such as -50 MiB.
            const std::optional<int64_t> expected =
                step.growth ? std::optional<int64_t>(*step.growth * int64_t(MiB)) : std::nullopt;
            EXPECT_EQ(byPID(c, 10).growth, expected) << "at " << step.at;
        }
    }
}

TEST(CollectorTest, ProtectedPaths)
{
    Rig rig;
    const QString home = rig.home;
    // Matching is by whole path components, so /mediakit and Documents2 are not caught by /media
    // and Documents. The mount locations are protected without being in the folder list, which
    // holds just the user's folders. In the list check at the end, home written with a trailing
    // slash still counts as home, and the empty entry is dropped.
    const struct {
        QString path;
        bool expected;
    } cases[] = {
        {QStringLiteral("/Volumes/Backup/project"), true},
        {QStringLiteral("/media/me/usb/project"), true},
        {QStringLiteral("/mnt/share"), true},
        {QStringLiteral("/run/media/me/disk"), true},
        {QStringLiteral("/mediakit/project"), false},
        {home + QStringLiteral("/Documents"), true},
        {home + QStringLiteral("/Documents/app"), true},
        {home + QStringLiteral("/Documents2/app"), false},
        // The other system's cloud-drive folder is an ordinary folder here.
        {home + QStringLiteral("/Library/Mobile Documents/app"), false},
        {home + QStringLiteral("/work/app"), false},
        {home, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Collector::isProtected(c.path, rig.protectedFolders), c.expected) << c.path.toStdString();

    // The home folder as a user folder would fence off everything: it is left out.
    EXPECT_EQ(Collector::protectedFolders(home, {home + QStringLiteral("/"), home + QStringLiteral("/Docs"), {}}),
              (QStringList{home + QStringLiteral("/Docs")}));
}

TEST(CollectorTest, ProjectRoots)
{
    Rig rig;
    // The pair marks the depth limit: nine steps up from the working directory still reach the
    // repository in r9, while the tenth step needed for r10 is not taken.
    const QString deep9 = QStringLiteral("r9/1/2/3/4/5/6/7/8/9");
    const QString deep10 = QStringLiteral("r10/1/2/3/4/5/6/7/8/9/10");
    for (const QString &dir : {QStringLiteral("app/server/api"), QStringLiteral("pkg/src"), QStringLiteral("pkg/lib"),
                               deep9, deep10,
                               QStringLiteral("Documents/proj/src"), QStringLiteral("Tool.app/Contents"),
                               QStringLiteral("loose")})
        ASSERT_TRUE(QDir().mkpath(rig.path(dir)));
    // Two kinds of marker are laid out. A .git counts for folders below it, while package.json and
    // Cargo.toml count only where they lie, so pkg/lib has no root although pkg has one.
    for (const QString &marker : {QStringLiteral("app/.git"), QStringLiteral("pkg/package.json"),
                                  QStringLiteral("pkg/src/Cargo.toml"), QStringLiteral("r9/.git"),
                                  QStringLiteral("r10/.git"), QStringLiteral("Documents/proj/.git"),
                                  QStringLiteral("Tool.app/Contents/.git")})
        rig.touch(marker);
    // Above the home folder: never reached.
    rig.touch(QStringLiteral("../.git"));

    Collector collector = rig.make();
    const QString none;
    // allowProtected opens the user's protected folders, but not application bundles or system
    // folders: Tool.app/Contents has a .git and is refused even when allowed.
    const struct {
        QString cwd;
        bool allowProtected;
        QString expected; // empty: no project root
    } cases[] = {
        {QStringLiteral("/"), true, none},
        {rig.home, true, none},
        {rig.path(QStringLiteral("app/server/api")), false, rig.path(QStringLiteral("app"))},
        {rig.path(QStringLiteral("app")), false, rig.path(QStringLiteral("app"))},
        {rig.path(QStringLiteral("pkg")), false, rig.path(QStringLiteral("pkg"))},
        {rig.path(QStringLiteral("pkg/src")), false, rig.path(QStringLiteral("pkg/src"))},
        // Markers count only in the working directory itself.
        {rig.path(QStringLiteral("pkg/lib")), false, none},
        {rig.path(deep9), false, rig.path(QStringLiteral("r9"))},
        {rig.path(deep10), false, none},
        {rig.path(QStringLiteral("loose")), false, none},
        {rig.path(QStringLiteral("Documents/proj/src")), false, none},
        {rig.path(QStringLiteral("Documents/proj/src")), true, rig.path(QStringLiteral("Documents/proj"))},
        {QStringLiteral("/media/nobody-korvane/usb/proj"), false, none},
        {rig.path(QStringLiteral("Tool.app/Contents")), true, none},
        // The system's own folders hold packages, never projects.
        {QStringLiteral("/usr/lib/node_modules/npm"), true, none},
        {QStringLiteral("/var/lib/docker"), true, none},
    };
    for (const auto &c : cases) {
        // A missing root becomes an empty string here, so one expected column covers both
        // outcomes.
        const std::optional<QString> root = collector.projectRoot(c.cwd, c.allowProtected);
        EXPECT_EQ(root.value_or(QString()), c.expected) << c.cwd.toStdString() << " allow " << c.allowProtected;
    }

    // The walk stops at a protected folder, even when the home folder above it
    // is a repository.
    rig.touch(QStringLiteral(".git"));
    // The same collector found no root for this folder in the loop above. It finds one now, so a
    // direct call looks at the disk again instead of repeating the earlier answer.
    EXPECT_EQ(collector.projectRoot(rig.path(QStringLiteral("loose")), false), rig.home);
    rig.touch(QStringLiteral("Documents/notes/keep"));
    // Lookup in Documents is allowed, yet the climb from notes ends there and does not go on to
    // the repository at home. The file keep is no marker; it is there to create the folder.
    EXPECT_EQ(collector.projectRoot(rig.path(QStringLiteral("Documents/notes")), true), std::nullopt);
}

TEST(CollectorTest, ProjectWorkloadsFollowTheProtectedSwitch)
{
    Rig rig;
    ASSERT_TRUE(QDir().mkpath(rig.path(QStringLiteral("Documents/proj"))));
    ASSERT_TRUE(QDir().mkpath(rig.path(QStringLiteral("work/plain"))));
    rig.touch(QStringLiteral("Documents/proj/.git"));
    // Two processes with the same program and different folders: one in a protected repository,
    // one in an open folder without a marker.
    rig.table = {developer(10, rig.path(QStringLiteral("Documents/proj"))),
                 developer(11, rig.path(QStringLiteral("work/plain")))};
    Collector collector = rig.make();

    Collection c = collector.collect(false, false);
    // Without a project each process forms its own workload, with an id made of pid, start seconds
    // and start microseconds.
    EXPECT_EQ(workloadOf(c, 10), QStringLiteral("process:10:1000:10"));
    EXPECT_EQ(workloadOf(c, 11), QStringLiteral("process:11:1000:11"));

    // A project created later in a probed directory is not seen until the cache clears.
    rig.touch(QStringLiteral("work/plain/package.json"));
    // The switch is turned on for this pass alone. The project found in the protected folder must
    // take effect at once, though the previous pass refused it.
    c = collector.collect(false, true);
    EXPECT_EQ(workloadOf(c, 10), QStringLiteral("project:") + rig.path(QStringLiteral("Documents/proj")));
    EXPECT_EQ(workloadOf(c, 11), QStringLiteral("process:11:1000:11"));

    // Turning the switch off again must hide the project, even though the pass before has just
    // found it.
    c = collector.collect(false, false);
    EXPECT_EQ(workloadOf(c, 10), QStringLiteral("process:10:1000:10"));
    EXPECT_EQ(workloadOf(c, 11), QStringLiteral("process:11:1000:11"));
}

TEST(CollectorTest, DirectoryCacheStartsOverAbove2048Entries)
{
    // One size on each side of the limit; only the larger makes the collector forget its answers.
    for (const int probed : {2048, 2049}) {
        SCOPED_TRACE(probed);
        Rig rig;
        const QString late = rig.path(QStringLiteral("late"));
        ASSERT_TRUE(QDir().mkpath(late));
        // All entries start as copies working in late, and the loop then gives the others their
        // own pid and a missing folder. The number of different directories therefore equals the
        // number of entries.
        rig.table.assign(size_t(probed), developer(100, late));
        for (int i = 1; i < probed; ++i) {
            VQProcess &e = rig.table[size_t(i)];
            e.pid = 100 + i;
            e.start_usec = uint64_t(e.pid);
            e.cwd = kept(rig.path(QStringLiteral("missing/%1").arg(i)));
        }
        Collector collector = rig.make();
        collector.collect(false, false);

        // The marker appears after late was already probed without success. With 2048 entries the
        // remembered answer stands, while with 2049 the cache has been emptied and the project is
        // found.
        rig.touch(QStringLiteral("late/.git"));
        const Collection c = collector.collect(false, false);
        EXPECT_EQ(workloadOf(c, 100) == QStringLiteral("project:") + late, probed > 2048);
    }
}

TEST(CollectorTest, NullTableStillReadsTheMachine)
{
    Rig rig;
    // The rig still offers a denied count of 3, so the zero expected below shows that figures from
    // a failed table reading are not used.
    rig.nullTable = true;
    Collector collector = rig.make();
    const Collection c = collector.collect(false, false);
    EXPECT_TRUE(c.processes.isEmpty());
    EXPECT_TRUE(c.workloads.isEmpty());
    EXPECT_EQ(c.sample.processCount, 0);
    EXPECT_EQ(c.sample.deniedCount, 0);
    EXPECT_FALSE(c.sample.ownMemory);
    EXPECT_EQ(c.sample.physical, 16 * 1024 * MiB);
    EXPECT_EQ(c.sample.occupied, 12 * 1024 * MiB);
    // There was no table to hand back, so release must not be called with null.
    EXPECT_EQ(rig.releases, 0);
}

TEST(CollectorTest, SharedServicesAreNamedAfterTheAppTheyWorkFor)
{
    const QString service = QStringLiteral("/System/Library/Frameworks/Web.framework/XPCServices/"
                                           "Web.Networking.xpc/Contents/MacOS/Web.Networking");
    // A service is named only if pid 1 started it, it is a service bundle outside any app, and the
    // responsible process is listed, is neither pid 1 nor the service itself, and lies inside an
    // app. Most rows break one of these conditions and expect an empty owner. With nested bundles
    // the outermost app gives the name: Helper.app inside Editor.app yields Editor.
    const struct {
        const char *name;
        int32_t ppid;
        QString path;
        int32_t responsible;
        QString appPath; // path of the responsible process (pid 500)
        QString expected;
    } cases[] = {
        {"service of an app", 1, service, 500, QStringLiteral("/Applications/Editor.app/Contents/MacOS/Editor"),
         QStringLiteral("Editor")},
        {"nested helper app: the outer app names it", 1, service, 500,
         QStringLiteral("/Applications/Editor.app/Contents/Frameworks/Helper.app/Contents/MacOS/Helper"),
         QStringLiteral("Editor")},
        {"agent desktop app", 1, service, 500, QStringLiteral("/Applications/claude.app/Contents/MacOS/claude"),
         QStringLiteral("Claude Code (desktop app)")},
        {"service inside an app", 1,
         QStringLiteral("/Applications/Editor.app/Contents/XPCServices/X.xpc/Contents/MacOS/X"), 500,
         QStringLiteral("/Applications/Editor.app/Contents/MacOS/Editor"), QString()},
        {"not started by the system", 77, service, 500, QStringLiteral("/Applications/Editor.app/Contents/MacOS/Editor"),
         QString()},
        {"lookup failed", 1, service, -1, QStringLiteral("/Applications/Editor.app/Contents/MacOS/Editor"), QString()},
        {"responsible is pid 1", 1, service, 1, QStringLiteral("/Applications/Editor.app/Contents/MacOS/Editor"),
         QString()},
        {"responsible is itself", 1, service, 600, QStringLiteral("/Applications/Editor.app/Contents/MacOS/Editor"),
         QString()},
        {"responsible not listed", 1, service, 999, QStringLiteral("/Applications/Editor.app/Contents/MacOS/Editor"),
         QString()},
        {"responsible outside any app", 1, service, 500, QStringLiteral("/usr/local/bin/tool"), QString()},
        // Here the lookup answers from the launcher's scope, but services the
        // system starts are no bundles: none is renamed.
        {"a portal the service manager started", 1, QStringLiteral("/usr/libexec/xdg-desktop-portal"), 500,
         QStringLiteral("/Applications/Editor.app/Contents/MacOS/Editor"), QString()},
    };
    // The naming context keeps a pointer to the roots, so they are declared before it and live
    // through the whole loop.
    const AppRoots roots{QStringList{}};
    const ProcessNaming::Context context{QStringLiteral("/home/someone"), &roots};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh records for each case, since the call writes the owner into them.
        QList<ProcessRecord> records(2);
        records[0].pid = 500;
        records[0].path = c.appPath;
        records[1].pid = 600;
        records[1].ppid = c.ppid;
        records[1].path = c.path;
        // The lookup answers for the service alone; any other pid gets -1, as when a lookup fails.
        Collector::attributeSharedServices(
            records, [&](int32_t pid) { return pid == 600 ? c.responsible : -1; }, context);
        EXPECT_EQ(records[1].owner, c.expected);
        // The app's own record must stay without an owner, also in the cases where it lends its
        // name.
        EXPECT_TRUE(records[0].owner.isEmpty());
    }
}

} // namespace
} // namespace korvane
