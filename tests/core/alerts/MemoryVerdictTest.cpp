/*
 * Checks MemoryVerdict::evaluate against tables of made-up machine readings. A row describes a
 * machine as a Reading, sample() and history() turn such readings into Sample objects, and
 * forecast() supplies the risk, so a test can vary pressure, swap, rates and forecast
 * independently. Everything is dated relative to one fixed clock, which is also handed to
 * evaluate. State, sentences, figures and the thrashing flag are compared exactly, so a change of
 * wording or of a threshold in the evaluated code has to be matched here.
 */
#include "core/alerts/MemoryVerdict.h"

#include <QTimeZone>

#include <gtest/gtest.h>

#include <initializer_list>

// The tables leave most fields of a reading to their defaults on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace korvane {
namespace {

constexpr uint64_t MiB = 1024ull * 1024;
constexpr uint64_t GiB = MiB * 1024;
// A fixed instant keeps the results independent of the real clock. Reading::at counts from here,
// so a reading with at = 0 carries the same time that is passed to evaluate.
const QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);

// These shared sentences hold only for the default swap of 1 GiB where they name an amount. A row
// that changes swap and expects an amount has to spell out its own text.
const char *const compressing =
    "Linux is compressing memory. Switching apps can stall while it reads memory back.";
const char *const littleRoom = "Your computer has put 1 GiB of memory on disk and has little room left "
                               "for more. Switching apps can stall while it reads memory back.";
const char *const moving =
    "It is constantly moving memory to and from disk (1 GiB of swap). This is the lag and freezing you feel.";
const char *const squeezing = "It is constantly squeezing memory and unsqueezing it again to make "
                              "room (1 GiB is on disk). This is the lag and freezing you feel.";
const char *const forecastWords = "The forecast's own words.";
// Starts with a space because it is appended directly to another sentence. The 20 GiB is the
// demand worked out from a row's figures, and the 16 GiB is the default physical size in Reading.
const char *const demandNote = " Everything open adds up to about 20 GiB; this computer has 16 GiB.";

// The defaults describe a quiet machine: normal pressure and 1 GiB of swap against 16 GiB of
// memory. A row names only what differs. Designated initializers must follow declaration order, so
// moving a field here can stop rows from compiling.
struct Reading {
    double at = 0; // seconds from now
    Pressure pressure = Pressure::normal;
    // Writing .swap = {} in a row means that there is no reading, which is not the same as zero
    // swap.
    std::optional<uint64_t> swap = GiB;
    uint64_t physical = 16 * GiB;
    // An empty rate is a missing measurement and adds nothing to a median, while a rate of 0 is a
    // real value that can pull the median down.
    std::optional<double> swapIn;
    std::optional<double> decompress;
    // The expected demand is occupied - compressed + stored. With 20, 4 and 4 GiB that gives 20
    // GiB.
    std::optional<uint64_t> occupied;
    std::optional<uint64_t> compressed;
    std::optional<uint64_t> stored;
};

Sample sample(const Reading &r)
{
    // The constructor takes its arguments by position, and many neighbours are optionals, so a
    // value put in the wrong place could still compile. The offset is turned from seconds into
    // whole milliseconds: at = -10 becomes 10,000 ms before now.
    Sample s(now.addMSecs(qint64(r.at * 1000)), std::nullopt, std::nullopt, r.pressure, r.physical,
             r.occupied, r.compressed, std::nullopt, std::nullopt, std::nullopt, r.swap,
             std::nullopt, r.swapIn, std::nullopt, std::nullopt, Sample::thermalNormal, 0, 0, 0.0,
             std::nullopt, std::nullopt);
    // These two values are not among the constructor arguments used above, so they are set on the
    // finished sample.
    s.compressorStored = r.stored;
    s.decompressRate = r.decompress;
    return s;
}

// Keeps the order of the list. The tests write readings oldest first, with the newest at the end.
QList<Sample> history(std::initializer_list<Reading> list)
{
    QList<Sample> samples;
    for (const Reading &r : list)
        samples.append(sample(r));
    return samples;
}

// Builds a forecast with a chosen risk and recognisable words, so that a row can tell whether the
// verdict took over the forecast's detail or wrote its own sentence.
MemoryForecast forecast(MemoryRisk risk, bool diskLimitsSwap = false)
{
    MemoryForecast f;
    f.risk = risk;
    f.diskLimitsSwap = diskLimitsSwap;
    f.headline = QStringLiteral("Forecast");
    f.detail = QString::fromUtf8(forecastWords);
    return f;
}

struct Texts {
    const char *label;
    const char *headline;
};

