// Every suite runs inside a QCoreApplication so that Qt's event loop,
// QProcess and timers work as they do in the programs.
#include <QCoreApplication>

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
