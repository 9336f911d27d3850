/*
 * Pins down how a process record becomes the name people see. Two tables of cases pass through one
 * parameterized test, which builds a ProcessRecord and compares the result of displayName with the
 * expected text. The other tests call the helper functions directly: stripping versions and
 * hashes, spotting meaningless names, comparing two names, and finding a folder, Homebrew formula,
 * project or workspace in a path or command line. The last test fixes the sizes of the word
 * tables.
 */
#include "core/sampling/ProcessNaming.h"
#include "platform/AppRoots.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

// The cases of both tables share this one context, so a change to the fixture can alter their
// expected names.
const ProcessNaming::Context &context()
{
    return test::fixtureNamingContext();
}

// One row of a table; an empty string leaves that field of the record empty. All seven members
// have the same type and the rows are positional, so two swapped values still compile and quietly
// test something else.
struct NameCase {
    const char *name;
    const char *path;
    const char *signature;
    const char *origin;
    const char *cwd;
    const char *owner;
    const char *shown;
};

// GoogleTest finds this overload through the namespace of NameCase, so it must stay beside the
// type. A failing row is then reported by its expected name and not as raw bytes.
void PrintTo(const NameCase &c, std::ostream *os)
{
    *os << c.shown;
}

// Empty on purpose: it only ties the parameter type to the test body, which both tables below
// reuse.
class DisplayName : public testing::TestWithParam<NameCase> {};

TEST_P(DisplayName, namesTheProcessAsPeopleKnowIt)
{
    const NameCase &c = GetParam();
    // Designated initializers must follow the order in which ProcessRecord declares its fields.
    // The pid is the same in each case, so only the texts can make the names differ.
    const ProcessRecord record{.pid = 4242,
                               .name = QString::fromUtf8(c.name),
                               .path = QString::fromUtf8(c.path),
                               .cwd = QString::fromUtf8(c.cwd),
                               .signature = QString::fromUtf8(c.signature),
                               .scriptOrigin = QString::fromUtf8(c.origin),
                               .owner = QString::fromUtf8(c.owner)};
    EXPECT_EQ(ProcessNaming::displayName(record, context()), QString::fromUtf8(c.shown));
}

// A qualifier in parentheses is added only when it says something new: owner "Editor" is appended
// to com.example.Thing, owner "Thing" is not. A name without meaning is replaced, 9f86d081884c by
// "myserver" from the command line and 1.4.2 by "tool" from the folders above it. The same claude
// binary is labelled differently under Contents/MacOS and Contents/Resources, so the path decides
// as well as the name.
INSTANTIATE_TEST_SUITE_P(
    Rules, DisplayName,
    testing::Values(
        NameCase{"", "/usr/local/bin/mytool", "", "", "", "", "mytool"},
        NameCase{"claude", "/usr/local/bin/claude", "claude", "", "", "", "Claude Code"},
        NameCase{"claude", "/Applications/Claude.app/Contents/MacOS/claude", "", "", "", "", "Claude Code (Claude)"},
        NameCase{"claude", "/Applications/claude.app/Contents/Resources/claude", "", "", "", "",
                 "Claude Code (desktop app)"},
        NameCase{"node", "/usr/local/bin/node", "node npm-cli.js exec create-thing", "", "", "",
                 "create-thing (npx)"},
        NameCase{"node", "/usr/local/bin/node", "node npm-cli.js run dev", "", "", "", "npm run dev"},
        NameCase{"python3.12", "/usr/local/bin/python3.12", "python3.12 manage.py runserver", "", "/Users/u/shop",
                 "", "manage.py in shop (Python)"},
        NameCase{"zsh", "/bin/zsh", "-zsh", "", "/Users/u", "", "zsh"},
        NameCase{"mycrate-1a2b3c4d5e6f7a8b", "/Users/u/mycrate/target/debug/deps/mycrate-1a2b3c4d5e6f7a8b",
                 "mycrate-1a2b3c4d5e6f7a8b", "", "", "", "mycrate (Rust test)"},
        // A base that already holds parentheses gets its qualifiers after middle dots.
        NameCase{"Code Helper (Plugin)",
                 "/Applications/Visual Studio Code.app/Contents/Frameworks/Code Helper (Plugin).app/Contents/MacOS/"
                 "Code Helper (Plugin)",
                 "extension-host:user:my_shop:12", "", "", "", "Code Helper (Plugin) \u00B7 my_shop"},
        NameCase{"Code Helper (Plugin)",
                 "/Applications/Visual Studio Code.app/Contents/Frameworks/Code Helper (Plugin).app/Contents/MacOS/"
                 "Code Helper (Plugin)",
                 "tsserver.js", "", "", "", "tsserver (Visual Studio Code)"},
        NameCase{"Electron", "/Applications/Visual Studio Code.app/Contents/MacOS/Electron", "", "", "", "",
                 "Visual Studio Code"},
        NameCase{"zoom.us", "/Applications/Zoom.app/Contents/MacOS/zoom.us", "", "", "", "", "zoom.us"},
        NameCase{"Launcher2", "/Applications/Editor.app/Contents/MacOS/Launcher2", "", "", "", "",
                 "Launcher2 (Editor)"},
        NameCase{"disclaimer", "/Applications/Claude.app/Contents/Helpers/disclaimer", "", "", "", "",
                 "MCP server launcher (Claude)"},
        NameCase{"WebKitWebProcess", "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/WebKitWebProcess", "", "", "", "",
                 "Web Content"},
        NameCase{"qemu-system-x86_64", "/usr/bin/qemu-system-x86_64", "", "", "", "", "Virtual machine"},
        NameCase{"com.example.Thing", "/Library/Thing.xpc/Contents/MacOS/com.example.Thing", "", "", "", "Editor",
                 "com.example.Thing (Editor)"},
        NameCase{"com.example.Thing", "/Library/Thing.xpc/Contents/MacOS/com.example.Thing", "", "", "", "Thing",
                 "com.example.Thing"},
        NameCase{"gpg-agent", "/opt/homebrew/Cellar/gnupg/2.4.5/bin/gpg-agent", "", "", "", "", "gpg-agent (gnupg)"},
        NameCase{"server", "/home/u/work/billing/bin/server", "server", "", "", "", "server (billing)"},
        NameCase{"9f86d081884c", "/home/u/.cache/x/9f86d081884c", "myserver --port 1", "", "", "", "myserver"},
        NameCase{"1.4.2", "/home/u/.cache/tool/versions/1.4.2", "", "", "", "", "tool"},
        NameCase{"node", "/usr/bin/node", "tsserver[5.4.5]", "", "", "", "tsserver (node)"},
        NameCase{"uv", "/home/u/.local/bin/uv", "uv run main.py", "", "/home/u/api", "", "main.py in api (uv)"},
        NameCase{"bash", "/usr/bin/bash", "bash deploy.sh", "", "", "", "deploy.sh (bash)"},
        NameCase{"node", "/usr/bin/node", "node mcp-weather.js", "mcp-weather", "", "", "mcp-weather (node)"},
        NameCase{"python3", "/usr/bin/python3.11", "python3 ipykernel_launcher", "", "", "",
                 "Jupyter kernel (Python)"}));

