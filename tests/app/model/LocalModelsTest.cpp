// The local model server's state line, and explanations without an
// on-device language model.
#include "ModelFixture.h"

#include <QTcpServer>
#include <QTcpSocket>

namespace korvane::test {
namespace {

class LocalModels : public ModelFixture {
protected:
    // Answers every request on a loopback port with the given JSON body.
    quint16 serve(const QByteArray &body)
    {
        // Without a port argument the system picks a free one, which serverPort() reports below.
        server.listen(QHostAddress::LocalHost);
        // The body is captured by value because connections arrive after serve() has returned.
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this, body] {
            QTcpSocket *socket = server.nextPendingConnection();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, body] {
                socket->readAll();
                // Content-Length counts the bytes of the body, so the client knows where the
                // answer ends. The disconnect that follows still lets pending bytes be written
                // first.
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                              + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
                socket->disconnectFromHost();
            });
        });
        return server.serverPort();
    }
    // A loopback port nobody listens on.
    static quint16 closedPort()
    {
        // Listening for a moment yields a number that was free; after close() a connection to it
        // is refused at once instead of running into a timeout.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost);
        const quint16 port = probe.serverPort();
        probe.close();
        return port;
    }
    // The check goes on only while the event loop runs, so this spins the loop until the task has
    // ended or ten seconds are over.
    void check(AppModel &model)
    {
        bool done = false;
        runTask(model.localModels().check(), done);
        EXPECT_TRUE(spinUntil([&] { return done; }, 10000));
    }
    QTcpServer server;
};

TEST_F(LocalModels, StateLineSaysWhetherTheServerAnswered)
{
    AppModel::Environment env = environment();
    env.ollamaPort = closedPort();
    auto model = start(std::move(env));
    EXPECT_EQ(model->localModels().state(), QStringLiteral("Not checked"));
    check(*model);
    EXPECT_EQ(model->localModels().state(), QStringLiteral("Ollama is not available on this computer"));
    EXPECT_TRUE(model->localModels().models().isEmpty());
    EXPECT_FALSE(model->localModels().busy());

    // The first environment was moved into its model, so it has to be filled again before the
    // second one.
    env = environment();
    env.ollamaPort = serve(R"({"models": []})");
    model = start(std::move(env));
    // A second check while one runs returns at once.
    bool first = false;
    bool second = false;
    runTask(model->localModels().check(), first);
    runTask(model->localModels().check(), second);
    // Nothing has turned the event loop yet: the second task ended within its own call, while the
    // first still waits for the server.
    EXPECT_TRUE(second && !first);
    EXPECT_TRUE(spinUntil([&] { return first; }, 10000));
    EXPECT_EQ(model->localModels().state(), QStringLiteral("Connected \u00b7 no models loaded"));
}

TEST_F(LocalModels, AFailedUnloadChangesNothingButTheToast)
{
    AppModel::Environment env = environment();
    env.ollamaPort = closedPort();
    const auto model = start(std::move(env));
    // Counted after the start, because the first tick may already have added events of its own.
    const qsizetype events = model->events().size();
    bool done = false;
    runTask(model->localModels().unload(OllamaLoadedModel{QStringLiteral("llama"), 1, std::nullopt}), done);
    ASSERT_TRUE(spinUntil([&] { return done; }, 10000));
    // Just the fixed beginning is compared; the reason after the colon is left open.
    EXPECT_TRUE(model->toasts().toast()->startsWith(QStringLiteral("Could not confirm model unload: ")));
    EXPECT_EQ(model->events().size(), events);
    EXPECT_FALSE(model->outcomeCheck());
}

// Linux has no on-device model: the answer says so at once, under load too.
TEST_F(LocalModels, ExplainSaysTheModelIsUnavailableUnderLoadOrNot)
{
    struct Case {
        Pressure pressure;
        const char *thermal;
        const char *explanation;
    };
    const QList<Case> cases{
        {Pressure::normal, "Warm", "The on-device language model is unavailable on Linux."},
        {Pressure::unknown, "Unavailable", "The on-device language model is unavailable on Linux."},
        {Pressure::normal, "Normal", "The on-device language model is unavailable on Linux."},
    };
    // The gate has to be in place before the model exists, because its first pass starts at once.
    // start() would not do here: it waits for a reading that this gate holds back.
    readings.hold();
    auto model = std::make_unique<AppModel>(environment());
    model->explain();
    EXPECT_EQ(model->explanation(), QString());
    // Enough permits for the first pass and for the tick of each case below.
    readings.open(100);
    waitForLoop(*model);
    for (const Case &c : cases) {
        readings.set([c](const QDateTime &now) {
            Sample s = plainSample(now);
            s.pressure = c.pressure;
            s.thermal = c.thermal;
            return Collection{s, {}, {}, {}};
        });
        // The prepared reading reaches the model only through a pass, so without this tick
        // explain() would still see the previous case.
        tick(*model);
        model->explain();
        EXPECT_EQ(model->explanation(), QString::fromUtf8(c.explanation));
        // Checked without turning the loop in between: the answer is complete when explain()
        // returns.
        EXPECT_FALSE(model->explaining());
    }
}

} // namespace
} // namespace korvane::test
