#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <cstdint>
#include <optional>
#include <variant>

class QNetworkAccessManager;

namespace korvane {

// One model the local model server holds in memory, as its list reports it.
struct OllamaLoadedModel {
    QString name;
    uint64_t size = 0;
    std::optional<uint64_t> size_vram;

    QString id() const { return name; }

    friend bool operator==(const OllamaLoadedModel &, const OllamaLoadedModel &) = default;
};

// Why a call to the local model server failed.
struct OllamaError {
    enum class Kind {
        transport,         // no connection, refused, reset, cut short
        timedOut,          // nothing came within the time-out
        badServerResponse, // a status other than 200
        decoding,          // a 200 answer whose body is not the expected JSON
    };
    Kind kind;
    QString detail;

    friend bool operator==(const OllamaError &, const OllamaError &) = default;
};

template <typename T>
using OllamaResult = std::variant<T, OllamaError>;

// Client of the local model server's HTTP interface on the loopback address:
// list the loaded models and unload one. It keeps no state; every call takes
// the network manager to use, and its result arrives on that manager's thread.
// Nothing is retried or cached.
namespace OllamaClient {

inline constexpr quint16 defaultPort = 11434;
// Seconds an unload may wait for the server.
inline constexpr double unloadTimeout = 10;

// http://127.0.0.1:PORT, without a path.
QUrl base(quint16 port = defaultPort);

// GET base/api/ps with the caller's time-out in seconds.
QNetworkRequest loadedModelsRequest(double timeout, quint16 port = defaultPort);
// POST base/api/generate with {"model": NAME, "keep_alive": 0, "stream": false}.
// The name only ever travels inside the JSON body.
QNetworkRequest unloadRequest(quint16 port = defaultPort, double timeout = unloadTimeout);
QByteArray unloadBody(const QString &name);

// The server's list, in its order: a JSON object with a "models" array whose
// elements have a string "name", a whole non-negative "size" and an optional
// (absent or null) "size_vram". Anything else is a decoding error.
OllamaResult<QList<OllamaLoadedModel>> decodeLoadedModels(const QByteArray &body);

QCoro::Task<OllamaResult<QList<OllamaLoadedModel>>>
loadedModels(double timeout, QNetworkAccessManager &session, quint16 port = defaultPort);

// Absent on success (status 200; the answer's body is not read).
QCoro::Task<std::optional<OllamaError>> unload(QString name, QNetworkAccessManager &session,
                                               quint16 port = defaultPort,
                                               double timeout = unloadTimeout);

} // namespace OllamaClient
} // namespace korvane
