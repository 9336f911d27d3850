/*
 * Judges the present state of memory and words it for the user. evaluate() joins the sample with
 * its history, takes typical rates over the last two minutes, and combines them with pressure,
 * swap use and the forecast's risk into one state. That state then picks the label and headline,
 * while the same signals choose the detail, so a new condition for a state usually needs a
 * matching sentence further down. The call has no memory of earlier verdicts.
 */
#include "core/alerts/MemoryVerdict.h"

#include "core/diagnosis/Recovery.h"
#include "core/sampling/Display.h"

#include <algorithm>
#include <limits>

namespace korvane {

namespace {

// Pins the sum at the largest value, so a huge demand never wraps round to a small one.
uint64_t saturatingAdd(uint64_t a, uint64_t b)
{
    return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max()
                                                        : a + b;
}

const QString stallEnding = QStringLiteral(". Switching apps can stall while it reads memory back.");
const QString stalls = QStringLiteral(". This is the lag and freezing you feel.");

} // namespace

// Takes a copy because it sorts. For 1, 2, 3, 4 the index is 4 / 2 = 2, which picks 3; a single
// outlier hardly moves the result, unlike a mean.
std::optional<double> MemoryVerdict::median(std::vector<double> values)
{
    if (values.empty())
        return std::nullopt;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

MemoryVerdict MemoryVerdict::evaluate(const Sample &sample, const QList<Sample> &history,
                                      const std::optional<MemoryForecast> &forecast,
                                      const QDateTime &now)
{
    // The caller may already have added the sample to its history; counting
    // it twice would tilt both medians.
    // Const, so that reading it never detaches: it shares the caller's list
    // unless the sample has to be added.
    const QList<Sample> readings = [&] {
        // Only the last date is compared, which is why the history has to be oldest first. A
        // sample already further back would be added again.
        QList<Sample> all = history;
        if (all.isEmpty() || all.constLast().date != sample.date)
            all.append(sample);
        return all;
    }();

    // The forecast made here passes no swapAddable, so it assumes the default reserve. A caller
    // that knows the real figure has to pass its own forecast.
    const MemoryForecast ahead = forecast ? *forecast : MemoryForecast::evaluate(readings, now);

    const std::optional<double> swapIn = Recovery::recentSwapIn(readings, window, now);
    const bool swapInHeavy = swapIn && *swapIn > heavySwapIn;

    // Readings without a decompression rate are skipped instead of counted as zero, which would
    // pull the median down.
    std::vector<double> decompressRates;
    for (const Sample &reading : readings) {
        if (double(reading.date.msecsTo(now)) / 1000.0 <= window && reading.decompressRate)
            decompressRates.push_back(*reading.decompressRate);
    }
    const std::optional<double> decompress = median(std::move(decompressRates));

    const Pressure pressure = sample.pressure;
    const bool underPressure = pressure == Pressure::warning || pressure == Pressure::critical;
    // Heavy decompression counts only under a pressure warning or critical pressure; at normal
    // pressure the same rate leaves the verdict alone.
    const bool thrashing = underPressure && decompress && *decompress >= heavyDecompress;

    // A missing swap figure becomes 0 here for the comparisons, while verdict.swapUsed further
    // down stays absent.
    const uint64_t swapUsed = sample.swap.value_or(0);
    const bool swapHeavy = sample.physical != 0 && swapUsed >= sample.physical / 2;

    // Swaps the compressed size for the size of what it holds: 12 GiB occupied, 4 GiB of it
    // compressed from 10 GiB, gives 8 + 10 = 18 GiB. The last condition keeps the unsigned
    // subtraction from wrapping.
    std::optional<uint64_t> demand;
    if (sample.occupied && sample.compressed && sample.compressorStored
        && *sample.occupied >= *sample.compressed)
        demand = saturatingAdd(*sample.occupied - *sample.compressed, *sample.compressorStored);

    // The first match wins, worst first. A pressure warning is only strained unless heavy swap-in
    // or thrashing comes with it. Unknown pressure is tested last, so it shows only when neither
    // the forecast nor swap points to trouble.
    MachineState state = MachineState::comfortable;
    if (ahead.risk == MemoryRisk::critical || pressure == Pressure::critical)
        state = MachineState::struggling;
    else if (pressure == Pressure::warning)
        state = (swapInHeavy || thrashing) ? MachineState::struggling : MachineState::strained;
    else if (ahead.risk != MemoryRisk::calm || swapInHeavy || swapHeavy)
        state = MachineState::strained;
    else if (pressure == Pressure::unknown)
        state = MachineState::unknown;

    // Begins with a space because it is appended to a finished sentence. On a 16 GiB machine it
    // appears from 20 GiB of demand, and only in the strained and struggling states.
    QString demandNote;
    if (demand && sample.physical != 0
        && double(*demand) >= demandNoteFactor * double(sample.physical))
        demandNote = QStringLiteral(" Everything open adds up to about ") + Display::bytes(*demand)
                     + QStringLiteral("; this computer has ") + Display::bytes(sample.physical)
                     + QLatin1Char('.');

    // The texts are built before the state is looked at, as more than one branch may use them.
    const QString littleRoom =
        QStringLiteral("Your computer has put ") + Display::bytes(swapUsed)
        + QStringLiteral(" of memory on disk and has little room left for more")
        + (ahead.diskLimitsSwap ? QStringLiteral(", partly because the disk is nearly full")
                                : QString())
        + stallEnding;
    // These two leave the swap figure out rather than claim zero bytes.
    const QString moving = QStringLiteral("It is constantly moving memory to and from disk")
                           + (sample.swap ? QStringLiteral(" (") + Display::bytes(*sample.swap)
                                                + QStringLiteral(" of swap)")
                                          : QString())
                           + stalls;
    const QString squeezing =
        QStringLiteral("It is constantly squeezing memory and unsqueezing it again to make room")
        + (sample.swap ? QStringLiteral(" (") + Display::bytes(*sample.swap)
                             + QStringLiteral(" is on disk)")
                       : QString())
        + stalls;

    MemoryVerdict verdict;
    verdict.state = state;
    verdict.demand = demand;
    verdict.swapUsed = sample.swap;
    verdict.swapInRate = swapIn;
    verdict.thrashing = thrashing;

    switch (state.value()) {
    case MachineState::Case::comfortable:
        verdict.label = QStringLiteral("Comfortable");
        verdict.headline = QStringLiteral("Your computer has room to breathe");
        verdict.detail = QStringLiteral("Memory is comfortable.");
        break;
    case MachineState::Case::unknown:
        verdict.label = QStringLiteral("Unavailable");
        verdict.headline = QStringLiteral("Reading your computer\u2026");
        verdict.detail = QStringLiteral("Memory readings are not available yet.");
        break;
    case MachineState::Case::strained:
        verdict.label = QStringLiteral("Short on memory");
        verdict.headline = QStringLiteral("Your computer is short on memory");
        // Goes from the most telling cause to the least. The final else is reached only with a
        // forecast of watch, since every other way into this state has been handled above it; that
        // is why the forecast's own detail fits there.
        if (pressure == Pressure::warning)
            verdict.detail = QStringLiteral("Linux is compressing memory")
                             + (swapHeavy ? QStringLiteral(" and using ") + Display::bytes(swapUsed)
                                                + QStringLiteral(" of disk as memory")
                                          : QString())
                             + stallEnding;
        else if (ahead.risk >= MemoryRisk::warning)
            verdict.detail = littleRoom;
        else if (swapHeavy)
            verdict.detail = Display::bytes(swapUsed)
                             + QStringLiteral(" of what your apps are holding is on disk, not in "
                                              "memory. Linux is keeping up for now, but anything "
                                              "you switch back to can stall while it is read back.");
        else if (swapInHeavy)
            verdict.detail = QStringLiteral(
                "Your computer is reading memory back from disk. Switching apps can stall while it does.");
        else
            verdict.detail = ahead.detail;
        verdict.detail += demandNote;
        break;
    case MachineState::Case::struggling:
        verdict.label = QStringLiteral("Struggling");
        verdict.headline = QStringLiteral("Your computer is struggling for memory");
        // A critical forecast without critical pressure may rest on shrinking room alone, so it
        // can fall back to the text about little room. In both branches heavy swap-in takes
        // precedence over thrashing when the two occur together.
        if (ahead.risk == MemoryRisk::critical && pressure != Pressure::critical)
            verdict.detail = swapInHeavy ? moving : thrashing ? squeezing : littleRoom;
        else
            verdict.detail = (thrashing && !swapInHeavy) ? squeezing : moving;
        verdict.detail += demandNote;
        break;
    }
    return verdict;
}

} // namespace korvane
