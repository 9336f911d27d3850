#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHashFunctions>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>
#include <variant>

namespace korvane {

// What the application, the bridge program and the installer share about the
// companion link: one JSON object per message, as a line on the socket and as a
// native-messaging frame towards the browser.
namespace CompanionWire {

// The largest message, as a socket line (without its line feed) or a frame
// payload; exactly this many bytes is allowed.
inline constexpr qsizetype maxMessageBytes = 1'048'576;
inline constexpr const char *nativeHostName = "com.korvane.bridge";
inline constexpr const char *chromeExtensionID = "lobmakfcjhgdnpieaepgnbcdkjohlmif";

// "bridge.sock" in the product folder (~/.local/share/Korvane); creates nothing.
QString defaultSocketPath();

// The gate every received line and frame passes before anything reads it:
// 1 to maxMessageBytes bytes of a JSON object whose "type" is a string.
bool isValidMessage(const QByteArray &data);

} // namespace CompanionWire

// One tab as the extension reports it.
struct BrowserTab {
    // Titles are cut to this many user-perceived characters when read.
    static constexpr int maxTitleCharacters = 120;

    int64_t tabId = 0;
    int64_t windowId = -1;
    QString title;
    QString host;
    // Milliseconds since 1970-01-01 UTC.
    double lastAccessed = 0;
    bool active = false;
    bool pinned = false;
    bool audible = false;
    bool discarded = false;
    bool autoDiscardable = true;
    bool dirty = false;

    int64_t id() const { return tabId; }
    // None when the browser reported no access time (0 or less).
    std::optional<QDateTime> lastAccessedDate() const;
    // A tab the user would miss if it were unloaded; `discarded` plays no part.
    bool isProtected() const;

    // All eleven members.
    QJsonObject toJson() const;
    // None when tabId is missing or any member has the wrong JSON type; a
    // missing or null member takes its default.
    static std::optional<BrowserTab> fromJson(const QJsonValue &value);

    friend bool operator==(const BrowserTab &, const BrowserTab &) = default;
};

size_t qHash(const BrowserTab &tab, size_t seed = 0);

// One message in either direction; absent members are never written.
struct CompanionMessage {
    enum class Kind { hello, listTabs, tabs, discard, discarded };

    QString type;
    // Request number chosen by the application, echoed in the reply.
    std::optional<int64_t> id;
    std::optional<QString> browser;
    std::optional<QString> version;
    std::optional<QList<BrowserTab>> tabs;
    // Tabs to discard.
    std::optional<QList<int64_t>> tabIds;
    // Tabs that were discarded.
    std::optional<QList<int64_t>> done;
    // Tabs left alone.
    std::optional<QList<int64_t>> skipped;

    static CompanionMessage hello(const QString &browser, const QString &version);
    static CompanionMessage listTabs(int64_t id);
    static CompanionMessage discard(int64_t id, const QList<int64_t> &tabIds);

    static QString typeText(Kind kind);
    // None for a type that names no kind.
    std::optional<Kind> kind() const;

    // Compact JSON with sorted keys and "/" unescaped, without a line feed.
    // None when a value can't be written as JSON (a tab time that isn't finite).
    std::optional<QByteArray> encoded() const;
    // None unless the data passes CompanionWire::isValidMessage and every
    // known member present has its JSON type.
    static std::optional<CompanionMessage> decode(const QByteArray &data);

    friend bool operator==(const CompanionMessage &, const CompanionMessage &) = default;
};

// Cuts one incoming byte stream into lines at each line feed (which belongs to
// no line). Empty lines yield nothing; a line longer than maxLineBytes is
// dropped whole, even when it arrives over many chunks, so a stream never
// holds more than maxLineBytes plus one chunk.
struct LineSplitter {
    explicit LineSplitter(qsizetype lineLimit = CompanionWire::maxMessageBytes)
        : maxLineBytes(lineLimit)
    {
    }

    // The lines this chunk completes, in stream order.
    QList<QByteArray> append(const QByteArray &chunk);

    qsizetype maxLineBytes;
    QByteArray buffer;
    // Set while the rest of an over-long line is being skipped.
    bool discarding = false;
};

// The browser's side of the bridge: a 4-byte little-endian length, then the message.
namespace NativeMessagingFraming {

inline constexpr qsizetype headerBytes = 4;

// tooLarge(length): a payload or an announced frame above maxMessageBytes.
struct FramingError {
    uint64_t length = 0;

    friend bool operator==(const FramingError &, const FramingError &) = default;
};

std::variant<QByteArray, FramingError> encode(const QByteArray &payload);

// The length in the first 4 bytes; none with fewer. No limit is applied here.
std::optional<uint32_t> length(const QByteArray &header);

// Not complete yet: the buffer stays as it is until more bytes arrive.
struct Incomplete {
    friend bool operator==(const Incomplete &, const Incomplete &) = default;
};

// The next payload, removed from the front of the buffer with its header; an
// announced length above the limit fails at once and leaves the buffer as it is.
std::variant<Incomplete, QByteArray, FramingError> decode(QByteArray &buffer);

} // namespace NativeMessagingFraming

} // namespace korvane
