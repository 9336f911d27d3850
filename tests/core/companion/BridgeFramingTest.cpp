// The bridge program as a browser and the application see it: frames on its
// standard input and output, lines on a socket. The application's end here is
// a plain test socket server, so every byte the bridge writes is visible.
#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QtEndian>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

constexpr int waitMs = 30000;
constexpr qsizetype maxMessage = 1'048'576;

// Runs the event loop until `done` holds or the time runs out.
bool spinUntil(const std::function<bool()> &done, int ms = waitMs)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    tick.start(5);
    loop.exec();
    return done();
}

QByteArray header(quint32 length)
{
    QByteArray bytes(4, '\0');
    qToLittleEndian(length, bytes.data());
    return bytes;
}

QByteArray frame(const QByteArray &payload)
{
    return header(quint32(payload.size())) + payload;
}

// One connection accepted by the test server, cut into complete lines.
struct Peer {
    std::unique_ptr<QLocalSocket> socket;
    QByteArray pending;
    QList<QByteArray> lines;

    void collect()
    {
        pending += socket->readAll();
        qsizetype end;
        while ((end = pending.indexOf('\n')) >= 0) {
            lines.append(pending.left(end));
            pending.remove(0, end + 1);
        }
    }
    bool waitForLines(qsizetype count)
    {
        return spinUntil([&] {
            collect();
            return lines.size() >= count;
        });
    }
};

class BridgeFramingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        socketPath = dir.filePath(QStringLiteral("bridge.sock"));
    }

    void TearDown() override
    {
        // Only the bridge this test started.
        if (bridge.state() != QProcess::NotRunning) {
            bridge.kill();
            bridge.waitForFinished();
        }
    }

    void listen() { ASSERT_TRUE(server.listen(socketPath)) << server.errorString().toStdString(); }

    void startBridge()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("KORVANE_BRIDGE_SOCKET"), socketPath);
        bridge.setProcessEnvironment(env);
        bridge.start(QStringLiteral(KORVANE_BRIDGE_PATH), {});
        ASSERT_TRUE(bridge.waitForStarted());
    }

    Peer accept()
    {
        Peer peer;
        if (spinUntil([&] { return server.hasPendingConnections(); }))
            peer.socket.reset(server.nextPendingConnection());
        return peer;
    }

    void send(const QByteArray &payload) { bridge.write(frame(payload)); }

    QTemporaryDir dir;
    QString socketPath;
    QLocalServer server;
    QProcess bridge;
};

} // namespace

