// The "korvane" links as they arrive: which page or action each one names,
// read case-sensitively from the text, and the stored wake stamp.
#include "app/shell/LinkRoute.h"

#include <gtest/gtest.h>

namespace korvane::test {
namespace {

using Kind = LinkRoute::Action::Kind;

// The tables below feed link text to the router and its helpers and compare the results, without a
// running program. Here, page counts only when kind is open; the other rows carry Page::overview
// as a filler that is never compared.
struct RouteCase {
    const char *link;
    Kind kind;
    Page page;
};

// An unknown, empty or differently cased page name still opens, on the overview, whereas a wrong
// scheme or host makes the whole link ignored. With two page items the first wins, so
// "page=Network&page=History" gives ports. The query has to be split before it is percent-decoded:
// in "Apps%20%26%20projects" the %26 becomes an ampersand inside the name, not a separator.
TEST(LinkRoute, RoutesLinksByTheirExactSchemeAndHost)
{
    const RouteCase cases[] = {
        {"korvane://open", Kind::open, Page::overview},
        {"korvane://open?page=History", Kind::open, Page::timeline},
        {"korvane://open?page=history", Kind::open, Page::overview},
        {"korvane://open?page=Priorities", Kind::open, Page::overview},
        {"korvane://open?page=", Kind::open, Page::overview},
        {"korvane://open?page=Nowhere", Kind::open, Page::overview},
        {"korvane://open?page=Apps%20%26%20projects", Kind::open, Page::workloads},
        {"korvane://open?page=Memory%20%26%20models", Kind::open, Page::recover},
        {"korvane://open?page=Network&page=History", Kind::open, Page::ports},
        {"korvane://open?other=1&page=Preferences", Kind::open, Page::settings},
        {"korvane://open/?page=Alerts", Kind::open, Page::alerts},
        {"korvane://rescue", Kind::rescue, Page::overview},
        {"korvane://autopilot?t=1&n=2&s=3", Kind::autopilot, Page::overview},
        // Letter case of scheme or host is not ours.
        {"KORVANE://open?page=History", Kind::ignore, Page::overview},
        {"Korvane://open?page=History", Kind::ignore, Page::overview},
        {"korvane://Open?page=History", Kind::ignore, Page::overview},
        {"korvane://RESCUE", Kind::ignore, Page::overview},
        {"korvane://Autopilot?t=1", Kind::ignore, Page::overview},
        // Near misses.
        {"korvane://opened?page=History", Kind::ignore, Page::overview},
        {"korvane:open?page=History", Kind::ignore, Page::overview},
        {"https://open?page=History", Kind::ignore, Page::overview},
        {"korvanex://open", Kind::ignore, Page::overview},
        {"", Kind::ignore, Page::overview},
        {"open", Kind::ignore, Page::overview},
    };
    for (const RouteCase &c : cases) {
        const LinkRoute::Action action = LinkRoute::route(QString::fromUtf8(c.link));
        EXPECT_EQ(action.kind, c.kind) << c.link;
        if (c.kind == Kind::open)
            EXPECT_EQ(action.page, c.page) << c.link;
    }
}

TEST(LinkRoute, ReadsHostWithoutUserInfoOrPort)
{
    // "me@" and ":80" are cut away around "open". In the bracketed address below, the colons
    // belong to the host, so they must not be taken for the start of a port.
    EXPECT_EQ(LinkRoute::host(QStringLiteral("korvane://me@open:80/x?y")), QStringLiteral("open"));
    EXPECT_EQ(LinkRoute::host(QStringLiteral("korvane://[::1]/")), QStringLiteral("[::1]"));
    // Without "//" there is no host at all, which is reported as nullopt, not as an empty string.
    // Likewise, a scheme may not begin with a digit.
    EXPECT_EQ(LinkRoute::host(QStringLiteral("korvane:open")), std::nullopt);
    EXPECT_EQ(LinkRoute::scheme(QStringLiteral("1korvane://open")), std::nullopt);
}

TEST(LinkRoute, AHandOffWithAWakeLinkStaysInTheBackground)
{
    struct Case {
        QStringList links;
        bool activates;
    };
    const Case cases[] = {
        {{}, true},
        {{QStringLiteral("korvane://open?page=History")}, true},
        {{QStringLiteral("korvane://autopilot?t=1")}, false},
        {{QStringLiteral("korvane://open"), QStringLiteral("korvane://autopilot?t=1")}, false},
        {{QStringLiteral("other://autopilot")}, false},
        {{QStringLiteral("korvane://Autopilot")}, true},
        {{QStringLiteral("korvane://autopilotx")}, true},
        {{QStringLiteral("korvane:autopilot")}, true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(LinkRoute::activates(c.links), c.activates) << c.links.join(QLatin1Char(' ')).toStdString();
}

// Zero stands for both a missing and an unreadable stamp. The largest 64-bit value,
// 9223372036854775807, is kept, but one more gives 0 and is not clamped. A sign is accepted only
// with digits after it, and a leading space is refused, so a parser that skips whitespace would
// fail here.
TEST(LinkRoute, StoredStampIsASigned64BitDecimalElseZero)
{
    struct Case {
        std::optional<QString> text;
        qint64 stamp;
    };
    const Case cases[] = {
        {std::nullopt, 0},
        {QStringLiteral(""), 0},
        {QStringLiteral("1700000000123"), 1700000000123},
        {QStringLiteral("+42"), 42},
        {QStringLiteral("-42"), -42},
        {QStringLiteral("9223372036854775807"), 9223372036854775807LL},
        {QStringLiteral("9223372036854775808"), 0},
        {QStringLiteral("12a"), 0},
        {QStringLiteral("abc"), 0},
        {QStringLiteral(" 12"), 0},
        {QStringLiteral("1.5"), 0},
        {QStringLiteral("+"), 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(LinkRoute::storedStamp(c.text), c.stamp) << (c.text ? c.text->toStdString() : "(none)");
}

} // namespace
} // namespace korvane::test
