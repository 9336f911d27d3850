/*
 * Checks how microphone and camera use is read from the file system, with temporary folders laid
 * out like the kernel's sound, process and device trees. The microphone test writes substream
 * status files, and the camera test links process descriptors to device files. Both keep "not in
 * use" apart from "can't tell", which is an empty result.
 */
#include "platform/DeviceUse.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace korvane {
namespace {

// A sound card tree whose capture and playback substreams are in the states given.
QString soundCards(const QTemporaryDir &root, const QList<std::pair<QString, QByteArray>> &substreams)
{
    const QString asound = root.filePath(QStringLiteral("asound"));
    for (const auto &[path, state] : substreams) {
        const QString folder = asound + QLatin1Char('/') + path;
        QDir().mkpath(folder);
        QFile status(folder + QStringLiteral("/status"));
        EXPECT_TRUE(status.open(QIODevice::WriteOnly));
        // A closed substream's file holds that one word, while an open one has a state line
        // followed by its owner.
        status.write(state == "closed" ? QByteArray("closed\n") : "state: " + state + "\nowner_pid   : 4242\n");
    }
    // Made even when no substreams are given, so the first case is a machine without cards and not
    // a missing tree.
    QDir().mkpath(asound);
    return asound;
}

TEST(DeviceUse, ARunningCaptureSubstreamIsAMicrophoneInUse)
{
    struct Case {
        QList<std::pair<QString, QByteArray>> substreams;
        bool microphone;
    };
    // Only RUNNING counts as use: PREPARED and SETUP substreams are open but not recording. In the
    // last case the capture side of card1 decides.
    const QList<Case> cases{
        {{}, false},
        {{{"card0/pcm0c/sub0", "closed"}}, false},
        {{{"card0/pcm0p/sub0", "RUNNING"}}, false}, // playback only
        {{{"card0/pcm0c/sub0", "PREPARED"}, {"card0/pcm0c/sub1", "SETUP"}}, false},
        {{{"card0/pcm0p/sub0", "RUNNING"}, {"card1/pcm2c/sub0", "RUNNING"}}, true},
    };
    for (const Case &c : cases) {
        QTemporaryDir root;
        ASSERT_TRUE(root.isValid());
        EXPECT_EQ(DeviceUse::microphoneInUse(soundCards(root, c.substreams)), c.microphone);
    }
    // Without the tree there is no answer at all, which differs from false.
    EXPECT_FALSE(DeviceUse::microphoneInUse(QStringLiteral("/nonexistent/asound")).has_value());
}

TEST(DeviceUse, ACameraHeldOpenByOneOfTheGivenProcesses)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString dev = root.filePath(QStringLiteral("dev"));
    const QString proc = root.filePath(QStringLiteral("proc"));
    QDir().mkpath(dev);
    test::writeFile(dev, QStringLiteral("null"), "");
    // Process 10 holds ordinary files, 20 the camera.
    const QMap<int, QStringList> open{
        {10, {dev + "/null", QStringLiteral("socket:[1234]"), dev + "/snd/pcmC0D0c"}},
        {20, {dev + "/null", dev + "/video2"}},
    };
    for (auto it = open.cbegin(); it != open.cend(); ++it) {
        const QString fd = proc + QStringLiteral("/%1/fd").arg(it.key());
        QDir().mkpath(fd);
        // Numbering starts at 3, after the three standard streams. The links needn't resolve: the
        // socket and the sound device have no file behind them.
        for (int i = 0; i < it.value().size(); ++i)
            QFile::link(it.value()[i], fd + QLatin1Char('/') + QString::number(i + 3));
    }

    // No video device on the machine: nobody can hold one.
    EXPECT_EQ(DeviceUse::cameraInUse({10, 20}, proc, dev), false);
    // Process 20's link already pointed here, so the device file appearing is all that changes the
    // answer.
    test::writeFile(dev, QStringLiteral("video2"), "");
    EXPECT_EQ(DeviceUse::cameraInUse({10, 20}, proc, dev), true);
    EXPECT_EQ(DeviceUse::cameraInUse({10, 30}, proc, dev), false); // 20 is not among ours; 30 is gone
    EXPECT_EQ(DeviceUse::cameraInUse({}, proc, dev), false);
    EXPECT_FALSE(DeviceUse::cameraInUse({20}, QStringLiteral("/nonexistent/proc"), dev).has_value());
}

} // namespace
} // namespace korvane
