#include "platform/KeptCopy.h"

#include <QFileInfo>

namespace korvane {

QString KeptCopy::text() const
{
    const QString kept = QFileInfo(keptAs).fileName();
    if (partial)
        return QStringLiteral("Part of %1 was damaged; Korvane kept it as %2 and went on with the rest.")
            .arg(file, kept);
    return QStringLiteral("%1 was damaged; Korvane kept it as %2 and started a new one.").arg(file, kept);
}

} // namespace korvane
