/*
 * Joins all items but the last with commas, then adds the last after "and".
 */
#include "core/sampling/ListFormat.h"

namespace korvane::ListFormat {

QString join(const QStringList &items)
{
    if (items.size() <= 1)
        return items.value(0);
    return items.first(items.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" and ")
        + items.last();
}

} // namespace korvane::ListFormat
