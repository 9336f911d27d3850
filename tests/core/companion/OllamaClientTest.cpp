/*
 * Checks the Ollama client at two levels. Decoding and request building are called directly with
 * fixed input, while the listing and unloading calls run over real loopback sockets against
 * FakeModelServer. Server and client share the test's thread: QCoro::waitFor runs the event loop
 * until the call ends, and the server's slots run inside that loop, so the recorded requests need
 * no lock. Each table row sets up a new server's reply first, then makes the call, then reads what
 * was recorded and compares the outcome. A last test uses a port where nothing listens.
 */
#include "core/companion/OllamaClient.h"

#include <QCoroTask>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <memory>

namespace korvane {
namespace {

using Kind = OllamaError::Kind;
using Models = QList<OllamaLoadedModel>;

TEST(OllamaClientTest, DecodesTheModelList)
{
    // The rows separate a missing optional value from a wrong one: "size_vram" may be absent or
    // null and gives nullopt, but -2 or "2" there fails the decoding. "size" is required and must
    // be a whole number of zero or more, judged by value and not by spelling, so 1e3 is 1000 while
    // 1.5 fails. Unknown members are ignored.
    const struct {
        const char *body;
        std::optional<Models> expected; // none: a decoding error
    } cases[] = {
        {R"({"models": []})", Models{}},
        {R"({"models": [{"name": "llama3:8b", "size": 5000000000, "size_vram": 4000000000},
                        {"name": "qwen/coder", "size": 7, "size_vram": null, "digest": "x", "details": {}}],
             "other": 1})",
         Models{{"llama3:8b", 5000000000ull, 4000000000ull}, {"qwen/coder", 7, std::nullopt}}},
        {R"({"models": [{"name": "a", "size": 0}]})", Models{{"a", 0, std::nullopt}}},
        {R"({"models": [{"name": "a", "size": 1e3}]})", Models{{"a", 1000, std::nullopt}}},
        {R"({})", std::nullopt},
        {R"({"models": null})", std::nullopt},
        {R"({"models": {}})", std::nullopt},
        {R"([])", std::nullopt},
        {R"(not json)", std::nullopt},
        {"", std::nullopt},
        {R"({"models": [1]})", std::nullopt},
        {R"({"models": [{"size": 1}]})", std::nullopt},
        {R"({"models": [{"name": null, "size": 1}]})", std::nullopt},
        {R"({"models": [{"name": 5, "size": 1}]})", std::nullopt},
        {R"({"models": [{"name": "a"}]})", std::nullopt},
        {R"({"models": [{"name": "a", "size": -1}]})", std::nullopt},
        {R"({"models": [{"name": "a", "size": 1.5}]})", std::nullopt},
        {R"({"models": [{"name": "a", "size": "1"}]})", std::nullopt},
        {R"({"models": [{"name": "a", "size": 1, "size_vram": -2}]})", std::nullopt},
        {R"({"models": [{"name": "a", "size": 1, "size_vram": "2"}]})", std::nullopt},
        // One bad element fails the whole list.
        {R"({"models": [{"name": "a", "size": 1}, {"name": "b"}]})", std::nullopt},
    };
    for (const auto &c : cases) {
        // The result holds either the list or an error, so each branch below asks for the
        // alternative it expects and gets a null pointer for the other one.
        const auto result = OllamaClient::decodeLoadedModels(QByteArray(c.body));
        if (c.expected) {
            const auto *models = std::get_if<Models>(&result);
            // ASSERT and not EXPECT, because the next line dereferences the pointer. It also ends
            // the whole test, so the rows after a failing one do not run.
            ASSERT_NE(models, nullptr) << c.body;
            EXPECT_EQ(*models, *c.expected) << c.body;
        } else {
            const auto *error = std::get_if<OllamaError>(&result);
            ASSERT_NE(error, nullptr) << c.body;
            EXPECT_EQ(error->kind, Kind::decoding) << c.body;
        }
    }
}

TEST(OllamaClientTest, FormsTheRequests)
{
    // The argument is in seconds and Qt's transfer timeout in milliseconds, so 2 has to arrive as
    // 2000.
    const QNetworkRequest list = OllamaClient::loadedModelsRequest(2);
    EXPECT_EQ(list.url().toString(), QStringLiteral("http://127.0.0.1:11434/api/ps"));
    EXPECT_EQ(list.transferTimeout(), 2000);
    EXPECT_TRUE(list.rawHeaderList().isEmpty());

    const QNetworkRequest unload = OllamaClient::unloadRequest();
    EXPECT_EQ(unload.url().toString(), QStringLiteral("http://127.0.0.1:11434/api/generate"));
    EXPECT_EQ(unload.transferTimeout(), 10000);
    EXPECT_EQ(unload.header(QNetworkRequest::ContentTypeHeader).toString(), QStringLiteral("application/json"));

    // Names with slashes, colons or quotes stay one unchanged string member.
    for (const QString &name : {QStringLiteral("library/llama3:8b"), QStringLiteral(R"(a", "keep_alive": 9, "x": ")")}) {
        // Pasted into the JSON without escaping, the second name would close the "model" string
        // after the a and add its own "keep_alive" of 9 and an "x" member. The comparison of the
        // whole object below would show both.
        const QByteArray body = OllamaClient::unloadBody(name);
        EXPECT_FALSE(body.contains('\n'));
        const QJsonObject object = QJsonDocument::fromJson(body).object();
        EXPECT_EQ(object, (QJsonObject{{"model", name}, {"keep_alive", 0}, {"stream", false}})) << body.toStdString();
        // Qt has a single JSON number type, so isDouble() holds for the integer 0 too; it would be
        // false for the string "0".
        EXPECT_TRUE(object.value("keep_alive").isDouble());
    }
}

