/*
 * Checks the companion's message format at three levels: JSON messages with their browser tabs, a
 * byte stream cut into lines, and frames that start with a four-byte length. All three share one
 * size limit, tried at exactly the limit and one byte over it. Messages are compared both as bytes
 * and after decoding. The line splitter keeps unfinished input between calls, while the frame
 * decoder takes finished frames out of the caller's buffer.
 */
#include "core/companion/CompanionWire.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <limits>

using namespace korvane;

namespace {

// The framing tests below spell this limit out as 1'048'577 and as the header bytes 00 00 10 00,
// so they hold only while it is 1,048,576.
constexpr qsizetype MiB = CompanionWire::maxMessageBytes;

// A JSON object with a string "type" of exactly `size` bytes.
QByteArray objectOfSize(qsizetype size)
{
    // Head and tail take 19 and 2 bytes, so a size of 1,048,576 gets 1,048,555 letters of padding.
    // The size must be at least 21.
    const QByteArray head = R"({"type":"x","pad":")";
    const QByteArray tail = R"("})";
    return head + QByteArray(size - head.size() - tail.size(), 'a') + tail;
}

// Sets seven of the eleven members away from their defaults; active, audible, dirty and discarded
// stay false.
BrowserTab sampleTab()
{
    BrowserTab tab;
    tab.tabId = 42;
    tab.windowId = 3;
    tab.title = QStringLiteral("Docs / API");
    tab.host = QStringLiteral("example.org");
    // Milliseconds since 1970. The value is far beyond 32 bits but still exact in a double, so it
    // can be compared for equality after a round trip.
    tab.lastAccessed = 1'700'000'000'123.0;
    tab.pinned = true;
    tab.autoDiscardable = false;
    return tab;
}

} // namespace

TEST(CompanionWireTest, EncodesCompactSortedWithoutEscapedSlashes)
{
    // The id is 2^62 + 1, which a double can't hold: it would come back as 4611686018427387904.
    // Ids therefore have to stay integers on both the way out and the way in.
    CompanionMessage hugeID = CompanionMessage::listTabs((int64_t(1) << 62) + 1);
    CompanionMessage reply;
    reply.type = QStringLiteral("discarded");
    reply.id = 9;
    // An empty list is not the same as an unset one: this is written as "done":[], while unset
    // members such as tabIds are left out.
    reply.done = QList<int64_t>{};
    reply.skipped = QList<int64_t>{-1};

    const struct {
        CompanionMessage message;
        QByteArray json;
    } cases[] = {
        {CompanionMessage::listTabs(7), R"({"id":7,"type":"listTabs"})"},
        {CompanionMessage::discard(8, {12, 15}), R"({"id":8,"tabIds":[12,15],"type":"discard"})"},
        {CompanionMessage::hello(QStringLiteral("Chrome/Beta"), QStringLiteral("1.2")),
         R"({"browser":"Chrome/Beta","type":"hello","version":"1.2"})"},
        {hugeID, R"({"id":4611686018427387905,"type":"listTabs"})"},
        {reply, R"({"done":[],"id":9,"skipped":[-1],"type":"discarded"})"},
    };
    // The bytes are compared exactly, so key order, missing spaces and the plain slash in
    // "Chrome/Beta" all count. The same text must then decode to an equal message.
    for (const auto &c : cases) {
        EXPECT_EQ(c.message.encoded(), std::optional(c.json)) << c.json.constData();
        EXPECT_EQ(CompanionMessage::decode(c.json), std::optional(c.message)) << c.json.constData();
    }
}

TEST(CompanionWireTest, TabsRoundTripWithAllElevenMembers)
{
    CompanionMessage message;
    message.type = QStringLiteral("tabs");
    message.id = 1;
    // The second tab is all defaults, so those must survive the round trip as well.
    message.tabs = QList<BrowserTab>{sampleTab(), BrowserTab{}};
    const auto bytes = message.encoded();
    ASSERT_TRUE(bytes);
    const QJsonObject first = QJsonDocument::fromJson(*bytes).object()[QStringLiteral("tabs")][0].toObject();
    // QJsonObject gives its keys in sorted order, so the list is alphabetical. Flags that are
    // false are written too, or active and dirty would be missing here.
    EXPECT_EQ(first.keys(), (QStringList{"active", "audible", "autoDiscardable", "dirty", "discarded", "host",
                                         "lastAccessed", "pinned", "tabId", "title", "windowId"}));
    EXPECT_TRUE(bytes->contains(R"("title":"Docs / API")"));
    EXPECT_EQ(CompanionMessage::decode(*bytes), std::optional(message));

    // JSON has no form for these times; the message is not sent at all.
    message.tabs->first().lastAccessed = std::numeric_limits<double>::quiet_NaN();
    // Qt's JSON writer would turn NaN into null and the time would be lost without notice.
    EXPECT_FALSE(message.encoded());
}

