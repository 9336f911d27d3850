#pragma once

#include "TavrelCore/fixes/HoldBook.h"
#include "TavrelCore/fixes/HoldCandidates.h"

#include <QList>
#include <QString>

// The sentences about holds, so the main application and the watcher word
// them alike. "20 minutes" matches Hold::duration.

namespace korvane {
namespace HoldCopy {

QString offer(const HoldCandidate &candidate);
QString held(const HoldCandidate &candidate);
QString resumedTitle(const QList<HeldItem> &items);
QString resumedBody(const QList<HeldItem> &items);

} // namespace HoldCopy
} // namespace korvane