// A tiny HTTP server on a free loopback port that answers every request with
// one fixed reply, or never answers, and records what it was sent.
class FakeModelServer {
public:
    struct Request {
        QByteArray method;
        QByteArray path;
        QByteArray contentType;
        QByteArray body;
    };

    // Port 0 lets the system pick a free port, which port() then reports. A fatal ASSERT cannot be
    // used in a constructor, hence EXPECT. The lambda keeps this, so the object has to stay where
    // it was built.
    FakeModelServer()
    {
        EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] { accept(); });
    }

    quint16 port() const { return m_server.serverPort(); }

    // Sets the reply for the requests that follow. Each extra header must bring its own "\r\n",
    // because the text is put unchanged in front of the Content-Length line.
    void answer(int status, const QByteArray &body, const QByteArray &extraHeaders = {})
    {
        m_status = status;
        m_body = body;
        m_extraHeaders = extraHeaders;
    }
    // Status 0 is the mark for silence: the request is still read and recorded, but the connection
    // stays open with no reply, which leaves the client to run into its timeout.
    void neverAnswer() { m_status = 0; }

    QList<Request> requests;

private:
    // One signal may stand for several waiting connections, so the loop takes them until none is
    // left. The sockets are children of m_server, so those that were never answered are deleted
    // along with it.
    void accept()
    {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            // Each connection has its own buffer, kept alive by the copy of the pointer in the
            // lambda, since a request may arrive in several pieces.
            auto buffer = std::make_shared<QByteArray>();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                buffer->append(socket->readAll());
                // The blank line ends the headers. Until it has arrived nothing is parsed; the
                // next readyRead adds its bytes and starts again from the front of the buffer.
                const qsizetype end = buffer->indexOf("\r\n\r\n");
                if (end < 0)
                    return;
                Request request;
                qsizetype length = 0;
                // Splitting at '\n' leaves a '\r' at the end of the lines, which the trimmed()
                // calls below remove.
                const QList<QByteArray> lines = buffer->left(end).split('\n');
                const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
                request.method = first.value(0);
                request.path = first.value(1);
                for (const QByteArray &line : lines.mid(1)) {
                    const qsizetype colon = line.indexOf(':');
                    // Header names are case-insensitive in HTTP, so they are compared in lower
                    // case. Only the first colon separates, so a value such as a host with a port
                    // keeps its own.
                    const QByteArray key = line.left(colon).trimmed().toLower();
                    const QByteArray value = line.mid(colon + 1).trimmed();
                    if (key == "content-length")
                        length = value.toLongLong();
                    else if (key == "content-type")
                        request.contentType = value;
                }
                // The body starts 4 bytes after end, past "\r\n\r\n". With end at 100 and a
                // Content-Length of 20 the request is complete at 124 bytes. Without that header
                // length stays 0, so a plain GET is complete at once.
                if (buffer->size() < end + 4 + length)
                    return;
                request.body = buffer->mid(end + 4, length);
                buffer->clear();
                // Recorded before the status is looked at, so that the rows without an answer can
                // still check that exactly one request came in.
                requests.append(request);
                if (m_status == 0)
                    return;
                // Content-Length is taken from the real body, so the row with invalid JSON is a
                // complete HTTP reply and fails only in the decoding.
                socket->write("HTTP/1.1 " + QByteArray::number(m_status) + " Reply\r\n"
                              "Content-Type: application/json\r\nConnection: close\r\n" + m_extraHeaders +
                              "Content-Length: " + QByteArray::number(m_body.size()) + "\r\n\r\n" + m_body);
                // Closes only after the written bytes have gone out, in keeping with the
                // "Connection: close" header.
                socket->disconnectFromHost();
            });
            // The socket is the sender of this signal, so it must be deleted later from the event
            // loop and not inside its own signal.
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    }

    QTcpServer m_server;
    int m_status = 200;
    QByteArray m_body;
    QByteArray m_extraHeaders;
};

