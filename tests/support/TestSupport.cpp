/*
 * Helpers shared by the suites: environment changes that undo themselves, file access, ready-made
 * process and machine records, naming contexts, and odd things planted at paths. The file writers
 * report failure through gtest, while the readers and plantOdd report it in what they return.
 * Naming contexts are built on first use and then shared by later callers.
 */
#include "support/TestSupport.h"

#include "core/sampling/AgentRecognition.h"
#include "platform/AppRoots.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <thread>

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
    // Compares the text of the names, not the pointers, so the same variable is recognised from
    // any string.
    const bool seen = std::any_of(m_saved.cbegin(), m_saved.cend(),
                                  [name](const auto &saved) { return saved.first == name; });
    if (!seen) {
        // Only the first change saves a value: a variable that was 1, then set to 2 and to 3, goes
        // back to 1. An empty optional means it was unset, which differs from being set to an
        // empty value.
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
        // A pipe or socket may hand over fewer bytes than asked, so each read continues after what
        // has already come.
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
    // A failed ASSERT returns from this helper only; the calling test is marked failed but carries
    // on.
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
    // Drops the file type and keeps the permission, setuid, setgid and sticky bits: 0100644
    // becomes 0644.
    return st.st_mode & 07777;
}

const ProcessNaming::Context &homeNamingContext()
{
    // The context keeps a pointer to these roots, so they must be static as well and be built
    // before it.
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
    // With the default base, pid 7 starts at 1600000007.
    r.startSec = startBase + uint64_t(pid);
    r.path = path;
    // Without a slash lastIndexOf gives -1, so the name is the whole path.
    r.name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    return r;
}

Sample plainSample(const QDateTime &date)
{
    // 16ull << 30 is 16 GiB in bytes; the suffix keeps the shift in 64 bits.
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

const char *oddKindName(OddKind kind)
{
    switch (kind) {
    case OddKind::plain: return "plain file";
    case OddKind::fifo: return "FIFO";
    case OddKind::socket: return "socket";
    case OddKind::link: return "symbolic link";
    case OddKind::folder: return "folder";
    case OddKind::deviceLink: return "link to a device";
    }
    return "?";
}

bool plantOdd(const QString &path, OddKind kind, const QByteArray &content)
{
    const QByteArray native = QFile::encodeName(path);
    switch (kind) {
    case OddKind::plain: {
        QFile file(path);
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
    }
    case OddKind::fifo:
        return ::mkfifo(native.constData(), 0600) == 0;
    case OddKind::socket: {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // An equal length is refused too, which leaves room for the closing zero that the cleared
        // structure provides.
        if (size_t(native.size()) >= sizeof address.sun_path)
            return false;
        std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Left open: the socket file stays a listening socket for the test.
        return fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    }
    case OddKind::link:
        // The target is not created here, so the link dangles unless something already stands at
        // that name.
        return ::symlink((native + ".elsewhere").constData(), native.constData()) == 0;
    case OddKind::folder:
        return ::mkdir(native.constData(), 0700) == 0;
    case OddKind::deviceLink:
        return ::symlink("/dev/null", native.constData()) == 0;
    }
    return false;
}

bool plainOrLinkAt(const QString &path)
{
    struct stat st {};
    // lstat looks at the link itself, so a dangling one counts as present.
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode));
}

bool returnsWithin(int milliseconds, std::function<void()> call)
{
    // The detached thread may outlive this function, so it shares ownership of the task. Whatever
    // the call captures by reference must also outlive it, even after false is returned. An
    // exception thrown by the call is stored in the future and never read, so it counts as having
    // returned.
    auto task = std::make_shared<std::packaged_task<void()>>(std::move(call));
    std::future<void> done = task->get_future();
    std::thread([task] { (*task)(); }).detach();
    return done.wait_for(std::chrono::milliseconds(milliseconds)) == std::future_status::ready;
}

} // namespace korvane::test
