/*
 * Checks with tables of fixed text how a folder is recognised as an npm or pip cache and how a
 * process is recognised as a writer of it. The steps build on one another: normalise() reduces a
 * word or path to a tool name, tools() collects such names from a process's name, path and command
 * line, and isWriter() decides for one kind of cache. No file or process is touched, so the paths
 * need not exist.
 */
#include "core/companion/PackageCache.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

using Case = PackageCache::Case;

TEST(PackageCacheTest, RecognisesCacheFolders)
{
    // Folders below .npm count as npm, while the pip and uv folders must be the end of the path,
    // apart from a closing slash. The name has to match as a whole path component, which is why
    // .npmrc and my.npm give nothing.
    const struct {
        const char *path;
        std::optional<Case> expected;
    } cases[] = {
        {"/Users/a/.npm/_cacache", Case::npm},
        {"/Users/a/.npm", Case::npm},
        {"/home/a/.npm/_logs/x", Case::npm},
        {"/home/a/.npm/", Case::npm},
        {"/home/a/work/../.npm/_cacache/", Case::npm},
        {"/home/a/.cache/pip", Case::pip},
        {"/home/a/.cache/uv/", Case::pip},
        // The other system's cache folders are nothing here.
        {"/home/a/Library/Caches/pip", std::nullopt},
        {"/home/a/Library/Caches/uv", std::nullopt},
        // The suffix must end the path.
        {"/home/a/.cache/pip/http", std::nullopt},
        {"/home/a/.npmrc", std::nullopt},
        {"/home/a/my.npm", std::nullopt},
        {"/home/a/.cache/pipx", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &c : cases) {
        const auto cache = PackageCache::fromCacheURL(QString::fromUtf8(c.path));
        // Once both sides agree on whether there is a value, *c.expected below is known to exist.
        ASSERT_EQ(cache.has_value(), c.expected.has_value()) << c.path;
        if (cache) {
            EXPECT_EQ(cache->value(), *c.expected) << c.path;
        }
    }
}

TEST(PackageCacheTest, NormalisesToolNames)
{
    // The npm row shows the order: the last path component npm-cli.js loses ".js", then "-cli",
    // and leaves npm. A version tail is cut from its dot on, so python3.11 keeps the 3. If nothing
    // is left, as with ".js", there is no tool.
    const struct {
        const char *text;
        const char *expected; // nullptr: none
    } cases[] = {
        {"Yarn.JS", "yarn"},
        {"pip.", "pip"},
        {"tool9.1", "tool9"},
        {".js", nullptr},
        {"", nullptr},
        {"pip3.12", "pip3"},
        {"python3.11", "python3"},
        {"/usr/local/lib/node_modules/npm/bin/npm-cli.js", "npm"},
        {"/opt/homebrew/bin/Poetry", "poetry"},
        {"conda.exe", "conda"},
        {"tool.py.js", "tool"},        // each suffix once, in turn
        {"npm-cli-cli", "npm-cli"},    // "-cli" once
        {"node.v8", "node.v8"},        // not a version tail
        {"pip-3", "pip-3"},
        {"-m", "-m"},
        {"/usr/bin/", "bin"},
    };
    for (const auto &c : cases) {
        const auto tool = PackageCache::normalise(QString::fromUtf8(c.text));
        if (c.expected)
            EXPECT_EQ(tool, std::optional<QString>(QString::fromUtf8(c.expected))) << c.text;
        else
            EXPECT_EQ(tool, std::nullopt) << c.text;
    }
}

TEST(PackageCacheTest, NamesTheToolsAProcessMayBe)
{
    // Name, path and first word all become python3 and fall together in the set. The second word
    // is "-m", so the word after it, pip, is added; install is not.
    EXPECT_EQ(PackageCache::tools("python3.11", "/usr/bin/python3.11", "python3.11 -m pip install"),
              (QSet<QString>{"python3", "-m", "pip"}));
    EXPECT_EQ(PackageCache::tools("python3.11", "", "python3.11 script.py"),
              (QSet<QString>{"python3", "script"}));
    // Only the first two words count, except for the module after "-m".
    EXPECT_EQ(PackageCache::tools("node", "/usr/bin/node", "  node   a.js  npm  "),
              (QSet<QString>{"node", "a"}));
    EXPECT_EQ(PackageCache::tools("uv", "/home/u/.local/bin/uv", ""), (QSet<QString>{"uv"}));
}

TEST(PackageCacheTest, RecognisesWriters)
{
    // In "python3 script.py -m pip" the "-m" comes after the script and is that script's own
    // argument, so pip does not count. The Micromamba row is recognised by its path alone,
    // whatever its case.
    const struct {
        const char *name;
        const char *path;
        const char *signature;
        bool npm;
        bool pip;
    } cases[] = {
        {"node", "/usr/bin/node", "/usr/local/lib/node_modules/npm/bin/npm-cli.js install", true, false},
        {"python3.11", "/usr/bin/python3.11", "python3.11 -m pip install", false, true},
        {"python3.11", "/usr/bin/python3.11", "python3.11 script.py", false, false},
        {"python3", "/usr/bin/python3", "python3 script.py -m pip", false, false},
        {"uv", "/home/u/.cargo/bin/uv", "", false, true},
        {"node", "/usr/bin/node", "node /usr/lib/node_modules/corepack/dist/pnpm.js i", true, false},
        {"MacOS", "/opt/Micromamba", "", false, true},
        {"node", "/usr/bin/node", "node server.js", false, false},
        {"yarnpkg", "/usr/bin/yarnpkg", "", true, false},
    };
    for (const auto &c : cases) {
        const QString name = QString::fromUtf8(c.name);
        const QString path = QString::fromUtf8(c.path);
        const QString signature = QString::fromUtf8(c.signature);
        // Each row is put to both kinds of cache, so a tool of one that was also taken for a
        // writer of the other would show.
        EXPECT_EQ(PackageCache(Case::npm).isWriter(name, path, signature), c.npm) << c.signature;
        EXPECT_EQ(PackageCache(Case::pip).isWriter(name, path, signature), c.pip) << c.signature;
    }
}

} // namespace
} // namespace korvane
