// The application's suites run inside a widgets application. Without a
// display they use the offscreen platform, so they run anywhere.
#include <QApplication>

#include "concurrency/OffMainThread.h"

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int result = RUN_ALL_TESTS();
    // Work a test left running in the background ends before the program's
    // statics and the application go away under it.
    korvane::OffMainThread::waitForDone(30000);
    return result;
}
