/*
 * Builds a report's kind label from its counts in a fixed order, where only being above zero
 * matters: 2 crashes and 1 cpu entry give "crash+cpu".
 */
#include "maker/diagnostics/DiagnosticsKind.h"

#include <QStringList>

namespace korvane::DiagnosticsKind {

QString name(int crashes, int hangs, int cpu, int diskWrites)
{
    QStringList parts;
    if (crashes > 0)
        parts << QStringLiteral("crash");
    if (hangs > 0)
        parts << QStringLiteral("hang");
    if (cpu > 0)
        parts << QStringLiteral("cpu");
    if (diskWrites > 0)
        parts << QStringLiteral("diskwrite");
    return parts.isEmpty() ? QStringLiteral("diagnostic") : parts.join(QLatin1Char('+'));
}

} // namespace korvane::DiagnosticsKind
