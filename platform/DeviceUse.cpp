#include "platform/DeviceUse.h"

#include <QDir>
#include <QFileInfo>

#include <functional>
#include <unistd.h>

namespace korvane::DeviceUse {

namespace {

// Whether one of this user's processes has a file descriptor on a matching device.
std::optional<bool> anyOpen(const QString &procRoot, const std::function<bool(const QString &)> &matches)
{
    const QDir root(procRoot);
    if (!root.exists())
        return std::nullopt;
    const uint uid = ::getuid();
    for (const QString &name : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool ok = false;
        name.toInt(&ok);
        if (!ok)
            continue;
        const QString dir = root.filePath(name);
        if (QFileInfo(dir).ownerId() != uid)
            continue;
        const QDir fds(dir + QStringLiteral("/fd"));
        for (const QFileInfo &fd : fds.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
            if (matches(fd.symLinkTarget()))
                return true;
        }
    }
    return false;
}

} // namespace

std::optional<bool> microphoneInUse(const QString &procRoot)
{
    return anyOpen(procRoot, [](const QString &target) {
        // Capture substreams are pcmC<card>D<device>c; playback ends in p.
        return target.startsWith(QLatin1String("/dev/snd/pcm")) && target.endsWith(QLatin1Char('c'));
    });
}

std::optional<bool> cameraInUse(const QString &procRoot)
{
    return anyOpen(procRoot, [](const QString &target) {
        return target.startsWith(QLatin1String("/dev/video"));
    });
}

} // namespace korvane::DeviceUse
