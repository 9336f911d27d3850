#include "core/companion/OllamaClient.h"

#include "platform/JsonValues.h"

#include <QCoroNetworkReply>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace korvane::OllamaClient {

namespace {

QUrl endpoint(quint16 port, const QString &path)
{
    QUrl url = base(port);
    // A URL that has a host needs an absolute path, so the slash is added here and callers pass
    // "api/ps" without one.
    url.setPath(QLatin1Char('/') + path);
    return url;
}

// The negated test below also catches NaN, which becomes 1 ms just as zero and negative values do.
int milliseconds(double seconds)
{
    // Qt treats 0 as "no time-out"; the shortest real one is a millisecond.
    if (!(seconds > 0))
        return 1;
    // Rounding up keeps small values above 0: 0.0004 s is 0.4 ms and becomes 1. The cap is applied
    // while the value is still a double, because converting one beyond the range of int is
    // undefined; infinity therefore ends at the largest int.
    return int(std::min(std::ceil(seconds * 1000.0), double(std::numeric_limits<int>::max())));
}

QNetworkRequest request(const QUrl &url, double timeout)
{
    QNetworkRequest request(url);
    // Qt's transfer time-out limits the time without any bytes moving, so an answer that keeps
    // trickling in may take longer in total.
    request.setTransferTimeout(milliseconds(timeout));
    // The server lives on this machine: a redirect elsewhere is not followed
    // but read as the failure status it is.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    return request;
}

struct Answer {
    std::optional<OllamaError> error;
    QByteArray body;
};

// A coroutine can be resumed from inside one of the reply's own signals, where deleting it at once
// would pull the object away from under Qt. deleteLater() leaves that to the event loop.
struct LaterDeleter {
    void operator()(QNetworkReply *reply) const
    {
        if (reply)
            reply->deleteLater();
    }
};

// Waits for the reply and sorts out its outcome: any status other than 200 is
// a bad server response whatever came with it; without a status the transport
// error stands.
QCoro::Task<Answer> answer(QNetworkReply *started, bool readBody)
{
    QPointer<QNetworkReply> reply(started);
    std::unique_ptr<QNetworkReply, LaterDeleter> owner(started);
    co_await qCoro(started).waitForFinished();
    if (!reply)
        co_return Answer{OllamaError{OllamaError::Kind::transport, QStringLiteral("The request was dropped.")}, {}};

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // The status is tested before error() because Qt also sets an error for statuses such as 404;
    // the other order would report those as transport failures. A redirect, say 302, ends here
    // too.
    if (status.isValid() && status.toInt() != 200)
        co_return Answer{OllamaError{OllamaError::Kind::badServerResponse,
                                     QStringLiteral("HTTP status %1").arg(status.toInt())},
                         {}};
    // A 200 status does not settle the matter: the connection can still break or stall during the
    // body, and the error then decides the kind.
    switch (reply->error()) {
    case QNetworkReply::NoError:
        break;
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError: // how the transfer time-out ends a reply
        co_return Answer{OllamaError{OllamaError::Kind::timedOut, reply->errorString()}, {}};
    default:
        co_return Answer{OllamaError{OllamaError::Kind::transport, reply->errorString()}, {}};
    }
    if (!status.isValid())
        co_return Answer{OllamaError{OllamaError::Kind::badServerResponse, QStringLiteral("No HTTP status")}, {}};
    // The body is copied out before the owner schedules the reply for deletion. With readBody
    // false a success carries an empty body.
    co_return Answer{std::nullopt, readBody ? reply->readAll() : QByteArray()};
}

OllamaError decodingError(const QString &detail)
{
    return OllamaError{OllamaError::Kind::decoding, detail};
}

} // namespace

QUrl base(quint16 port)
{
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(port);
    return url;
}

QNetworkRequest loadedModelsRequest(double timeout, quint16 port)
{
    return request(endpoint(port, QStringLiteral("api/ps")), timeout);
}