// Linux cuts process names to 15 characters, so chrome_crashpad, codex-x86_64-un and
// mycrate-1a2b3c4 can be understood fully only from the path. For scripts the origin wins over the
// file name: app.py with origin "shop" gives "shop (Python)", while main.py without one takes its
// working folder and gives "main.py in shop (Python)". With no command line at all the plain
// "python3" remains.
INSTANTIATE_TEST_SUITE_P(
    Linux, DisplayName,
    testing::Values(
        NameCase{"chrome", "/opt/google/chrome/chrome", "chrome", "", "", "", "Google Chrome"},
        NameCase{"chrome_crashpad", "/opt/google/chrome/chrome_crashpad_handler", "", "", "", "", "Google Chrome"},
        NameCase{"code", "/usr/share/code/code", "code", "", "", "", "Visual Studio Code"},
        NameCase{"rg", "/usr/share/code/resources/app/node_modules.asar.unpacked/@vscode/ripgrep/bin/rg", "rg", "",
                 "", "", "rg (Visual Studio Code)"},
        NameCase{"spotify", "/snap/spotify/81/usr/share/spotify/spotify", "spotify", "", "", "", "Spotify"},
        NameCase{"cursor", "/tmp/.mount_CursorAbCdEf/cursor", "cursor", "", "", "", "Cursor"},
        NameCase{"thunderbird", "/usr/lib/thunderbird/thunderbird", "thunderbird", "", "", "", "Thunderbird"},
        NameCase{"soffice.bin", "/usr/lib/libreoffice/program/soffice.bin", "", "", "", "",
                 "soffice.bin (LibreOffice Writer)"},
        NameCase{"python3", "/usr/bin/python3.11", "python3 app.py --port 8123", "shop", "/home/u/shop/server", "",
                 "shop (Python)"},
        NameCase{"python3", "/usr/bin/python3.11", "python3 main.py", "", "/home/u/shop", "",
                 "main.py in shop (Python)"},
        NameCase{"python3", "/usr/bin/python3.11", "", "", "", "", "python3"},
        // A runtime unpacked under /opt is a tool, not an application to group under.
        NameCase{"node", "/opt/node-v20.11.0-linux-x64/bin/node", "node index.js", "shop", "/home/u/shop", "",
                 "shop (node)"},
        NameCase{"mycrate-1a2b3c4", "/home/u/mycrate/target/debug/deps/mycrate-1a2b3c4d5e6f7a8b", "", "", "", "",
                 "mycrate (Rust test)"},
        NameCase{"npm", "/usr/bin/node", "node npm-cli.js run dev", "", "/home/u/shop", "", "npm run dev"},
        NameCase{"claude", "/home/u/.local/share/claude/versions/1.2.3/claude", "claude", "", "", "", "Claude Code"},
        NameCase{"codex-x86_64-un", "/home/u/.npm/lib/node_modules/@openai/codex/bin/codex-x86_64-unknown-linux-musl",
                 "", "", "", "", "Codex CLI"},
        NameCase{"claude", "/opt/Claude/claude", "", "", "", "", "Claude Code (Claude)"}));

