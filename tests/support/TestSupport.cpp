#include "support/TestSupport.h"

namespace korvane::test {

QString fixturePath(const QString &relative)
{
    return QStringLiteral(KORVANE_FIXTURES "/") + relative;
}

} // namespace korvane::test
