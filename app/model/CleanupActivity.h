#pragma once

#include "core/companion/CleanupTypes.h"
#include "core/sampling/ProcessRecord.h"

#include <cstdint>

namespace korvane::CleanupActivity {

// Whether a process is working with the folder, by the first rule that
// answers. A process that runs from inside the folder or works in it counts
// whoever owns it; a tool that writes such folders by its name (a package
// manager, a build tool) counts only when it is the current user's: another
// user's npm writes that user's cache, not this one.
bool isUsing(const ProcessRecord &process, const CleanupCandidate &candidate, uint32_t currentUID);

} // namespace korvane::CleanupActivity
