#pragma once

#include <QString>

#include <sys/types.h>

#include <optional>

namespace korvane {

// What a second start says when the copy already running in this session
// does not take its links in time (it hangs, or it was stopped): it never
// starts a second copy beside it and never waits on, but tells the user
// where they look, in a notice or, without a notification service, a small
// window, with what to do.
namespace NotAnswering {

inline const QString noticeId = QStringLiteral("not-answering");
inline const QString title = QStringLiteral("Korvane is not answering");
// The small window closes itself after this long.
inline constexpr int windowSeconds = 60;

// The text, naming the running copy's process when it is known.
QString body(std::optional<pid_t> keeper, bool hadLinks);

// Tells it (standard error as well); returns once told. Needs no
// application object; makes the one it needs.
void tell(int argc, char **argv, std::optional<pid_t> keeper, bool hadLinks);

} // namespace NotAnswering

} // namespace korvane
