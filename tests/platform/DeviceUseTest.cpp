#include "platform/DeviceUse.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace korvane {
namespace {

// A process table of one process whose open files point where the test says.
QString table(const QTemporaryDir &root, const QStringList &openFiles)
{
    const QString fd = root.filePath(QStringLiteral("proc/4242/fd"));
    QDir().mkpath(fd);
    for (int i = 0; i < openFiles.size(); ++i)
        QFile::link(openFiles[i], fd + QLatin1Char('/') + QString::number(i + 3));
    return root.filePath(QStringLiteral("proc"));
}

TEST(DeviceUse, CaptureDevicesAndCamerasHeldOpen)
{
    struct Case {
        QStringList open;
        bool microphone;
        bool camera;
    };
    const QList<Case> cases{
        {{"/dev/null", "socket:[1234]"}, false, false},
        {{"/dev/snd/pcmC0D0p"}, false, false}, // playback only
        {{"/dev/snd/pcmC1D0c"}, true, false},
        {{"/dev/video0"}, false, true},
        {{"/dev/snd/controlC0", "/dev/video2", "/dev/snd/pcmC0D2c"}, true, true},
    };
    for (const Case &c : cases) {
        QTemporaryDir root;
        ASSERT_TRUE(root.isValid());
        const QString proc = table(root, c.open);
        EXPECT_EQ(DeviceUse::microphoneInUse(proc), c.microphone) << c.open.join(' ').toStdString();
        EXPECT_EQ(DeviceUse::cameraInUse(proc), c.camera) << c.open.join(' ').toStdString();
    }
    EXPECT_FALSE(DeviceUse::microphoneInUse(QStringLiteral("/nonexistent/proc")).has_value());
}

} // namespace
} // namespace korvane
