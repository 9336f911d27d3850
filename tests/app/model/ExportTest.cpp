// The diagnostic summary: its lines and the ways saving ends.
#include "ModelFixture.h"

#include "app/model/DiagnosticReport.h"
#include "platform/RamSwap.h"

#include <QFile>
#include <QLocale>
#include <QRegularExpression>

namespace korvane::test {
namespace {

using Export = ModelFixture;

// Checks the report text by itself with hand-made samples, then saves it through the model to a
// file. The text tests pass the C locale so that numbers look the same on any machine, and they
// compare lines by position. A figure that is not set keeps its line and shows a dash, which keeps
// those positions steady. The saving tests cover the three ways an export ends: refused before the
// first reading, written and revealed, or failed with a message.
TEST_F(Export, TextHasItsLinesAndDashesForMissingFigures)
{
    Sample s = plainSample(clock.now());
    s.pressure = Pressure::unknown;
    // The expected lines show the rounding: 42.4 becomes 42%, and 12.34 below becomes 12.3 ms.
    // Free disk uses decimal units, so 250,000,000,000 bytes read as 250 GB, while physical memory
    // is given in GiB.
    s.cpu = 42.4;
    s.processCount = 321;
    s.deniedCount = 2;
    s.collectorMS = 12.34;
    s.freeDisk = 250'000'000'000ull;
    const QStringList lines = DiagnosticReport::text(s, QStringLiteral("Debian 12, kernel 6.1"), QLocale::c()).split('\n');
    ASSERT_EQ(lines.size(), 19);
    EXPECT_EQ(lines[0], QStringLiteral("Korvane \u2014 local diagnostic summary"));
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("Captured: ")));
    EXPECT_EQ(lines[2], QStringLiteral("Linux: Debian 12, kernel 6.1"));
    EXPECT_EQ(lines[3], QStringLiteral("Physical memory: 16 GiB"));
    EXPECT_EQ(lines[4], QStringLiteral("Memory pressure: Unavailable"));
    EXPECT_EQ(lines[6], QStringLiteral("Kernel and locked memory (SUnreclaim + KernelStack + PageTables + Unevictable): "
                                       "\u2014"));
    EXPECT_EQ(lines[7], QStringLiteral("Swap in use: \u2014"));
    EXPECT_EQ(lines[8], QStringLiteral("Swap out / in: \u2014 / \u2014"));
    EXPECT_EQ(lines[9], QStringLiteral("CPU (whole machine): 42%"));
    EXPECT_EQ(lines[10], QStringLiteral("GPU (driver counter, when supported): \u2014"));
    EXPECT_EQ(lines[12], QStringLiteral("Disk free now: 250 GB"));
    EXPECT_EQ(lines[13], QStringLiteral("Visible processes: 321. Unavailable process queries: 2."));
    EXPECT_EQ(lines[14], QStringLiteral("Collector duration: 12.3 ms"));
    EXPECT_EQ(lines[15], QStringLiteral("Korvane private memory (anonymous, shared and swapped; ps shows resident memory "
                                        "instead): \u2014; CPU: \u2014 of one core"));
    EXPECT_EQ(lines[16], QString());
    EXPECT_EQ(lines[18],
              QStringLiteral("Readings are observations, not proof of a cause. Process footprints do not sum to machine RAM."));
    // Neither the other system's word for kernel memory nor a zswap line without zswap.
    const QRegularExpression otherWords(QStringLiteral("\\bwired\\b|zswap"), QRegularExpression::CaseInsensitiveOption);
    // "wired" is matched as a whole word and "zswap" anywhere in a line, both in any letter case.
    // This sample sets no compressed memory, so no such line may appear.
    for (const QString &line : lines)
        EXPECT_FALSE(line.contains(otherWords)) << line.toStdString();
}

TEST_F(Export, ZswapIsToldWhereItHoldsMemoryAndSwapOnlyWhereThereIsSome)
{
    Sample s = plainSample(clock.now());
    s.compressed = 3u << 20;
    // Zero and unset differ. A total of zero is a known answer and gives "Swap: none set up"
    // without the in and out line, while the unset figures of the test above keep their lines with
    // dashes.
    s.swapTotal = 0;
    s.swap = 0;
    const QStringList lines = DiagnosticReport::text(s, QStringLiteral("Debian 12"), QLocale::c()).split('\n');
    // The name is asked from RamSwap for the running machine, so the expected line follows
    // whatever that machine uses. 3u shifted by 20 is 3 MiB.
    EXPECT_TRUE(lines.contains(QStringLiteral("In %1 (compressed in RAM): 3 MiB").arg(RamSwap::name(RamSwap::here()))));
    EXPECT_TRUE(lines.contains(QStringLiteral("Swap: none set up")));
    EXPECT_FALSE(lines.filter(QStringLiteral("Swap out")).size());
}

TEST_F(Export, WritesTheFileAndShowsIt)
{
    // Holding the first reading leaves the model without a sample, so the export must refuse and
    // write nothing.
    readings.hold();
    auto model = std::make_unique<AppModel>(environment());
    const QString destination = folder() + QStringLiteral("/Korvane summary x.txt");
    model->exportReport(destination);
    EXPECT_EQ(model->toasts().toast(),
              QStringLiteral("Korvane is still taking its first reading. Try the export again in a few seconds."));
    EXPECT_FALSE(QFile::exists(destination));
    readings.open();
    ASSERT_TRUE(spinUntil([&] { return model->sample().has_value(); }));

    model->exportReport(destination);
    EXPECT_EQ(model->toasts().toast(), QStringLiteral("Diagnostic summary saved as Korvane summary x.txt."));
    EXPECT_EQ(revealed, QStringList{destination});
    const QString text = QString::fromUtf8(readAll(destination));
    // The file must equal the text built from the same sample. The default locale is used here,
    // not the C locale of the tests above, because the model writes for the user.
    EXPECT_EQ(text, DiagnosticReport::text(*model->sample(), DiagnosticReport::systemVersion(), QLocale()));
    EXPECT_FALSE(text.endsWith('\n'));
}

TEST_F(Export, AnUnwritableDestinationGivesTheSaveError)
{
    const auto model = start();
    // A folder that is a file can't be written into, whoever runs the test.
    writeRaw(folder() + QStringLiteral("/plain"), "x");
    model->exportReport(folder() + QStringLiteral("/plain/report.txt"));
    EXPECT_TRUE(model->toasts().toast()->startsWith(QStringLiteral("Could not save report: "))) << model->toasts().toast()->toStdString();
    // A failed save must not reveal a file, since there is none to show.
    EXPECT_TRUE(revealed.isEmpty());
}

} // namespace
} // namespace korvane::test
