#include "core/sampling/AlikeNames.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace korvane::test {
namespace {

const QString home = QStringLiteral("/home/u");

ProcessRecord server(int32_t pid, const QString &cwd)
{
    ProcessRecord p = process(pid, 1, QStringLiteral("/usr/local/bin/devserver"));
    p.cwd = cwd;
    return p;
}

// One process among a reading's: told apart from the others shown under its
// name by its project folder when that differs from all of theirs, else by
// its pid; never from itself.
TEST(AlikeNames, LabelTellsAProcessFromTheReadingsLookAlikes)
{
    const ProcessRecord shop = server(4242, QStringLiteral("/home/u/src/shop-api"));
    const ProcessRecord blog = server(4343, QStringLiteral("/home/u/src/blog/"));
    const ProcessRecord sameFolder = server(4444, QStringLiteral("/srv/shop-api"));
    const ProcessRecord atHome = server(4545, home);
    const ProcessRecord watcher = process(5000, 1, QStringLiteral("/usr/local/bin/watcher"));
    const QString name = shop.displayName();
    ASSERT_NE(name, watcher.displayName());

    const struct {
        const char *what;
        ProcessRecord subject;
        QList<ProcessRecord> running;
        QString label;
    } cases[] = {
        {"alone with another name", shop, {shop, watcher}, name},
        {"not in the reading, nothing alike", shop, {watcher}, name},
        {"another project", shop, {shop, blog}, name + QStringLiteral(" \u00B7 shop-api")},
        {"the other's folder has a trailing slash", blog, {shop, blog}, name + QStringLiteral(" \u00B7 blog")},
        {"a folder of the same name elsewhere", shop, {shop, sameFolder}, name + QStringLiteral(" \u00B7 pid 4242")},
        {"the home folder names no project", atHome, {atHome, blog}, name + QStringLiteral(" \u00B7 pid 4545")},
        {"gone, told from those still running", shop, {blog}, name + QStringLiteral(" \u00B7 shop-api")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(AlikeNames(c.running, home).label(c.subject), c.label) << c.what;
}

// Rows a list shows together are told apart among themselves, by title.
TEST(AlikeNames, RowsShownTogether)
{
    const ProcessRecord shop = server(4242, QStringLiteral("/home/u/src/shop-api"));
    const ProcessRecord blog = server(4343, QStringLiteral("/home/u/src/blog"));
    ProcessRecord unconfirmed;
    unconfirmed.pid = 4646;
    const QString python = QStringLiteral("python3");

    EXPECT_EQ(AlikeNames::together({{python, shop}, {python, blog}, {QStringLiteral("node"), unconfirmed}}, home),
              (QStringList{python + QStringLiteral(" \u00B7 shop-api"), python + QStringLiteral(" \u00B7 blog"),
                           QStringLiteral("node")}));
    // One process on two addresses is still one.
    EXPECT_EQ(AlikeNames::together({{python, shop}, {python, shop}}, home), (QStringList{python, python}));
    // Without a working folder only the pid tells.
    EXPECT_EQ(AlikeNames::together({{python, unconfirmed}, {python, shop}}, home),
              (QStringList{python + QStringLiteral(" \u00B7 pid 4646"), python + QStringLiteral(" \u00B7 shop-api")}));
}

} // namespace
} // namespace korvane::test
