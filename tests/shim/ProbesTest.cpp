// Hardware probes on small /proc and /sys trees: lid, GPU, per-CPU ticks,
// hybrid core layouts and thermal state.
#include "support/TestSupport.h"
#include "core/sampling/ProcessorReading.h"
#include "platform/RamSwap.h"
#include "vq.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using korvane::test::fixturePath;
using korvane::test::writeFile;

namespace {

// Makes the parent folders, then a symbolic link whose target is stored as written and need not
// exist. Many driver links in these trees point nowhere, so a probe can learn the driver's name
// from the link's text alone. The function returns void because ASSERT_TRUE needs that; a failure
// leaves this helper but does not stop the calling test.
void writeLink(const QString &root, const QString &relative, const QString &target)
{
    const QString path = root + "/" + relative;
    QDir().mkpath(QFileInfo(path).path());
    ASSERT_TRUE(QFile::link(target, path));
}

// Turns the per-CPU levels into one character per CPU, so a whole layout compares as one string:
// levels 1,1,1,1,0,0 become "111100" and a CPU without a level becomes '-'. A level has to be a
// single digit, and logical must stay within the cpu_level array.
std::string levelsOf(const VQCoreLayout &layout)
{
    std::string text;
    for (int i = 0; i < layout.logical; ++i)
        text += layout.cpu_level[i] < 0 ? '-' : static_cast<char>('0' + layout.cpu_level[i]);
    return text;
}

} // namespace

