#pragma once

#include <QString>

namespace korvane {

// The words for memory the kernel keeps compressed in RAM (the readings'
// "compressed" figure): zswap's pool, zram devices, or both. A machine has
// its own and the words follow it; where neither holds anything the figure
// is 0 and not shown at all.
namespace RamSwap {

enum class Store { zswap, zram, both };

// zram where a zram device holds data (/sys/block/zramN/mm_stat), zswap
// where it is switched on (/sys/module/zswap), both where both; zswap where
// neither. `sysRoot` is injectable for fixture trees.
Store at(const QString &sysRoot);
// This machine's, read once per program run.
Store here();

// "zswap", "zram", "zswap and zram": for sentences.
QString name(Store store);
// "Zswap", "Zram", "Zswap and zram": for legends and chips.
QString legend(Store store);
// What the figure is, for tooltips: what holds it and where the kernel says so.
QString explanation(Store store);

} // namespace RamSwap
} // namespace korvane
