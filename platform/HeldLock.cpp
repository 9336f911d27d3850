/*
 * Words the message about a locked file and passes such reports to listeners. Until the first
 * listen(), reports wait in a list; that call takes them over, and later ones go straight to the
 * listeners.
 */
#include "platform/HeldLock.h"

#include "platform/ReportListeners.h"

#include <QList>
#include <QMutex>

#include <utility>

namespace korvane {

QString HeldLock::text() const
{
    return QStringLiteral("Another program kept %1 locked, so Korvane went on without saving to it. "
                          "The file was left as it was; if this stays so, quit the program that holds it.")
        .arg(file);
}

namespace {

ReportListeners<HeldLock> &listeners()
{
    static ReportListeners<HeldLock> shared;
    return shared;
}

// Reported before anyone listened (a program's first settings write comes
// before its models): kept for the first listener, so none goes untold.
struct Unheard {
    QMutex mutex;
    bool heard = false;
    QList<HeldLock> held;
};

Unheard &unheard()
{
    static Unheard shared;
    return shared;
}

} // namespace

int HeldLock::listen(Listener listener)
{
    // Registered before `heard` is set: the other way round, a report arriving in between would be
    // neither kept nor delivered.
    const int handle = listeners().listen(listener);
    QList<HeldLock> earlier;
    {
        Unheard &u = unheard();
        QMutexLocker locker(&u.mutex);
        u.heard = true;
        earlier = std::exchange(u.held, {});
    }
    // Called with the mutex released, so a listener that itself reports can't deadlock on it.
    for (const HeldLock &held : earlier)
        listener(held);
    return handle;
}

void HeldLock::endListening(int handle)
{
    listeners().endListening(handle);
}

void HeldLock::report(const HeldLock &held)
{
    {
        Unheard &u = unheard();
        QMutexLocker locker(&u.mutex);
        if (!u.heard) {
            u.held.append(held);
            return;
        }
    }
    listeners().report(held);
}

} // namespace korvane
