// Every suite runs inside a QCoreApplication so that Qt's event loop,
// QProcess and timers work as they do in the programs.
#include <QCoreApplication>

#include "concurrency/OffMainThread.h"

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    const int result = RUN_ALL_TESTS();
    // Work a test left running in the background ends before the program's
    // statics and the application go away under it.
    korvane::OffMainThread::waitForDone(30000);
    return result;
}
