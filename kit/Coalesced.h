#pragma once

#include <QObject>
#include <QTimer>

#include <functional>

namespace korvane {

// Runs `work` once when control returns to the event loop, however often it
// was asked for before then: a burst of model changes gives one rebuild.
// Work that runs directly in between calls settle() first, which drops the
// run still pending.
class Coalesced {
public:
    Coalesced(QObject *context, std::function<void()> work)
        : m_context(context), m_work(std::move(work)) {}

    void schedule()
    {
        if (m_pending)
            return;
        m_pending = true;
        QTimer::singleShot(0, m_context, [this] {
            if (!m_pending)
                return;
            m_pending = false;
            m_work();
        });
    }
    void settle() { m_pending = false; }

private:
    QObject *m_context;
    std::function<void()> m_work;
    bool m_pending = false;
};

} // namespace korvane
