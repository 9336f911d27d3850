/*
 * Converts companion messages between structs and JSON bytes, and cuts incoming byte streams into
 * single messages. Received bytes go through LineSplitter or NativeMessagingFraming::decode, and
 * CompanionMessage::decode then checks the size and shape before it reads any member. Outgoing
 * messages take the reverse path through encoded, with NativeMessagingFraming::encode adding the
 * length header for a frame. Partial input lives in the LineSplitter object for lines and in the
 * caller's buffer for frames, so each stream needs its own.
 */
#include "core/companion/CompanionWire.h"

#include "platform/JsonValues.h"
#include "platform/ProductFolder.h"
#include "platform/TextCut.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>

namespace korvane {

namespace {

// The same order as CompanionMessage::Kind.
constexpr const char *kindTexts[] = {"hello", "listTabs", "tabs", "discard", "discarded"};

// Like the other single-value readers below, this writes the target only on success, which is what
// lets readMember keep a default.
bool readString(const QJsonValue &value, QString &target)
{
    if (!value.isString())
        return false;
    target = value.toString();
    return true;
}

bool readBool(const QJsonValue &value, bool &target)
{
    if (!value.isBool())
        return false;
    target = value.toBool();
    return true;
}

bool readDouble(const QJsonValue &value, double &target)
{
    if (!value.isDouble())
        return false;
    target = value.toDouble();
    return true;
}

bool readInteger(const QJsonValue &value, int64_t &target)
{
    const auto number = JsonValues::decodeInteger(value);
    if (!number)
        return false;
    target = *number;
    return true;
}

// A member that is absent or null keeps `target` as it is; one of the wrong
// JSON type fails the whole record.
template <typename T>
bool readMember(const QJsonObject &object, const char *key, T &target,
                bool (*read)(const QJsonValue &, T &))
{
    // An absent key yields an undefined value rather than an error, so absent and null are handled
    // by the same test.
    const QJsonValue value = object.value(QLatin1String(key));
    return JsonValues::isMissing(value) || read(value, target);
}

// Unlike readMember, this records whether the member was there: absent or null leaves the optional
// unset, while an empty list sets it to an empty list.
template <typename T>
bool readOptional(const QJsonObject &object, const char *key, std::optional<T> &target,
                  bool (*read)(const QJsonValue &, T &))
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (JsonValues::isMissing(value))
        return true;
    // Decoding into a local keeps a half-read list out of the target when a later item fails.
    T decoded{};
    if (!read(value, decoded))
        return false;
    target = std::move(decoded);
    return true;
}

// Items are appended as they are read, so [1, "x"] fails with 1 already in the list. The caller
// has to pass an empty list and drop it on failure, as readOptional does.
bool readIntegers(const QJsonValue &value, QList<int64_t> &target)
{
    if (!value.isArray())
        return false;
    for (const QJsonValue &item : value.toArray()) {
        int64_t number = 0;
        if (!readInteger(item, number))
            return false;
        target.append(number);
    }
    return true;
}

// One tab that can't be read rejects the whole list, and through readOptional the whole message.
bool readTabs(const QJsonValue &value, QList<BrowserTab> &target)
{
    if (!value.isArray())
        return false;
    for (const QJsonValue &item : value.toArray()) {
        auto tab = BrowserTab::fromJson(item);
        if (!tab)
            return false;
        target.append(*tab);
    }
    return true;
}

QJsonArray integerArray(const QList<int64_t> &numbers)
{
    QJsonArray array;
    // The cast picks a QJsonValue constructor: on 64-bit Linux int64_t is long, while Qt's qint64
    // is long long, and a plain long would be ambiguous.
    for (const int64_t number : numbers)
        array.append(qint64(number));
    return array;
}

} // namespace

QString CompanionWire::defaultSocketPath()
{
    return ProductFolder::defaultPath() + QStringLiteral("/bridge.sock");
}

bool CompanionWire::isValidMessage(const QByteArray &data)
{
    // Checking the size first means over-long input is never parsed.
    if (data.isEmpty() || data.size() > maxMessageBytes)
        return false;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return false;
    return document.object().value(QLatin1String("type")).isString();
}

std::optional<QDateTime> BrowserTab::lastAccessedDate() const
{
    // Written as a negated comparison so that NaN, which compares false with everything, is
    // refused too. The second test catches infinity.
    if (!(lastAccessed > 0) || !std::isfinite(lastAccessed))
        return std::nullopt;
    // Fractions are rounded to whole milliseconds: 1500.6 becomes 1501, which is 1.501 seconds
    // after the epoch.
    return QDateTime::fromSecsSinceEpoch(0, Qt::UTC).addMSecs(qint64(std::llround(lastAccessed)));
}

