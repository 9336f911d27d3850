#pragma once

#include "core/companion/CleanupTypes.h"

#include <QList>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>

class QPushButton;
class QVBoxLayout;

namespace korvane {

class CategoryButton;
class KitLabel;
template <typename Key, typename Row> class KeyedRows;

// The last scan summed by category, largest first. Choosing a category
// filters the page's list of found folders to it; choosing it again, or
// "Show all", clears the filter. It owns nothing: the page holds the filter
// and hands it over with each scan through setState().
class StorageScanBreakdown : public QWidget {
    Q_OBJECT

public:
    struct Group {
        CleanupKind kind = CleanupKind::dependencies;
        uint64_t bytes = 0;
        int count = 0;
        bool partial = false;
        bool operator==(const Group &) const = default;
    };

    // The bar of a category the filter leaves out is drawn this faint.
    static constexpr double dimmedOpacity = 0.35;

    explicit StorageScanBreakdown(std::function<void(const QString &)> setFilter, QWidget *parent = nullptr);
    ~StorageScanBreakdown() override;

    // Shows the scan's categories for the filter; a category keeps its button.
    void setState(const CleanupScan &scan, const QString &filter);

    // One entry per kind found, largest first; equal sizes keep the kinds' order.
    static QList<Group> groups(const CleanupScan &scan);
    // The bar's share of the largest group's bytes (0 when that is 0).
    static double fraction(const Group &group, uint64_t largest);
    // "1 folders", "At least 2 GB" ...
    static QString countText(int count);
    static QString amountText(const Group &group);
    static QString accessibleText(const Group &group);
    // The filter a click leaves: the title, or empty when it was already chosen.
    static QString filterAfterClick(const Group &group, const QString &filter);

private:
    std::function<void(const QString &)> m_setFilter;
    QString m_filter;
    QPushButton *m_showAll;
    KitLabel *m_partial;
    std::unique_ptr<KeyedRows<CleanupKind, CategoryButton>> m_rows;
};

} // namespace korvane
