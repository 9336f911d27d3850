/*
 * Converts the values of the fix model: severities, confidences and packs to and from their raw
 * forms, process records into targets, and targets and measure scopes to and from JSON. Reading is
 * strict and yields either a value or a message naming what was wrong. Required keys go through
 * KeyReader, which holds on to the first error so that a run of reads needs one check at its end;
 * optional keys are checked singly. Writer and reader of a type rely on the same keys and shapes,
 * so they have to change together.
 */
#include "core/diagnosis/FixModel.h"

#include "platform/JsonValues.h"

#include <QHashFunctions>
#include <QJsonArray>

namespace korvane {

namespace {

using JsonValues::quoted;

// Reads the keys of one object; the first failure is kept as the message.
class KeyReader {
public:
    explicit KeyReader(const QJsonObject &object) : m_object(object) {}

    // Empty as long as every read has succeeded. Once set, later reads return default values and
    // leave it alone, so callers must check it before they use what they read.
    QString error;

    // The empty string returned on failure is also a valid value, so only the error tells the two
    // apart.
    QString text(const QString &key)
    {
        const QJsonValue value = present(key);
        if (!error.isEmpty())
            return {};
        if (!value.isString()) {
            fail(key);
            return {};
        }
        return value.toString();
    }

    template <typename T>
    T integer(const QString &key)
    {
        const QJsonValue value = present(key);
        if (!error.isEmpty())
            return T{};
        // Whatever decodeWhole turns down for T is reported as a wrong type, whether the value is
        // no number at all or just one that it doesn't accept.
        const auto number = JsonValues::decodeWhole<T>(value);
        if (!number) {
            fail(key);
            return T{};
        }
        return *number;
    }

private:
    // Tells a missing key from one with an unsuitable value. A key that is present with null is
    // found here and then fails the caller's type check.
    QJsonValue present(const QString &key)
    {
        if (!error.isEmpty())
            return {};
        const auto found = m_object.constFind(key);
        if (found == m_object.constEnd()) {
            error = JsonValues::missing(key);
            return {};
        }
        return *found;
    }

    // Both callers return early when an error is already set, so this can't overwrite an earlier
    // message.
    void fail(const QString &key)
    {
        error = JsonValues::wrongType(key);
    }

