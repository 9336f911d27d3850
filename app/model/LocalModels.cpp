/*
 * Keeps the list of models loaded in the local Ollama server and carries out unload requests. A
 * check replaces the list and the state line, and an unload ends with a check of its own so the
 * list follows the server. Both are coroutines that may outlive the object, so after each wait
 * they test a QPointer before touching members. Changes reach the owner through the changed
 * callback, which setBusy and setPendingUnload call.
 */
#include "app/model/LocalModels.h"

#include "app/model/Toasts.h"
#include "core/sampling/TimeText.h"
#include "platform/Clock.h"

#include <QNetworkAccessManager>
#include <QPointer>

#include <utility>
#include <variant>

namespace korvane {

namespace {

QString describe(const OllamaError &error)
{
    switch (error.kind) {
    case OllamaError::Kind::transport:
        return error.detail;
    case OllamaError::Kind::timedOut:
        return QStringLiteral("The request timed out.");
    case OllamaError::Kind::badServerResponse:
        return QStringLiteral("bad server response (") + error.detail + QStringLiteral(")");
    case OllamaError::Kind::decoding:
        return QStringLiteral("The data couldn\u2019t be read because it isn\u2019t in the correct format.");
    }
    return error.detail;
}

} // namespace

// The network manager is a child of this object and is destroyed with it.
LocalModels::LocalModels(Environment environment, QObject *parent)
    : QObject(parent), m_env(std::move(environment)), m_network(new QNetworkAccessManager(this))
{
}

LocalModels::~LocalModels() = default;

void LocalModels::setPendingUnload(const std::optional<OllamaLoadedModel> &model)
{
    m_pendingUnload = model;
    m_env.changed();
}

void LocalModels::setBusy(bool on)
{
    m_busy = on;
    m_env.changed();
}

QCoro::Task<> LocalModels::check()
{
    if (m_busy)
        co_return;
    // Set before the first wait, so that a second call made meanwhile returns at the test above.
    setBusy(true);
    QPointer<LocalModels> self(this);
    const auto result = co_await OllamaClient::loadedModels(checkTimeout, *m_network, m_env.port);
    if (!self)
        co_return;
    if (const auto *models = std::get_if<QList<OllamaLoadedModel>>(&result)) {
        self->m_models = *models;
        self->m_state = models->isEmpty()
            ? QStringLiteral("Connected \u00b7 no models loaded")
            : QStringLiteral("Connected \u00b7 checked ") + TimeText::shortTime(self->m_env.clock->now());
    } else {
        // A failed check empties the list, so models from an earlier answer do not stay beside the
        // unavailable state.
        self->m_models.clear();
        self->m_state = QStringLiteral("Ollama is not available on this computer");
    }
    // Comes last because its changed call announces the new list, state line and idle flag
    // together.
    self->setBusy(false);
}

// The model is taken by value because the coroutine still needs its name after the wait, when the
// caller's object may be gone. The pending unload is left as it is.
QCoro::Task<> LocalModels::unload(OllamaLoadedModel model)
{
    QPointer<LocalModels> self(this);
    // Baseline and start time are taken before the request is sent, so the comparison starts from
    // memory as it was before the unload.
    const QList<Sample> baseline = m_env.history();
    const QDateTime start = m_env.clock->now();
    QCoro::Task<std::optional<OllamaError>> request = OllamaClient::unload(model.name, *m_network, m_env.port);
    const std::optional<OllamaError> error = co_await std::move(request);
    if (!self)
        co_return;
    // A failed request starts no outcome check, adds no timeline entry and leaves the list as it
    // was.
    if (error) {
        self->m_env.toasts->notify(QStringLiteral("Could not confirm model unload: ") + describe(*error));
        co_return;
    }
    self->m_env.beginCheck(
        OutcomeCheck(QStringLiteral("Requested model unload"), OutcomeFocus::memory, start, baseline));
    self->m_env.addEvent(QStringLiteral("Requested model unload"), model.name, QStringLiteral("action"));
    // Returns at once if another check is already running.
    co_await self->check();
    if (!self)
        co_return;
    self->m_env.toasts->notify(QStringLiteral("Unload requested."));
}

} // namespace korvane
