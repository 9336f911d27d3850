// The watcher and the application write the same reading with the same text:
// memory 1024-based (KiB, MiB, GiB), disk 1000-based (kB, MB, GB), one figure
// for the installed memory and one text for nothing at all.

#include "KorvaneWatch/PanelComponents.h"
#include "KorvaneWatch/PanelView.h"
#include "KorvaneWatch/WatchTrayMenu.h"
#include "platform/RamSwap.h"
#include "PanelFixtures.h"
#include "app/dashboard/MemoryGauge.h"
#include "app/dashboard/SystemActivityPage.h"
#include "app/fixflow/ReceiptCard.h"
#include "app/fixflow/ShareCardView.h"
#include "core/sampling/Display.h"

#include <QLabel>

#include <gtest/gtest.h>

using namespace korvane;
using namespace korvane::test;


TEST(SameBytes, WatcherAndApplicationWriteOneReadingAlike)
{
    // A 24 GB machine without swap, with 75.84 GB free on its disk.
    PanelSources sources = calmSources();
    for (Sample &sample : sources.history) {
        sample.physical = 25'282'000'000;
        sample.swap = 0;
        sample.swapTotal = 0;
        sample.compressed = 0;
        sample.freeDisk = 75'840'000'000;
    }
    sources.weekFreed = 0;
    const Sample &latest = sources.history.last();
    const PanelState state = PanelRules::panelState(sources, [](const QString &) { return QIcon(); });
    PanelModel model;
    model.setState(state);
    WatchPanelView panel(model);
    const QStringList watcher = labelTexts(panel);

    // Installed memory: the watcher's ring, the application's gauge and share card.
    const QString ram = QStringLiteral("23.55 GiB");
    EXPECT_TRUE(WatchPanelView::ringHelp(state).endsWith(QStringLiteral(" of ") + ram + QStringLiteral(" in use")));
    MemoryGauge gauge(latest, 0, std::nullopt);
    EXPECT_TRUE(labelTexts(gauge).contains(ram + QStringLiteral(" RAM")));
    EXPECT_EQ(ShareCardView::machine(latest.physical), ram + QStringLiteral(" computer"));

    // Free disk: the watcher's chip and System activity, as a file manager writes it.
    const QString disk = QStringLiteral("75.84 GB");
    EXPECT_TRUE(watcher.contains(disk + QStringLiteral(" free")));
    const auto rows = SystemActivityPage::memoryRows(latest);
    const auto diskRow = std::find_if(rows.cbegin(), rows.cend(),
                                      [](const auto &row) { return row.first == QStringLiteral("Disk free"); });
    ASSERT_NE(diskRow, rows.cend());
    EXPECT_EQ(diskRow->second, disk);

    // Nothing reads "0 bytes" everywhere; no swap and no zswap are not told as amounts.
    QStringList tiles;
    for (panel::Stat *stat : panel.findChildren<panel::Stat *>())
        tiles.append(stat->accessibleName());
    EXPECT_TRUE(tiles.contains(QStringLiteral("0 bytes freed this week"))) << tiles.join(QLatin1Char('|')).toStdString();
    Receipt receipt;
    EXPECT_EQ(ReceiptCard::freed(receipt), QStringLiteral("0 bytes"));
    EXPECT_FALSE(ReceiptCard::swap(receipt));
    EXPECT_FALSE(ShareCardView::swap(receipt));
    EXPECT_TRUE(watcher.contains(QStringLiteral("No swap")));
    EXPECT_FALSE(watcher.filter(RamSwap::legend(RamSwap::here())).size());
    for (const auto &[label, value] : rows)
        if (label == SystemActivityPage::compressedLabel() || label == QStringLiteral("Swap out"))
            EXPECT_TRUE(value.isEmpty()) << label.toStdString();

    // An app's memory in the watcher's top list, as the application's lists write it.
    EXPECT_TRUE(watcher.contains(QStringLiteral("3.29 GiB"))) << watcher.join(QLatin1Char('|')).toStdString();
}

// One name, one figure: what the window's gauge calls Apps, Kernel and the
// compressed part is what the watcher's panel calls them, at one reading,
// and together with the rest they make up the memory in use.
TEST(SameBytes, MemoryPartsMeanTheSameFigureInTheWindowAndThePanel)
{
    PanelSources sources = calmSources();
    Sample &latest = sources.history.last();
    // `free` would say 10.04 GiB used of 15.5 GiB.
    latest.physical = 16'642'998'272;
    latest.occupied = 10'780'000'000;
    latest.unevictable = 1'771'000'000;
    latest.compressed = 0;
    latest.fileBacked = 3'900'000'000;
    const PanelState state = PanelRules::panelState(sources, [](const QString &) { return QIcon(); });

    const QList<MemoryGauge::Part> parts = MemoryGauge::parts(latest);
    const auto bytes = [&parts](const QString &id) {
        for (const MemoryGauge::Part &part : parts)
            if (part.id == id)
                return part.bytes;
        ADD_FAILURE() << id.toStdString();
        return uint64_t(0);
    };
    EXPECT_EQ(bytes(QStringLiteral("apps")), state.appMemory);
    EXPECT_EQ(bytes(QStringLiteral("kernel")), state.unevictable);
    EXPECT_EQ(bytes(QStringLiteral("compressed")), state.compressed);
    EXPECT_EQ(state.appMemory + state.unevictable + state.compressed, *latest.occupied);

    // The legends read alike, word and amount.
    PanelModel model;
    model.setState(state);
    WatchPanelView panel(model);
    const QStringList watcher = labelTexts(panel);
    MemoryGauge gauge(latest, 0, std::nullopt);
    const QStringList window = labelTexts(gauge);
    for (const QString &name : {QStringLiteral("Apps"), QStringLiteral("Kernel")}) {
        const QString amount = Display::bytes(bytes(name.toLower()));
        EXPECT_TRUE(watcher.contains(name + QLatin1Char(' ') + amount)) << watcher.join(QLatin1Char('|')).toStdString();
        const qsizetype at = window.indexOf(name);
        ASSERT_GE(at, 0) << window.join(QLatin1Char('|')).toStdString();
        EXPECT_EQ(window.value(at + 1), amount) << window.join(QLatin1Char('|')).toStdString();
    }
}