bool BrowserTab::isProtected() const
{
    // With the default member values this is false, since autoDiscardable starts out true; one
    // flag off its default is enough to protect the tab.
    return active || pinned || audible || !autoDiscardable || dirty;
}

QJsonObject BrowserTab::toJson() const
{
    return QJsonObject{
        {QStringLiteral("tabId"), qint64(tabId)},
        {QStringLiteral("windowId"), qint64(windowId)},
        {QStringLiteral("title"), title},
        {QStringLiteral("host"), host},
        {QStringLiteral("lastAccessed"), lastAccessed},
        {QStringLiteral("active"), active},
        {QStringLiteral("pinned"), pinned},
        {QStringLiteral("audible"), audible},
        {QStringLiteral("discarded"), discarded},
        {QStringLiteral("autoDiscardable"), autoDiscardable},
        {QStringLiteral("dirty"), dirty},
    };
}

std::optional<BrowserTab> BrowserTab::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    BrowserTab tab;
    // Read directly instead of through readMember, because a tab without an identifier must fail
    // rather than take the default 0.
    if (!readInteger(object.value(QLatin1String("tabId")), tab.tabId))
        return std::nullopt;
    if (!readMember(object, "windowId", tab.windowId, readInteger)
        || !readMember(object, "lastAccessed", tab.lastAccessed, readDouble)
        || !readMember(object, "title", tab.title, readString)
        || !readMember(object, "host", tab.host, readString)
        || !readMember(object, "active", tab.active, readBool)
        || !readMember(object, "pinned", tab.pinned, readBool)
        || !readMember(object, "audible", tab.audible, readBool)
        || !readMember(object, "discarded", tab.discarded, readBool)
        || !readMember(object, "autoDiscardable", tab.autoDiscardable, readBool)
        || !readMember(object, "dirty", tab.dirty, readBool))
        return std::nullopt;
    // Only the title is shortened; the host is kept at full length.
    tab.title = TextCut::leadingCharacters(tab.title, maxTitleCharacters);
    return tab;
}

// Covers the same eleven members as the defaulted equality. A member added to BrowserTab should be
// added here as well, or tabs differing only in it will share a hash.
size_t qHash(const BrowserTab &tab, size_t seed)
{
    return qHashMulti(seed, tab.tabId, tab.windowId, tab.title, tab.host, tab.lastAccessed,
                      tab.active, tab.pinned, tab.audible, tab.discarded, tab.autoDiscardable,
                      tab.dirty);
}

// This factory and the two below set only the members their kind carries; the rest stay unset, so
// encoded leaves them out.
CompanionMessage CompanionMessage::hello(const QString &browser, const QString &version)
{
    CompanionMessage message;
    message.type = typeText(Kind::hello);
    message.browser = browser;
    message.version = version;
    return message;
}

CompanionMessage CompanionMessage::listTabs(int64_t id)
{
    CompanionMessage message;
    message.type = typeText(Kind::listTabs);
    message.id = id;
    return message;
}

CompanionMessage CompanionMessage::discard(int64_t id, const QList<int64_t> &tabIds)
{
    CompanionMessage message;
    message.type = typeText(Kind::discard);
    message.id = id;
    message.tabIds = tabIds;
    return message;
}

QString CompanionMessage::typeText(Kind kind)
{
    // The enum value is the array index, so Kind::discard, the fourth entry, gives kindTexts[3].
    // Reordering one list without the other would send wrong types.
    return QString::fromLatin1(kindTexts[int(kind)]);
}

// A type matching no entry is not a decoding error: decode still returns the message with its type
// text, and the caller learns here that it is unknown.
std::optional<CompanionMessage::Kind> CompanionMessage::kind() const
{
    for (int i = 0; i < int(std::size(kindTexts)); ++i) {
        if (type == QLatin1String(kindTexts[i]))
            return Kind(i);
    }
    return std::nullopt;
}