TEST(CompanionWireTest, ValidityGate)
{
    const struct {
        QByteArray data;
        bool valid;
    } cases[] = {
        {"", false},
        {"[]", false},
        {R"([{"type":"hello"}])", false},
        {"{}", false},
        {R"({"type":3})", false},
        {R"({"type":null})", false},
        {R"({"type":"hello")", false},
        {"not json", false},
        {R"({"type":"nothing-we-know"})", true},
        {R"( {"type":"hello"} )", true},
        {objectOfSize(MiB), true},
        {objectOfSize(MiB + 1), false},
    };
    // The check asks for a JSON object with a string "type" and no more than the limit in bytes.
    // An unknown type passes, because telling the kinds apart is left to decoding. Only the first
    // 40 bytes are printed on failure, as two rows are about 1 MiB long.
    for (const auto &c : cases)
        EXPECT_EQ(CompanionWire::isValidMessage(c.data), c.valid) << c.data.left(40).constData();
}

TEST(CompanionWireTest, DecodingIsAllOrNothing)
{
    const struct {
        QByteArray json;
        bool readable;
    } cases[] = {
        {R"({"type":"tabs","id":2,"tabs":[{"tabId":1},{"host":"a.org"}]})", false},
        {R"({"type":"tabs","id":"2"})", false},
        {R"({"type":"tabs","id":2.5})", false},
        {R"({"type":"tabs","tabs":[{"tabId":1,"pinned":"yes"}]})", false},
        {R"({"type":"tabs","tabs":[{"tabId":1,"title":7}]})", false},
        {R"({"type":"discarded","done":[1,"2"]})", false},
        {R"({"type":"hello","browser":["Chrome"]})", false},
        {R"({"type":"tabs","tabs":{}})", false},
        // Null members count as absent; unknown members are ignored.
        {R"({"type":"hello","browser":null,"id":null,"extra":{"a":1}})", true},
        {R"({"type":"tabs","tabs":[{"tabId":1,"title":null,"windowId":null}]})", true},
        {R"({"type":"whatever","id":3})", true},
    };
    // One bad member makes the whole message unreadable. In the first row the first tab is fine,
    // but the second has no tabId, so neither is delivered. Numbers are not converted: an id of
    // 2.5 or "2" is refused, not rounded or parsed.
    for (const auto &c : cases)
        EXPECT_EQ(CompanionMessage::decode(c.json).has_value(), c.readable) << c.json.constData();

    const auto unknown = CompanionMessage::decode(R"({"type":"whatever","id":3})");
    ASSERT_TRUE(unknown);
    // A type nobody knows still decodes and keeps its id; only kind() is empty. Callers must
    // therefore check kind() as well as the decoding.
    EXPECT_EQ(unknown->kind(), std::nullopt);
    EXPECT_EQ(unknown->id, 3);
    EXPECT_EQ(CompanionMessage::decode(R"({"type":"discarded"})")->kind(), CompanionMessage::Kind::discarded);
}