// Label and headline depend on the state alone, so the table rows give just the state and the
// detail. The unknown state leaves the switch and uses the final return, which also covers a value
// outside the listed cases.
Texts textsOf(MachineState state)
{
    switch (state.value()) {
    case MachineState::Case::comfortable:
        return {"Comfortable", "Your computer has room to breathe"};
    case MachineState::Case::strained:
        return {"Short on memory", "Your computer is short on memory"};
    case MachineState::Case::struggling:
        return {"Struggling", "Your computer is struggling for memory"};
    case MachineState::Case::unknown:
        break;
    }
    return {"Unavailable", "Reading your computer\u2026"};
}

TEST(MemoryVerdictTest, StatesAndTexts)
{
    struct Case {
        const char *name;
        Reading sample;
        // With calm, the reading alone decides. In these rows watch and warning raise a quiet
        // machine to strained, and critical makes it struggling. Watch shows the forecast's own
        // words, whereas warning gets a sentence built from the swap figure.
        MemoryRisk risk;
        MachineState state;
        // For a struggling machine, heavy swap-in selects the sentence about moving memory even
        // while thrashing. Thrashing without it selects the squeezing sentence, and critical
        // pressure with neither falls back to the moving one. A QString rather than a plain
        // literal lets rows append the demand note.
        QString detail;
        // Checked apart from the state, because the flag stays true even where heavy swap-in takes
        // over the sentence.
        bool thrashing = false;
        // Changes only the wording: the same forecast warning gains the clause about the nearly
        // full disk, and the state stays strained.
        bool diskLimitsSwap = false;
    };
    const Pressure warning = Pressure::warning;
    const Pressure critical = Pressure::critical;
    const MemoryRisk calm = MemoryRisk::calm;
    // Rows on both sides of a limit fix whether the limit itself counts. Swap-in must exceed 2
    // MiB/s, so exactly 2 MiB/s is still comfortable. Decompression counts from exactly 48 MiB/s,
    // but only under pressure. Swap is heavy at half of memory, 8 of 16 GiB. The demand note
    // starts at 1.25 times memory: 16 * 1.25 = 20 GiB, and 20 - 4 + 4 GiB just reaches it, while
    // one stored byte less does not. A memory size of 0 turns off both the heavy swap rule and the
    // note.
    const Case cases[] = {
        {"all quiet", {}, calm, MachineState::comfortable, "Memory is comfortable."},
        {"no pressure reading", {.pressure = Pressure::unknown}, calm, MachineState::unknown,
         "Memory readings are not available yet."},
        {"forecast on watch", {}, MemoryRisk::watch, MachineState::strained, forecastWords},
        {"warning pressure", {.pressure = warning}, calm, MachineState::strained, compressing},
        {"warning pressure with swap at half of memory", {.pressure = warning, .swap = 8 * GiB},
         calm, MachineState::strained,
         "Linux is compressing memory and using 8 GiB of disk as memory. Switching apps can stall "
         "while it reads memory back."},
        {"forecast warning", {}, MemoryRisk::warning, MachineState::strained, littleRoom},
        {"forecast warning on a full disk", {}, MemoryRisk::warning, MachineState::strained,
         "Your computer has put 1 GiB of memory on disk and has little room left for more, partly "
         "because the disk is nearly full. Switching apps can stall while it reads memory back.",
         false, true},
        {"forecast warning without a swap reading", {.swap = {}}, MemoryRisk::warning,
         MachineState::strained,
         "Your computer has put 0 bytes of memory on disk and has little room left for more. "
         "Switching apps can stall while it reads memory back."},
        {"swap at half of memory", {.swap = 8 * GiB}, calm, MachineState::strained,
         "8 GiB of what your apps are holding is on disk, not in memory. Linux is keeping up for "
         "now, but anything you switch back to can stall while it is read back."},
        {"no memory size never makes swap heavy", {.swap = 8 * GiB, .physical = 0}, calm,
         MachineState::comfortable, "Memory is comfortable."},
        {"heavy swap-in", {.swapIn = 2.0 * MiB + 1}, calm, MachineState::strained,
         "Your computer is reading memory back from disk. Switching apps can stall while it does."},
        {"swap-in of exactly 2 MiB/s", {.swapIn = 2.0 * MiB}, calm, MachineState::comfortable,
         "Memory is comfortable."},
        {"decompression of exactly 48 MiB/s without pressure", {.decompress = 48.0 * MiB}, calm,
         MachineState::comfortable, "Memory is comfortable."},
        {"decompression just under 48 MiB/s under warning",
         {.pressure = warning, .decompress = 48.0 * MiB - 1}, calm, MachineState::strained,
         compressing},
        {"thrashing under warning", {.pressure = warning, .decompress = 48.0 * MiB}, calm,
         MachineState::struggling, squeezing, true},
        {"heavy swap-in under warning", {.pressure = warning, .swapIn = 3.0 * MiB}, calm,
         MachineState::struggling, moving},
        {"forecast critical under warning", {.pressure = warning}, MemoryRisk::critical,
         MachineState::struggling, littleRoom},
        {"forecast critical with heavy swap-in", {.swapIn = 3.0 * MiB}, MemoryRisk::critical,
         MachineState::struggling, moving},
        {"forecast critical while thrashing", {.pressure = warning, .decompress = 60.0 * MiB},
         MemoryRisk::critical, MachineState::struggling, squeezing, true},
        {"forecast critical while thrashing with heavy swap-in",
         {.pressure = warning, .swapIn = 3.0 * MiB, .decompress = 60.0 * MiB},
         MemoryRisk::critical, MachineState::struggling, moving, true},
        {"critical pressure", {.pressure = critical}, calm, MachineState::struggling, moving},
        {"critical pressure, thrashing", {.pressure = critical, .decompress = 60.0 * MiB}, calm,
         MachineState::struggling, squeezing, true},
        {"critical pressure, thrashing and heavy swap-in",
         {.pressure = critical, .swapIn = 3.0 * MiB, .decompress = 60.0 * MiB}, calm,
         MachineState::struggling, moving, true},
        {"critical pressure without a swap reading", {.pressure = critical, .swap = {}}, calm,
         MachineState::struggling,
         "It is constantly moving memory to and from disk. This is the lag and freezing you feel."},
        {"thrashing without a swap reading",
         {.pressure = critical, .swap = {}, .decompress = 60.0 * MiB}, calm,
         MachineState::struggling,
         "It is constantly squeezing memory and unsqueezing it again to make room. This is the "
         "lag and freezing you feel.",
         true},
        {"demand of exactly 1.25 times memory",
         {.pressure = warning, .occupied = 20 * GiB, .compressed = 4 * GiB, .stored = 4 * GiB},
         calm, MachineState::strained, QString::fromUtf8(compressing) + demandNote},
        {"demand just under 1.25 times memory",
         {.pressure = warning, .occupied = 20 * GiB, .compressed = 4 * GiB,
          .stored = 4 * GiB - 1},
         calm, MachineState::strained, compressing},
        {"demand note while struggling",
         {.pressure = critical, .occupied = 20 * GiB, .compressed = 0, .stored = 0}, calm,
         MachineState::struggling, QString::fromUtf8(moving) + demandNote},
        {"no demand note while comfortable",
         {.occupied = 20 * GiB, .compressed = 0, .stored = 0}, calm, MachineState::comfortable,
         "Memory is comfortable."},
        {"no demand note without a memory size",
         {.pressure = warning, .physical = 0, .occupied = 20 * GiB, .compressed = 0, .stored = 0},
         calm, MachineState::strained, compressing},
    };
    for (const Case &c : cases) {
        // The empty history makes the current sample the only source of the rates, so a row's
        // numbers meet the limits directly without a median in between.
        const MemoryVerdict verdict = MemoryVerdict::evaluate(
            sample(c.sample), {}, forecast(c.risk, c.diskLimitsSwap), now);
        const Texts texts = textsOf(c.state);
        // The row name is printed on failure, and EXPECT lets the remaining checks and rows run.
        EXPECT_EQ(verdict.state, c.state) << c.name;
        EXPECT_EQ(verdict.label, QString::fromUtf8(texts.label)) << c.name;
        EXPECT_EQ(verdict.headline, QString::fromUtf8(texts.headline)) << c.name;
        EXPECT_EQ(verdict.detail, c.detail) << c.name;
        EXPECT_EQ(verdict.thrashing, c.thrashing) << c.name;
    }
}

