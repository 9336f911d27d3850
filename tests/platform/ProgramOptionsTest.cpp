/*
 * Checks how a command line is turned into a verdict: run the program, or exit with a status and a
 * text for the output or for the error. One made-up program description is built afresh for each
 * row of a table. The row's arguments go through ProgramOptions::check, and all four fields of the
 * outcome are compared with the row.
 */
#include "platform/ProgramOptions.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

using Kind = ProgramOptions::Outcome::Kind;

ProgramOptions::Spec spec()
{
    // The prefix ends in its equals sign, so "--parent-window=0" passes with its value attached
    // and no second argument is taken.
    ProgramOptions::Spec s{QStringLiteral("Sample"), QStringLiteral("1.2.3"), QStringLiteral("Usage: Sample\n"),
                           {QStringLiteral("--links-from-stdin")}, ProgramOptions::toolkitValued(),
                           {QStringLiteral("--parent-window=")}};
    s.flags += ProgramOptions::toolkitFlags();
    return s;
}

TEST(ProgramOptions, AnswersHelpAndVersionAndRefusesWhatItDoesNotKnow)
{
    // Output text comes only with status 0 and error text only with status 2. Help wins over a
    // mistake after it: "-h --bogus" prints the usage and exits with 0.
    const struct {
        QStringList arguments;
        Kind kind;
        int status;
        const char *output;
        const char *error;
    } cases[] = {
        {{}, Kind::run, 0, "", ""},
        {{"korvane://page/storage", "--links-from-stdin"}, Kind::run, 0, "", ""},
        // What browsers pass a native-messaging host.
        {{"chrome-extension://abcdefghijklmnop/"}, Kind::run, 0, "", ""},
        {{"/home/u/.mozilla/native-messaging-hosts/x.json", "companion@korvane"}, Kind::run, 0, "", ""},
        {{"chrome-extension://abc/", "--parent-window=0"}, Kind::run, 0, "", ""},
        // The toolkit's own, with their values; a session manager's restart.
        {{"-platform", "offscreen", "--style", "Fusion", "-reverse", "-session", "1a2b"}, Kind::run, 0, "", ""},
        {{"--help"}, Kind::exit, 0, "Usage: Sample\n", ""},
        {{"-h", "--bogus"}, Kind::exit, 0, "Usage: Sample\n", ""},
        {{"--version"}, Kind::exit, 0, "Sample 1.2.3\n", ""},
        {{"--bogus"}, Kind::exit, 2, "", "Sample: unknown option '--bogus' (try 'Sample --help')\n"},
        {{"link", "-x"}, Kind::exit, 2, "", "Sample: unknown option '-x' (try 'Sample --help')\n"},
        {{"-platform"}, Kind::exit, 2, "", "Sample: option '-platform' needs a value\n"},
        // Control characters are shown escaped: the message stays one line.
        {{"--bad\nline"}, Kind::exit, 2, "", "Sample: unknown option '--bad\\nline' (try 'Sample --help')\n"},
        {{"--a\x1b[2Jb\tc"}, Kind::exit, 2, "", "Sample: unknown option '--a\\x1b[2Jb\\tc' (try 'Sample --help')\n"},
        // After "--" nothing is an option; a lone "-" never is.
        {{"--", "--help"}, Kind::run, 0, "", ""},
        {{"-"}, Kind::run, 0, "", ""},
    };
    for (const auto &c : cases) {
        const ProgramOptions::Outcome outcome = ProgramOptions::check(spec(), c.arguments);
        // The joined arguments label a failure, since all rows share the same four checks.
        const std::string what = c.arguments.join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(outcome.kind, c.kind) << what;
        EXPECT_EQ(outcome.status, c.status) << what;
        EXPECT_EQ(outcome.output, QString::fromUtf8(c.output)) << what;
        EXPECT_EQ(outcome.error, QString::fromUtf8(c.error)) << what;
    }
}

} // namespace
} // namespace korvane
