#pragma once

#include <QString>

namespace korvane::DiagnosticsKind {

// "crash", "hang", "cpu", "diskwrite" for the kinds present, joined with "+";
// "diagnostic" when none is.
QString name(int crashes, int hangs, int cpu, int diskWrites);

} // namespace korvane::DiagnosticsKind
