#pragma once

#include "core/sampling/ProcessRecord.h"

#include <QDialog>
#include <QPointer>

#include <optional>

class QPushButton;

namespace korvane {

class ActionConfirmation;
class AppModel;
class KitLabel;
class Metric;
class SlowDownButton;
class StatusBadge;
class SymbolImage;

// One process with its current readings, and the ways to slow it down or
// stop it. Follows the live process at every reading; once it has gone the
// sheet keeps the readings it was opened with and offers only "Done".
class ProcessDetail : public QDialog {
    Q_OBJECT

public:
    static constexpr int width = 560;
    static inline const QString notRunning = QStringLiteral("Not running now \u00b7 last readings");
    static inline const QString protectedNote = QStringLiteral("This process can't be changed here.");

    ProcessDetail(AppModel &model, ProcessRecord original, QWidget *parent = nullptr);

    const ProcessRecord &original() const { return m_original; }
    QPushButton *stopButton() const { return m_stop; }
    KitLabel *restartNote() const { return m_restarts; }
    QPushButton *doneButton() const { return m_done; }
    SlowDownButton *slowButton() const { return m_slow; }
    // The stop confirmation over the detail, while it is open.
    ActionConfirmation *confirmation() const;

    // The first record of the current list with the opening record's identity.
    static std::optional<ProcessRecord> liveRecord(const AppModel &model, const ProcessRecord &original);
    static bool controllable(const std::optional<ProcessRecord> &live);
    // The first workload holding the process, else its own name.
    static QString appName(const AppModel &model, const ProcessRecord &shown);
    static QString startedText(uint64_t startSec);

private:
    void showModel();
    void askToStop();

    AppModel &m_model;
    ProcessRecord m_original;
    ProcessRecord m_shown;
    SymbolImage *m_symbol;
    KitLabel *m_name;
    KitLabel *m_category;
    StatusBadge *m_badge;
    Metric *m_memory;
    Metric *m_cpu;
    Metric *m_writes;
    KitLabel *m_app;
    KitLabel *m_started;
    KitLabel *m_resident;
    KitLabel *m_note;
    // Said before a stop of what something starts again.
    KitLabel *m_restarts;
    SlowDownButton *m_slow;
    QPushButton *m_stop;
    QPushButton *m_done;
    QPointer<ActionConfirmation> m_confirmation;
};

} // namespace korvane