// Covers the raw figures that the verdict carries next to its sentences.
TEST(MemoryVerdictTest, Figures)
{
    struct Case {
        const char *name;
        Reading sample;
        std::optional<uint64_t> demand;
    };
    // The first row gives 10 - 3 + 1 = 8 GiB. Equal occupied and compressed sizes leave just the
    // stored part, 1 MiB. When compressed is one byte larger, the unsigned difference would wrap
    // to a huge number, so no demand is expected at all.
    const Case cases[] = {
        {"occupied less compressed plus stored",
         {.occupied = 10 * GiB, .compressed = 3 * GiB, .stored = GiB}, 8 * GiB},
        {"occupied equal to compressed", {.occupied = GiB, .compressed = GiB, .stored = MiB}, MiB},
        {"occupied smaller than compressed", {.occupied = GiB, .compressed = GiB + 1, .stored = 0},
         std::nullopt},
        {"no compressor-stored figure", {.occupied = 10 * GiB, .compressed = GiB}, std::nullopt},
    };
    for (const Case &c : cases) {
        const MemoryVerdict verdict =
            MemoryVerdict::evaluate(sample(c.sample), {}, forecast(MemoryRisk::calm), now);
        EXPECT_EQ(verdict.demand, c.demand) << c.name;
        // No row sets swap, so the default 1 GiB must come through unchanged, whether or not a
        // demand could be worked out.
        EXPECT_EQ(verdict.swapUsed, GiB) << c.name;
    }
    const MemoryVerdict noSwap =
        MemoryVerdict::evaluate(sample({.swap = {}}), {}, forecast(MemoryRisk::calm), now);
    // A missing swap reading stays empty here and must not turn into 0, although the sentence in
    // StatesAndTexts prints it as 0 bytes.
    EXPECT_EQ(noSwap.swapUsed, std::nullopt);
    EXPECT_EQ(noSwap.swapInRate, std::nullopt);
}

