#pragma once

#include "core/sampling/ProcessRecord.h"

#include <QString>

namespace korvane {

class AppModel;

// A process's display name, told apart from the processes of the model's
// latest reading that read alike: by project folder, else by pid
// (AlikeNames). Every place where the user picks a process to act on shows
// it. The index of the reading is made once per reading, on first need;
// call on the main thread.
QString processLabel(const AppModel &model, const ProcessRecord &process);

} // namespace korvane
