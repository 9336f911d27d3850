/*
 * Checks how a process record names itself, compares itself, decides whether the user may act on
 * it, and is built from the platform's native entry. Most cases are tables run through one loop,
 * so a new rule is usually one more row. The tests share no state. The identity text ties them
 * together: it depends on pid and start time alone, while equality and hashing look at the
 * readings too.
 */
#include "core/sampling/ProcessRecord.h"

#include <QSet>

#include <cstring>

#include <gtest/gtest.h>

namespace korvane {
namespace {

// Fixes the start at second 1000 and leaves the other fields at their defaults, so optional
// readings such as the footprint start out absent.
ProcessRecord record(int32_t pid, uint32_t uid, const char *path)
{
    return ProcessRecord{.pid = pid, .uid = uid, .startSec = 1000, .path = QString::fromUtf8(path)};
}

// The parts are joined unpadded: zero microseconds read "0", not "000000". The last two records
// differ only in microseconds and must still get different texts.
TEST(ProcessRecord, identityIsPidAndStartTimeInPlainDecimal)
{
    ProcessRecord r{.pid = 4242, .startSec = 1000, .startUsec = 5};
    EXPECT_EQ(r.id(), QStringLiteral("4242:1000:5"));
    r = ProcessRecord{.pid = 7, .startSec = 1000, .startUsec = 0};
    EXPECT_EQ(r.id(), QStringLiteral("7:1000:0"));
    r = ProcessRecord{.pid = 7, .startSec = 1000, .startUsec = 999999};
    EXPECT_EQ(r.id(), QStringLiteral("7:1000:999999"));
}

// Most refused rows use pid 5000 and the user's own uid, so the path alone decides. The final row
// proves that this pid and uid are otherwise allowed.
TEST(ProcessRecord, canControlOnlyOwnNonSystemProcesses)
{
    constexpr uint32_t me = 501;
    constexpr int32_t self = 4000;
    const struct {
        ProcessRecord record;
        bool allowed;
    } cases[] = {
        {record(1, me, "/usr/local/bin/tool"), false},        // pid 1 of this namespace
        {record(2, me, "/home/u/venv/bin/python3"), true},     // a container's own server
        {record(100, me, "/usr/local/bin/tool"), true},
        {record(101, me, "/Applications/Editor.app/Contents/MacOS/Editor"), true},
        {record(101, me, "/usr/lib/firefox-esr/firefox-esr"), true}, // "/usr/lib/" alone does not refuse
        {record(self, me, "/usr/local/bin/korvane"), false},
        {record(5000, me, ""), false},
        {record(5000, me, "/usr/libexec/xpcproxy"), false},
        {record(5000, me, "/System/Library/CoreServices/Dock.app/Contents/MacOS/Dock"), false},
        {record(5000, me, "/sbin/agetty"), false},
        {record(5000, me, "/usr/sbin/cupsd"), false},
        {record(5000, me, "/usr/lib/systemd/systemd"), false},
        {record(5000, me, "/lib/systemd/systemd-journald"), false},
        {record(5000, me, "/usr/lib/systemdx/tool"), true}, // a prefix of a folder name is not the folder
        {record(5000, 0, "/home/u/bin/tool"), false},
        {record(5000, me + 1, "/home/u/bin/tool"), false},
        {record(5000, me, "/home/u/bin/tool"), true},
    };
    // The message adds pid and path because the rows share one assertion and a bare true/false
    // mismatch would not tell which one failed.
    for (const auto &c : cases)
        EXPECT_EQ(c.record.canControl(me, self), c.allowed) << c.record.pid << " " << c.record.path.toStdString();

    // A service of the system's service manager, though it runs as this user.
    ProcessRecord service = record(5000, me, "/home/u/bin/tool");
    // The same pid, uid and path were allowed in the last row of the table, so only this flag can
    // cause the refusal.
    service.systemService = true;
    EXPECT_FALSE(service.canControl(me, self));
}

TEST(ProcessRecord, equalityCoversEveryReadingWhileIdentityStays)
{
    ProcessRecord a = record(4242, 501, "/usr/bin/node");
    a.cpu = 12.5;
    ProcessRecord b = a;
    EXPECT_EQ(a, b);
    // Equal records must hash equally, or the set at the end of this test could keep both copies
    // of a.
    EXPECT_EQ(qHash(a), qHash(b));
    b.cpu = 13.0;
    EXPECT_NE(a, b);
    EXPECT_EQ(a.id(), b.id());
    // Absent and zero are different readings.
    b = a;
    b.footprint = 0;
    EXPECT_NE(a, b);
    b = a;
    b.owner = QStringLiteral("Editor");
    EXPECT_NE(a, b);
    // b has the same id as a but another owner, so the set holds two entries, and the repeated a
    // adds none. A set of records is therefore not a set of processes.
    EXPECT_EQ((QSet<ProcessRecord>{a, b, a}).size(), 2);
}

TEST(ProcessRecord, nativeTextStopsAtNulAndReplacesBadSequences)
{
    // The width counts bytes, not characters: the snake is four bytes, and with " py" makes 7.
    // Literals such as "a\xff" "b" are split because b is a hex digit and would otherwise be read
    // as part of the escape.
    const struct {
        const char *bytes;
        std::size_t width;
        const char16_t *text;
    } cases[] = {
        {"abc\0junk", 8, u"abc"},
        {"abcdef", 3, u"abc"}, // no NUL: the whole field
        {"", 1, u""},
        {"caf\xc3\xa9", 5, u"caf\u00e9"},
        {"\xf0\x9f\x90\x8d py", 7, u"\U0001F40D py"},
        {"a\xff" "b", 3, u"a\uFFFDb"},
        {"a\xe2\x82" "b", 4, u"a\uFFFDb"},      // a cut three-byte character is one replacement
        {"name\xe2\x82", 6, u"name\uFFFD"},        // cut at the field's end
        {"\xed\xa0\x80", 3, u"\uFFFD\uFFFD\uFFFD"}, // an encoded surrogate is not UTF-8
        {"\xc0\xaf", 2, u"\uFFFD\uFFFD"},          // overlong
        {"\xf4\x90\x80\x80", 4, u"\uFFFD\uFFFD\uFFFD\uFFFD"}, // beyond U+10FFFF
    };
    for (const auto &c : cases)
        EXPECT_EQ(ProcessRecord::string(c.bytes, c.width), QString::fromUtf16(c.text)) << c.bytes;
}

TEST(ProcessRecord, fromNativeCopiesTheEntry)
{
    VQProcess entry;
    // Zeroing first gives the fields not set below a known value, so the comparison with the
    // expected record does not depend on leftover stack bytes.
    std::memset(&entry, 0, sizeof entry);
    entry.pid = 4242;
    entry.ppid = 1;
    entry.nice = 5;
    entry.uid = 1000;
    entry.start_sec = 1'700'000'000;
    entry.start_usec = 250;
    entry.cpu_ns = 123;
    entry.phys_footprint = 64 << 20;
    entry.resident = 80 << 20;
    entry.rusage_valid = 1;
    entry.tty_foreground = 1;
    std::strcpy(entry.name, "python3");
    entry.path = "/usr/bin/python3.11";
    entry.cwd = "/home/u/shop";
    std::strcpy(entry.args, "python3 app.py --port 8123");
    std::strcpy(entry.origin, "shop");

    ProcessRecord r = ProcessRecord::fromNative(entry);
    // No cpu is listed although cpu_ns is 123. As equality includes cpu, this also asserts that a
    // single entry leaves cpu at its default.
    const ProcessRecord expected{
        .pid = 4242,
        .ppid = 1,
        .uid = 1000,
        .startSec = 1'700'000'000,
        .startUsec = 250,
        .name = QStringLiteral("python3"),
        .path = QStringLiteral("/usr/bin/python3.11"),
        .cwd = QStringLiteral("/home/u/shop"),
        .footprint = 64u << 20,
        .resident = 80u << 20,
        .nice = 5,
        .signature = QStringLiteral("python3 app.py --port 8123"),
        .foregroundJob = true,
        .scriptOrigin = QStringLiteral("shop"),
    };
    EXPECT_EQ(r, expected);
    EXPECT_EQ(r.id(), QStringLiteral("4242:1700000000:250"));

    // The next reading's record of the same process shares the identity
    // text; a record given another identity by hand reads its own.
    const ProcessRecord next = ProcessRecord::fromNative(entry, &r);
    EXPECT_EQ(next.id(), r.id());
    // Equal data pointers mean both strings share one buffer, so the text was reused and not
    // merely formatted to the same characters.
    EXPECT_EQ(next.id().constData(), r.id().constData());
    ProcessRecord moved = next;
    // The copy was made from a record whose text ends in 250. Its id must follow the changed field
    // and not repeat the text it was copied with.
    moved.startUsec = 251;
    EXPECT_EQ(moved.id(), QStringLiteral("4242:1700000000:251"));
    // The earlier record passed in now has another pid, so its text must not be taken over.
    entry.pid = 4243;
    EXPECT_EQ(ProcessRecord::fromNative(entry, &r).id(), QStringLiteral("4243:1700000000:250"));
    entry.pid = 4242;

    // Without resource usage there is no footprint or resident size.
    entry.rusage_valid = 0;
    entry.tty_foreground = 0;
    r = ProcessRecord::fromNative(entry);
    EXPECT_FALSE(r.footprint.has_value());
    EXPECT_FALSE(r.resident.has_value());
    EXPECT_FALSE(r.foregroundJob);
    // The nice value does not hang on rusage_valid and survives without it.
    EXPECT_EQ(r.nice, 5);
}

} // namespace
} // namespace korvane
