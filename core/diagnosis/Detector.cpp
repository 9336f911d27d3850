#include "core/diagnosis/Detector.h"

#include "core/diagnosis/SnapshotFacts.h"

namespace korvane {

// Defined here so the vtable lives in one object file.
Detector::~Detector() = default;

QList<Finding> Detector::detect(const SnapshotFacts &facts) const
{
    return detect(facts.snapshot());
}

} // namespace korvane