std::optional<QByteArray> CompanionMessage::encoded() const
{
    // QJsonObject keeps its keys sorted and never escapes "/".
    QJsonObject object{{QStringLiteral("type"), type}};
    // Tests whether the member is set, not its value, so an id of 0 or an empty list is still
    // written.
    if (id)
        object.insert(QStringLiteral("id"), qint64(*id));
    if (browser)
        object.insert(QStringLiteral("browser"), *browser);
    if (version)
        object.insert(QStringLiteral("version"), *version);
    if (tabs) {
        QJsonArray array;
        for (const BrowserTab &tab : *tabs) {
            // JSON has no form for these; writing null would change the tab.
            if (!std::isfinite(tab.lastAccessed))
                return std::nullopt;
            array.append(tab.toJson());
        }
        object.insert(QStringLiteral("tabs"), array);
    }
    if (tabIds)
        object.insert(QStringLiteral("tabIds"), integerArray(*tabIds));
    if (done)
        object.insert(QStringLiteral("done"), integerArray(*done));
    if (skipped)
        object.insert(QStringLiteral("skipped"), integerArray(*skipped));
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<CompanionMessage> CompanionMessage::decode(const QByteArray &data)
{
    if (!CompanionWire::isValidMessage(data))
        return std::nullopt;
    // The check above has already proved that this parses to an object with a string type, so
    // neither is tested again. Members with unknown names are ignored.
    const QJsonObject object = QJsonDocument::fromJson(data).object();
    CompanionMessage message;
    message.type = object.value(QLatin1String("type")).toString();
    if (!readOptional(object, "id", message.id, readInteger)
        || !readOptional(object, "browser", message.browser, readString)
        || !readOptional(object, "version", message.version, readString)
        || !readOptional(object, "tabs", message.tabs, readTabs)
        || !readOptional(object, "tabIds", message.tabIds, readIntegers)
        || !readOptional(object, "done", message.done, readIntegers)
        || !readOptional(object, "skipped", message.skipped, readIntegers))
        return std::nullopt;
    return message;
}

// The unfinished tail stays in buffer between calls. With chunks "ab" and "c\nd\n", the first call
// returns nothing and the second returns "abc" and "d".
QList<QByteArray> LineSplitter::append(const QByteArray &chunk)
{
    QList<QByteArray> lines;
    qsizetype start = 0;
    for (qsizetype end = chunk.indexOf('\n'); end >= 0; end = chunk.indexOf('\n', start)) {
        // This line feed ends the over-long line. Its last piece is skipped without being stored,
        // and normal collection resumes after it.
        if (discarding) {
            discarding = false;
        } else {
            buffer.append(chunk.constData() + start, end - start);
            // A line of exactly maxLineBytes still passes.
            if (!buffer.isEmpty() && buffer.size() <= maxLineBytes)
                lines.append(buffer);
        }
        buffer.clear();
        start = end + 1;
    }
    // What follows the last line feed is the start of a line that a later chunk will finish.
    if (!discarding && start < chunk.size()) {
        buffer.append(chunk.constData() + start, chunk.size() - start);
        if (buffer.size() > maxLineBytes) {
            // Keep no memory for a line that will be dropped anyway.
            buffer = QByteArray();
            discarding = true;
        }
    }
    return lines;
}

std::variant<QByteArray, NativeMessagingFraming::FramingError>
NativeMessagingFraming::encode(const QByteArray &payload)
{
    if (payload.size() > CompanionWire::maxMessageBytes)
        return FramingError{uint64_t(payload.size())};
    const auto size = uint32_t(payload.size());
    QByteArray frame;
    frame.reserve(headerBytes + payload.size());
    // Lowest byte first: a payload of 258 bytes, 0x0102, gets the header 02 01 00 00.
    for (int shift = 0; shift < 32; shift += 8)
        frame.append(char((size >> shift) & 0xFF));
    frame.append(payload);
    return frame;
}

std::optional<uint32_t> NativeMessagingFraming::length(const QByteArray &header)
{
    if (header.size() < headerBytes)
        return std::nullopt;
    uint32_t value = 0;
    // Going through uint8_t stops a byte of 0x80 or more from being sign-extended where char is
    // signed. The header 02 01 00 00 gives 2 + 1 * 256 = 258.
    for (int i = 0; i < headerBytes; ++i)
        value |= uint32_t(uint8_t(header[i])) << (8 * i);
    return value;
}

// One call takes at most one frame, so a caller repeats it until Incomplete comes back. After a
// FramingError the same bytes are still in front, and another call gives the same error.
std::variant<NativeMessagingFraming::Incomplete, QByteArray, NativeMessagingFraming::FramingError>
NativeMessagingFraming::decode(QByteArray &buffer)
{
    const auto size = length(buffer);
    if (!size)
        return Incomplete{};
    // Tested before completeness, so an oversized announcement fails without waiting for its
    // payload to arrive.
    if (*size > uint64_t(CompanionWire::maxMessageBytes))
        return FramingError{*size};
    // With a length of 5 the buffer needs 9 bytes. If it holds 10, the payload is taken and 1 byte
    // remains for the next frame. A length of 0 yields an empty payload, which isValidMessage
    // refuses.
    if (buffer.size() < headerBytes + qsizetype(*size))
        return Incomplete{};
    QByteArray payload = buffer.mid(headerBytes, *size);
    buffer.remove(0, headerBytes + *size);
    return payload;
}

} // namespace korvane
