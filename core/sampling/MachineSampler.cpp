/*
 * Takes one reading of the machine per sample() call and compares its counters with those of the
 * call before to get the CPU share and the swap and decompression rates. Memory figures, disk
 * space, the footprint and the thermal word need no earlier call. sample() keeps the counters and
 * their uptime as the next baseline, so calls on one object depend on their order. The static
 * functions turn native results into plain or optional values and need no object.
 */
#include "core/sampling/MachineSampler.h"

#include "core/sampling/CounterMath.h"

#include <algorithm>
#include <utility>

namespace korvane {

namespace {

// Rates need at least this many seconds between readings.
constexpr double minimumRateInterval = 1.0;

// Scales pages per second to bytes: 256 more pages of 4096 bytes over 2 seconds give 524,288 bytes
// per second.
std::optional<double> pageRate(uint64_t pageSize, uint64_t now, uint64_t previous, double seconds)
{
    const std::optional<double> pages = CounterMath::rate(now, previous, seconds);
    if (!pages)
        return std::nullopt;
    return double(pageSize) * *pages;
}

} // namespace

MachineSampler::MachineSampler()
    : MachineSampler(SystemClock::shared(), vq_machine, &MachineSampler::ownFootprint,
                     [] { return MachineSampler::thermal(); }, DiskSpaceReader())
{
}

// The clock is held by reference and must outlive the sampler; the readers and the disk cache are
// moved in.
MachineSampler::MachineSampler(Clock &clock, MachineReader machine, FootprintReader ownFootprint_,
                               ThermalReader thermal_, DiskSpaceReader disk)
    : m_clock(clock), m_machine(std::move(machine)), m_ownFootprint(std::move(ownFootprint_)),
      m_thermal(std::move(thermal_)), m_disk(std::move(disk))
{
}

Sample MachineSampler::sample()
{
    // Uptime, not the date, measures the interval for rates, since a changed date would distort
    // it. The second uptime read below gives the reading's own duration in milliseconds.
    const double uptime1 = m_clock.uptime();
    const QDateTime now = m_clock.now();
    const VQMachine current = m_machine();

    std::optional<double> cpu;
    std::optional<double> swapOutRate;
    std::optional<double> swapInRate;
    std::optional<double> decompressRate;
    if (m_previous && m_previousTime) {
        const VQMachine &previous = *m_previous;
        const double dt = uptime1 - *m_previousTime;
        // A call 0.4 seconds after the last one leaves all four figures absent.
        if (dt >= minimumRateInterval) {
            if (previous.cpu_valid && current.cpu_valid) {
                cpu = CounterMath::cpu(current.cpu_user + current.cpu_system + current.cpu_nice,
                                       current.cpu_idle,
                                       previous.cpu_user + previous.cpu_system + previous.cpu_nice,
                                       previous.cpu_idle);
            }
            if (previous.memory_valid && current.memory_valid) {
                swapOutRate = pageRate(current.page_size, current.swapouts, previous.swapouts, dt);
                swapInRate = pageRate(current.page_size, current.swapins, previous.swapins, dt);
                decompressRate = pageRate(current.page_size, current.decompressions,
                                          previous.decompressions, dt);
            }
        }
    }
    // The baseline moves even when this call was too soon for rates.
    m_previous = current;
    m_previousTime = uptime1;

    const DiskSpaceReader::Space disk = m_disk.current(now);
    const std::optional<uint64_t> ownMemory = m_ownFootprint ? m_ownFootprint() : std::nullopt;
    const QString thermalState = m_thermal ? m_thermal() : Sample::thermalUnavailable;
    const double uptime2 = m_clock.uptime();

    const bool memory = current.memory_valid != 0;
    const bool swap = current.swap_valid != 0;
    // Without a valid memory reading these fields are absent, so that a missing figure is not
    // taken for zero.
    auto memoryField = [memory](uint64_t value) -> std::optional<uint64_t> {
        return memory ? std::optional<uint64_t>(value) : std::nullopt;
    };

    // Many neighbouring arguments share one type, so swapping two would still compile; keep them
    // in the constructor's order.
    Sample sample(now, cpu, std::nullopt, Pressure(current.pressure), current.physical,
                  memoryField(memoryInUse(current)),
                  memoryField(current.compressed), memoryField(current.unevictable),
                  memoryField(current.inactive), memoryField(current.purgeable),
                  swap ? std::optional<uint64_t>(current.swap_used) : std::nullopt, swapOutRate,
                  swapInRate, disk.free, disk.total, thermalState, 0, 0,
                  (uptime2 - uptime1) * 1000.0, ownMemory, std::nullopt);
    sample.compressorStored = memoryField(current.compressor_stored);
    sample.fileBacked = memoryField(current.file_backed);
    sample.swapTotal = swap ? std::optional<uint64_t>(current.swap_total) : std::nullopt;
    sample.decompressRate = decompressRate;
    return sample;
}

QString MachineSampler::thermal()
{
    return thermalWord(vq_thermal_state());
}

QString MachineSampler::thermalWord(int32_t state)
{
    switch (state) {
    case 0:
        return Sample::thermalNormal;
    case 1:
        return Sample::thermalWarm;
    case 2:
        return Sample::thermalSerious;
    case 3:
        return Sample::thermalCritical;
    default:
        return Sample::thermalUnavailable;
    }
}

std::optional<QDateTime> MachineSampler::bootTime(const BootTimeReader &read)
{
    uint64_t sec = 0;
    uint64_t usec = 0;
    if (!read || read(&sec, &usec) != 0)
        return std::nullopt;
    // A zero or out-of-range time is a failed read too: never report a boot in 1970.
    constexpr uint64_t latestSeconds = uint64_t(1) << 40;
    if (sec == 0 || sec > latestSeconds || usec >= 1'000'000)
        return std::nullopt;
    // The limit on seconds keeps the product far inside 64 bits, and microseconds are cut to whole
    // milliseconds: 1,999 becomes 1.
    return QDateTime::fromMSecsSinceEpoch(qint64(sec) * 1000 + qint64(usec / 1000), Qt::UTC);
}

std::optional<bool> MachineSampler::lidClosed(const LidReader &read)
{
    if (!read)
        return std::nullopt;
    const int32_t state = read();
    if (state < 0)
        return std::nullopt;
    // Any other value that is not negative counts as open.
    return state == 1;
}

uint64_t MachineSampler::memoryInUse(const VQMachine &machine)
{
    // Capping available at physical keeps the unsigned subtraction from wrapping: 8 GB physical
    // with 10 GB available gives 0.
    return machine.physical - std::min(machine.physical, machine.available);
}

std::optional<uint64_t> MachineSampler::ownFootprint()
{
    uint64_t footprint = 0;
    uint64_t cpuNanoseconds = 0;
    // The call fills in the CPU time as well, which is dropped here.
    if (vq_self_usage(&footprint, &cpuNanoseconds) != 0)
        return std::nullopt;
    return footprint;
}

} // namespace korvane
