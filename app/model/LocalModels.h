#pragma once

#include "core/companion/OllamaClient.h"
#include "core/fixes/OutcomeCheck.h"
#include "core/sampling/Sample.h"

#include <QList>
#include <QObject>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <optional>

class QNetworkAccessManager;

namespace korvane {

class Clock;
class Toasts;

// The models the local model server holds in memory: the list and the
// state line the page shows, the model awaiting the user's answer before
// it is unloaded, and the unload itself, which starts a before-and-after
// check of memory. Lives on the main thread; the owner hears of every change.
class LocalModels : public QObject {
    Q_OBJECT

public:
    static constexpr double checkTimeout = 3;

    // What the local models reach of the application around them.
    struct Environment {
        Clock *clock = nullptr;
        Toasts *toasts = nullptr;
        quint16 port = OllamaClient::defaultPort;
        // The readings so far, the baseline of an unload's check.
        std::function<QList<Sample>()> history;
        // Starts the check of a request the server took, in place of a running one.
        std::function<void(OutcomeCheck check)> beginCheck;
        // Appends to the timeline.
        std::function<void(const QString &title, const QString &detail, const QString &kind)> addEvent;
        std::function<void()> changed;
    };

    explicit LocalModels(Environment environment, QObject *parent = nullptr);
    ~LocalModels() override;

    const QList<OllamaLoadedModel> &models() const { return m_models; }
    // The state line: not checked, connected (and when), or not available.
    const QString &state() const { return m_state; }
    // A check is running.
    bool busy() const { return m_busy; }
    const std::optional<OllamaLoadedModel> &pendingUnload() const { return m_pendingUnload; }
    void setPendingUnload(const std::optional<OllamaLoadedModel> &model);
    // Asks the server for its loaded models; one check at a time.
    QCoro::Task<> check();
    QCoro::Task<> unload(OllamaLoadedModel model);

private:
    void setBusy(bool on);

    Environment m_env;
    QNetworkAccessManager *m_network;
    QList<OllamaLoadedModel> m_models;
    QString m_state = QStringLiteral("Not checked");
    bool m_busy = false;
    std::optional<OllamaLoadedModel> m_pendingUnload;
};

} // namespace korvane
