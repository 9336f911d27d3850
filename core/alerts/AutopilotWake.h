#pragma once

#include "core/alerts/WakeKey.h"

#include <QDateTime>
#include <QUrl>

#include <optional>

namespace korvane {

// The signed link "korvane://autopilot?t=..&n=..[&r=..]&s=.." through which the
// watcher, which never fixes anything itself, asks the application for a rescue.
namespace AutopilotWake {

inline constexpr double maxAge = 60.0;

enum class Reason { freeze, stuckWindow, rules };
QString reasonText(Reason reason);

struct Verdict {
    enum class Kind { accepted, unsigned_, badSignature, stale, replayed, notAutopilot };
    Kind kind = Kind::unsigned_;
    qint64 stamp = 0; // set for `accepted`

    bool operator==(const Verdict &) const = default;
};

// `nonce` absent: 16 fresh random bytes.
QUrl url(const WakeKey &key, const QDateTime &now,
         const std::optional<QByteArray> &nonce = std::nullopt, Reason reason = Reason::freeze);

QByteArray message(qint64 stamp, const QString &nonce, const std::optional<QString> &reason);

// `lastAccepted` is the stamp of the last link acted on, 0 when none.
Verdict verify(const QUrl &url, const std::optional<WakeKey> &key, const QDateTime &now,
               qint64 lastAccepted);

Reason reason(const QUrl &url);

} // namespace AutopilotWake

} // namespace korvane
