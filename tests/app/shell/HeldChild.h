#pragma once

// Holds one of the test's own children through the hold book, as a fix does.

#include "core/fixes/HoldBook.h"
#include "core/sampling/ProcessRecord.h"

#include <QDateTime>
#include <QString>

namespace korvane::test {

inline constexpr int32_t runningState = 1;
inline constexpr int32_t stoppedState = 2;

inline bool holdInBook(const QString &book, const ProcessRecord &record, const QDateTime &now)
{
    HoldCandidate candidate;
    candidate.id = record.id();
    candidate.kind = HoldCandidate::Kind::tool;
    candidate.label = QStringLiteral("idle_child");
    candidate.targets.append(Target(record));
    const auto held = HoldBook::update(book, [&](HoldBook &b) { return b.hold(candidate, now, 1200); });
    return held.ran && held.result;
}

} // namespace korvane::test