TEST(OllamaClientTest, ListsLoadedModelsFromTheServer)
{
    const QByteArray models = R"({"models":[{"name":"llama3:8b","size":42,"size_vram":40}]})";
    // The rows for status 500 and for success carry the same valid list, so only the status can
    // make the first one fail. The redirect points back at the same path; following it would add a
    // second request and break the count below.
    const struct {
        const char *what;
        int status; // 0: the server never answers
        QByteArray body;
        QByteArray extraHeaders;
        std::optional<Kind> failure;
    } cases[] = {
        {"list", 200, models, {}, std::nullopt},
        {"error status", 500, models, {}, Kind::badServerResponse},
        {"not found", 404, {}, {}, Kind::badServerResponse},
        {"redirect", 302, {}, "Location: /api/ps\r\n", Kind::badServerResponse},
        {"invalid JSON", 200, "{\"models\": [", {}, Kind::decoding},
        {"no answer", 0, {}, {}, Kind::timedOut},
    };
    QNetworkAccessManager session;
    for (const auto &c : cases) {
        FakeModelServer server;
        if (c.status)
            server.answer(c.status, c.body, c.extraHeaders);
        else
            server.neverAnswer();
        // The silent server needs the timeout to run out, so it is kept at 0.3 seconds; the other
        // rows get 10 so that a slow machine does not turn them into timeouts.
        const double timeout = c.status ? 10 : 0.3;
        const auto result = QCoro::waitFor(OllamaClient::loadedModels(timeout, session, server.port()));

        // Must stop the test on a mismatch, because requests[0] is read right after it.
        ASSERT_EQ(server.requests.size(), 1) << c.what;
        EXPECT_EQ(server.requests[0].method, "GET") << c.what;
        EXPECT_EQ(server.requests[0].path, "/api/ps") << c.what;
        EXPECT_TRUE(server.requests[0].body.isEmpty()) << c.what;
        if (c.failure) {
            const auto *error = std::get_if<OllamaError>(&result);
            ASSERT_NE(error, nullptr) << c.what;
            EXPECT_EQ(error->kind, *c.failure) << c.what << ": " << error->detail.toStdString();
        } else {
            const auto *list = std::get_if<Models>(&result);
            ASSERT_NE(list, nullptr) << c.what;
            EXPECT_EQ(*list, (Models{{"llama3:8b", 42, 40ull}}));
        }
    }
}

TEST(OllamaClientTest, UnloadsAModel)
{
    const struct {
        const char *what;
        int status; // 0: the server never answers
        std::optional<Kind> failure;
    } cases[] = {
        {"unloaded", 200, std::nullopt},
        {"error status", 500, Kind::badServerResponse},
        {"no answer", 0, Kind::timedOut},
    };
    // In a URL the '?' and '&' would start and split a query. The name has to arrive whole in the
    // JSON body while the path stays exactly "/api/generate".
    const QString name = QStringLiteral("library/llama3:8b?x=1&y");
    QNetworkAccessManager session;
    for (const auto &c : cases) {
        FakeModelServer server;
        // With status 200 this body still counts as success: unloading goes by the status and does
        // not decode the reply.
        if (c.status)
            server.answer(c.status, "not even JSON");
        else
            server.neverAnswer();
        const double timeout = c.status ? OllamaClient::unloadTimeout : 0.3;
        // Unlike the list call, this one returns an optional error, and nullopt means that the
        // model was unloaded.
        const auto error = QCoro::waitFor(OllamaClient::unload(name, session, server.port(), timeout));

        ASSERT_EQ(server.requests.size(), 1) << c.what;
        const auto &request = server.requests[0];
        EXPECT_EQ(request.method, "POST") << c.what;
        EXPECT_EQ(request.path, "/api/generate") << c.what;
        EXPECT_EQ(request.contentType, "application/json") << c.what;
        EXPECT_EQ(QJsonDocument::fromJson(request.body).object().value("model").toString(), name) << c.what;
        if (c.failure) {
            ASSERT_TRUE(error.has_value()) << c.what;
            EXPECT_EQ(error->kind, *c.failure) << c.what;
        } else {
            EXPECT_EQ(error, std::nullopt) << c.what;
        }
    }
}

TEST(OllamaClientTest, NoServerIsATransportError)
{
    // The inner block binds a free port, notes its number and closes it again when probe is
    // destroyed, which leaves a port that refuses connections.
    quint16 closedPort = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        closedPort = probe.serverPort();
    }
    QNetworkAccessManager session;
    // A refused connection fails well before the 2 seconds are over, so the kind must be transport
    // and not timedOut.
    const auto list = QCoro::waitFor(OllamaClient::loadedModels(2, session, closedPort));
    const auto *error = std::get_if<OllamaError>(&list);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->kind, Kind::transport);

    const auto unloadError = QCoro::waitFor(OllamaClient::unload(QStringLiteral("m"), session, closedPort));
    ASSERT_TRUE(unloadError.has_value());
    EXPECT_EQ(unloadError->kind, Kind::transport);
}

} // namespace
} // namespace korvane
