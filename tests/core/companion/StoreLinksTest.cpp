/*
 * Pins down the address that StoreLinks::tidewell builds from a content word, a listed flag and an
 * origin. A table runs good and bad input through it, and the later tests parse one result again
 * and use the default origin. A result without a value means that no link is to be offered.
 */
#include "core/companion/StoreLinks.h"

#include <QTemporaryDir>
#include <QUrlQuery>

#include <gtest/gtest.h>

namespace korvane {
namespace {

// Ends right after "utm_content=", so the encoded content can be appended directly.
const QString campaign =
    QStringLiteral("/apps/tidewell?utm_source=korvane&utm_medium=app&utm_campaign=low-disk&utm_content=");

TEST(StoreLinksTest, BuildsTheStoreAddress)
{
    const QString origin = QStringLiteral("https://store.example");
    const struct {
        const char *content;
        bool listed;
        const char *origin; // nullptr: the test origin
        const char *expected; // nullptr: no address
    } cases[] = {
        {"watch-panel", true, nullptr, "https://store.example%1watch-panel"},
        {"", true, nullptr, "https://store.example%1"},
        {"watch-panel", false, nullptr, nullptr},
        {"", false, nullptr, nullptr},
        {"a&utm_source=x#y", true, nullptr, "https://store.example%1a%26utm_source%3Dx%23y"},
        {"two words+plus", true, nullptr, "https://store.example%1two%20words%2Bplus"},
        {"disk", true, "https://store.example:8443", "https://store.example:8443%1disk"},
        {"disk", true, "http://store.example", nullptr},
        {"disk", true, "javascript:alert(1)", nullptr},
        {"disk", true, "https://user@store.example", nullptr},
        {"disk", true, "https://store.example/", nullptr},
        {"disk", true, "https://store.example?x=1", nullptr},
        {"disk", true, "not a url", nullptr},
        {"disk", true, "", nullptr},
    };
    for (const auto &c : cases) {
        // Null picks the test origin, while an empty string is passed on and must itself be
        // refused.
        const auto url = StoreLinks::tidewell(QString::fromUtf8(c.content), c.listed,
                                              c.origin ? QString::fromUtf8(c.origin) : origin);
        if (!c.expected) {
            EXPECT_EQ(url, std::nullopt) << c.content << " " << (c.origin ? c.origin : "");
            continue;
        }
        ASSERT_TRUE(url.has_value()) << c.content;
        // arg() fills the lowest-numbered marker, %1, so escapes such as %26 or %2B stay as
        // written. Content that starts with a digit would break this, since %1 and the digit would
        // be read together.
        EXPECT_EQ(url->toString(QUrl::FullyEncoded), QString::fromUtf8(c.expected).arg(campaign))
            << c.content;
    }
}

TEST(StoreLinksTest, ContentStaysOneQueryValue)
{
    const QString content = QStringLiteral("x&utm_source=evil&utm_campaign=y+z");
    const auto url = StoreLinks::tidewell(content, true, StoreLinks::origin);
    ASSERT_TRUE(url.has_value());
    const QUrlQuery query(*url);
    const auto items = query.queryItems(QUrl::FullyDecoded);
    // An unescaped "&" in the content would add items here. The count also guards items.last().
    ASSERT_EQ(items.size(), 4);
    EXPECT_EQ(query.queryItemValue(QStringLiteral("utm_source"), QUrl::FullyDecoded), QStringLiteral("korvane"));
    EXPECT_EQ(items.last().first, QStringLiteral("utm_content"));
    EXPECT_EQ(items.last().second, content);
}

TEST(StoreLinksTest, TheBuildOriginMakesTheWatcherLink)
{
    // Leaving out the third argument selects StoreLinks::origin, as the expected text shows.
    const auto url = StoreLinks::tidewell(QStringLiteral("watch-panel"), true);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->toString(QUrl::FullyEncoded),
              StoreLinks::origin + campaign + "watch-panel");
    EXPECT_EQ(StoreLinks::tidewell(QStringLiteral("watch-panel"), false), std::nullopt);
}

} // namespace
} // namespace korvane
