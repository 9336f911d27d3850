/*
 * Lists the machine's TCP and UDP sockets and looks for the process that holds each one. read()
 * loads the tables under the proc root's net folder, has parse() turn lines into rows and keeps
 * those that Wanted::wants() accepts. It then walks the process folders in rising pid order and
 * matches the "socket:[inode]" links of their open descriptors to the rows, so the inode is the
 * key that joins the two halves. Rows with a match end up in held, the rest in unheld. partial is
 * set when the proc root can't be opened or a needed table is lost, a missing IPv6 table excepted.
 */
#include "platform/SocketTable.h"

#include <QFile>
#include <QHash>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvane::SocketTable {

namespace {

// The kernel cuts a command name to this many bytes.
constexpr qsizetype commBytes = 15;

// At most eight digits are taken, so the shifts can't push bits out of 32. "0CEA" runs 0, 12, 206,
// 3306.
std::optional<uint32_t> hexWord(QByteArrayView text)
{
    if (text.isEmpty() || text.size() > 8)
        return std::nullopt;
    uint32_t value = 0;
    for (const char c : text) {
        uint32_t digit = 0;
        if (c >= '0' && c <= '9')
            digit = uint32_t(c - '0');
        else if (c >= 'A' && c <= 'F')
            digit = uint32_t(c - 'A' + 10);
        else if (c >= 'a' && c <= 'f')
            digit = uint32_t(c - 'a' + 10);
        else
            return std::nullopt;
        value = value << 4 | digit;
    }
    return value;
}

std::optional<uint64_t> decimal(QByteArrayView text)
{
    // Nineteen digits is the longest length that can't overflow: 9999999999999999999 is below the
    // 64-bit limit of about 1.8e19, while twenty digits could pass it.
    if (text.isEmpty() || text.size() > 19)
        return std::nullopt;
    uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + uint64_t(c - '0');
    }
    return value;
}

// "0100007F:0CEA" (IPv4) or 32 hex digits and a port (IPv6). The kernel
// prints each 32-bit word of the address as a number in the machine's own
// byte order, so the word's bytes in memory are the address's bytes.
bool address(QByteArrayView text, bool ipv6, QString &host, uint16_t &port)
{
    const qsizetype colon = text.indexOf(':');
    const qsizetype hexLength = ipv6 ? 32 : 8;
    // Fixing the colon's place also keeps the eight-character slices below inside the text; a
    // missing colon gives -1 and fails here too.
    if (colon != hexLength)
        return false;
    const std::optional<uint32_t> portValue = hexWord(text.sliced(colon + 1));
    if (!portValue || *portValue > 0xFFFF)
        return false;
    std::array<unsigned char, 16> bytes{};
    for (qsizetype word = 0; word < hexLength / 8; ++word) {
        const std::optional<uint32_t> value = hexWord(text.sliced(word * 8, 8));
        if (!value)
            return false;
        // On a little-endian machine "0100007F" is the number 0x0100007F, stored as 7F 00 00 01,
        // which inet_ntop() prints as 127.0.0.1. Swapping bytes here would reverse the address.
        std::memcpy(bytes.data() + word * 4, &*value, 4);
    }
    char buffer[INET6_ADDRSTRLEN] = {};
    // An IPv4 peer on an IPv6 socket appears as ten zero bytes, FF FF and the four IPv4 bytes.
    // Such an address is printed from byte 12 on as plain IPv4, though the row keeps its ipv6
    // mark.
    const bool mapped = ipv6 && std::all_of(bytes.begin(), bytes.begin() + 10, [](unsigned char b) { return b == 0; })
                        && bytes[10] == 0xFF && bytes[11] == 0xFF;
    if (!ipv6 || mapped) {
        if (!::inet_ntop(AF_INET, bytes.data() + (mapped ? 12 : 0), buffer, sizeof buffer))
            return false;
    } else if (!::inet_ntop(AF_INET6, bytes.data(), buffer, sizeof buffer)) {
        return false;
    }
    host = QString::fromLatin1(buffer);
    port = uint16_t(*portValue);
    return true;
}

