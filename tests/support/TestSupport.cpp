#include "support/TestSupport.h"

#include "TavrelCore/sampling/AgentRecognition.h"
#include "platform/AppRoots.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <gtest/gtest.h>

namespace korvane::test {

ScopedEnvironment::ScopedEnvironment(std::initializer_list<std::pair<const char *, QByteArray>> values)
{
    for (const auto &[name, value] : values)
        set(name, value);
}

ScopedEnvironment::~ScopedEnvironment()
{
    for (const auto &[name, value] : m_saved) {
        if (value)
            qputenv(name.constData(), *value);
        else
            qunsetenv(name.constData());
    }
}

void ScopedEnvironment::set(const char *name, const QByteArray &value)
{
    const bool seen = std::any_of(m_saved.cbegin(), m_saved.cend(),
                                  [name](const auto &saved) { return saved.first == name; });
    if (!seen) {
        m_saved.append({QByteArray(name), qEnvironmentVariableIsSet(name)
                                              ? std::optional<QByteArray>(qgetenv(name))
                                              : std::nullopt});
    }
    qputenv(name, value);
}

QString fixturePath(const QString &relative)
{
    return QStringLiteral(KORVANE_FIXTURES "/") + relative;
}

std::string readUpTo(int fd, size_t count)
{
    std::string received(count, '\0');
    size_t have = 0;
    while (have < count) {
        const ssize_t n = ::read(fd, received.data() + have, count - have);
        if (n <= 0)
            break;
        have += size_t(n);
    }
    received.resize(have);
    return received;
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

void writeFile(const QString &root, const QString &relative, const QByteArray &content)
{
    const QString path = root + "/" + relative;
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

unsigned modeOf(const QString &path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

const ProcessNaming::Context &homeNamingContext()
{
    static const AppRoots roots(QStringList{});
    static const ProcessNaming::Context context{QStringLiteral("/home/u"), &roots};
    return context;
}

ProcessRecord process(int32_t pid, int32_t ppid, const QString &path, uint64_t startBase)
{
    ProcessRecord r;
    r.pid = pid;
    r.ppid = ppid;
    r.uid = 1000;
    r.startSec = startBase + uint64_t(pid);
    r.path = path;
    r.name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    return r;
}

Sample plainSample(const QDateTime &date)
{
    return Sample(date, std::nullopt, std::nullopt, Pressure::normal, 16ull << 30, std::nullopt, std::nullopt,
                  std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                  std::nullopt, std::nullopt, Sample::thermalNormal, 0, 0, 0.0, std::nullopt, std::nullopt);
}

const ProcessNaming::Context &fixtureNamingContext()
{
    static const AppRoots roots({fixturePath(QStringLiteral("approots/user/applications")),
                                 fixturePath(QStringLiteral("approots/system/applications"))});
    static const ProcessNaming::Context context{QStringLiteral("/home/u"), &roots};
    return context;
}

} // namespace korvane::test
