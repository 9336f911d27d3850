// The bridge answers --help and --version and refuses a mistyped option, while
// what a browser passes it (tested in ProgramOptionsTest) still starts it.
#include "support/ProgramRun.h"

#include <gtest/gtest.h>

TEST(BridgeOptions, HelpVersionAndUnknownOptions)
{
    korvane::test::expectStandardOptions(QStringLiteral(KORVANE_BRIDGE_PATH), QStringLiteral("KorvaneBridge"));
}