TEST(CompanionWireTest, TabDefaultsAndReadOuts)
{
    const auto message = CompanionMessage::decode(
        R"({"type":"tabs","tabs":[{"tabId":5,"title":null},{"tabId":6,"lastAccessed":1500.4}]})");
    // The lines below take both tabs without further checks, so the test stops here if either is
    // absent.
    ASSERT_TRUE(message && message->tabs && message->tabs->size() == 2);
    // This tab has only an id and a null title, so the values below are what a sender gets for
    // leaving a member out. autoDiscardable is the one flag that starts as true; otherwise a bare
    // tab would count as protected.
    const BrowserTab bare = message->tabs->at(0);
    EXPECT_EQ(bare.id(), 5);
    EXPECT_EQ(bare.windowId, -1);
    EXPECT_EQ(bare.title, QString());
    EXPECT_TRUE(bare.autoDiscardable);
    EXPECT_FALSE(bare.lastAccessedDate());
    EXPECT_FALSE(bare.isProtected());
    // The fraction of a millisecond is dropped: 1500.4 becomes 1500.
    EXPECT_EQ(message->tabs->at(1).lastAccessedDate(),
              QDateTime::fromMSecsSinceEpoch(1500, Qt::UTC));

    BrowserTab tab;
    // A negative time gives no date, the same as an absent one.
    tab.lastAccessed = -5;
    EXPECT_FALSE(tab.lastAccessedDate());

    // Each row changes one flag on a default tab, so the answer depends on that flag alone.
    // autoDiscardable protects when it is false, and being discarded already does not protect.
    const struct {
        void (*set)(BrowserTab &);
        bool isProtected;
    } flags[] = {
        {[](BrowserTab &t) { t.active = true; }, true},
        {[](BrowserTab &t) { t.pinned = true; }, true},
        {[](BrowserTab &t) { t.audible = true; }, true},
        {[](BrowserTab &t) { t.autoDiscardable = false; }, true},
        {[](BrowserTab &t) { t.dirty = true; }, true},
        {[](BrowserTab &t) { t.discarded = true; }, false},
    };
    for (const auto &f : flags) {
        BrowserTab t;
        f.set(t);
        EXPECT_EQ(t.isProtected(), f.isProtected);
    }
}

TEST(CompanionWireTest, TitlesAreCutToUserPerceivedCharacters)
{
    const struct {
        QString title;
        QString expected;
    } cases[] = {
        {QString(300, QLatin1Char('x')), QString(120, QLatin1Char('x'))},
        {QString(120, QLatin1Char('y')), QString(120, QLatin1Char('y'))},
        // "e" with a combining accent is one character of two code units.
        {QStringLiteral("e\u0301").repeated(130), QStringLiteral("e\u0301").repeated(120)},
        {QStringLiteral("\U0001F600").repeated(121), QStringLiteral("\U0001F600").repeated(120)},
    };
    // The limit of 120 counts what a reader sees as one character. The accented "e" takes two code
    // units, so 130 of them are 260 units and 240 are kept; an emoji is a surrogate pair, so 242
    // units also become 240. Cutting at 120 units would keep only 60 of either.
    for (const auto &c : cases) {
        const QJsonObject tab{{"tabId", 1}, {"title", c.title}};
        const auto read = BrowserTab::fromJson(tab);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->title, c.expected);
    }
}

TEST(CompanionWireTest, LineSplitterAtTheLimit)
{
    const QByteArray full(MiB, 'a');

    LineSplitter exact;
    // The newline is not counted: the input is one byte over the limit, but the line is exactly at
    // it.
    EXPECT_EQ(exact.append(full + "\n"), QList<QByteArray>{full});
    EXPECT_TRUE(CompanionWire::isValidMessage(objectOfSize(MiB)));

    // A complete line one byte over is dropped whole; the next line is not.
    LineSplitter over;
    EXPECT_EQ(over.append(full + "b\nnext\n"), QList<QByteArray>{"next"});

    // The same line arriving in pieces: exactly at the limit is still kept.
    LineSplitter pieces;
    EXPECT_TRUE(pieces.append(full).isEmpty());
    // A full buffer is not yet too long, since the next byte may be the newline. Discarding starts
    // only when another byte of the line arrives.
    EXPECT_FALSE(pieces.discarding);
    EXPECT_EQ(pieces.append("\n"), QList<QByteArray>{full});
}

TEST(CompanionWireTest, LineSplitterDiscardsAnOverlongLineToItsNewline)
{
    LineSplitter splitter;
    EXPECT_TRUE(splitter.append(QByteArray(MiB, 'a')).isEmpty());
    // This byte takes the line to one over the limit, which drops what was held and sets the flag.
    EXPECT_TRUE(splitter.append("b").isEmpty());
    EXPECT_TRUE(splitter.discarding);
    // Nothing is stored while discarding, so a line without an end can't use up memory.
    EXPECT_TRUE(splitter.buffer.isEmpty());
    // Still the same line, however many chunks it takes.
    EXPECT_TRUE(splitter.append(QByteArray(3 * MiB, 'c')).isEmpty());
    // The newline ends the dropped line without reporting it. "kept" already belongs to the next
    // line and waits in the buffer for its own newline.
    EXPECT_TRUE(splitter.append("tail of the long line\nkept").isEmpty());
    EXPECT_FALSE(splitter.discarding);
    EXPECT_EQ(splitter.append("\n"), QList<QByteArray>{"kept"});
}

