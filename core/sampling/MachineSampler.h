#pragma once

#include "core/sampling/DiskSpaceReader.h"
#include "core/sampling/Sample.h"
#include "platform/Clock.h"
#include "vq.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace korvane {

// The cheap reading of the whole machine (no process table): memory, swap,
// compressor, whole-machine CPU, pressure, thermal state, home-volume space and
// our own footprint. CPU and the memory rates need the previous reading, so the
// first call has none. One owner calls it from one thread at a time.
class MachineSampler {
public:
    using MachineReader = std::function<VQMachine()>;
    using FootprintReader = std::function<std::optional<uint64_t>()>;
    using ThermalReader = std::function<QString()>;
    // Fills seconds and microseconds since 1970; 0 on success.
    using BootTimeReader = std::function<int32_t(uint64_t *sec, uint64_t *usec)>;
    // 1 closed, 0 open, negative when the machine has no lid to read.
    using LidReader = std::function<int32_t()>;

    // The running machine, the system clock and the home volume.
    MachineSampler();
    MachineSampler(Clock &clock, MachineReader machine, FootprintReader ownFootprint,
                   ThermalReader thermal, DiskSpaceReader disk);

    // One reading; it becomes the baseline of the next call.
    Sample sample();

    // The current thermal-state word (see Sample::thermal*).
    static QString thermal();
    // The word for a native thermal state: 0..3 nominal to critical, else unavailable.
    static QString thermalWord(int32_t state);
    // When the machine started; absent when it cannot be read.
    static std::optional<QDateTime> bootTime(const BootTimeReader &read = vq_boot_time);
    // Absent on a machine without a lid.
    static std::optional<bool> lidClosed(const LidReader &read = vq_lid_closed);
    // Memory in use: physical memory less what the kernel can reclaim at
    // once (free memory, clean page cache, reclaimable slab). Page cache is
    // not "used" on Linux, so it never counts here. Never below 0.
    static uint64_t memoryInUse(const VQMachine &machine);
    // This program's own physical footprint; absent when unreadable.
    static std::optional<uint64_t> ownFootprint();

private:
    Clock &m_clock;
    MachineReader m_machine;
    FootprintReader m_ownFootprint;
    ThermalReader m_thermal;
    DiskSpaceReader m_disk;
    std::optional<VQMachine> m_previous;
    std::optional<double> m_previousTime;
};

} // namespace korvane
