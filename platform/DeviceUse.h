#pragma once

#include <QString>

#include <optional>

namespace korvane {

// Whether a microphone or a camera is in use, as far as this user can see:
// one of the user's own processes holds an audio capture device
// (/dev/snd/pcm*c) or a video device (/dev/video*) open. Other users'
// processes cannot be looked into, so their use is not seen.
namespace DeviceUse {

// Absent when the process table cannot be read at all. `procRoot` is
// "/proc" unless a test gives a fixture tree.
std::optional<bool> microphoneInUse(const QString &procRoot = QStringLiteral("/proc"));
std::optional<bool> cameraInUse(const QString &procRoot = QStringLiteral("/proc"));

} // namespace DeviceUse
} // namespace korvane
