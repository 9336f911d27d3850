#include "core/diagnosis/AgentStatus.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimeZone>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace korvane;

namespace {

const ProcessNaming::Context &naming()
{
    return test::homeNamingContext();
}

QDateTime ms(qint64 value)
{
    return QDateTime::fromMSecsSinceEpoch(value, Qt::UTC);
}

QByteArray json(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// A document of exactly `size` bytes naming `pid`.
QByteArray paddedTo(qsizetype size, int pid)
{
    const QByteArray head = "{\"pid\":" + QByteArray::number(pid) + ",\"startedAt\":1700000000000,\"pad\":\"";
    const QByteArray tail = "\"}";
    return head + QByteArray(size - head.size() - tail.size(), 'x') + tail;
}

ProcessRecord agentProcess(const QString &path = QStringLiteral("/home/u/.local/bin/claude"))
{
    ProcessRecord r = test::process(4711, 300, path);
    r.startSec = 1'700'000'000;
    r.startUsec = 500'000;
    return r;
}

} // namespace

TEST(AgentRecord, ParsesOnlyUsableFiles)
{
    const AgentRecord full(4711, ms(1'700'000'000'123), QStringLiteral("waiting"), ms(1'700'000'005'000),
                           QStringLiteral("permission"), QStringLiteral("fix tests"));
    const AgentRecord bare(4711, ms(1'700'000'000'123), std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    struct Case {
        const char *what;
        QByteArray data;
        std::optional<AgentRecord> expected;
    };
    const Case cases[] = {
        {"every field",
         R"({"pid":4711,"startedAt":1700000000123,"status":"waiting","statusUpdatedAt":1700000005000,)"
         R"("waitingFor":"permission","name":"  fix tests\n ","cwd":"/x"})",
         full},
        {"only the required fields", R"({"pid":4711,"startedAt":1700000000123})", bare},
        {"fraction of the pid dropped", R"({"pid":4711.9,"startedAt":1700000000123})", bare},
        {"fields of the wrong type count as missing",
         R"({"pid":4711,"startedAt":1700000000123,"status":1,"statusUpdatedAt":"1700000005000",)"
         R"("waitingFor":null,"name":["x"]})",
         bare},
        {"statusUpdatedAt of 0", R"({"pid":4711,"startedAt":1700000000123,"statusUpdatedAt":0})", bare},
        {"pid as text", R"({"pid":"4711","startedAt":1700000000123})", std::nullopt},
        {"pid 0", R"({"pid":0,"startedAt":1700000000123})", std::nullopt},
        {"pid true", R"({"pid":true,"startedAt":1700000000123})", std::nullopt},
        {"pid beyond 32 bits", R"({"pid":4294967297,"startedAt":1700000000123})", std::nullopt},
        {"startedAt missing", R"({"pid":4711})", std::nullopt},
        {"startedAt 0", R"({"pid":4711,"startedAt":0})", std::nullopt},
        {"startedAt negative", R"({"pid":4711,"startedAt":-5})", std::nullopt},
        {"startedAt as text", R"({"pid":4711,"startedAt":"1700000000123"})", std::nullopt},
        {"top level is an array", R"([{"pid":4711,"startedAt":1700000000123}])", std::nullopt},
        {"half written", R"({"pid":4711,"startedAt":17000)", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ClaudeSessionRegistry::parse(c.data), c.expected) << c.what;

    EXPECT_TRUE(ClaudeSessionRegistry::parse(paddedTo(65'536, 4711)).has_value());
    EXPECT_FALSE(ClaudeSessionRegistry::parse(paddedTo(65'537, 4711)).has_value());
}

TEST(AgentRecord, CleansNames)
{
    const QString eighty = QString(80, QLatin1Char('n'));
    // "e" with a combining accent: two code units, one character.
    QString accented;
    for (int i = 0; i < 61; ++i)
        accented += QStringLiteral("e\u0301");
    struct Case {
        std::optional<QString> name;
        std::optional<QString> expected;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {QStringLiteral(" \t\r\n \u2028"), std::nullopt},
        {QStringLiteral("fix\nthe tests"), QStringLiteral("fixthe tests")},
        {QStringLiteral("\u00a0 api\u200b work\u0085\u2029 \t"), QStringLiteral("api work")},
        {QStringLiteral("a\u0007b\u202ec"), QStringLiteral("abc")},
        {eighty, eighty.left(60)},
        {accented, accented.left(120)},
    };
    for (const Case &c : cases)
        EXPECT_EQ(AgentRecord::clean(c.name), c.expected) << c.name.value_or(QStringLiteral("(absent)")).toStdString();

    const AgentRecord record(1, ms(1), std::nullopt, std::nullopt, std::nullopt, QStringLiteral(" x\n"));
    EXPECT_EQ(record.name, QStringLiteral("x"));
}

// What the agent's own session file says becomes the state line the user
// reads, and that state reads back from its stored form unchanged.
TEST(AgentState, TheSessionFilesStatusBecomesTheStateTheUserReads)
{
    const ProcessRecord claude = agentProcess();
    const QDateTime now = ms(1'700'000'600'000);
    struct Case {
        std::optional<QString> status;
        const char *shown;
    };
    const Case cases[] = {
        {QStringLiteral("busy"), "Working"},
        {QStringLiteral("waiting"), "Waiting for you"},
        {QStringLiteral("idle"), "Finished"},
        {QStringLiteral("thinking"), "Unknown"},
        {std::nullopt, "Unknown"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.shown);
        const AgentRecord record(4711, ms(1'700'000'001'000), c.status, ms(1'700'000'300'000), std::nullopt,
                                 std::nullopt);
        const AgentState state = AgentStateRule::state(claude, record, now, naming()).state;
        EXPECT_EQ(state.title(), QString::fromUtf8(c.shown));
        const auto stored = AgentState::fromJson(state.toJson());
        ASSERT_TRUE(stored.has_value());
        EXPECT_EQ(*stored, state);
    }
    // A stored value of another shape or an unknown word is refused.
    EXPECT_FALSE(AgentState::fromJson(QJsonValue(QStringLiteral("idle"))).has_value());
    EXPECT_FALSE(AgentState::fromJson(QJsonValue(2)).has_value());
}

TEST(AgentStateRule, TrustsOnlyTheMatchingProcess)
{
    // The process started at ...000.5 seconds.
    const ProcessRecord process = agentProcess();
    const qint64 start = 1'700'000'000'500;
    struct Case {
        int32_t pid;
        qint64 startedAt;
        bool trusted;
    };
    const Case cases[] = {
        {4711, start, true},
        {4711, start - 2'000, true},
        {4711, start - 2'001, false},
        {4711, start - 3'000, false},
        {4711, start + 120'000, true},
        {4711, start + 121'000, false},
        {4712, start, false},
    };
    for (const Case &c : cases) {
        const AgentRecord record(c.pid, ms(c.startedAt), QStringLiteral("busy"), std::nullopt, std::nullopt,
                                 std::nullopt);
        EXPECT_EQ(AgentStateRule::verified(record, process), c.trusted) << c.startedAt - start;
    }
}

TEST(AgentStateRule, ReadsTheStateOfClaudeSessions)
{
    const ProcessRecord claude = agentProcess();
    const ProcessRecord codex = agentProcess(QStringLiteral("/home/u/.local/bin/codex"));
    const QDateTime now = ms(1'700'000'600'000);
    // The state's time is checked against the whole start second.
    const QDateTime startSecond = ms(1'700'000'000'000);
    const QDateTime earlier = ms(1'700'000'300'000);
    const auto record = [](std::optional<QString> status, std::optional<QDateTime> since,
                           std::optional<QString> waitingFor = std::nullopt, qint64 startedAt = 1'700'000'001'000) {
        return AgentRecord(4711, ms(startedAt), std::move(status), std::move(since), std::move(waitingFor),
                           std::nullopt);
    };
    using Reading = AgentStateRule::Reading;
    const Reading unknown{};
    struct Case {
        const char *what;
        ProcessRecord process;
        std::optional<AgentRecord> record;
        Reading expected;
    };
    const Case cases[] = {
        {"busy", claude, record(QStringLiteral("busy"), earlier), {AgentState::working, earlier, std::nullopt}},
        {"waiting keeps its text", claude, record(QStringLiteral("waiting"), earlier, QStringLiteral("permission")),
         {AgentState::waiting, earlier, QStringLiteral("permission")}},
        {"idle drops the waiting text", claude, record(QStringLiteral("idle"), earlier, QStringLiteral("permission")),
         {AgentState::finished, earlier, std::nullopt}},
        {"status time 4 s ahead becomes now", claude, record(QStringLiteral("busy"), now.addSecs(4)),
         {AgentState::working, now, std::nullopt}},
        {"status time 6 s ahead is dropped", claude, record(QStringLiteral("busy"), now.addSecs(6)),
         {AgentState::working, std::nullopt, std::nullopt}},
        {"status time 2 s before the start is kept", claude, record(QStringLiteral("busy"), startSecond.addSecs(-2)),
         {AgentState::working, startSecond.addSecs(-2), std::nullopt}},
        {"status time 3 s before the start is dropped", claude,
         record(QStringLiteral("busy"), startSecond.addSecs(-3)), {AgentState::working, std::nullopt, std::nullopt}},
        {"no status time", claude, record(QStringLiteral("idle"), std::nullopt),
         {AgentState::finished, std::nullopt, std::nullopt}},
        {"status words are case-sensitive", claude, record(QStringLiteral("Busy"), earlier), unknown},
        {"unknown status word", claude, record(QStringLiteral("thinking"), earlier), unknown},
        {"no status", claude, record(std::nullopt, earlier), unknown},
        {"no record", claude, std::nullopt, unknown},
        {"a stale file of an earlier process", claude,
         record(QStringLiteral("busy"), earlier, std::nullopt, 1'699'999'000'000), unknown},
        {"another agent's pid", codex, record(QStringLiteral("busy"), earlier), unknown},
    };
    for (const Case &c : cases)
        EXPECT_EQ(AgentStateRule::state(c.process, c.record, now, naming()), c.expected) << c.what;
}

TEST(ClaudeSessionRegistry, LoadsOnlyRegularFilesOfTheGivenPids)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString folder = ClaudeSessionRegistry::directory(home.path());
    EXPECT_EQ(folder, home.path() + QStringLiteral("/.claude/sessions"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QDir dir(folder);

    const auto write = [&](const QString &path, const QByteArray &data) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(data), data.size());
    };
    const auto valid = [](int pid) {
        return json({{QStringLiteral("pid"), pid}, {QStringLiteral("startedAt"), 1'700'000'000'000.0}});
    };
    write(dir.filePath(QStringLiteral("4711.json")), valid(4711));
    write(dir.filePath(QStringLiteral("4712.json")), valid(4713));
    write(dir.filePath(QStringLiteral("4716.json")), paddedTo(65'536, 4716));
    write(dir.filePath(QStringLiteral("4717.json")), paddedTo(65'537, 4717));
    write(dir.filePath(QStringLiteral("4718.json")), "{\"pid\":4718,");
    // Outside input in place of a status file: a pipe (opening it to read
    // would wait for a writer), a link to a valid file elsewhere, a folder.
    const QByteArray fifo = QFile::encodeName(dir.filePath(QStringLiteral("4714.json")));
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
    // A valid record waits in the pipe and no writer is left: a blocking open
    // would wait forever, and a read would find the record, so only the file
    // type keeps it out.
    const int keeper = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(keeper, 0);
    const int writer = ::open(fifo.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    const QByteArray piped = valid(4714);
    ASSERT_EQ(::write(writer, piped.constData(), size_t(piped.size())), piped.size());
    ::close(writer);
    write(home.filePath(QStringLiteral("elsewhere.json")), valid(4715));
    ASSERT_TRUE(QFile::link(home.filePath(QStringLiteral("elsewhere.json")), dir.filePath(QStringLiteral("4715.json"))));
    ASSERT_TRUE(dir.mkdir(QStringLiteral("4719.json")));

    const QHash<int32_t, AgentRecord> records = ClaudeSessionRegistry::load(
        {4711, 4711, 4712, 4713, 4714, 4715, 4716, 4717, 4718, 4719, 4720, 0, -1}, folder);
    EXPECT_EQ(records.size(), 2);
    ASSERT_TRUE(records.contains(4711));
    EXPECT_EQ(records.value(4711).startedAt, ms(1'700'000'000'000));
    EXPECT_TRUE(records.contains(4716)) << "exactly 65,536 bytes is still read";
    ::close(keeper);

    EXPECT_TRUE(ClaudeSessionRegistry::load({}, folder).isEmpty());
    EXPECT_TRUE(ClaudeSessionRegistry::load({4711}, home.filePath(QStringLiteral("missing"))).isEmpty());
}
