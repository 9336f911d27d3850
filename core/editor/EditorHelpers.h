#pragma once

#include "core/editor/EditorDetector.h"
#include "core/sampling/ProcessRecord.h"

#include <QList>

#include <QString>
#include <QStringList>

#include <array>
#include <utility>

namespace korvane {

// The word tables that tell an editor's code-intelligence helpers (language
// servers, linters, type checkers) from everything else an extension host
// starts. The tests that use them are EditorDetector::looksLikeCodeHelper and
// EditorDetector::helperLabel. All words are lower-case ASCII, searched in order.
namespace EditorHelpers {

// Debuggers, notebooks, test runners and REPLs: never restarted as code
// intelligence, whatever else their words say.
inline constexpr std::array<const char *, 10> neverHelpers{
    "debug", "dap", "kernel", "jupyter", "notebook", "repl", "test", "jest", "vitest", "playwright"};

// Words that mark a code-intelligence server.
inline constexpr std::array<const char *, 25> helperMarkers{
    "languageserver", "language-server", "language_server", "langserver", "sonarlint",
    "jdtls",          "jdt.ls",          "clangd",          "kotlin-language", "metals",
    "solargraph",     "ruby-lsp",        "omnisharp",       "intelephense", "pylance",
    "basedpyright",   "lemminx",         "tailwindserver",  "eslintserver", "cssserver",
    "htmlserver",     "jsonserver",      "yaml-language",   "terraform-ls", "lua-language"};

// Word endings of a language-server program.
inline constexpr std::array<const char *, 4> helperSuffixes{"-ls.jar", "-lsp.jar", "-lsp", "-ls"};

// Endings of a server script that a runtime inside an application bundle runs.
inline constexpr std::array<const char *, 3> serverScriptSuffixes{"server.js", "server.cjs", "server.mjs"};

// Marker to the label that names the helper; the first marker found wins.
inline constexpr std::array<std::pair<const char *, const char *>, 12> helperLabels{{
    {"tsserver", "TypeScript"},
    {"typescript", "TypeScript"},
    {"sonarlint", "SonarLint"},
    {"tailwind", "Tailwind CSS"},
    {"eslint", "ESLint"},
    {"pyright", "Python"},
    {"pylance", "Python"},
    {"gopls", "Go"},
    {"rust-analyzer", "Rust"},
    {"jdt", "Java"},
    {"clangd", "C/C++"},
    {"sourcekit", "Swift"},
}};

// The label of a helper that no marker names.
inline const QString defaultLabel = QStringLiteral("an extension's language server");

// The process name, then each signature word reduced to its last path
// component, all lower-cased.
QStringList words(const ProcessRecord &process);

// The extension hosts of each editor window, one entry per window key in the
// order the windows are first met; processes that are no window's host are left out.
struct WindowHosts {
    EditorDetector::HostWindow window;
    QList<ProcessRecord> hosts;
};
QList<WindowHosts> hostsByWindow(const QList<ProcessRecord> &processes);

} // namespace EditorHelpers
} // namespace korvane
