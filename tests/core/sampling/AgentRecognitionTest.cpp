/*
 * Checks how a process record is recognised as a coding agent or developer tool from its name,
 * path, launch words and package origin. The tests build records with proc and pass them with a
 * shared context to the ProcessNaming functions and the helpers agentCLIName and
 * agentHasOriginHint. The first two tests cover the building blocks, version texts and restored
 * names; the later ones cover the matches, hints and categories that result.
 */
#include "core/sampling/AgentRecognition.h"
#include "platform/AppRoots.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

using Evidence = ProcessNaming::AgentMatch::Evidence;

// Both objects are static because the context keeps a pointer to the roots, which must live as
// long as it does. The application roots come from a fixture folder, so the result does not depend
// on what is installed on the machine.
const ProcessNaming::Context &context()
{
    static const AppRoots roots({test::fixturePath(QStringLiteral("approots/system/applications"))});
    static const ProcessNaming::Context ctx{QStringLiteral("/home/u"), &roots};
    return ctx;
}

// The signature holds the launch words, starting with the runtime, and the origin holds the
// package a script came from. Both may be left empty. The pid has no influence on the expected
// results.
ProcessRecord proc(const char *name, const char *path, const char *signature = "", const char *origin = "")
{
    return ProcessRecord{.pid = 4242,
                         .name = QString::fromUtf8(name),
                         .path = QString::fromUtf8(path),
                         .signature = QString::fromUtf8(signature),
                         .scriptOrigin = QString::fromUtf8(origin)};
}

TEST(AgentRecognition, versions)
{
    // A version needs at least two numbers joined by a dot. One leading v or V is allowed, and so
    // is a suffix set off by a hyphen, underscore or plus sign.
    for (const char *text : {"1.2", "v22.3.0", "V1.0", "1.2.3-beta.1", "2.1_rc", "1.0.93", "2.0+build.7"})
        EXPECT_TRUE(ProcessNaming::isVersion(QString::fromUtf8(text))) << text;
    // Each text misses by a little: "1.2x" has no separator before its suffix, "1.2-b/c" has a
    // slash in it, and "1..2" has an empty number between its dots.
    for (const char *text : {"1", "1.", ".5", "1.2.", "1.2x", "v", "", "1.2.3 beta", "latest", "1..2", "1.2-b/c"})
        EXPECT_FALSE(ProcessNaming::isVersion(QString::fromUtf8(text))) << text;
}

TEST(AgentRecognition, executableNameUndoesNamesCutByTheKernel)
{
    // Two lengths probe the limit. In both cases the file name begins with the process name, yet
    // the 31-character one is completed from the path and the 30-character one is kept as it is.
    const QString thirtyOne = QStringLiteral("a-really-long-helper-name-abcde"); // 31 characters
    const QString thirty = thirtyOne.left(30);
    const struct {
        ProcessRecord record;
        // The full file name if the process name is empty or was cut, otherwise the process name
        // itself. Being a prefix is not enough: "python3" begins "python3.11" but is shorter than
        // the cut length.
        QString expected;
    } cases[] = {
        {proc("", "/usr/local/bin/tool"), QStringLiteral("tool")},
        {ProcessRecord{.name = thirtyOne, .path = QStringLiteral("/opt/x/") + thirtyOne + QStringLiteral("-extra")},
         thirtyOne + QStringLiteral("-extra")},
        {ProcessRecord{.name = thirty, .path = QStringLiteral("/opt/x/") + thirtyOne}, thirty},
        // Linux keeps 15 bytes of the name.
        {proc("codex-x86_64-un", "/home/u/.npm/lib/node_modules/@openai/codex/bin/codex-x86_64-unknown-linux-musl"),
         QStringLiteral("codex-x86_64-unknown-linux-musl")},
        {proc("mycrate-1a2b3c4", "/home/u/mycrate/target/debug/deps/mycrate-1a2b3c4d5e6f7a8b"),
         QStringLiteral("mycrate-1a2b3c4d5e6f7a8b")},
        // A 15-byte name that the file name does not begin with was set by the process itself.
        {proc("worker-pool-abc", "/usr/bin/python3.11"), QStringLiteral("worker-pool-abc")},
        // A name shorter than 15 bytes was not cut.
        {proc("python3", "/usr/bin/python3.11"), QStringLiteral("python3")},
        // The cut fell inside a multi-byte character: 14 bytes and half of "ü".
        {proc("projekt-gr\xc3\xb6\xc3\x9f\xef\xbf\xbd", "/home/u/bin/projekt-gr\xc3\xb6\xc3\x9f\xc3\xbcnde"),
         QStringLiteral("projekt-gr\u00f6\u00df\u00fcnde")},
    };
    // In the case with the broken character, the 10 bytes of "projekt-gr" and 2 each for the next
    // two letters make 14, which leaves room for one byte of the third. That byte was replaced by
    // U+FFFD, so a plain prefix comparison with the file name would fail.
    for (const auto &c : cases)
        EXPECT_EQ(ProcessNaming::executableName(c.record), c.expected) << c.record.path.toStdString();
}

