/*
 * Maps a page to its fixed identifier, its symbol name and the title people read, and maps an
 * identifier back to its page. One table indexed by the enum's value backs these lookups. The list
 * of pages is kept apart from that table and drives the reverse search.
 */
#include "app/model/Page.h"

namespace korvane {

namespace {

struct PageInfo {
    QString raw;
    QString icon;
};

const PageInfo &info(Page page)
{
    // Rows follow the order of the enum: Page::disk has the value 4 and so reads the fifth row,
    // "Storage". Only its position ties a row to its page, so a page added or moved in the enum
    // needs the same change here and in allPages().
    static const PageInfo table[] = {
        {QStringLiteral("Your Mac"), QStringLiteral("square.grid.2x2")},
        {QStringLiteral("Agents"), QStringLiteral("sparkles")},
        {QStringLiteral("Autopilot"), QStringLiteral("airplane")},
        {QStringLiteral("Investigation"), QStringLiteral("magnifyingglass")},
        {QStringLiteral("Storage"), QStringLiteral("externaldrive")},
        {QStringLiteral("Network"), QStringLiteral("network")},
        {QStringLiteral("System activity"), QStringLiteral("chart.xyaxis.line")},
        {QStringLiteral("Apps & projects"), QStringLiteral("point.3.connected.trianglepath.dotted")},
        {QStringLiteral("Priorities"), QStringLiteral("slider.horizontal.below.square.and.square.filled")},
        {QStringLiteral("History"), QStringLiteral("clock.arrow.circlepath")},
        {QStringLiteral("Alerts"), QStringLiteral("bell.badge")},
        {QStringLiteral("Memory & models"), QStringLiteral("leaf")},
        {QStringLiteral("Preferences"), QStringLiteral("slider.horizontal.3")},
    };
    return table[int(page)];
}

} // namespace

QString rawValue(Page page)
{
    return info(page).raw;
}

QString title(Page page)
{
    // We run on any computer; the identifier stays as links and notices carry it.
    if (page == Page::overview)
        return QStringLiteral("Your Computer");
    return info(page).raw;
}

QString icon(Page page)
{
    return info(page).icon;
}

std::optional<Page> pageFromRawValue(const QString &raw)
{
    // A page left out of allPages() would not be found here, even with its row in the table.
    for (Page page : allPages())
        if (info(page).raw == raw)
            return page;
    return std::nullopt;
}

const QList<Page> &allPages()
{
    static const QList<Page> all{Page::overview, Page::agents,  Page::autopilot, Page::investigation,
                                 Page::disk,     Page::ports,   Page::metrics,   Page::workloads,
                                 Page::focus,    Page::timeline, Page::alerts,   Page::recover,
                                 Page::settings};
    return all;
}

} // namespace korvane
