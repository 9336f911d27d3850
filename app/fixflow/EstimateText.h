#pragma once

#include "core/diagnosis/FixModel.h"

#include <QString>

namespace korvane {

// The one wording of an estimate, so a finding reads the same on every page:
// "Less background work" for nothing in bytes, else "Frees ", "Frees up to "
// or "Could free " by how sure the amount is, then the amount.
QString estimateText(const Estimate &estimate);

} // namespace korvane
