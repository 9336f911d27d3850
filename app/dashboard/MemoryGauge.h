#pragma once

#include "kit/ThemeColor.h"
#include "core/sampling/Sample.h"

#include <QList>
#include <QRectF>
#include <QWidget>

#include <cstdint>
#include <optional>

namespace korvane {

class KitLabel;

// The machine's memory as one bar split into what apps hold, what is
// compressed, what the kernel keeps, file cache and free memory, then a hatched red segment for
// memory moved to disk, an outline over what Korvane could free, a legend and
// a line saying how much can be freed. Draws nothing without a usable reading.
class MemoryGauge : public QWidget {
    Q_OBJECT

public:
    static constexpr int rowHeight = 34;
    static constexpr int barHeight = 24;
    static constexpr qreal partGap = 1.5;
    static constexpr qreal swapGap = 4;
    static constexpr qreal minimumSwapWidth = 4;
    static constexpr qreal minimumOutline = 8;
    static constexpr qreal outlineHeight = 20;
    static constexpr qreal barRadius = 7;

    struct Part {
        QString id;
        QString label;
        uint64_t bytes = 0;
        ThemeColor color;
        qreal opacity = 1;
    };

    // The amounts of a reading, in the order apps, compressed, kernel, cache,
    // free (MemorySplit, the figures the watcher's panel names alike); empty
    // when nothing can be drawn (no reading, no physical memory or no
    // occupied figure). Occupied is memory in use, which leaves out the cache
    // the kernel can reclaim at once: the cache segment comes out of the
    // memory not in use. A tint replaces the pressure colour.
    static QList<Part> parts(const std::optional<Sample> &sample, std::optional<ThemeColor> tint = std::nullopt);
    static uint64_t swap(const Sample &sample);

    // Where everything goes in a bar row `width` wide, x from its leading edge.
    struct Geometry {
        qreal memoryWidth = 0;
        QList<QRectF> segments; // one per part, in part order; y 0, bar height
        std::optional<QRectF> swap;
        std::optional<QRectF> outline;
        qreal divider = 0;
    };
    static Geometry geometry(const Sample &sample, uint64_t recoverable, qreal width);

    // Read out for assistive technologies; empty when nothing is drawn.
    static QString accessibleText(const std::optional<Sample> &sample, uint64_t recoverable);

    MemoryGauge(const std::optional<Sample> &sample, uint64_t recoverable,
                std::optional<ThemeColor> tint = std::nullopt, QWidget *parent = nullptr);

    // A reading changes the bar, the legend's amounts and the line in place.
    void setReading(const std::optional<Sample> &sample, uint64_t recoverable,
                    std::optional<ThemeColor> tint = std::nullopt);

    bool drawn() const { return m_sample.has_value(); }
    // Null (hidden) while nothing is drawn.
    QWidget *legend() const { return drawn() ? m_legend : nullptr; }
    QWidget *canFreeLine() const { return drawn() && m_canFree->isVisibleTo(this) ? m_canFree : nullptr; }

private:
    class Bar;

    std::optional<Sample> m_sample; // only when it can be drawn
    Bar *m_bar = nullptr;
    QWidget *m_legend = nullptr;
    QList<QWidget *> m_items; // apps, compressed, cache, free, swap
    KitLabel *m_ram = nullptr;
    QWidget *m_canFree = nullptr;
    KitLabel *m_canFreeText = nullptr;
};

} // namespace korvane
