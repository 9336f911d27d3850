/*
 * Shows one message at a time and clears it after a wait; each message or dismissal raises a
 * generation number, so a wait that ends late finds its number stale and leaves.
 */
#include "app/model/Toasts.h"

#include <QPointer>

#include <utility>

namespace korvane {

Toasts::Toasts(SleepFn sleep, std::function<void()> changed, QObject *parent)
    : QObject(parent), m_sleep(std::move(sleep)), m_changed(std::move(changed))
{
}

void Toasts::notify(const QString &message)
{
    const quint64 generation = ++m_toastGeneration;
    m_toast = message;
    m_changed();
    clearToastLater(generation);
}

void Toasts::dismissToast()
{
    if (!m_toast)
        return;
    ++m_toastGeneration;
    m_toast.reset();
    m_changed();
}

QCoro::Task<> Toasts::clearToastLater(quint64 generation)
{
    QPointer<Toasts> self(this);
    // The copy keeps the function alive if this object goes during the wait.
    const SleepFn sleep = m_sleep;
    co_await sleep(toastSeconds);
    // A newer message owns the toast now and clears it itself.
    if (!self || self->m_toastGeneration != generation)
        co_return;
    self->m_toast.reset();
    self->m_changed();
}

} // namespace korvane
