#include "support/TestSupport.h"

#include "TavrelCore/sampling/AgentRecognition.h"
#include "platform/AppRoots.h"

#include <QFile>

#include <gtest/gtest.h>

namespace korvane::test {

QString fixturePath(const QString &relative)
{
    return QStringLiteral(KORVANE_FIXTURES "/") + relative;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeRaw(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

const ProcessNaming::Context &fixtureNamingContext()
{
    static const AppRoots roots({fixturePath(QStringLiteral("approots/user/applications")),
                                 fixturePath(QStringLiteral("approots/system/applications"))});
    static const ProcessNaming::Context context{QStringLiteral("/home/u"), &roots};
    return context;
}

} // namespace korvane::test