// missing is kept apart from failed because read() forgives an absent IPv6 table but not one that
// exists and can't be read.
enum class FileRead { read, missing, failed };

// The whole of a /proc file, whose size the kernel reports as 0.
FileRead readAll(const QByteArray &path, QByteArray &out)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? FileRead::missing : FileRead::failed;
    out.clear();
    char chunk[65536];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            ::close(fd);
            return FileRead::failed;
        }
        if (got == 0)
            break;
        out.append(chunk, got);
    }
    ::close(fd);
    return FileRead::read;
}

// A small file under a process folder, read relative to the /proc folder.
QByteArray smallFile(int rootFd, const QByteArray &relative, qsizetype cap)
{
    const int fd = ::openat(rootFd, relative.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    QByteArray data(cap, Qt::Uninitialized);
    ssize_t got = 0;
    do {
        got = ::read(fd, data.data(), size_t(cap));
    } while (got < 0 && errno == EINTR);
    ::close(fd);
    // A failed read gives an empty array, the same as a file that can't be opened, so a process
    // that exits meanwhile just yields no text.
    data.truncate(got < 0 ? 0 : got);
    return data;
}

// The command name, and where the kernel cut it short the process's own
// title when that goes on from the cut name: a server that renames itself
// "next-server (v16.5.2)" keeps only "next-server (v1" in comm.
QString processName(int rootFd, const QByteArray &pid)
{
    QByteArray comm = smallFile(rootFd, pid + "/comm", 64);
    if (comm.endsWith('\n'))
        comm.chop(1);
    // A shorter name can't have been cut, so cmdline is read only at exactly this length.
    if (comm.size() == commBytes) {
        QByteArray title = smallFile(rootFd, pid + "/cmdline", 512);
        const qsizetype end = title.indexOf('\0');
        if (end >= 0)
            title.truncate(end);
        title = title.trimmed();
        // Drops the folder of a full path: with comm "systemd-network" and the title
        // "/usr/lib/systemd/systemd-networkd", base is the 16-byte "systemd-networkd", which
        // extends comm and is returned. A title that doesn't start with comm leaves the cut name
        // in place.
        const qsizetype slash = title.lastIndexOf('/');
        const QByteArray base = slash >= 0 ? title.mid(slash + 1) : title;
        if (base.size() > comm.size() && base.startsWith(comm))
            return QString::fromUtf8(base);
    }
    return QString::fromUtf8(comm);
}

QList<int32_t> processIds(DIR *root)
{
    QList<int32_t> pids;
    while (const dirent *entry = ::readdir(root)) {
        const std::optional<uint64_t> pid = decimal(QByteArrayView(entry->d_name, qsizetype(std::strlen(entry->d_name))));
        if (pid && *pid > 0 && *pid <= uint64_t(INT32_MAX))
            pids.append(int32_t(*pid));
    }
    // Lowest pid first, so the first holder found is the one kept.
    std::sort(pids.begin(), pids.end());
    return pids;
}

// The inode of a "socket:[12345]" link target.
std::optional<uint64_t> socketInode(QByteArrayView target)
{
    static constexpr QByteArrayView prefix("socket:[");
    if (!target.startsWith(prefix) || !target.endsWith(']'))
        return std::nullopt;
    // For "socket:[12345]" this takes 14 - 8 - 1 = 5 characters from position 8. Empty brackets
    // give an empty slice, which decimal() refuses.
    return decimal(target.sliced(prefix.size(), target.size() - prefix.size() - 1));
}

} // namespace

// Port filtering applies to listeners alone; connected TCP rows and UDP rows pass whatever their
// port, and UDP ignores the state. A TCP row in another state is never wanted.
bool Wanted::wants(const KernelSocket &socket) const
{
    if (socket.protocol == KernelSocket::Protocol::udp)
        return datagram;
    if (socket.state == tcpListen)
        return listening && (!port || *port == socket.localPort);
    return socket.state == tcpEstablished && connected;
}

