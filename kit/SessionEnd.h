#pragma once

#include <QString>

class QCoreApplication;

namespace korvane {

// The end of the desktop session is a normal quit. A session manager ends
// its programs with SIGTERM or SIGHUP; a logout may instead just take the
// display away, and the toolkit then ends the process on its own (status 1,
// or 255 on Wayland) right after saying so in a warning. Both ways run the
// application's quit steps (everything connected to aboutToQuit) and end with
// status 0, so nothing held stays stopped and the session is marked clean.
namespace SessionEnd {

// Installs the signal handlers and the watch on the toolkit's last words.
// Call once, after the application object exists. `onEnding`, when given,
// runs as soon as the end is known, inside the signal handler: it must be
// async-signal-safe (it tells waits that would hold up the end to give up).
void install(QCoreApplication &app, void (*onEnding)() = nullptr);

// Whether a toolkit warning says the display connection is gone for good.
bool isDisplayLoss(const QString &message);

} // namespace SessionEnd
} // namespace korvane
