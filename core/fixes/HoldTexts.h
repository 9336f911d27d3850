#pragma once

#include "core/fixes/HoldBook.h"
#include "core/fixes/HoldCandidates.h"

#include <QList>
#include <QString>

#include <cstdint>

// The sentences about holds, so the main application and the watcher word
// them alike. "20 minutes" matches Hold::duration.

namespace korvane {
namespace HoldCopy {

QString offer(const HoldCandidate &candidate);
QString held(const HoldCandidate &candidate);
QString resumedTitle(const QList<HeldItem> &items);
QString resumedBody(const QList<HeldItem> &items);

// Why a hold the user asked for did not happen: `error` is the book's reason
// (it is a symbolic link, another program kept it locked); empty when no
// process could be stopped.
QString holdFailed(const QString &label, const QString &error);
// Why not one process of a hold could be stopped, from the code the first
// target's stop signal gave: it is another user's, a part of the system, gone,
// or Linux refused the signal. A sentence for `holdFailed`'s `error`.
QString notStopped(int32_t code, bool otherUser);
// Why a resume the user asked for did not finish: the book's reason, or,
// without one, that some processes are still stopped.
QString resumeFailed(const QString &label, const QString &error);

} // namespace HoldCopy
} // namespace korvane
