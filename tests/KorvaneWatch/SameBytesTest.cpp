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