TEST(Probes, LidState)
{
    struct Case {
        const char *what;
        const char *state; // null: no lid
        int32_t expected;
    };
    // Text that is neither open nor closed gives -1, the same as no lid, so a caller never takes
    // an unknown state for an open one.
    const Case cases[] = {
        { "closed", "state:      closed\n", 1 },
        { "open", "state:      open\n", 0 },
        { "no lid", nullptr, -1 },
        { "unknown text", "state:      ajar\n", -1 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        // The button folder exists even without a lid, as on a desktop machine with just a power
        // button, so "no lid" tests a missing lid and not a missing tree.
        QDir().mkpath(dir.path() + "/acpi/button/power");
        if (c.state)
            writeFile(dir.path(), "acpi/button/lid/LID0/state", c.state);
        EXPECT_EQ(vq_lid_closed_at(dir.path().toUtf8().constData()), c.expected);
    }
}

TEST(Probes, GpuSelection)
{
    struct Card {
        const char *name;
        const char *busy;    // null: no busy percent
        const char *product; // null: none, the driver names it
        const char *driver;
    };
    // The model, utilization and memory describe the card that was taken; highest is the answer of
    // the separate utilization call on the same tree. In both, -1 stands for a load that is not
    // known.
    struct Case {
        const char *what;
        std::vector<Card> cards;
        int32_t found;
        double utilization;
        const char *model;
        bool takenHasMemory; // the taken card is card0, the one with memory figures
        double highest;
    };
    // The connector and the render node claim 99 % and would win if they were taken for cards. The
    // list with card10 first tests numeric order: sorted as text, card10 comes before card2 and
    // would win the tie at 50. A load of 150 is out of range and becomes -1, which loses to any
    // known load, even one found later.
    const Case cases[] = {
        { "two idle cards: the first wins",
          { { "card0", "0\n", nullptr, "amdgpu" }, { "card1", "0\n", "Second GPU\n", "amdgpu" },
            { "card0-HDMI-A-1", "99\n", nullptr, "amdgpu" }, { "renderD128", "99\n", nullptr, "amdgpu" } },
          1, 0, "amdgpu", true, 0 },
        { "out of range counts as unknown and is taken when alone",
          { { "card0", "150\n", "Over GPU\n", "amdgpu" }, { "card1", nullptr, "Quiet GPU\n", "amdgpu" } },
          1, -1, "Over GPU", true, -1 },
        { "a known load displaces an unknown one",
          { { "card0", "150\n", "Over GPU\n", "amdgpu" }, { "card1", "35\n", "Second GPU\n", "amdgpu" } },
          1, 35, "Second GPU", false, 35 },
        { "an unknown load never displaces a taken card",
          { { "card0", "20\n", nullptr, "i915" }, { "card1", "150\n", "Over GPU\n", "amdgpu" } },
          1, 20, "i915", true, 20 },
        { "cards in number order, ties to the first",
          { { "card10", "50\n", "Ten\n", "amdgpu" }, { "card2", "50\n", "Two\n", "amdgpu" },
            { "card3", "40\n", "Three\n", "amdgpu" } },
          1, 50, "Two", false, 50 },
        { "no card with a busy percent", { { "card0", nullptr, nullptr, "simpledrm" } }, 0, -1, "", false, -1 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        // A plain file among the card folders, which the search has to pass over.
        writeFile(dir.path(), "class/drm/version", "drm 1.1.0 20060810\n");
        for (const Card &card : c.cards) {
            const QString device = QString("class/drm/%1/device/").arg(card.name);
            QDir().mkpath(dir.path() + "/" + device);
            if (card.busy)
                writeFile(dir.path(), device + "gpu_busy_percent", card.busy);
            if (card.product)
                writeFile(dir.path(), device + "product_name", card.product);
            // A card without a product name is reported under the last part of this link, such as
            // "amdgpu" or "i915".
            writeLink(dir.path(), device + "driver", QString("../../../bus/pci/drivers/") + card.driver);
        }
        // Written even when the case lists no card0. In the number-order case this leaves a card0
        // folder with memory figures but no busy percent, and it must not be taken over card2.
        writeFile(dir.path(), "class/drm/card0/device/mem_info_vram_used", "1048576\n");
        writeFile(dir.path(), "class/drm/card0/device/mem_info_vram_total", "8589934592\n");

        const QByteArray root = dir.path().toUtf8();
        const VQGPU gpu = vq_gpu_at(root.constData());
        EXPECT_EQ(gpu.found, c.found);
        EXPECT_EQ(gpu.utilization, c.utilization);
        EXPECT_STREQ(gpu.model, c.model);
        // These trees hold no source for the core count or for the renderer and tiler loads, so
        // the fields keep -1, which a reader can tell from a real 0.
        EXPECT_EQ(gpu.core_count, -1);
        EXPECT_EQ(gpu.renderer, -1);
        EXPECT_EQ(gpu.tiler, -1);
        EXPECT_EQ(gpu.in_use_bytes, c.takenHasMemory ? 1048576 : -1);
        EXPECT_EQ(gpu.alloc_bytes, c.takenHasMemory ? 8589934592LL : -1);
        EXPECT_EQ(vq_gpu_utilization_at(root.constData()), c.highest);
    }
    // A missing tree is an ordinary "nothing found" and not an error of its own.
    EXPECT_EQ(vq_gpu_at("/nonexistent-sys-root").found, 0);
    EXPECT_EQ(vq_gpu_utilization_at("/nonexistent-sys-root"), -1);
}

// Intel's load comes from how long each graphics tile sat idle between two
// readings; the busiest tile is the card's load.
TEST(GPUReader, IntelLoadFromIdleResidency)
{
    struct Counter {
        const char *file; // under class/drm/card0/
        const char *first;
        const char *second;
    };
    // In load, -1 means that the card is found but its load is unknown. The value -2 is a mark of
    // this test alone for a card that is not found at all, and is handled before the loads are
    // compared.
    struct Case {
        const char *what;
        const char *driver;
        std::vector<Counter> counters;
        bool idleStateOff;
        double load; // at the second reading, 2000 ms after the first
    };
    // The load is 100 less the idle share of the elapsed 2000 ms: 1500 ms idle gives 25 %. With
    // two counters the larger load counts, so 1900 and 600 ms idle give 5 % and 70 %, and 70 is
    // reported. An idle time of 2003 ms would come out below zero and is held at 0. With the idle
    // state turned off a counter that stands still would look like 100 %, so the load is unknown
    // instead.
    const Case cases[] = {
        { "i915, one tile idle 1500 of 2000 ms", "i915", { { "gt/gt0/rc6_residency_ms", "5000\n", "6500\n" } }, false, 25 },
        { "i915, the busier of render and media", "i915",
          { { "gt/gt0/rc6_residency_ms", "5000\n", "6900\n" }, { "gt/gt1/rc6_residency_ms", "100\n", "700\n" } },
          false, 70 },
        { "i915 on an older kernel", "i915", { { "power/rc6_residency_ms", "42\n", "2042\n" } }, false, 0 },
        { "xe, tiles and their tiles' GTs", "xe",
          { { "device/tile0/gt0/gtidle/idle_residency_ms", "9000\n", "10000\n" },
            { "device/tile0/gt1/gtidle/idle_residency_ms", "9000\n", "10800\n" } },
          false, 50 },
        { "idle more than the wall clock (rounding) is no load", "xe",
          { { "device/tile0/gt0/gtidle/idle_residency_ms", "0\n", "2003\n" } }, false, 0 },
        { "a counter that went back starts again", "i915", { { "gt/gt0/rc6_residency_ms", "5000\n", "10\n" } }, false, -1 },
        { "idle state turned off: the counter says nothing", "i915", { { "gt/gt0/rc6_residency_ms", "5000\n", "5000\n" } },
          true, -1 },
        { "another driver's card is not read this way", "simpledrm",
          { { "gt/gt0/rc6_residency_ms", "5000\n", "6500\n" } }, false, -2 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        writeLink(dir.path(), "class/drm/card0/device/driver", QString("../../../bus/pci/drivers/") + c.driver);
        // A connector folder beside the card, which must not count as a second card.
        QDir().mkpath(dir.path() + "/class/drm/card0-eDP-1");
        if (c.idleStateOff)
            writeFile(dir.path(), "class/drm/card0/power/rc6_enable", "0\n");
        for (const Counter &counter : c.counters)
            writeFile(dir.path(), QString("class/drm/card0/") + counter.file, counter.first);
        const QByteArray root = dir.path().toUtf8();
        // The reader keeps the counters of the last reading, so both readings must go through the
        // same one. The deleter frees it on every way out of the loop body, the early continue
        // included.
        std::unique_ptr<VQGPUReader, void (*)(VQGPUReader *)> reader(vq_gpu_reader_new(root.constData(), ""),
                                                                      vq_gpu_reader_free);

        // The time is handed in as milliseconds, so the test sets the interval exactly and does
        // not have to wait two seconds.
        const VQGPU first = vq_gpu_read_at(reader.get(), 10000);
        for (const Counter &counter : c.counters)
            writeFile(dir.path(), QString("class/drm/card0/") + counter.file, counter.second);
        const VQGPU second = vq_gpu_read_at(reader.get(), 12000);
        // A card of another driver with no busy percent offers no load source at all, so it is not
        // found, and the checks below would not apply.
        if (c.load == -2) {
            EXPECT_EQ(first.found, 0);
            EXPECT_EQ(second.found, 0);
            continue;
        }
        // The first reading knows the card but not yet its load.
        EXPECT_EQ(first.found, 1);
        EXPECT_EQ(first.utilization, -1);
        // The tree has no product name, so the Intel card gets this general name and not that of
        // its driver.
        EXPECT_STREQ(first.model, "Intel graphics");
        EXPECT_EQ(second.found, 1);
        // The load comes out of a division, so it is compared with a tolerance of a few rounding
        // steps.
        EXPECT_DOUBLE_EQ(second.utilization, c.load);
        EXPECT_EQ(second.in_use_bytes, -1);
        EXPECT_EQ(second.core_count, -1);
    }
}

// One reader follows two cards on four readings. The taken card can change from one reading to the
// next, and the model and memory figures have to change with it.
TEST(GPUReader, ReadingsTooCloseKeepTheLastLoadAndTheBusiestCardWins)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    writeLink(dir.path(), "class/drm/card0/device/driver", "../../../bus/pci/drivers/i915");
    writeFile(dir.path(), "class/drm/card0/gt/gt0/rc6_residency_ms", "1000\n");
    // An amdgpu card beside it, 30 % busy.
    writeLink(dir.path(), "class/drm/card1/device/driver", "../../../bus/pci/drivers/amdgpu");
    writeFile(dir.path(), "class/drm/card1/device/gpu_busy_percent", "30\n");
    const QByteArray root = dir.path().toUtf8();
    std::unique_ptr<VQGPUReader, void (*)(VQGPUReader *)> reader(vq_gpu_reader_new(root.constData(), ""),
                                                                  vq_gpu_reader_free);

    EXPECT_EQ(vq_gpu_read_at(reader.get(), 1000).utilization, 30); // Intel's load not known yet
    writeFile(dir.path(), "class/drm/card0/gt/gt0/rc6_residency_ms", "1200\n");
    VQGPU gpu = vq_gpu_read_at(reader.get(), 2000); // idle 200 of 1000 ms
    // The load is 100 - 100 * 200 / 1000 = 80 %, more than the 30 % of the amdgpu card, so the
    // Intel card takes over.
    EXPECT_DOUBLE_EQ(gpu.utilization, 80);
    EXPECT_STREQ(gpu.model, "Intel graphics");
    // 100 ms later the counters can't say much: the last load stands.
    writeFile(dir.path(), "class/drm/card0/gt/gt0/rc6_residency_ms", "1300\n");
    // Worked out over so short a time, 100 ms idle of 100 ms would give 0 % and the amdgpu card
    // would win with 30.
    EXPECT_DOUBLE_EQ(vq_gpu_read_at(reader.get(), 2100).utilization, 80);
    writeFile(dir.path(), "class/drm/card0/gt/gt0/rc6_residency_ms", "2200\n");
    gpu = vq_gpu_read_at(reader.get(), 3000); // idle 1000 of 1000 ms since the reading at 2000
    // The counter went from 1200 to 2200, so the Intel load is 0 % and the amdgpu card leads
    // again. Its memory is -1 because this tree has no memory files.
    EXPECT_DOUBLE_EQ(gpu.utilization, 30);
    EXPECT_EQ(gpu.in_use_bytes, -1);
}

namespace {

// Open library sessions the stand-in counts (starts without a shutdown).
int openSessions(const char *library)
{
    // With RTLD_NOLOAD the call gives a handle only if the library is already in the process, so
    // the count comes from the very copy the reader used. If it is not loaded the result is -1,
    // which also fails a check for 0.
    void *handle = dlopen(library, RTLD_NOW | RTLD_NOLOAD);
    if (!handle)
        return -1;
    auto count = reinterpret_cast<int (*)()>(dlsym(handle, "stand_in_open_sessions"));
    // The count has to be taken before dlclose, which gives back the reference from dlopen and
    // could otherwise leave the function pointer without its code.
    const int open = count ? count() : -1;
    dlclose(handle);
    return open;
}

} // namespace

// NVIDIA devices through the vendor's library, loaded by path: here a stand-in
// built by the tests with two devices, the second one busy with 18 GiB in use.
TEST(GPUReader, NvidiaThroughItsManagementLibrary)
{
    struct Case {
        const char *what;
        const char *library;
        const char *sleepState; // of the one device the driver has bound; null: no such folder
        bool found;
    };
    // The library with both devices works in three of these cases, yet the suspended one must find
    // nothing, because asking the library could wake the device. A failed start, a missing
    // function and a missing file all end the same way, as no card found and not as an error.
    const Case cases[] = {
        { "library with both devices", KORVANE_NVML_STAND_IN_FULL, nullptr, true },
        { "device awake", KORVANE_NVML_STAND_IN_FULL, "active\n", true },
        { "device in its runtime sleep: not woken", KORVANE_NVML_STAND_IN_FULL, "suspended\n", false },
        { "a start that fails", KORVANE_NVML_STAND_IN_INIT_FAILS, nullptr, false },
        { "a library lacking a needed call", KORVANE_NVML_STAND_IN_NO_MEMORY, nullptr, false },
        { "no library at all", "/nonexistent/libnvidia-ml.so.1", nullptr, false },
        { "NVIDIA not asked", "", nullptr, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        if (c.sleepState) {
            // Follows the layout of sysfs: the device has its own folder and the driver's folder
            // links to it. This link does resolve, so the power state can be read through it.
            writeFile(dir.path(), "devices/pci0000:00/0000:01:00.0/power/runtime_status", c.sleepState);
            writeLink(dir.path(), "bus/pci/drivers/nvidia/0000:01:00.0", "../../../../devices/pci0000:00/0000:01:00.0");
            // The driver's folder also holds plain control files such as this one, which are not
            // devices and have no power state.
            writeFile(dir.path(), "bus/pci/drivers/nvidia/bind", "");
        }
        const QByteArray root = dir.path().toUtf8();
        std::unique_ptr<VQGPUReader, void (*)(VQGPUReader *)> reader(vq_gpu_reader_new(root.constData(), c.library),
                                                                      vq_gpu_reader_free);
        // Two readings with one reader show that the library can be started again after the
        // shutdown that ended the first.
        for (int reading = 0; reading < 2; ++reading) {
            const VQGPU gpu = vq_gpu_read_at(reader.get(), 1000u * uint64_t(reading + 1));
            EXPECT_EQ(gpu.found, c.found ? 1 : 0);
            if (!c.found)
                continue;
            EXPECT_EQ(gpu.utilization, 71);
            // The cast comes before the shift because 18 << 30 does not fit in a 32-bit int.
            EXPECT_EQ(gpu.in_use_bytes, int64_t(18) << 30);
            EXPECT_EQ(gpu.alloc_bytes, int64_t(24) << 30);
            EXPECT_STREQ(gpu.model, "Stand-in Large GPU");
            // Every reading shuts the library down again.
            EXPECT_EQ(openSessions(c.library), 0);

            // The reading keeps its shape on the way to the graphics meter.
            const std::optional<korvane::GPUReading> converted = korvane::GPUReading::from(gpu);
            // Stops here if the conversion gave nothing, since the lines below read through the
            // optional. They compare with filled optionals, so a field lost on the way fails the
            // check.
            ASSERT_TRUE(converted.has_value());
            EXPECT_EQ(converted->utilization, std::optional<double>(71));
            EXPECT_EQ(converted->memoryInUse, std::optional<uint64_t>(uint64_t(18) << 30));
            EXPECT_EQ(converted->model, std::optional<QString>(QStringLiteral("Stand-in Large GPU")));
        }
    }
}

TEST(Probes, CoreTicks)
{
    const QByteArray cores10 = fixturePath("proc/cores10").toUtf8();
    // One entry more than the capacity of 4 passed below. The last one holds a known value that
    // shows whether the call writes past its limit.
    VQCoreTicks ticks[5];
    ticks[4] = { 7, 7, 7, 7 };
    // Returns how many CPUs the file lists, 10, and not how many entries were filled, so a caller
    // can tell that its array was too small.
    EXPECT_EQ(vq_core_ticks_at(cores10.constData(), ticks, 4), 10);
    for (uint32_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ticks[i].user, 100 + i);
        EXPECT_EQ(ticks[i].nice, i);
        // For CPU 2 this is 20 + 2 + 1 + 2 + 3 = 28, with 1000 + 2 + 5 = 1007 idle ticks.
        EXPECT_EQ(ticks[i].system, 20 + i + 1 + 2 + 3); // with interrupts and steal
        EXPECT_EQ(ticks[i].idle, 1000 + i + 5);         // with I/O wait
    }
    EXPECT_EQ(ticks[4].user, 7u); // nothing beyond the capacity

    VQCoreTicks all[10];
    EXPECT_EQ(vq_core_ticks_at(cores10.constData(), all, 10), 10);
    // The fixture's number is 4294967396; taking off 2^32, or 4294967296, leaves 100. Differences
    // between two readings in unsigned 32-bit arithmetic stay right across such a wrap.
    EXPECT_EQ(all[9].user, 100u); // 2^32 + 100 wraps as the kernel's 32-bit counter would

    // With no room to write, the array may be null and the call just counts, which lets a caller
    // size its array first. A negative capacity is treated like zero.
    EXPECT_EQ(vq_core_ticks_at(cores10.constData(), nullptr, 0), 10);
    EXPECT_EQ(vq_core_ticks_at(cores10.constData(), nullptr, -3), 10);
    EXPECT_EQ(vq_core_ticks_at(fixturePath("proc/machine").toUtf8().constData(), nullptr, 0), 2);
    // A failure is -1, so it cannot be confused with a count of CPUs.
    EXPECT_EQ(vq_core_ticks_at("/nonexistent-proc-root", ticks, 4), -1);
    EXPECT_GT(vq_core_ticks(nullptr, 0), 0);
}

TEST(Probes, CoreLayout)
{
    using Capacities = std::vector<std::pair<int, const char *>>;
    // Level 0 is the fastest kind, and levelCpus and names run in that order. The string cpuLevels
    // has one character for each CPU online, in the form levelsOf gives.
    struct Case {
        const char *what;
        const char *online, *pCores, *eCores; // null: file absent
        Capacities capacities;
        int32_t logical, levels, valid;
        std::vector<int32_t> levelCpus;
        std::vector<std::string> names;
        std::string cpuLevels;
    };
    // The map is valid only if each CPU online has a level. Lists of 12 and 7 cover 19 of 20 CPUs,
    // so the counts stay but every CPU shows '-'; 4 and 6 against 8 online fail likewise.
    // Capacities are ranked downwards: 1024 is level 0, 871 level 1 and 446 level 2, which gives
    // "22221110". A single capacity says nothing about kinds, and four are more than the three
    // names can cover, so both give no levels.
    const Case cases[] = {
        { "one kind of core", "0-7\n", nullptr, nullptr,
          { { 0, "1024" }, { 1, "1024" }, { 2, "1024" }, { 3, "1024" }, { 4, "1024" }, { 5, "1024" }, { 6, "1024" },
            { 7, "1024" } },
          8, 0, 0, {}, {}, "--------" },
        { "no level facts at all", "0-3\n", nullptr, nullptr, {}, 4, 0, 0, {}, {}, "----" },
        { "performance and efficiency core lists", "0-19\n", "0-11\n", "12-19\n", {}, 20, 2, 1, { 12, 8 },
          { "Performance", "Efficiency" }, "00000000000011111111" },
        { "a CPU without a kind keeps the counts but no map", "0-19\n", "0-11\n", "12-18\n", {}, 20, 2, 0,
          { 12, 7 }, { "Performance", "Efficiency" }, "--------------------" },
        { "per-level counts that disagree with the CPUs online", "0-7\n", "0-3\n", "4-9\n", {}, 8, 2, 0, { 4, 6 },
          { "Performance", "Efficiency" }, "--------" },
        { "three capacities", "0-7\n", nullptr, nullptr,
          { { 0, "446" }, { 1, "446" }, { 2, "446" }, { 3, "446" }, { 4, "871" }, { 5, "871" }, { 6, "871" },
            { 7, "1024" } },
          8, 3, 1, { 1, 3, 4 }, { "Performance", "Mid", "Efficiency" }, "22221110" },
        { "two capacities", "0-5\n", nullptr, nullptr,
          { { 0, "512" }, { 1, "512" }, { 2, "512" }, { 3, "512" }, { 4, "1024" }, { 5, "1024" } }, 6, 2, 1,
          { 2, 4 }, { "Performance", "Efficiency" }, "111100" },
        { "more than three capacities", "0-3\n", nullptr, nullptr,
          { { 0, "100" }, { 1, "200" }, { 2, "300" }, { 3, "400" } }, 4, 0, 0, {}, {}, "----" },
        { "a CPU without a capacity", "0-3\n", nullptr, nullptr, { { 0, "512" }, { 1, "512" }, { 2, "1024" } }, 4,
          2, 0, { 1, 2 }, { "Performance", "Efficiency" }, "----" },
        { "nothing readable", nullptr, nullptr, nullptr, {}, 0, 0, 0, {}, {}, "" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        // The folder exists in every case, so "nothing readable" means that its files are missing
        // and not the folder.
        QDir().mkpath(dir.path() + "/devices/system/cpu");
        if (c.online)
            writeFile(dir.path(), "devices/system/cpu/online", c.online);
        if (c.pCores)
            writeFile(dir.path(), "devices/cpu_core/cpus", c.pCores);
        if (c.eCores)
            writeFile(dir.path(), "devices/cpu_atom/cpus", c.eCores);
        // One file per CPU, written just for those listed, so a case can leave a single CPU
        // without a capacity.
        for (const auto &[cpu, capacity] : c.capacities)
            writeFile(dir.path(), QString("devices/system/cpu/cpu%1/cpu_capacity").arg(cpu),
                      QByteArray(capacity) + "\n");

        const VQCoreLayout layout = vq_core_layout_at(dir.path().toUtf8().constData());
        EXPECT_EQ(layout.logical, c.logical);
        EXPECT_EQ(layout.levels, c.levels);
        EXPECT_EQ(layout.valid, c.valid);
        // Checks all four slots and not just the used ones: a slot without a level must hold 0
        // CPUs and an empty name.
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(layout.level_cpus[i], i < static_cast<int>(c.levelCpus.size()) ? c.levelCpus[i] : 0);
            EXPECT_STREQ(layout.level_names[i], i < static_cast<int>(c.names.size()) ? c.names[i].c_str() : "");
        }
        EXPECT_EQ(levelsOf(layout), c.cpuLevels);
        // Entries past the CPUs online must read as "no level", since 0 would mean the fastest
        // kind. The ASSERT ends the test at the first wrong entry instead of reporting up to 256
        // of them.
        for (int i = layout.logical; i < 256; ++i)
            ASSERT_EQ(layout.cpu_level[i], -1);
    }
}

TEST(Probes, ThermalState)
{
    using Trips = std::vector<std::pair<const char *, const char *>>;
    struct Zone {
        const char *temp; // null: unreadable
        Trips trips;
    };
    struct Case {
        const char *what;
        std::vector<Zone> zones;
        int32_t expected;
    };
    // Temperatures are in thousandths of a degree Celsius, as sysfs gives them, so the passive
    // trip is at 90 degrees.
    const Trips usual = { { "passive", "90000" }, { "hot", "95000" }, { "critical", "105000" } };
    // The result is 0 for cool, then 1, 2 and 3 for a passive, hot or critical trip that has been
    // reached, equality included. A trip at 0 is disabled; if it counted, 50000 would be past it
    // and the zone would be critical. An active trip never raises the state, but it does make the
    // zone count, so the answer is 0 and not -1. In the two-zone case the first gives 0 and the
    // second, at 91000 against 90000, gives 1.
    const Case cases[] = {
        { "no zones", {}, -1 },
        { "a zone without trip points", { { "50000", {} } }, -1 },
        { "only a disabled trip point", { { "50000", { { "critical", "0" } } } }, -1 },
        { "cool", { { "45000", usual } }, 0 },
        { "at the passive trip", { { "90000", usual } }, 1 },
        { "past the hot trip", { { "96000", usual } }, 2 },
        { "at the critical trip", { { "105000", usual } }, 3 },
        { "active trips only cool", { { "70000", { { "active", "60000" } } } }, 0 },
        { "the worst zone decides",
          { { "40000", { { "critical", "100000" } } }, { "91000", { { "passive", "90000" } } } }, 1 },
        { "a zone without temperature is passed over", { { nullptr, usual }, { "30000", usual } }, 0 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        // A cooling device sits beside the zones in the same folder and must not be read as one.
        QDir().mkpath(dir.path() + "/class/thermal/cooling_device0");
        for (size_t z = 0; z < c.zones.size(); ++z) {
            const QString zone = QString("class/thermal/thermal_zone%1/").arg(z);
            writeFile(dir.path(), zone + "type", "x86_pkg_temp\n");
            // A zone whose temperature is null still gets its type and trips, so the probe has to
            // notice the missing reading itself and go on to the next zone.
            if (c.zones[z].temp)
                writeFile(dir.path(), zone + "temp", QByteArray(c.zones[z].temp) + "\n");
            for (size_t t = 0; t < c.zones[z].trips.size(); ++t) {
                // The number in the file name ties a trip's type to its temperature, so both files
                // of a pair must use the same index.
                writeFile(dir.path(), zone + QString("trip_point_%1_type").arg(t),
                          QByteArray(c.zones[z].trips[t].first) + "\n");
                writeFile(dir.path(), zone + QString("trip_point_%1_temp").arg(t),
                          QByteArray(c.zones[z].trips[t].second) + "\n");
            }
        }
        EXPECT_EQ(vq_thermal_state_at(dir.path().toUtf8().constData()), c.expected);
    }
    // A missing tree gives -1, the same as a machine without usable zones, and not 0, which would
    // claim that it is cool.
    EXPECT_EQ(vq_thermal_state_at("/nonexistent-sys-root"), -1);
}

// Memory kept compressed in RAM, on small /sys trees: zram devices summed
// over /sys/block/zramN/mm_stat (other block devices and unreadable stats
// left out), zswap from its module switch, and the words that follow them.
TEST(Probes, ZramDevicesAndZswapAndTheirWords)
{
    using korvane::RamSwap::Store;
    // The expected VQZram lists devices, stored, compressed and used in that order, the last three
    // in bytes.
    struct Case {
        const char *what;
        std::vector<std::pair<const char *, const char *>> files; // relative path -> content
        VQZram zram;
        int32_t zswap;
        Store store;
    };
    const char *unused = "       0        0        0        0        0        0        0        0        0\n";
    // The first three columns are summed over the devices: 4096000 + 8192 = 4104192 stored,
    // 1024000 + 2048 = 1026048 compressed and 1200000 + 12288 = 1212288 used. The second line has
    // seven columns and still counts, while "7 3" is too short and its device is left out of the
    // count too. Zram is named only once it holds data; an empty device leaves the word at zswap,
    // even with zswap off. Both are named when the switch is on and zram holds data.
    const Case cases[] = {
        {"no block devices, no zswap module", {}, {0, 0, 0, 0}, 0, Store::zswap},
        {"a zram device set up but empty", {{"block/zram0/mm_stat", unused}}, {1, 0, 0, 0}, 0, Store::zswap},
        {"two zram devices holding data, a disk and a loop device beside them",
         {{"block/zram0/mm_stat", "  4096000  1024000  1200000  0  1300000  10  0  0  0\n"},
          {"block/zram1/mm_stat", "8192 2048 12288 0 12288 0 0\n"},
          {"block/vda/stat", "1 2 3\n"},
          {"block/loop0/mm_stat", "999 999 999\n"}},
         {2, 4104192, 1026048, 1212288},
         0,
         Store::zram},
        {"an unreadable stat and a name that is no zram device",
         {{"block/zram0/mm_stat", "garbage\n"}, {"block/zramx/mm_stat", "5 5 5\n"}, {"block/zram2/mm_stat", "7 3\n"}},
         {0, 0, 0, 0},
         0,
         Store::zswap},
        {"zswap switched on", {{"module/zswap/parameters/enabled", "Y\n"}}, {0, 0, 0, 0}, 1, Store::zswap},
        {"zswap switched off", {{"module/zswap/parameters/enabled", "N\n"}}, {0, 0, 0, 0}, 0, Store::zswap},
        {"zswap on and zram holding data",
         {{"module/zswap/parameters/enabled", "Y\n"}, {"block/zram0/mm_stat", "100 40 4096 0 4096 0 0 0 0\n"}},
         {1, 100, 40, 4096},
         1,
         Store::both},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        for (const auto &[relative, content] : c.files)
            writeFile(dir.path(), QString::fromLatin1(relative), content);
        const QByteArray root = dir.path().toUtf8();
        const VQZram zram = vq_zram_at(root.constData());
        EXPECT_EQ(zram.devices, c.zram.devices);
        EXPECT_EQ(zram.stored, c.zram.stored);
        EXPECT_EQ(zram.compressed, c.zram.compressed);
        EXPECT_EQ(zram.used, c.zram.used);
        EXPECT_EQ(vq_zswap_enabled_at(root.constData()), c.zswap);
        // Reads the same tree again on its own, so the word must agree with the two probes checked
        // above.
        EXPECT_EQ(korvane::RamSwap::at(dir.path()), c.store);
    }
    // A legend is a capitalised label, while name gives lower-case words that fit inside a
    // sentence.
    EXPECT_EQ(korvane::RamSwap::legend(Store::zram), QStringLiteral("Zram"));
    EXPECT_EQ(korvane::RamSwap::legend(Store::zswap), QStringLiteral("Zswap"));
    EXPECT_EQ(korvane::RamSwap::name(Store::both), QStringLiteral("zswap and zram"));
}