QNetworkRequest unloadRequest(quint16 port, double timeout)
{
    QNetworkRequest unload = request(endpoint(port, QStringLiteral("api/generate")), timeout);
    // Qt would otherwise warn and label the POST body as form data.
    unload.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    return unload;
}

QByteArray unloadBody(const QString &name)
{
    // QJsonObject escapes the name, so quotes in it cannot break the body, and it sorts its keys:
    // "m1" gives {"keep_alive":0,"model":"m1","stream":false}. A keep_alive of 0 asks the server
    // to drop the model at once.
    const QJsonObject body{
        {QStringLiteral("model"), name},
        {QStringLiteral("keep_alive"), 0},
        {QStringLiteral("stream"), false},
    };
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

// The first fault ends the decoding and discards the models gathered so far, so callers get no
// partial list. An empty "models" array is a success with an empty list.
OllamaResult<QList<OllamaLoadedModel>> decodeLoadedModels(const QByteArray &body)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return decodingError(parseError.errorString());
    if (!document.isObject())
        return decodingError(QStringLiteral("The list is not a JSON object."));

    // Missing is tested before the type so that the two get different messages: {} reports a
    // missing key, {"models":3} a wrong type.
    const QJsonValue modelsValue = document.object().value(QStringLiteral("models"));
    if (JsonValues::isMissing(modelsValue))
        return decodingError(JsonValues::missing(QStringLiteral("models")));
    if (!modelsValue.isArray())
        return decodingError(JsonValues::wrongType(QStringLiteral("models")));

    QList<OllamaLoadedModel> models;
    for (const QJsonValue &element : modelsValue.toArray()) {
        if (!element.isObject())
            return decodingError(QStringLiteral("A model is not a JSON object."));
        const QJsonObject object = element.toObject();

        const QJsonValue name = object.value(QStringLiteral("name"));
        if (JsonValues::isMissing(name))
            return decodingError(JsonValues::missing(QStringLiteral("name")));
        if (!name.isString())
            return decodingError(JsonValues::wrongType(QStringLiteral("name")));

        const QJsonValue sizeValue = object.value(QStringLiteral("size"));
        if (JsonValues::isMissing(sizeValue))
            return decodingError(JsonValues::missing(QStringLiteral("size")));
        const auto size = JsonValues::decodeBytes(sizeValue);
        if (!size)
            return decodingError(JsonValues::wrongType(QStringLiteral("size")));

        // An empty value means the server did not say, which stays distinct from a reported 0. A
        // value that is present but refused by decodeBytes() fails the whole list.
        std::optional<uint64_t> vram;
        const QJsonValue vramValue = object.value(QStringLiteral("size_vram"));
        if (!JsonValues::isMissing(vramValue)) {
            vram = JsonValues::decodeBytes(vramValue);
            if (!vram)
                return decodingError(JsonValues::wrongType(QStringLiteral("size_vram")));
        }
        models.append(OllamaLoadedModel{name.toString(), *size, vram});
    }
    return models;
}

QCoro::Task<OllamaResult<QList<OllamaLoadedModel>>>
loadedModels(double timeout, QNetworkAccessManager &session, quint16 port)
{
    const Answer reply = co_await answer(session.get(loadedModelsRequest(timeout, port)), true);
    // A failed request returns here, so what reaches the decoder is the body of a 200 answer.
    if (reply.error)
        co_return *reply.error;
    co_return decodeLoadedModels(reply.body);
}

// The name is taken by value so that the coroutine owns its copy and does not depend on the
// caller's string.
QCoro::Task<std::optional<OllamaError>> unload(QString name, QNetworkAccessManager &session,
                                               quint16 port, double timeout)
{
    const Answer reply = co_await answer(session.post(unloadRequest(port, timeout), unloadBody(name)), false);
    co_return reply.error;
}

} // namespace korvane::OllamaClient
