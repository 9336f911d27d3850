#pragma once

#include <QString>
#include <QStringList>

namespace korvane {

// Joins names for a sentence the way English lists them.
namespace ListFormat {

// "" for none, "a", "a and b", "a, b and c"; the items keep their order.
QString join(const QStringList &items);

} // namespace ListFormat
} // namespace korvane
