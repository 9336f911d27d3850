#include "support/TestSupport.h"

#include "TavrelCore/sampling/AgentRecognition.h"
#include "platform/AppRoots.h"

namespace korvane::test {

QString fixturePath(const QString &relative)
{
    return QStringLiteral(KORVANE_FIXTURES "/") + relative;
}

const ProcessNaming::Context &fixtureNamingContext()
{
    static const AppRoots roots({fixturePath(QStringLiteral("approots/user/applications")),
                                 fixturePath(QStringLiteral("approots/system/applications"))});
    static const ProcessNaming::Context context{QStringLiteral("/home/u"), &roots};
    return context;
}

} // namespace korvane::test
