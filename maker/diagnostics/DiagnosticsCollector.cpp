/*
 * Turns a fatal signal into a saved report in two stages that normally run in different processes.
 * The dying process writes a short text record from buffers that installRecorder() filled earlier;
 * a later start() parses the records it finds into JSON, hands them to the store and removes those
 * saved or unusable. onFatalSignal() writes the line prefixes that payloadFromRecord() looks for,
 * so the two must change together. m_lock guards m_started and makes a second start() wait until
 * the first has finished.
 */
#include "maker/diagnostics/DiagnosticsCollector.h"

#include "maker/app-info/AppInfo.h"
#include "maker/diagnostics/DiagnosticsKind.h"
#include "platform/AtomicFile.h"
#include "platform/DateCoding.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>
#include <QTimeZone>

#include <algorithm>

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

namespace korvane {

namespace {

// Shared by pendingPath() and the search in start(), so that records are found under the names
// they were written with.
const QString pendingSuffix = QStringLiteral(".crash");

// What the signal handler needs, prepared beforehand: it may not allocate.
struct RecorderState {
    char path[4096] = {};
    char version[128] = {};
    char build[64] = {};
};
RecorderState recorder;

// A signal added here also needs a case in signalName(), or its reports show only "signal" and the
// number.
constexpr int fatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

// write() may take only part of the text, so the loop continues from where it stopped; an error or
// a count of zero ends it.
void writeText(int fd, const char *text)
{
    size_t left = strlen(text);
    while (left > 0) {
        const ssize_t written = write(fd, text, left);
        if (written <= 0)
            return;
        text += written;
        left -= size_t(written);
    }
}

// Fills the buffer from its end, as the lowest digit comes out first: 139 is stored as 9, 3, 1 and
// read forwards. The body runs once even for 0. Negating in unsigned arithmetic avoids the
// overflow that the smallest long long would cause.
void writeNumber(int fd, long long value)
{
    char digits[24];
    int at = int(sizeof digits) - 1;
    digits[at] = '\0';
    const bool negative = value < 0;
    unsigned long long magnitude = negative ? 0ULL - (unsigned long long)value : (unsigned long long)value;
    do {
        digits[--at] = char('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude > 0 && at > 1);
    if (negative)
        digits[--at] = '-';
    writeText(fd, digits + at);
}

// Runs inside the crashed process, where the heap or a lock may be in any state, so it must stay
// free of allocation, Qt calls and locks. Signal and time are written first because
// payloadFromRecord() rejects a record without them, while one cut off later is still usable.
void onFatalSignal(int signal)
{
    const int saved = errno;
    const int fd = open(recorder.path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
        struct timespec now {};
        clock_gettime(CLOCK_REALTIME, &now);
        writeText(fd, "signal ");
        writeNumber(fd, signal);
        writeText(fd, "\ntime ");
        // Milliseconds since the epoch: 1 s and 500000000 ns give 1500.
        writeNumber(fd, (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000);
        writeText(fd, "\nversion ");
        writeText(fd, recorder.version);
        writeText(fd, "\nbuild ");
        writeText(fd, recorder.build);
        writeText(fd, "\nstack\n");
        void *frames[64];
        const int count = backtrace(frames, 64);
        // Writes straight to the descriptor, whereas backtrace_symbols() would return an allocated
        // array. At most 64 frames are recorded.
        backtrace_symbols_fd(frames, count, fd);
        close(fd);
    }
    errno = saved;
    // The handler was installed to run once: the default action now ends the
    // process the way it would have ended anyway.
    raise(signal);
}

// Cuts text that is too long and always ends it with a zero byte, so a 64 byte target keeps at
// most 63 bytes. The size must be at least 1, since size - 1 is unsigned.
void copyInto(char *target, size_t size, const QByteArray &text)
{
    const size_t n = std::min(size - 1, size_t(text.size()));
    memcpy(target, text.constData(), n);
    target[n] = '\0';
}

QString signalName(int signal)
{
    switch (signal) {
    case SIGSEGV: return QStringLiteral("SIGSEGV");
    case SIGBUS: return QStringLiteral("SIGBUS");
    case SIGILL: return QStringLiteral("SIGILL");
    case SIGFPE: return QStringLiteral("SIGFPE");
    case SIGABRT: return QStringLiteral("SIGABRT");
    default: return QStringLiteral("signal %1").arg(signal);
    }
}

// The first MiB of a plain file; nothing for a link, FIFO, socket, device or
// folder put in a record's place, which is never waited on.
QByteArray readRecord(const QString &path)
{
    // A failed read becomes an empty record, which payloadFromRecord() rejects.
    return AtomicFile::readPrefix(path, 1 << 20).value_or(QByteArray());
}

} // namespace

DiagnosticsCollector::DiagnosticsCollector(const DiagnosticsStore &store)
    : m_store(store)
{
}

DiagnosticsCollector &DiagnosticsCollector::shared()
{
    // Built on first use and then kept, so the identity must be declared before the first call.
    // Without a declared identifier the program's name selects the store, which keeps undeclared
    // programs from sharing one called "unknown".
    static DiagnosticsCollector collector([] {
        QString identifier = AppInfo::bundleIdentifier();
        if (identifier == QStringLiteral("unknown"))
            identifier = AppInfo::name();
        return DiagnosticsStore::standard(identifier, DiagnosticsStore::applicationLimit);
    }());
    return collector;
}

bool DiagnosticsCollector::started() const
{
    QMutexLocker lock(&m_lock);
    return m_started;
}

void DiagnosticsCollector::start()
{
    QMutexLocker lock(&m_lock);
    if (m_started)
        return;
    m_started = true;
    // Comes before the old records are handled, so that a crash during that work is recorded too.
    installRecorder();
    // Each record left by an earlier crash becomes a saved report; a record
    // whose report could not be written stays for the next start.
    const QDir folder(m_store.directory());
    QStringList names = folder.entryList({QStringLiteral("*") + pendingSuffix}, QDir::Files);
    // This is text order, not age: "pending-1000.crash" comes before "pending-999.crash".
    names.sort();
    for (const QString &name : names) {
        const QString path = folder.filePath(name);
        // Process ids are reused, so an older record may bear this process's name. It is left
        // alone because the handler just installed writes to that same path.
        if (path == pendingPath(QCoreApplication::applicationPid()))
            continue;
        const std::optional<DiagnosticPayload> payload = payloadFromRecord(readRecord(path));
        if (!payload) {
            QFile::remove(path);
            continue;
        }
        QString error;
        const QString kind = DiagnosticsKind::name(payload->crashes, payload->hangs, payload->cpu,
                                                   payload->diskWrites);
        m_store.save(payload->json, kind, payload->timeStampEnd, &error);
        if (error.isEmpty())
            QFile::remove(path);
    }
}

void DiagnosticsCollector::didReceive(const QList<DiagnosticPayload> &payloads)
{
    for (const DiagnosticPayload &payload : payloads) {
        const QString kind = DiagnosticsKind::name(payload.crashes, payload.hangs, payload.cpu, payload.diskWrites);
        m_store.save(payload.json, kind, payload.timeStampEnd);
    }
}

QString DiagnosticsCollector::pendingPath(qint64 pid) const
{
    return QDir(m_store.directory()).filePath(QStringLiteral("pending-%1").arg(pid) + pendingSuffix);
}

std::optional<DiagnosticPayload> DiagnosticsCollector::payloadFromRecord(const QByteArray &record)
{
    return payloadFromRecord(record, QDateTime::currentDateTimeUtc());
}

// Reads the header lines up to "stack" and takes each non-empty line after it as a frame. "signal
// 11" gives 11 and the name SIGSEGV. A number that cannot be parsed reads as 0, which rejects the
// record for the signal but not for the time.
std::optional<DiagnosticPayload> DiagnosticsCollector::payloadFromRecord(const QByteArray &record,
                                                                         const QDateTime &now)
{
    int signal = 0;
    qint64 milliseconds = -1;
    QString version;
    QString build;
    QJsonArray stack;
    bool inStack = false;
    for (const QByteArray &line : record.split('\n')) {
        // Checked first so that a frame whose text starts like a header, such as "time ", cannot
        // overwrite a field.
        if (inStack) {
            if (!line.isEmpty())
                stack.append(QString::fromUtf8(line));
            continue;
        }
        if (line.startsWith("signal "))
            signal = line.mid(7).toInt();
        else if (line.startsWith("time "))
            milliseconds = line.mid(5).toLongLong();
        else if (line.startsWith("version "))
            version = QString::fromUtf8(line.mid(8));
        else if (line.startsWith("build "))
            build = QString::fromUtf8(line.mid(6));
        else if (line == "stack")
            inStack = true;
    }
    // A record cut short before its time (the process died mid-write) says
    // too little to be a report.
    if (signal <= 0 || milliseconds < 0)
        return std::nullopt;
    const qint64 earliest = QDateTime(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc()).toMSecsSinceEpoch();
    // Keeps the upper bound from falling below the lower one when the clock itself is set too
    // early; std::clamp() requires that order.
    const qint64 latest = std::max(earliest, now.toMSecsSinceEpoch());
    const QDateTime end = QDateTime::fromMSecsSinceEpoch(std::clamp(milliseconds, earliest, latest), QTimeZone::utc());
    QJsonObject crash{{QStringLiteral("signal"), signal},
                      {QStringLiteral("signalName"), signalName(signal)},
                      {QStringLiteral("version"), version},
                      {QStringLiteral("build"), build},
                      {QStringLiteral("callStack"), stack}};
    // A crash is a single moment, so the period begins and ends at the same time.
    QJsonObject payload{{QStringLiteral("timeStampBegin"), DateCoding::toIso8601(end)},
                        {QStringLiteral("timeStampEnd"), DateCoding::toIso8601(end)},
                        {QStringLiteral("crashDiagnostics"), QJsonArray{crash}}};
    DiagnosticPayload result;
    result.json = QJsonDocument(payload).toJson(QJsonDocument::Indented);
    result.crashes = 1;
    result.timeStampEnd = end;
    return result;
}

// If the folder cannot be prepared, no handler is installed, and start() does not try again in
// this process.
void DiagnosticsCollector::installRecorder()
{
    if (!AtomicFile::ensurePrivateFolder(m_store.directory()).isEmpty())
        return;
    // The buffers must be filled before the first sigaction() below, as a signal may arrive right
    // after it and the handler would read them.
    copyInto(recorder.path, sizeof recorder.path, QFile::encodeName(pendingPath(QCoreApplication::applicationPid())));
    copyInto(recorder.version, sizeof recorder.version, AppInfo::version().toUtf8());
    copyInto(recorder.build, sizeof recorder.build, AppInfo::build().toUtf8());
    // The first backtrace() loads the unwinder, which allocates: do it now,
    // not inside the handler.
    void *frames[4];
    backtrace(frames, 4);
    struct sigaction action {};
    action.sa_handler = onFatalSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESETHAND restores the default action on entry, and SA_NODEFER leaves the signal
    // unblocked, so the raise() at the handler's end takes effect immediately.
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    for (const int signal : fatalSignals)
        sigaction(signal, &action, nullptr);
}

} // namespace korvane
