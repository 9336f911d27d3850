/*
 * Reads the JSON status files that Claude Code keeps for its processes and derives from them the
 * state of an agent session. Control runs in two steps: load() opens the file named after each
 * wanted pid and parse() turns its bytes into an AgentRecord, then AgentStateRule::state() weighs
 * that record against the live process. A file that fails a check is left out without an error,
 * and a record that fails verified() gives a Reading of unknown. Nothing is cached between calls,
 * so the caller passes in the folder, the record and the current time.
 */
#include "core/diagnosis/AgentStatus.h"

#include "platform/AtomicFile.h"
#include "platform/TextCut.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QSet>
#include <QTimeZone>

#include <cstdint>
#include <cmath>

#include <utility>

namespace korvane {

namespace {

// The agent writes its times as JavaScript dates, which end here; anything
// beyond is not a time it wrote.
constexpr double latestMilliseconds = 8.64e15;

constexpr qint64 microsPerSecond = 1'000'000;

// U+2028 and U+2029 have separator categories of their own, so the control and format test in
// clean() would let them through without this check.
bool isLineBreak(char32_t u)
{
    return (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029;
}

bool isTrimmed(char32_t u)
{
    return u == 0x09 || QChar::category(u) == QChar::Separator_Space;
}

std::optional<QDateTime> milliseconds(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double ms = value.toDouble();
    // The range is checked before the rounding, so the cast to qint64 cannot overflow. Zero and
    // negative numbers are refused too; 1500.6 becomes 1501 ms.
    if (!std::isfinite(ms) || ms <= 0 || ms > latestMilliseconds)
        return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(qint64(std::llround(ms)), Qt::UTC);
}

// A missing key gives an undefined value, so it ends up absent just like a null or a number, while
// an empty string is kept as a value.
std::optional<QString> string(const QJsonObject &object, const char *key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

// Reads the status file without following a symbolic link and without
// waiting on a pipe or device that someone put in its place; only a regular
// file of at most maxFileBytes counts (one that grew past it while being read
// too is refused).
std::optional<QByteArray> readStatusFile(const QString &path)
{
    AtomicFile::ReadResult file = AtomicFile::read(path, ClaudeSessionRegistry::maxFileBytes);
    if (file.status != AtomicFile::ReadStatus::read)
        return std::nullopt;
    return std::move(file.bytes);
}

} // namespace

AgentRecord::AgentRecord(int32_t pid_, QDateTime startedAt_, std::optional<QString> status_,
                         std::optional<QDateTime> statusSince_, std::optional<QString> waitingFor_,
                         std::optional<QString> name_)
    : pid(pid_), startedAt(std::move(startedAt_)), status(std::move(status_)),
      statusSince(std::move(statusSince_)), waitingFor(std::move(waitingFor_)), name(clean(name_))
{
}

std::optional<QString> AgentRecord::clean(const std::optional<QString> &name)
{
    if (!name)
        return std::nullopt;

    // Works on whole code points, since a character outside the basic plane takes two QChars.
    // Unwanted characters are dropped before trimming, so a space behind a leading control
    // character goes too. No space takes their place: "a", line feed, "b" becomes "ab".
    QList<uint> kept;
    for (const uint u : name->toUcs4()) {
        const QChar::Category category = QChar::category(char32_t(u));
        if (category == QChar::Other_Control || category == QChar::Other_Format || isLineBreak(u))
            continue;
        kept.append(u);
    }
    qsizetype first = 0;
    qsizetype last = kept.size();
    while (first < last && isTrimmed(kept[first]))
        ++first;
    while (last > first && isTrimmed(kept[last - 1]))
        --last;
    if (first == last)
        return std::nullopt;

    const QString text = QString::fromUcs4(reinterpret_cast<const char32_t *>(kept.constData() + first),
                                           last - first);
    return TextCut::leadingCharacters(text, maxNameLength);
}

// Compares against rawValue(), so both directions share one set of words. The match is exact:
// "Working" gives nothing, whereas "unknown" is a word of its own and gives that state.
std::optional<AgentState> AgentState::fromRawValue(QStringView raw)
{
    for (AgentState candidate : allCases()) {
        if (raw == candidate.rawValue())
            return candidate;
    }
    return std::nullopt;
}

QString AgentState::rawValue() const
{
    switch (m_case) {
    case Case::working:
        return QStringLiteral("working");
    case Case::waiting:
        return QStringLiteral("waiting");
    case Case::finished:
        return QStringLiteral("finished");
    case Case::unknown:
        break;
    }
    return QStringLiteral("unknown");
}

QString AgentState::title() const
{
    switch (m_case) {
    case Case::working:
        return QStringLiteral("Working");
    case Case::waiting:
        return QStringLiteral("Waiting for you");
    case Case::finished:
        return QStringLiteral("Finished");
    case Case::unknown:
        break;
    }
    return QStringLiteral("Unknown");
}

Decoded<AgentState> AgentState::fromJson(const QJsonValue &json)
{
    if (!json.isString())
        return Decoded<AgentState>::failure(QStringLiteral("Expected an agent state string."));
    if (const auto state = fromRawValue(json.toString()))
        return *state;
    return Decoded<AgentState>::failure(QStringLiteral("Unknown agent state \"") + json.toString()
                                        + QStringLiteral("\"."));
}

size_t qHash(AgentState state, size_t seed) noexcept
{
    // Without the leading colons the name would find only the korvane overload, which takes no
    // int.
    return ::qHash(int(state.value()), seed);
}

namespace ClaudeSessionRegistry {

QString directory()
{
    return directory(QDir::homePath());
}

QString directory(const QString &home)
{
    return QDir(home).filePath(QStringLiteral(".claude/sessions"));
}

QHash<int32_t, AgentRecord> load(const QList<int32_t> &pids, const QString &folder)
{
    QHash<int32_t, AgentRecord> records;
    const QSet<int32_t> unique(pids.cbegin(), pids.cend());
    const QDir dir(folder);
    for (const int32_t pid : unique) {
        // A record never names a pid below 1, so there is no file to look for.
        if (pid < 1)
            continue;
        const auto data = readStatusFile(dir.filePath(QString::number(pid) + QLatin1String(".json")));
        if (!data)
            continue;
        auto record = parse(*data);
        // The file name alone proves nothing: a file copied to another pid's name still carries
        // the old pid inside and is dropped here.
        if (!record || record->pid != pid)
            continue;
        records.insert(pid, std::move(*record));
    }
    return records;
}

std::optional<AgentRecord> parse(const QByteArray &data)
{
    if (data.size() > maxFileBytes)
        return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();

    const QJsonValue pidValue = object.value(QLatin1String("pid"));
    if (!pidValue.isDouble())
        return std::nullopt;
    // The fraction is dropped; a number that is no 32-bit pid is no pid at all.
    const double pidNumber = std::trunc(pidValue.toDouble());
    // Written as a condition that must hold, so that NaN fails it, and tested before the cast
    // because converting a double outside the int32_t range is undefined. 0.5 has been truncated
    // to 0 and is refused.
    if (!(pidNumber >= 1 && pidNumber <= double(INT32_MAX)))
        return std::nullopt;

    // Required, unlike the status fields, because verified() needs the start time to tie a record
    // to one run of a pid.
    const auto startedAt = milliseconds(object.value(QLatin1String("startedAt")));
    if (!startedAt)
        return std::nullopt;

    return AgentRecord(int32_t(pidNumber), *startedAt, string(object, "status"),
                       milliseconds(object.value(QLatin1String("statusUpdatedAt"))),
                       string(object, "waitingFor"), string(object, "name"));
}

} // namespace ClaudeSessionRegistry

namespace AgentStateRule {

// A pid can be reused after its process ends, so a leftover file may name the pid of an unrelated
// newer process; the start times tell them apart. For a process started at 1000.5 s, record starts
// from 998.5 s to 1120.5 s pass, both ends included.
bool verified(const AgentRecord &record, const ProcessRecord &process)
{
    if (record.pid != process.pid)
        return false;
    // In whole microseconds, so the bounds hold exactly.
    const qint64 recordStart = record.startedAt.toMSecsSinceEpoch() * 1000;
    const qint64 processStart = qint64(process.startSec) * microsPerSecond + qint64(process.startUsec);
    const qint64 difference = recordStart - processStart;
    return difference >= -qint64(startLead * microsPerSecond)
        && difference <= qint64(startSlack * microsPerSecond);
}

Reading state(const ProcessRecord &process, const std::optional<AgentRecord> &record,
              const QDateTime &now, const ProcessNaming::Context &context)
{
    const auto match = ProcessNaming::agentMatch(process, context);
    if (!match || match->key != QLatin1String("claude"))
        return {};
    if (!record || !verified(*record, process) || !record->status)
        return {};

    Reading reading;
    const QString &status = *record->status;
    if (status == QLatin1String("busy"))
        reading.state = AgentState::working;
    else if (status == QLatin1String("waiting"))
        reading.state = AgentState::waiting;
    else if (status == QLatin1String("idle"))
        reading.state = AgentState::finished;
    else
        return {};

    // A status time out of range is dropped without giving up the state. With now at 12:00:00, a
    // time of 12:00:03 is within futureSlack and is reported as 12:00:00, so since never lies in
    // the future, while 12:00:06 leaves it absent.
    if (record->statusSince) {
        const QDateTime earliest =
            QDateTime::fromSecsSinceEpoch(qint64(process.startSec), Qt::UTC).addMSecs(-qint64(startLead * 1000));
        const QDateTime latest = now.addMSecs(qint64(futureSlack * 1000));
        const QDateTime &since = *record->statusSince;
        if (since >= earliest && since <= latest)
            reading.since = since > now ? now : since;
    }
    // A waitingFor text that stands beside another status word is not passed on.
    if (reading.state == AgentState::waiting)
        reading.waitingFor = record->waitingFor;
    return reading;
}

} // namespace AgentStateRule

} // namespace korvane
