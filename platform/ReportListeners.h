#pragma once

#include <QList>
#include <QMap>
#include <QMutex>

#include <functional>

namespace korvane {

// Listeners to one kind of report that any thread may make: each runs on the
// reporting thread and must hand over to its own.
template <typename Report>
class ReportListeners {
public:
    using Listener = std::function<void(const Report &)>;

    int listen(Listener listener)
    {
        QMutexLocker locker(&m_mutex);
        const int handle = ++m_next;
        m_all.insert(handle, std::move(listener));
        return handle;
    }

    void endListening(int handle)
    {
        QMutexLocker locker(&m_mutex);
        m_all.remove(handle);
    }

    void report(const Report &report)
    {
        QList<Listener> current;
        {
            QMutexLocker locker(&m_mutex);
            current = m_all.values();
        }
        for (const Listener &listener : current)
            listener(report);
    }

private:
    QMutex m_mutex;
    int m_next = 0;
    QMap<int, Listener> m_all;
};

} // namespace korvane