// Shows which readings enter the medians and how the middle one is chosen.
TEST(MemoryVerdictTest, ReadingsAndMedians)
{
    struct Case {
        const char *name;
        QList<Sample> history;
        Reading sample;
        std::optional<double> swapInRate;
        // The median decompression rate is not compared itself. It shows through this flag, which
        // is why those rows set warning pressure: without pressure even 48 MiB/s does not count as
        // thrashing.
        bool thrashing;
    };
    const Pressure warning = Pressure::warning;
    // An even count takes the upper middle: 10, 48, 60 and the sample's 20 sort to 10, 20, 48, 60,
    // and 48 just reaches the thrashing limit, where 20 or the average of 34 would not. The age
    // rows use values that would flip the result if kept: swap-in of 0, 0 and 5 has the median 0,
    // but 5 once the two old zeros are dropped. Likewise 60, 60 and 10 would read as thrashing,
    // while 10 alone does not.
    const Case cases[] = {
        {"an empty history reads the sample alone", {}, {.swapIn = 3.0 * MiB}, 3.0 * MiB, false},
        // Counted twice, the sample would lift the median to 5 MiB/s.
        {"a history that ends with the sample is not extended",
         history({{.at = -20, .swapIn = 0}, {.at = -10, .swapIn = 0}, {.at = 0, .swapIn = 5.0 * MiB}}),
         {.swapIn = 5.0 * MiB}, 0.0, false},
        {"an older history is extended", history({{.at = -10, .swapIn = 0}}),
         {.swapIn = 5.0 * MiB}, 5.0 * MiB, false},
        {"swap-in older than two minutes is left out",
         history({{.at = -200, .swapIn = 0}, {.at = -121, .swapIn = 0}}), {.swapIn = 5.0 * MiB},
         5.0 * MiB, false},
        {"an even count of decompression rates takes the upper middle",
         history({{.at = -30, .decompress = 10.0 * MiB}, {.at = -20, .decompress = 48.0 * MiB},
                  {.at = -10, .decompress = 60.0 * MiB}}),
         {.pressure = warning, .decompress = 20.0 * MiB}, std::nullopt, true},
        {"decompression older than two minutes is left out",
         history({{.at = -200, .decompress = 60.0 * MiB}, {.at = -121, .decompress = 60.0 * MiB}}),
         {.pressure = warning, .decompress = 10.0 * MiB}, std::nullopt, false},
    };
    for (const Case &c : cases) {
        const MemoryVerdict verdict =
            MemoryVerdict::evaluate(sample(c.sample), c.history, forecast(MemoryRisk::calm), now);
        EXPECT_EQ(verdict.swapInRate, c.swapInRate) << c.name;
        EXPECT_EQ(verdict.thrashing, c.thrashing) << c.name;
    }
}

TEST(MemoryVerdictTest, MakesItsOwnForecastWhenGivenNone)
{
    // Swap grew by 1 GiB within the last minute: the forecast is on watch, and
    // its words explain the strain.
    const MemoryVerdict verdict = MemoryVerdict::evaluate(
        sample({.swap = 2 * GiB}), history({{.at = -60, .swap = GiB}}), std::nullopt, now);
    // Pressure is normal and 2 GiB of swap is far below half of the default 16 GiB, so the reading
    // alone would be comfortable. The strain can only come from the forecast that evaluate makes
    // from the history when it is passed nullopt.
    EXPECT_EQ(verdict.state, MachineState::strained);
    EXPECT_EQ(verdict.detail, QStringLiteral("Swap grew 1 GiB in the last minute. Korvane will warn "
                                             "you if it keeps going."));
}

} // namespace
} // namespace korvane