TEST_F(BridgeFramingTest, BrowserFramesReachTheSocketAsSingleLines)
{
    listen();
    startBridge();
    Peer app = accept();
    ASSERT_TRUE(app.socket);

    const QByteArray exactlyAtLimit = QByteArray("{\"pad\":\"")
        + QByteArray(maxMessage - 23, 'a') + QByteArray("\",\"type\":\"big\"}");
    ASSERT_EQ(exactlyAtLimit.size(), maxMessage);
    const QByteArray hello = R"({"browser":"Chrome","type":"hello","version":"1.0"})";

    struct Row {
        const char *what;
        QByteArray frame;
        QByteArray line; // empty: dropped
    };
    const Row rows[] = {
        {"empty frame", header(0), {}},
        // Declared and sent over the limit: consumed whole, so the next frame still reads.
        {"frame over the limit", header(maxMessage + 1) + QByteArray(maxMessage + 1, '{'), {}},
        {"not JSON", frame("type=tabs"), {}},
        {"array", frame(R"([{"type":"tabs"}])"), {}},
        {"type not a string", frame(R"({"type":3})"), {}},
        {"pretty-printed", frame("{\n  \"url\": \"https://example.test/a/b\",\n  \"type\": \"tabs\"\n}"),
         R"({"type":"tabs","url":"https://example.test/a/b"})"},
        {"exactly at the limit", frame(exactlyAtLimit), exactlyAtLimit},
        {"hello", frame(hello), hello},
    };
    QList<QByteArray> expected;
    for (const Row &row : rows) {
        bridge.write(row.frame);
        if (!row.line.isEmpty())
            expected.append(row.line);
    }

    ASSERT_TRUE(app.waitForLines(expected.size()));
    // The hello closes the stream: anything dropped would have come before it.
    EXPECT_EQ(app.lines.size(), expected.size());
    for (qsizetype i = 0; i < std::min(app.lines.size(), expected.size()); ++i)
        EXPECT_TRUE(app.lines[i] == expected[i]) << "line " << i << ": "
                                                 << app.lines[i].left(80).toStdString();
    EXPECT_TRUE(app.pending.isEmpty());
}

TEST_F(BridgeFramingTest, SocketLinesReachTheBrowserAsLittleEndianFrames)
{
    listen();
    startBridge();
    Peer app = accept();
    ASSERT_TRUE(app.socket);

    const QByteArray first = R"({"id":7,"type":"listTabs"})";
    const QByteArray second = R"({"id":8,"tabIds":[12,15],"type":"discard"})";
    const QByteArray third = R"({"id":9,"type":"listTabs"})";
    // Two lines in one write, an empty line, an invalid line, and a line split over two writes.
    app.socket->write(first + '\n' + second + "\n\nnot json\n" + third.left(10));
    app.socket->flush();
    const QByteArray expected = frame(first) + frame(second) + frame(third);
    QByteArray out;
    spinUntil([&] {
        out += bridge.readAllStandardOutput();
        return out.size() >= frame(first).size() + frame(second).size();
    });
    app.socket->write(third.mid(10) + '\n');
    app.socket->flush();
    spinUntil([&] {
        out += bridge.readAllStandardOutput();
        return out.size() >= expected.size();
    });

    EXPECT_EQ(out.left(4), QByteArray("\x1a\x00\x00\x00", 4)); // 26 bytes, least significant first
    EXPECT_EQ(out, expected);
}

TEST_F(BridgeFramingTest, RemembersTheLastHelloAndSendsItFirstOnEveryConnection)
{
    startBridge();
    const QByteArray firstHello = R"({"browser":"Chrome","type":"hello"})";
    const QByteArray lastHello = R"({"browser":"Brave","type":"hello","version":"2.1"})";
    send(firstHello);
    send(R"({"id":1,"type":"tabs"})"); // no application yet: lost
    send(lastHello);
    // Let the bridge's first connect fail before the application starts listening.
    spinUntil([] { return false; }, 1000);
    listen();

    Peer app = accept(); // within the 5-second retry
    ASSERT_TRUE(app.socket);
    const QByteArray marker = R"({"id":2,"type":"tabs"})";
    ASSERT_TRUE(app.waitForLines(1));
    send(marker);
    ASSERT_TRUE(app.waitForLines(2));
    EXPECT_EQ(app.lines, (QList<QByteArray>{lastHello, marker}));

    // The application goes away and comes back: the same hello comes first again.
    app.socket->abort();
    Peer again = accept();
    ASSERT_TRUE(again.socket);
    ASSERT_TRUE(again.waitForLines(1));
    EXPECT_EQ(again.lines.first(), lastHello);
}

TEST_F(BridgeFramingTest, EndOfInputInsideAFrameEndsTheProcessWithStatusZero)
{
    const struct {
        const char *what;
        QByteArray bytes;
    } rows[] = {
        {"inside a header", QByteArray("\x05\x00", 2)},
        {"inside a body", header(20) + QByteArray(R"({"type":)")},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        startBridge();
        bridge.write(row.bytes);
        bridge.closeWriteChannel();
        ASSERT_TRUE(bridge.waitForFinished(waitMs));
        EXPECT_EQ(bridge.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(bridge.exitCode(), 0);
        EXPECT_TRUE(bridge.readAllStandardError().isEmpty());
    }
}

// The hello replay (socket thread) and forwarded messages (main thread) share
// one socket: every line must arrive whole, and the hello before anything else.
TEST_F(BridgeFramingTest, HelloReplayAndForwardedMessagesNeverInterleave)
{
    listen();
    startBridge();
    // Large enough that every write takes several system calls.
    const QByteArray hello = QByteArray(R"({"browser":"Chrome","type":"hello","version":")")
        + QByteArray(600'000, 'h') + QByteArray("\"}");
    send(hello);
    // The browser keeps talking the whole time, also while the bridge is
    // disconnected (those messages are lost).
    const QByteArray body(40'000, 'm');
    int next = 0;
    QTimer browser;
    QObject::connect(&browser, &QTimer::timeout, [&] {
        while (bridge.bytesToWrite() < 2 * 1024 * 1024)
            send(QByteArray(R"({"body":")") + body + QByteArray(R"(","id":)")
                 + QByteArray::number(next++) + QByteArray(R"(,"type":"tabs"})"));
    });
    browser.start(5);

    for (int connection = 0; connection < 4; ++connection) {
        SCOPED_TRACE(connection);
        Peer app = accept();
        ASSERT_TRUE(app.socket);
        ASSERT_TRUE(app.waitForLines(12));
        EXPECT_TRUE(app.lines.first() == hello) << app.lines.first().left(60).toStdString();
        for (const QByteArray &line : app.lines) {
            const QJsonDocument message = QJsonDocument::fromJson(line);
            ASSERT_TRUE(message.isObject()) << line.left(60).toStdString();
            const QString type = message.object().value(QLatin1String("type")).toString();
            EXPECT_TRUE(line == hello || (type == QLatin1String("tabs") && line.contains(body)))
                << line.left(60).toStdString();
        }
        // Dropping the connection makes the bridge reconnect and replay
        // while the browser's messages keep coming.
        app.socket->abort();
    }
}
