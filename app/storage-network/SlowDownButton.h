#pragma once

#include "core/sampling/ProcessRecord.h"

#include <QPushButton>

namespace korvane {

class SlowDownModel;

// The process detail's one slow-down control: "Back to normal" while the
// process is slowed, else "Slow this down", enabled only where slowing is allowed.
class SlowDownButton : public QPushButton {
    Q_OBJECT

public:
    SlowDownButton(const ProcessRecord &process, SlowDownModel &slow, QWidget *parent = nullptr);

    // Follows another reading of the same process.
    void setProcess(const ProcessRecord &process);
    // Disabled from outside (no live record) whatever the process allows.
    void setAvailable(bool available);

private:
    void showState();

    ProcessRecord m_process;
    SlowDownModel &m_slow;
    bool m_available = true;
};

} // namespace korvane