TEST(CompanionWireTest, LineSplitterJoinsChunks)
{
    const struct {
        QList<QByteArray> chunks;
        QList<QList<QByteArray>> lines; // per chunk
        QByteArray left;
    } cases[] = {
        {{"abc", "def\n", "\n", "g"}, {{}, {"abcdef"}, {}, {}}, "g"},
        {{"a\n\n\nb\r\n"}, {{"a", "b\r"}}, ""},
        {{"one\ntwo\nthr", "ee\n"}, {{"one", "two"}, {"three"}}, ""},
        {{"\n"}, {{}}, ""},
    };
    // Lines are compared after each chunk, so a line must come out with the chunk that ends it:
    // "abc" gives nothing, then "def\n" gives "abcdef". Empty lines are skipped, a carriage return
    // stays part of its line, and text after the last newline remains in the buffer.
    for (const auto &c : cases) {
        LineSplitter splitter;
        for (qsizetype i = 0; i < c.chunks.size(); ++i)
            EXPECT_EQ(splitter.append(c.chunks[i]), c.lines[i]) << c.chunks[i].constData();
        EXPECT_EQ(splitter.buffer, c.left);
    }
}

TEST(CompanionWireTest, NativeMessagingFrames)
{
    using namespace NativeMessagingFraming;

    EXPECT_EQ(encode({}), (std::variant<QByteArray, FramingError>(QByteArray(4, '\0'))));
    // The size is given because the literal contains zero bytes, where a plain conversion would
    // stop. The length comes first with its lowest byte in front: 2 is 02 00 00 00.
    EXPECT_EQ(std::get<QByteArray>(encode("{}")), QByteArray("\x02\0\0\0{}", 6));
    const QByteArray full(MiB, 'x');
    EXPECT_EQ(std::get<QByteArray>(encode(full)).left(4), QByteArray("\0\0\x10\0", 4));
    // The error carries the size that was refused.
    EXPECT_EQ(std::get<FramingError>(encode(full + "x")), FramingError{uint64_t(MiB) + 1});

    const struct {
        QByteArray header;
        std::optional<uint32_t> length;
    } headers[] = {
        {QByteArray("\0\0\x10", 3), std::nullopt},
        {QByteArray("\0\0\x10\0", 4), 1'048'576u},
        {QByteArray("\x04\x03\x02\x01rest", 8), 0x01020304u},
        {QByteArray("\xff\xff\xff\xff", 4), 0xFFFFFFFFu},
    };
    // Only the first four bytes are read, and three are too few. The limit is not applied here:
    // 0xFFFFFFFF is returned as it is, and refusing it is up to decode.
    for (const auto &h : headers)
        EXPECT_EQ(length(h.header), h.length);
}

TEST(CompanionWireTest, NativeMessagingDecodeTakesOneFrameAtATime)
{
    using namespace NativeMessagingFraming;
    using Result = std::variant<Incomplete, QByteArray, FramingError>;

    // These bytes are 0x00100001, or 1,048,577: one over the limit. The header alone is enough to
    // refuse the frame, without waiting for its payload, and the buffer is left as it was.
    QByteArray buffer = QByteArray("\x01\x00\x10\x00", 4);
    EXPECT_EQ(decode(buffer), Result(FramingError{1'048'577}));
    EXPECT_EQ(buffer.size(), 4);

    buffer = QByteArray("\x03\0\0", 3);
    EXPECT_EQ(decode(buffer), Result(Incomplete{}));
    // Now the header is whole and announces three bytes, but only "ab" is there. An incomplete
    // frame must stay in the buffer, or its start would be lost before the rest arrives.
    buffer += QByteArray("\0ab", 3);
    EXPECT_EQ(decode(buffer), Result(Incomplete{}));
    EXPECT_EQ(buffer.size(), 6);
    // The buffer now has 12 bytes: a 7-byte frame with "abc", a 4-byte empty frame and the first
    // byte of another header. Each decode takes one frame from the front, which leaves the last
    // byte. The empty frame is a result of its own and not the same as an incomplete one.
    buffer += "c" + std::get<QByteArray>(encode({})) + "\x01";
    EXPECT_EQ(decode(buffer), Result(QByteArray("abc")));
    EXPECT_EQ(decode(buffer), Result(QByteArray()));
    EXPECT_EQ(buffer, QByteArray("\x01"));
}
