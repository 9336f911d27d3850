#pragma once

#include <QObject>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <optional>

namespace korvane {

// The one short message over the window: shown for six seconds, a newer one
// replacing it at once, or closed by the user. The owner hears of every
// change.
class Toasts : public QObject {
    Q_OBJECT

public:
    static constexpr double toastSeconds = 6;
    // Resumes after the given seconds on a monotonic clock.
    using SleepFn = std::function<QCoro::Task<>(double seconds)>;

    Toasts(SleepFn sleep, std::function<void()> changed, QObject *parent = nullptr);

    const std::optional<QString> &toast() const { return m_toast; }
    // Shows the message for 6 seconds; a newer one replaces it at once.
    void notify(const QString &message);
    // The user closed the message.
    void dismissToast();

private:
    QCoro::Task<> clearToastLater(quint64 generation);

    SleepFn m_sleep;
    std::function<void()> m_changed;
    std::optional<QString> m_toast;
    quint64 m_toastGeneration = 0;
};

} // namespace korvane