    // Only a reference is kept, so the object must outlive the reader; a temporary passed to the
    // constructor would leave it dangling.
    const QJsonObject &m_object;
};

// One item that is not a string rejects the whole list, so no shortened list gets through. An
// empty array is valid and gives an empty list.
std::optional<QStringList> stringList(const QJsonValue &value)
{
    if (!value.isArray())
        return std::nullopt;
    QStringList result;
    const QJsonArray array = value.toArray();
    result.reserve(array.size());
    for (const QJsonValue &item : array) {
        if (!item.isString())
            return std::nullopt;
        result.append(item.toString());
    }
    return result;
}

// The first four keys each stand for one kind of MeasureScope; the last holds the content one
// level below them.
const QString processesKey = QStringLiteral("processes");
const QString bundleKey = QStringLiteral("bundle");
const QString namesKey = QStringLiteral("names");
const QString treeKey = QStringLiteral("tree");
const QString payloadKey = QStringLiteral("_0");

// A bundle scope with the path "/opt/x" comes out as {"bundle": {"_0": "/opt/x"}}.
QJsonObject wrapped(const QString &caseName, const QJsonValue &payload)
{
    return QJsonObject{{caseName, QJsonObject{{payloadKey, payload}}}};
}

} // namespace

// Comparing with the known values instead of converting the number means that an unknown one gives
// nothing. A new severity has to be added to this list, or it can be written but not read back.
std::optional<Severity> Severity::fromRawValue(int raw)
{
    for (Severity candidate : {info, suggest, important}) {
        if (candidate.rawValue() == raw)
            return candidate;
    }
    return std::nullopt;
}

// Compares with rawValue(), so the strings are spelled in one place only. Case matters: "upTo" is
// found, "upto" is not.
std::optional<Confidence> Confidence::fromRawValue(QStringView raw)
{
    for (Confidence candidate : {measured, upTo, possible}) {
        if (raw == candidate.rawValue())
            return candidate;
    }
    return std::nullopt;
}

QString Confidence::rawValue() const
{
    // The last case leaves the switch for the final return, so each path returns a string. As
    // there is no default label, a compiler can warn about a case that was added but not handled.
    switch (m_case) {
    case Case::measured:
        return QStringLiteral("measured");
    case Case::upTo:
        return QStringLiteral("upTo");
    case Case::possible:
        break;
    }
    return QStringLiteral("possible");
}

// A value that is not a string and a string that is not known fail with different messages; the
// second quotes the text it got.
Decoded<Confidence> Confidence::fromJson(const QJsonValue &json)
{
    if (!json.isString())
        return Decoded<Confidence>::failure(QStringLiteral("Expected a confidence string."));
    if (const auto confidence = fromRawValue(json.toString()))
        return *confidence;
    return Decoded<Confidence>::failure(QStringLiteral("Unknown confidence ")
                                        + quoted(json.toString()) + QLatin1Char('.'));
}

std::optional<Pack> Pack::fromRawValue(QStringView raw)
{
    // Only packs in allCases() can be read back, even if rawValue() has a string for them.
    for (Pack candidate : allCases()) {
        if (raw == candidate.rawValue())
            return candidate;
    }
    return std::nullopt;
}

// These strings are the stored form. Changing one makes JSON that was written with the old string
// unreadable.
QString Pack::rawValue() const
{
    switch (m_case) {
    case Case::core:
        return QStringLiteral("core");
    case Case::leftovers:
        return QStringLiteral("leftovers");
    case Case::apps:
        return QStringLiteral("apps");
    case Case::editor:
        return QStringLiteral("editor");
    case Case::models:
        return QStringLiteral("models");
    case Case::creative:
        return QStringLiteral("creative");
    case Case::browser:
        break;
    }
    return QStringLiteral("browser");
}

// Text for display only; decoding doesn't look at it, so it can be reworded without touching
// stored data.
QString Pack::title() const
{
    switch (m_case) {
    case Case::core:
        return QStringLiteral("Your computer");
    case Case::leftovers:
        return QStringLiteral("Leftover helpers");
    case Case::apps:
        return QStringLiteral("Apps");
    case Case::editor:
        return QStringLiteral("Code editors");
    case Case::models:
        return QStringLiteral("AI models & containers");
    case Case::creative:
        return QStringLiteral("Creative apps");
    case Case::browser:
        break;
    }
    return QStringLiteral("Browser tabs");
}

Decoded<Pack> Pack::fromJson(const QJsonValue &json)
{
    if (!json.isString())
        return Decoded<Pack>::failure(QStringLiteral("Expected a pack string."));
    if (const auto pack = fromRawValue(json.toString()))
        return *pack;
    return Decoded<Pack>::failure(QStringLiteral("Unknown pack ") + quoted(json.toString())
                                  + QLatin1Char('.'));
}

// Leaves startTicks, cwd and ports at their defaults; a caller that needs them sets them
// afterwards.
Target::Target(QString processID_, int32_t pid_, uint64_t startSec_, uint64_t startUsec_,
               uint32_t uid_, QString path_, QString name_, uint64_t footprint_, QString command_)
    : processID(std::move(processID_)), pid(pid_), startSec(startSec_), startUsec(startUsec_),
      uid(uid_), path(std::move(path_)), name(std::move(name_)), footprint(footprint_),
      command(std::move(command_))
{
}

// An unknown footprint becomes 0 here, so the target alone can't tell it from a real zero. Ports
// are not taken from the record and stay as the type's default.
Target::Target(const ProcessRecord &record)
    : processID(record.id()), pid(record.pid), startSec(record.startSec),
      startUsec(record.startUsec), uid(record.uid), path(record.path), name(record.displayName()),
      footprint(record.footprint.value_or(0)),
      command(commandOf(record)), startTicks(record.startTicks), cwd(record.cwd)
{
}

QString Target::commandOf(const ProcessRecord &record)
{
    // The tab keeps the two parts apart: without it, "/a" with "bc" and "/ab" with "c" would give
    // the same text.
    return record.path + QLatin1Char('\t') + record.signature;
}

QJsonObject Target::toJson() const
{
    // The unsigned 64-bit fields go through encodeBytes, since QJsonValue has no constructor for
    // that type. pid and uid are 32 bits wide and fit a qint64.
    QJsonObject object{
        {QStringLiteral("processID"), processID},
        {QStringLiteral("pid"), qint64(pid)},
        {QStringLiteral("startSec"), JsonValues::encodeBytes(startSec)},
        {QStringLiteral("startUsec"), JsonValues::encodeBytes(startUsec)},
        {QStringLiteral("uid"), qint64(uid)},
        {QStringLiteral("path"), path},
        {QStringLiteral("name"), name},
        {QStringLiteral("footprint"), JsonValues::encodeBytes(footprint)},
        {QStringLiteral("command"), command},
    };
    // The three optional keys are left out when they hold zero or nothing, and fromJson() accepts
    // their absence.
    if (startTicks != 0)
        object.insert(QStringLiteral("startTicks"), JsonValues::encodeBytes(startTicks));
    if (!cwd.isEmpty())
        object.insert(QStringLiteral("cwd"), cwd);
    if (!ports.isEmpty()) {
        QJsonArray list;
        for (uint16_t port : ports)
            list.append(int(port));
        object.insert(QStringLiteral("ports"), list);
    }
    return object;
}

Decoded<Target> Target::fromJson(const QJsonValue &json)
{
    if (!json.isObject())
        return Decoded<Target>::failure(QStringLiteral("Expected a target object."));
    const QJsonObject object = json.toObject();
    // The reader refers to the local object, which lives until the function returns.
    KeyReader read(object);
    Target target;
    // The order of these reads decides which problem is reported: if "pid" is missing and "uid" is
    // a string, the message is about "pid".
    target.processID = read.text(QStringLiteral("processID"));
    target.pid = read.integer<int32_t>(QStringLiteral("pid"));
    target.startSec = read.integer<uint64_t>(QStringLiteral("startSec"));
    target.startUsec = read.integer<uint64_t>(QStringLiteral("startUsec"));
    target.uid = read.integer<uint32_t>(QStringLiteral("uid"));
    target.path = read.text(QStringLiteral("path"));
    target.name = read.text(QStringLiteral("name"));
    target.footprint = read.integer<uint64_t>(QStringLiteral("footprint"));
    target.command = read.text(QStringLiteral("command"));
    if (!read.error.isEmpty())
        return Decoded<Target>::failure(read.error);
    // From here on a key may be absent, but one that is present with the wrong type still fails
    // the whole target and is not skipped.
    if (object.contains(QStringLiteral("startTicks"))) {
        const auto ticks = JsonValues::decodeWhole<uint64_t>(object.value(QStringLiteral("startTicks")));
        if (!ticks)
            return Decoded<Target>::failure(
                QStringLiteral("The key \"startTicks\" has the wrong type."));
        target.startTicks = *ticks;
    }
    if (object.contains(QStringLiteral("cwd"))) {
        if (!object.value(QStringLiteral("cwd")).isString())
            return Decoded<Target>::failure(QStringLiteral("The key \"cwd\" has the wrong type."));
        target.cwd = object.value(QStringLiteral("cwd")).toString();
    }
    if (object.contains(QStringLiteral("ports"))) {
        const QJsonValue list = object.value(QStringLiteral("ports"));
        if (!list.isArray())
            return Decoded<Target>::failure(QStringLiteral("The key \"ports\" has the wrong type."));
        for (const QJsonValue &entry : list.toArray()) {
            // A single entry that can't be decoded as a port rejects the target, not just that
            // entry.
            const auto port = JsonValues::decodeWhole<uint16_t>(entry);
            if (!port)
                return Decoded<Target>::failure(QStringLiteral("The key \"ports\" holds a value that is no port."));
            target.ports.append(*port);
        }
    }
    return target;
}

QJsonObject MeasureScope::toJson() const
{
    if (const auto *scope = as<Processes>())
        return wrapped(processesKey, QJsonArray::fromStringList(scope->ids));
    if (const auto *scope = as<Bundle>())
        return wrapped(bundleKey, scope->path);
    if (const auto *scope = as<Names>())
        return wrapped(namesKey, QJsonArray::fromStringList(scope->fragments));
    // Tree is what remains after the three tests above. If another kind is added to the variant it
    // needs its own branch before this line, as std::get throws when the variant holds something
    // else.
    return wrapped(treeKey, std::get<Tree>(value).path);
}

Decoded<MeasureScope> MeasureScope::fromJson(const QJsonValue &json)
{
    using Result = Decoded<MeasureScope>;
    if (!json.isObject())
        return Result::failure(QStringLiteral("Expected a scope object."));
    const QJsonObject object = json.toObject();

    QString caseName;
    int caseKeys = 0;
    // Counts the known keys. None or two of them fail below, since the kind would be unclear; keys
    // outside the four are ignored.
    for (const QString &key : {processesKey, bundleKey, namesKey, treeKey}) {
        if (object.contains(key)) {
            caseName = key;
            ++caseKeys;
        }
    }
    if (caseKeys != 1)
        return Result::failure(wrongKeyCountMessage);

    const QJsonValue inner = object.value(caseName);
    // An inner value that is no object and an object without the payload key get the same message.
    if (!inner.isObject() || !inner.toObject().contains(payloadKey))
        return Result::failure(QStringLiteral("Missing key ") + quoted(payloadKey)
                               + QStringLiteral(" under ") + quoted(caseName) + QLatin1Char('.'));
    const QJsonValue payload = inner.toObject().value(payloadKey);
    const QString wrongType = QStringLiteral("Key ") + quoted(payloadKey) + QStringLiteral(" under ")
                              + quoted(caseName) + QStringLiteral(" has the wrong type.");

    // Two kinds carry a list of strings and the other two a single string, so the payload is
    // checked by shape first and the kind is picked after.
    if (caseName == processesKey || caseName == namesKey) {
        const auto list = stringList(payload);
        if (!list)
            return Result::failure(wrongType);
        if (caseName == processesKey)
            return MeasureScope(Processes{*list});
        return MeasureScope(Names{*list});
    }
    if (!payload.isString())
        return Result::failure(wrongType);
    if (caseName == bundleKey)
        return MeasureScope(Bundle{payload.toString()});
    // Exactly one known key was found, so with the other three ruled out this is the tree.
    return MeasureScope(Tree{payload.toString()});
}

size_t qHash(Severity severity, size_t seed) noexcept
{
    // The leading "::" reaches Qt's overload for int, which the qHash functions of this namespace
    // would otherwise hide.
    return ::qHash(severity.rawValue(), seed);
}

size_t qHash(Confidence confidence, size_t seed) noexcept
{
    // Hashes the enumeration value, which avoids building the raw string for each lookup.
    return ::qHash(int(confidence.value()), seed);
}

size_t qHash(Pack pack, size_t seed) noexcept
{
    return ::qHash(int(pack.value()), seed);
}

size_t qHash(const Target &target, size_t seed) noexcept
{
    // Equal targets must get equal hashes, so a field may be mixed in only if equality compares it
    // too. Targets that differ just in startTicks, cwd or ports hash alike.
    return qHashMulti(seed, target.processID, target.pid, target.startSec, target.startUsec,
                      target.uid, target.path, target.name, target.footprint, target.command);
}

} // namespace korvane
