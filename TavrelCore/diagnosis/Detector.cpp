#include "TavrelCore/diagnosis/Detector.h"

namespace korvane {

// Defined here so the vtable lives in one object file.
Detector::~Detector() = default;

} // namespace korvane
