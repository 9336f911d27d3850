// The watcher answers --help and --version without a display, and refuses a
// mistyped option in one line, before it starts watching.
#include "support/ProgramRun.h"

#include <gtest/gtest.h>

TEST(WatchOptions, HelpVersionAndUnknownOptionsNeedNoDisplay)
{
    korvane::test::expectStandardOptions(QStringLiteral(KORVANE_WATCH_PATH), QStringLiteral("KorvaneWatch"));
}