struct MatchCase {
    const char *what;
    ProcessRecord record;
    // Empty if the record must not be taken for an agent.
    std::optional<ProcessNaming::AgentMatch> expected;
};

// The evidence is part of the comparison, so a case fails if the right agent is found for another
// reason.
ProcessNaming::AgentMatch agent(const char *key, Evidence evidence, const char *label)
{
    return {QString::fromUtf8(key), evidence, QString::fromUtf8(label)};
}

TEST(AgentRecognition, agentMatch)
{
    // The executable name takes precedence over the install layout: in the release folder both fit
    // and the name is reported, while the process renamed to MainThread falls back to the layout.
    // Launch words count only behind a runtime, so node qualifies and ruby does not, and only near
    // the start: "claude" as the second word matches, as the fourth it is too late. A binary
    // inside an application folder is no command-line agent, but a runtime in a tool prefix under
    // /opt still is one. "Gemini.exe" matches regardless of case and ending.
    const MatchCase cases[] = {
        {"executable name", proc("claude", "/usr/local/bin/claude"),
         agent("claude", Evidence::executableName, "Claude Code")},
        {"inside an app bundle", proc("claude", "/Applications/Claude.app/Contents/MacOS/claude"), std::nullopt},
        {"inside a Linux application folder", proc("claude", "/opt/Claude/claude"), std::nullopt},
        {"versioned binary", proc("1.0.93", "/Users/u/.local/share/claude/versions/1.0.93"),
         agent("claude", Evidence::installLayout, "Claude Code")},
        {"not a version", proc("latest", "/Users/u/.local/share/claude/versions/latest"), std::nullopt},
        {"release folder", proc("claude", "/home/u/.local/share/claude/versions/1.2.3/claude"),
         agent("claude", Evidence::executableName, "Claude Code")},
        {"release folder, renamed process", proc("MainThread", "/home/u/.local/share/claude/versions/1.2.3/claude"),
         agent("claude", Evidence::installLayout, "Claude Code")},
        {"cursor agent's own node", proc("node", "/home/u/.local/share/cursor-agent/versions/2025.09.04-8a7b/node"),
         agent("cursor-agent", Evidence::installLayout, "Cursor Agent")},
        {"cursor agent, other file", proc("rg", "/home/u/.local/share/cursor-agent/versions/2025.09.04-8a7b/rg"),
         std::nullopt},
        {"launch words", proc("node", "/usr/bin/node", "node claude --resume"),
         agent("claude", Evidence::launchWords, "Claude Code")},
        {"launch words from a path", proc("node", "/usr/bin/node", "node /home/u/.bin/gemini"),
         agent("gemini", Evidence::launchWords, "Gemini CLI")},
        {"only a runtime starts an agent", proc("ruby", "/usr/bin/ruby", "ruby claude --resume"), std::nullopt},
        {"fourth word is too late", proc("node", "/usr/bin/node", "node a b claude"), std::nullopt},
        {"python module", proc("python3", "/usr/bin/python3.11", "python3 aider"),
         agent("aider", Evidence::launchWords, "Aider")},
        {"package origin", proc("node", "/usr/bin/node", "node cli.js", "@anthropic-ai/claude-code"),
         agent("claude", Evidence::launchWords, "Claude Code")},
        {"runtime in a tool prefix under /opt", proc("node", "/opt/node-v20.11.0-linux-x64/bin/node", "node codex"),
         agent("codex", Evidence::launchWords, "Codex CLI")},
        {"Linux release binary cut to 15 bytes",
         proc("codex-x86_64-un", "/home/u/.npm/lib/node_modules/@openai/codex/bin/codex-x86_64-unknown-linux-musl"),
         agent("codex", Evidence::executableName, "Codex CLI")},
        {"claude release binary cut to 15 bytes",
         proc("claude-x86_64-u", "/home/u/.cache/bin/claude-x86_64-unknown-linux-gnu"),
         agent("claude", Evidence::executableName, "Claude Code")},
        {"macOS release binary", proc("codex-aarch64-apple-darwin", "/opt/homebrew/bin/codex-aarch64-apple-darwin"),
         agent("codex", Evidence::executableName, "Codex CLI")},
        {"linux-x64 suffix", proc("opencode-linux-x64", "/home/u/.opencode/bin/opencode-linux-x64"),
         agent("opencode", Evidence::executableName, "opencode")},
        {"windows name", proc("Gemini.exe", "/mnt/c/tools/Gemini.exe"),
         agent("gemini", Evidence::executableName, "Gemini CLI")},
        {"nothing", proc("bash", "/usr/bin/bash", "bash"), std::nullopt},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ProcessNaming::agentMatch(c.record, context()), c.expected) << c.what;
        // The short form must agree with the full match: its label if there is one, otherwise
        // nothing.
        EXPECT_EQ(agentCLIName(c.record, context()),
                  c.expected ? std::optional<QString>(c.expected->label) : std::nullopt)
            << c.what;
    }
}

