#pragma once

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace korvane {

// Whether a microphone or a camera is in use. Both are blocking reads of
// /proc: call them off the main thread.
namespace DeviceUse {

// A capture substream of a sound card is running (whoever records: the
// sound server holds the device only while something captures). Absent when
// the machine has no sound support to ask. `asoundRoot` is "/proc/asound"
// unless a test gives a fixture tree.
std::optional<bool> microphoneInUse(const QString &asoundRoot = QStringLiteral("/proc/asound"));

// One of `pids` (this user's processes: others' open files cannot be looked
// into) holds a video device open. Without any video device nothing is
// walked. Absent when the process table cannot be read at all.
std::optional<bool> cameraInUse(const QList<int32_t> &pids, const QString &procRoot = QStringLiteral("/proc"),
                                const QString &devRoot = QStringLiteral("/dev"));
// The same over all of this user's processes, listed only when a video
// device exists.
std::optional<bool> cameraInUse(const QString &procRoot = QStringLiteral("/proc"),
                                const QString &devRoot = QStringLiteral("/dev"));

} // namespace DeviceUse
} // namespace korvane
