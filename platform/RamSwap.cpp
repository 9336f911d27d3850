/*
 * Finds out which of zswap and zram to name for compressed memory, and supplies the words. at()
 * looks at a sysfs tree through the shim, and here() keeps its answer for the running machine. The
 * text functions work from the Store value alone, so passing all of them the same one keeps the
 * words in agreement.
 */
#include "platform/RamSwap.h"

#include "shim/vq.h"

#include <QFile>

namespace korvane::RamSwap {

Store at(const QString &sysRoot)
{
    const QByteArray root = QFile::encodeName(sysRoot);
    // A zram device that stores nothing doesn't count: with zswap on, the answer is then zswap,
    // not both.
    const bool zram = vq_zram_at(root.constData()).stored > 0;
    const bool zswap = vq_zswap_enabled_at(root.constData()) != 0;
    if (zram && zswap)
        return Store::both;
    return zram ? Store::zram : Store::zswap;
}

Store here()
{
    // A zram device first filled after this call doesn't change the answer.
    static const Store store = at(QStringLiteral("/sys"));
    return store;
}

QString name(Store store)
{
    switch (store) {
    case Store::zswap: return QStringLiteral("zswap");
    case Store::zram: return QStringLiteral("zram");
    case Store::both: return QStringLiteral("zswap and zram");
    }
    return QStringLiteral("zswap");
}

QString legend(Store store)
{
    const QString words = name(store);
    return words.left(1).toUpper() + words.mid(1);
}

QString explanation(Store store)
{
    switch (store) {
    case Store::zswap:
        return QStringLiteral("Memory zswap holds compressed in RAM instead of writing it to swap (Zswap in /proc/meminfo).");
    case Store::zram:
        return QStringLiteral("Memory the zram swap devices take in RAM for what they hold compressed (mem_used_total "
                              "in /sys/block/zram*/mm_stat).");
    case Store::both:
        return QStringLiteral("Memory zswap and the zram swap devices hold compressed in RAM (Zswap in /proc/meminfo "
                              "and mem_used_total in /sys/block/zram*/mm_stat).");
    }
    return {};
}

} // namespace korvane::RamSwap