TEST(AgentRecognition, originHint)
{
    const struct {
        ProcessRecord record;
        // True if the location of the file itself points to the agent's origin, such as a versions
        // folder or a package folder.
        bool hint;
    } cases[] = {
        {proc("claude", "/home/u/.local/share/claude/versions/1.2.3/claude"), true},
        {proc("claude", "/usr/local/bin/claude"), false},
        {proc("codex-x86_64-un", "/home/u/.npm/lib/node_modules/@openai/codex/bin/codex-x86_64-unknown-linux-musl"),
         true},
        {proc("1.0.93", "/Users/u/.local/share/claude/versions/1.0.93"), true}, // install layout
        {proc("node", "/usr/bin/node", "node claude"), false},                  // launch words
        {proc("bash", "/usr/bin/bash"), false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(agentHasOriginHint(c.record, context()), c.hint) << c.record.path.toStdString();
}

// The three answers are checked side by side because they do not follow from one another. Electron
// inside the Claude bundle is an agent but not a developer process, and most developer tools are
// not agents.
TEST(AgentRecognition, developerAgentAndCategory)
{
    const struct {
        ProcessRecord record;
        bool developer;
        // Wider than agentMatch, which finds nothing inside an application bundle: here the
        // desktop app counts as an agent as well.
        bool agent;
        // One label per process although several could fit, so the order of the rules shows. An
        // agent run by node is a coding agent and an MCP server run by node is an MCP server,
        // while pyright under node stays a JavaScript runtime.
        const char *category;
    } cases[] = {
        {proc("code", "/usr/share/code/code", "/usr/share/code/code --type=renderer"), true, false, "Development tool"},
        {proc("codium", "/usr/share/codium/codium"), true, false, "Development tool"},
        {proc("decoder", "/usr/bin/decoder"), false, false, "Process"},
        {proc("uvicorn", "/home/u/.venv/bin/uvicorn"), true, false, "Development server"},
        // A server is classed by what it serves, not by the runtime it runs on.
        {proc("next-server (v16.5.2)", "/usr/bin/node", "next-server"), true, false, "Development server"},
        {proc("flask", "/usr/bin/python3.11", "python3 flask run --port 5000"), true, false, "Development server"},
        {proc("flask", "/usr/bin/python3.11", "python3 flask shell"), false, false, "Process"},
        {proc("npm", "/usr/bin/node", "npm exec @modelcontextprotocol/server-memory"), true, false, "MCP server"},
        {proc("node", "/usr/bin/node", "node agentproj", "@modelcontextprotocol/server-filesystem"), true, false,
         "MCP server"},
        {proc("node", "/usr/bin/node", "node pyright-langserver --stdio"), true, false, "JavaScript runtime"},
        {proc("Claude", "/Applications/Claude.app/Contents/MacOS/Claude"), true, true, "Coding agent"},
        {proc("Electron", "/Applications/Claude.app/Contents/MacOS/Electron"), false, true, "Coding agent"},
        {proc("electron", "/opt/Claude/electron"), false, true, "Coding agent"},
        {proc("python3.12", "/usr/bin/python3.12", "python3.12 manage.py"), true, false, "Python runtime"},
        {proc("Docker Desktop", "/Applications/Docker.app/Contents/MacOS/Docker Desktop"), true, false,
         "Container runtime"},
        {proc("ollama", "/usr/local/bin/ollama"), true, false, "Local inference"},
        {proc("bun", "/home/u/.bun/bin/bun"), true, false, "JavaScript runtime"},
        {proc("rustc", "/home/u/.cargo/bin/rustc"), true, false, "Compiler"},
        {proc("node", "/usr/bin/node", "node claude"), true, true, "Coding agent"},
        {proc("MainThread", "/home/u/.local/share/claude/versions/1.2.3/claude"), true, true, "Coding agent"},
        {proc("Finder", "/System/Library/CoreServices/Finder.app/Contents/MacOS/Finder"), false, false, "Process"},
        {proc("gnome-shell", "/usr/bin/gnome-shell"), false, false, "Process"},
    };
    // Some pairs differ in a single detail. "flask run" is a server and "flask shell" is an
    // ordinary process, and "decoder" must not match merely because it contains "code".
    for (const auto &c : cases) {
        const std::string what = c.record.name.toStdString();
        EXPECT_EQ(ProcessNaming::isDeveloper(c.record, context()), c.developer) << what;
        EXPECT_EQ(ProcessNaming::isAgent(c.record, context()), c.agent) << what;
        EXPECT_EQ(ProcessNaming::category(c.record, context()), QString::fromUtf8(c.category)) << what;
    }
}

} // namespace
} // namespace korvane
