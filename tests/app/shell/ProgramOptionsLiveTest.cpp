// The real program answers --help and --version without a display, and
// refuses a mistyped option in one line, before it starts anything.
#include "support/ProgramRun.h"

#include <gtest/gtest.h>

TEST(KorvaneOptions, HelpVersionAndUnknownOptionsNeedNoDisplay)
{
    korvane::test::expectStandardOptions(QStringLiteral(KORVANE_PROGRAM_PATH), QStringLiteral("Korvane"));
}