QList<KernelSocket> parse(const QByteArray &text, KernelSocket::Protocol protocol, bool ipv6)
{
    QList<KernelSocket> rows;
    const QByteArrayView all(text);
    // The first line is the column header.
    qsizetype start = all.indexOf('\n');
    // start rests on the newline before the next line. Text without a newline gives -1 and so no
    // rows, and a trailing newline yields one empty line that the field count rejects.
    while (start >= 0 && start < all.size()) {
        ++start;
        qsizetype end = all.indexOf('\n', start);
        if (end < 0)
            end = all.size();
        const QByteArrayView line = all.sliced(start, end - start);
        // Moved on before the checks below, so that their continue goes to the next line.
        start = end;
        // sl local rem st tx:rx tr:when retrnsmt uid timeout inode ...
        std::array<QByteArrayView, 10> fields;
        qsizetype count = 0;
        qsizetype at = 0;
        while (count < qsizetype(fields.size())) {
            while (at < line.size() && (line[at] == ' ' || line[at] == '\t'))
                ++at;
            if (at >= line.size())
                break;
            qsizetype after = at;
            while (after < line.size() && line[after] != ' ' && line[after] != '\t')
                ++after;
            fields[size_t(count++)] = line.sliced(at, after - at);
            at = after;
        }
        if (count < qsizetype(fields.size()))
            continue;
        KernelSocket row;
        row.protocol = protocol;
        row.ipv6 = ipv6;
        const std::optional<uint32_t> state = hexWord(fields[3]);
        const std::optional<uint64_t> uid = decimal(fields[7]);
        const std::optional<uint64_t> inode = decimal(fields[9]);
        // Inode 0 names no socket that a descriptor could link to, and read() would take several
        // such rows for one socket.
        if (!state || !uid || *uid > UINT32_MAX || !inode || *inode == 0)
            continue;
        if (!address(fields[1], ipv6, row.localHost, row.localPort)
            || !address(fields[2], ipv6, row.remoteHost, row.remotePort))
            continue;
        row.state = int(*state);
        row.uid = uint32_t(*uid);
        row.inode = *inode;
        rows.append(row);
    }
    return rows;
}

