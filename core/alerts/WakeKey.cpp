/*
 * Reads or creates the shared key file and computes and checks message codes with its bytes.
 * loadOrCreate first tries load; failing that, it writes new bytes to a temporary file and gives
 * that file its final name only when it is complete, so a reader does not meet a half-written key.
 * File errors come back as an absent key, without a reason. The hex and stamp helpers are plain
 * text conversions that use no key.
 */
#include "core/alerts/WakeKey.h"

#include "platform/ProductFolder.h"

#include <QFile>
#include <QFileInfo>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

namespace korvane {

namespace {

// write may take fewer bytes than offered, so the loop resumes at the first unwritten one. An
// interrupted call is repeated; a result of 0 counts as failure, so the loop cannot spin.
bool writeAll(int fd, const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

} // namespace

QString WakeKey::defaultURL()
{
    return ProductFolder::defaultPath() + QStringLiteral("/watch.key");
}

std::optional<WakeKey> WakeKey::load(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    // O_NONBLOCK keeps the open from waiting when the path is a pipe without a writer; the
    // regular-file test below then turns it away.
    const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    std::optional<WakeKey> key;
    struct stat st {};
    // The tests use the open descriptor rather than the path, so they describe the very file that
    // is read. Mode 0600 passes; 0640 fails because 0640 & 077 is 040.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::getuid()
        && (st.st_mode & 077) == 0 && st.st_size == byteCount) {
        QByteArray bytes(byteCount, '\0');
        qsizetype got = 0;
        while (got < byteCount) {
            const ssize_t n = ::read(fd, bytes.data() + got, size_t(byteCount - got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += n;
        }
        // A file that ends early or fails to read leaves fewer than 32 bytes, and no partial key
        // is returned.
        if (got == byteCount)
            key = WakeKey{bytes};
    }
    ::close(fd);
    return key;
}

std::optional<WakeKey> WakeKey::loadOrCreate(const QString &path)
{
    if (auto key = load(path))
        return key;

    const QString folder = QFileInfo(path).absolutePath();
    // Missing folders are made owner-only (not through the process-wide umask,
    // which other threads share); an error shows up at the open below.
    const QStringList parts = folder.split(u'/', Qt::SkipEmptyParts);
    QString prefix;
    // For "/a/b" this tries "/a" and then "/a/b". A folder that already exists makes mkdir fail
    // harmlessly and keeps its mode.
    for (const QString &part : parts) {
        prefix += u'/' + part;
        ::mkdir(QFile::encodeName(prefix).constData(), 0700);
    }

    QByteArray bytes(byteCount, '\0');
    // The range is counted in 32-bit words, 32 / 4 = 8. A byteCount that is not a multiple of 4
    // would leave its last bytes zero.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(bytes.data()),
                                          byteCount / int(sizeof(quint32)));

    // The temporary file sits in the target's folder because link and rename work only within one
    // file system.
    const QString temp = folder + QStringLiteral("/.watch.key.%1.%2")
                                      .arg(::getpid())
                                      .arg(QRandomGenerator::system()->generate());
    const QByteArray tempNative = QFile::encodeName(temp);
    const QByteArray finalNative = QFile::encodeName(path);
    const int fd = ::open(tempNative.constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return std::nullopt;
    // Flushed to disk before it gets its final name, so that a crash does not leave that name on a
    // file without its content.
    const bool written = writeAll(fd, bytes) && ::fsync(fd) == 0;
    ::close(fd);
    if (!written) {
        ::unlink(tempNative.constData());
        return std::nullopt;
    }

    // link fails if the name is taken. On success both names refer to one file, so removing the
    // temporary name leaves the key in place.
    if (::link(tempNative.constData(), finalNative.constData()) == 0) {
        ::unlink(tempNative.constData());
        return WakeKey{bytes};
    }
    // Another program published its key first; that one is used and the bytes made here are
    // dropped.
    if (auto other = load(path)) {
        ::unlink(tempNative.constData());
        return other;
    }
    // Whatever sits there is unusable (wrong size, owner, mode or a link):
    // rename replaces the name itself and never writes through a link.
    if (::rename(tempNative.constData(), finalNative.constData()) != 0) {
        ::unlink(tempNative.constData());
        return std::nullopt;
    }
    // Read back instead of returning the local bytes, since another program may have renamed its
    // own file over this one in the meantime.
    return load(path);
}

QByteArray WakeKey::sign(const QByteArray &message) const
{
    return QMessageAuthenticationCode::hash(message, data, QCryptographicHash::Sha256);
}

bool WakeKey::matches(const QByteArray &message, const QByteArray &code) const
{
    const QByteArray expected = sign(message);
    if (code.size() != expected.size())
        return false;
    // Differences are collected over all bytes without an early exit, so the running time does not
    // tell where the first mismatch is.
    unsigned char diff = 0;
    for (qsizetype i = 0; i < expected.size(); ++i)
        diff |= static_cast<unsigned char>(expected[i] ^ code[i]);
    return diff == 0;
}

QString WakeKey::hex(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex());
}

std::optional<QByteArray> WakeKey::fromHex(const QString &text)
{
    if (text.size() % 2 != 0)
        return std::nullopt;
    auto digit = [](QChar c) -> int {
        const char16_t u = c.unicode();
        if (u >= '0' && u <= '9')
            return u - '0';
        if (u >= 'a' && u <= 'f')
            return u - 'a' + 10;
        if (u >= 'A' && u <= 'F')
            return u - 'A' + 10;
        return -1;
    };
    QByteArray out;
    out.reserve(text.size() / 2);
    for (qsizetype i = 0; i < text.size(); i += 2) {
        const int hi = digit(text[i]);
        const int lo = digit(text[i + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        // "4f" gives hi 4 and lo 15, which join to 0x4f, or 79.
        out.append(char((hi << 4) | lo));
    }
    return out;
}

std::optional<qint64> WakeKey::parseStamp(const QString &text)
{
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    // Rejects empty text and a sign on its own.
    if (i == text.size())
        return std::nullopt;
    // Accumulate toward the negative side so the smallest value fits.
    qint64 value = 0;
    for (; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        if (u < '0' || u > '9')
            return std::nullopt;
        const int d = u - '0';
        // Tests value * 10 - d for overflow before computing it. At value -922337203685477580 the
        // digit 8 just fits and gives the minimum, while 9 is refused.
        if (value < (std::numeric_limits<qint64>::min() + d) / 10)
            return std::nullopt;
        value = value * 10 - d;
    }
    // The minimum has no positive counterpart, so it is accepted only with a minus sign.
    if (!negative) {
        if (value == std::numeric_limits<qint64>::min())
            return std::nullopt;
        value = -value;
    }
    return value;
}

} // namespace korvane
