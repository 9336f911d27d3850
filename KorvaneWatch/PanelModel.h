#pragma once

#include "KorvaneWatch/PanelState.h"

#include <QObject>

#include <functional>

namespace korvane {

// What the open panel draws, and the seven ways it asks the watcher to act.
// It exists only while the panel is open; the tray icon wires the
// callbacks when it makes one.
class PanelModel : public QObject {
    Q_OBJECT
public:
    explicit PanelModel(QObject *parent = nullptr) : QObject(parent) {}

    const PanelState &state() const { return m_state; }
    // Replaces the state whole and tells the view.
    void setState(const PanelState &state)
    {
        m_state = state;
        Q_EMIT changed();
    }

    std::function<void()> onFree = [] {};
    std::function<void()> onOpen = [] {};
    std::function<void(const HoldCandidate &)> onHold = [](const HoldCandidate &) {};
    std::function<void(const QString &)> onResume = [](const QString &) {};
    std::function<void()> onDisk = [] {};
    std::function<void()> onSnooze = [] {};
    std::function<void()> onQuit = [] {};

Q_SIGNALS:
    void changed();

private:
    PanelState m_state;
};

} // namespace korvane