// Trailing versions, platform names, build hashes and .exe in any case are removed. A hash must
// contain a digit, so 1a2b3c4d5e6f7a8b goes and deadbeefcafe stays. If removal would leave
// nothing, the text comes back as it was.
TEST(ProcessNaming, undecorated)
{
    const struct {
        const char *in;
        const char *out;
    } cases[] = {
        {"server_2_0", "server"},
        {"python3_11", "python3_11"},
        {"tool-1.2.3", "tool"},
        {"tool_v2.0", "tool"},
        {"App.EXE", "App"},
        {"codex-aarch64-apple-darwin", "codex"},
        {"codex-x86_64-unknown-linux-gnu", "codex"},
        {"mycrate-1a2b3c4d5e6f7a8b", "mycrate"},
        {"build-deadbeefcafe", "build-deadbeefcafe"}, // hexadecimal without a number is a word
        {"my-tool", "my-tool"},
        {"-1.2", "-1.2"}, // nothing left: unchanged
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ProcessNaming::undecorated(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

TEST(ProcessNaming, meaninglessTexts)
{
    // Empty text, plain numbers and versions of any length, and hexadecimal identifiers with a
    // digit from seven characters up.
    for (const char *text : {"", "1.2", "1234567", "42", "a1b2c3d", "0123456789ab", "9f86d081884c7d65"})
        EXPECT_TRUE(ProcessNaming::isMeaningless(QString::fromUtf8(text))) << text;
    // Near misses: a1b2c3 is one character short, deadbeef and ffffffffffff have no digit, and
    // abcdefg is not hexadecimal.
    for (const char *text : {"deadbeef", "a1b2c3", "abcdefg", "node", "server-1", "ffffffffffff"})
        EXPECT_EQ(ProcessNaming::isMeaningless(QString::fromUtf8(text)), false) << text;
}

// The order of arguments matters to both functions. "Visual Studio Code" contains "Code", the
// first word of "Code Helper (Plugin)", so they are related; the other way round the first word is
// "Visual", which is not found. An empty second text must be refused explicitly, because every
// string contains the empty one.
TEST(ProcessNaming, relatedAndMoreSpecific)
{
    using ProcessNaming::moreSpecific;
    using ProcessNaming::related;
    const auto s = [](const char *t) { return QString::fromUtf8(t); };
    EXPECT_TRUE(related(s("Google Chrome"), s("chrome")));
    EXPECT_TRUE(related(s("chrome"), s("Google Chrome")));
    EXPECT_TRUE(related(s("Visual Studio Code"), s("Code Helper (Plugin)"))); // first word of the second
    EXPECT_FALSE(related(s("Code Helper (Plugin)"), s("Visual Studio Code")));
    EXPECT_FALSE(related(s("gnupg"), s("gpg-agent")));
    EXPECT_FALSE(related(s("rg"), s("")));
    // The "a" of "a b" does occur in "mail", so without a minimum length this pair would count as
    // related.
    EXPECT_FALSE(related(s("mail"), s("a b"))); // first word shorter than 4
    // The first text must add something to the second: ".us" does, a change of case alone does
    // not. A second text without letters or digits leaves nothing to extend, so "--" gives false.
    EXPECT_TRUE(moreSpecific(s("zoom.us"), s("Zoom")));
    EXPECT_FALSE(moreSpecific(s("ZOOM"), s("zoom")));
    EXPECT_FALSE(moreSpecific(s("x"), s("--")));
}

// The search climbs from the file towards the root and takes the first folder that says something.
// For the Billing path it passes over worker (the process's own name), 0123456789ab (meaningless)
// and .hidden. In the long path tools, bin, release, dist and build use up the five steps, so proj
// is not reached.
TEST(ProcessNaming, folderAndFormula)
{
    using ProcessNaming::folderName;
    using ProcessNaming::homebrewFormula;
    const auto s = [](const char *t) { return QString::fromUtf8(t); };
    EXPECT_EQ(folderName(s("/Users/u/Library/Application Support/Foo/helper"), s("helper")), s("Foo"));
    EXPECT_EQ(folderName(s("/usr/local/bin/helper"), s("helper")), std::nullopt);
    // At most five folders are looked at.
    EXPECT_EQ(folderName(s("/home/u/proj/build/dist/release/bin/tools/helper"), s("helper")), std::nullopt);
    EXPECT_EQ(folderName(s("/srv/Billing/.hidden/0123456789ab/worker/worker"), s("worker")), s("Billing"));
    // The formula is the folder after Cellar or Caskroom, cut at "@", so node@20 gives node.
    EXPECT_EQ(homebrewFormula(s("/opt/homebrew/Cellar/node@20/20.11.0/bin/node")), s("node"));
    EXPECT_EQ(homebrewFormula(s("/usr/local/Caskroom/foo/1.0")), s("foo"));
    // A path that ends at the formula folder, with no version below it, gives no formula.
    EXPECT_EQ(homebrewFormula(s("/opt/homebrew/Cellar/node")), std::nullopt);
    EXPECT_EQ(homebrewFormula(s("/usr/bin/node")), std::nullopt);
}

// The label is the last folder of the path, unless the path is empty, the root, the home folder or
// inside a system folder. System folders are matched by whole components: /usrlocal/shop starts
// with the letters of /usr but still gives "shop".
TEST(ProcessNaming, projectLabelAndWorkspace)
{
    // Passed in as a fixed path, so the results do not depend on the account that runs the test.
    const QString home = QStringLiteral("/home/u");
    const struct {
        const char *folder;
        std::optional<QString> label;
    } cases[] = {
        {"", std::nullopt},
        {"/", std::nullopt},
        {"/home/u", std::nullopt},
        {"/usr/lib/node_modules", std::nullopt},
        {"/var/lib/docker", std::nullopt},
        {"/etc/nginx", std::nullopt},
        {"/run/user/1000", std::nullopt},
        {"/usrlocal/shop", QStringLiteral("shop")},
        // Checkouts live anywhere else, the temporary folder and /usr/src included.
        {"/srv/www/shop", QStringLiteral("shop")},
        {"/tmp/shop", QStringLiteral("shop")},
        {"/usr/src/shop", QStringLiteral("shop")},
        {"/home/u/shop", QStringLiteral("shop")},
        {"/home/u/shop/", QStringLiteral("shop")},
        {"/home/u/", QStringLiteral("u")}, // only the exact home path is left out
    };
    for (const auto &c : cases)
        EXPECT_EQ(projectLabel(QString::fromUtf8(c.folder), home), c.label) << c.folder;

    using ProcessNaming::extensionHostWorkspace;
    // The workspace is the third field between colons, and the marker may stand anywhere in the
    // command line.
    EXPECT_EQ(extensionHostWorkspace(QStringLiteral("x extension-host:user:my_shop:12")), QStringLiteral("my_shop"));
    // Only the first marker counts: its workspace is empty, and the later one with "b" is not
    // tried instead.
    EXPECT_EQ(extensionHostWorkspace(QStringLiteral("extension-host:user::12 extension-host:a:b:1")), std::nullopt);
    // The workspace must be followed by another colon and field, so a cut-off marker gives
    // nothing.
    EXPECT_EQ(extensionHostWorkspace(QStringLiteral("extension-host:a:b")), std::nullopt);
    EXPECT_EQ(extensionHostWorkspace(QStringLiteral("node index.js")), std::nullopt);
}

// Guards against an entry lost or added by accident: whoever changes a table must change the
// number here too. Exchanging one entry for another keeps the counts and is not noticed.
TEST(ProcessNaming, tablesHoldEveryEntry)
{
    using namespace ProcessNaming;
    // Adds up eleven tables. Four of them are also checked singly and account for 34 + 30 + 20 +
    // 22 = 106 of the 160, so the other seven share the remaining 54, and a loss in one could be
    // hidden by a gain in another.
    const qsizetype total = runtimeLabels().size() + shells().size() + launchers().size() + launcherVerbs().size()
        + scriptVerbs().size() + genericScripts().size() + friendlyScripts().size() + genericNames().size()
        + friendlyNames().size() + layoutFolders().size() + sharedFolders().size();
    EXPECT_EQ(genericScripts().size(), 34);
    EXPECT_EQ(genericNames().size(), 30);
    EXPECT_EQ(layoutFolders().size(), 20);
    EXPECT_EQ(sharedFolders().size(), 22);
    EXPECT_EQ(total, 160);
    // These two tables are not part of the total, so they need checks of their own.
    EXPECT_EQ(agentCLIs().size(), 10);
    EXPECT_EQ(targetSuffixes().size(), 11);
}

} // namespace
} // namespace korvane