Reading read(const Wanted &wanted, const Options &options)
{
    Reading reading;
    const QByteArray root = QFile::encodeName(options.procRoot);

    struct Table {
        const char *name;
        KernelSocket::Protocol protocol;
        bool ipv6;
    };
    static constexpr std::array<Table, 4> tables{{{"tcp", KernelSocket::Protocol::tcp, false},
                                                  {"tcp6", KernelSocket::Protocol::tcp, true},
                                                  {"udp", KernelSocket::Protocol::udp, false},
                                                  {"udp6", KernelSocket::Protocol::udp, true}}};
    QList<KernelSocket> rows;
    QByteArray text;
    for (const Table &table : tables) {
        const bool needed = table.protocol == KernelSocket::Protocol::tcp ? wanted.listening || wanted.connected
                                                                          : wanted.datagram;
        if (!needed)
            continue;
        switch (readAll(root + "/net/" + table.name, text)) {
        case FileRead::read:
            ++reading.tablesRead;
            for (const KernelSocket &row : parse(text, table.protocol, table.ipv6))
                if (wanted.wants(row))
                    rows.append(row);
            break;
        case FileRead::missing:
            // IPv6 turned off: nothing of it to miss. Without the IPv4 table
            // there is no reading of that kind at all.
            if (!table.ipv6)
                reading.partial = true;
            break;
        case FileRead::failed:
            reading.partial = true;
            break;
        }
    }
    if (rows.isEmpty())
        return reading;

    QHash<uint64_t, qsizetype> byInode;
    byInode.reserve(rows.size());
    QList<std::optional<HeldSocket>> holders(rows.size());
    // Sockets of the processes looked into that are still to be found; at
    // none the walk ends early.
    qsizetype missing = 0;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (byInode.contains(rows[i].inode))
            continue;
        byInode.insert(rows[i].inode, i);
        // With an owner set, only that user's rows are waited for, since other users' processes
        // are skipped below. With rows of uids 1000, 1000 and 0 and owner 1000, missing starts at
        // 2.
        if (!options.owner || rows[i].uid == *options.owner)
            ++missing;
    }

    DIR *procDir = ::opendir(root.constData());
    if (!procDir) {
        reading.partial = true;
        reading.unheld = rows;
        return reading;
    }
    // Borrowed from procDir, which closes it, so it mustn't be used after closedir().
    const int rootFd = ::dirfd(procDir);
    char target[64];
    for (const int32_t pid : processIds(procDir)) {
        // Checked between processes and not inside one, so the descriptors of the last process are
        // still looked through for a lower number.
        if (missing == 0)
            break;
        const QByteArray pidText = QByteArray::number(pid);
        if (options.owner) {
            struct stat info {};
            if (::fstatat(rootFd, pidText.constData(), &info, 0) != 0 || info.st_uid != *options.owner)
                continue;
        }
        const int fdFolder = ::openat(rootFd, (pidText + "/fd").constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fdFolder < 0)
            continue;
        // On success the stream owns fdFolder and closedir() closes it; on failure it is still
        // ours to close.
        DIR *fds = ::fdopendir(fdFolder);
        if (!fds) {
            ::close(fdFolder);
            continue;
        }
        std::optional<QString> name;
        while (const dirent *entry = ::readdir(fds)) {
            if (entry->d_name[0] == '.')
                continue;
            // readlinkat() adds no terminating zero, so the length goes along. The longest socket
            // target that decimal() accepts is 8 + 19 + 1 = 28 bytes, well within the buffer.
            const ssize_t length = ::readlinkat(fdFolder, entry->d_name, target, sizeof target);
            if (length <= 0)
                continue;
            const std::optional<uint64_t> inode = socketInode(QByteArrayView(target, length));
            if (!inode)
                continue;
            const auto found = byInode.constFind(*inode);
            if (found == byInode.cend())
                continue;
            const std::optional<uint64_t> descriptor = decimal(QByteArrayView(entry->d_name, qsizetype(std::strlen(entry->d_name))));
            if (!descriptor || *descriptor > uint64_t(INT32_MAX))
                continue;
            std::optional<HeldSocket> &holder = holders[*found];
            if (holder) {
                // A lower descriptor of the same process; another process
                // (a higher pid) never replaces the holder.
                if (holder->pid == pid && int(*descriptor) < holder->descriptor)
                    holder->descriptor = int(*descriptor);
                continue;
            }
            if (!name)
                name = processName(rootFd, pidText);
            holder = HeldSocket{rows[*found], pid, *name, int(*descriptor)};
            // Mirrors the condition used when counting, and the continue above keeps further
            // descriptors of a socket from being counted, so missing reaches 0 exactly when the
            // awaited rows have holders.
            if (!options.owner || rows[*found].uid == *options.owner)
                --missing;
        }
        ::closedir(fds);
    }
    ::closedir(procDir);

    for (qsizetype i = 0; i < rows.size(); ++i) {
        const qsizetype first = byInode.value(rows[i].inode);
        if (first != i)
            continue; // the same socket listed twice in one table
        // Unheld also covers sockets whose process couldn't be looked into, not just ones without
        // a holder.
        if (holders[i])
            reading.held.append(*holders[i]);
        else
            reading.unheld.append(rows[i]);
    }
    return reading;
}

// With no owner set, as for root, read() looks into processes of all users and waits for rows of
// all users.
Options machineOptions()
{
    Options options;
    const uid_t uid = ::geteuid();
    // Root can look into every process; anyone else only into their own.
    if (uid != 0)
        options.owner = uint32_t(uid);
    return options;
}

} // namespace korvane::SocketTable
