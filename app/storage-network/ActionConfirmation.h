#pragma once

#include "app/model/ActionRequest.h"

#include <QDialog>

class QPushButton;

namespace korvane {

class AppModel;
class KitLabel;

// Asks before a process is stopped; on "Stop" hands the request to the model
// and closes at once. Escape cancels; no key confirms.
class ActionConfirmation : public QDialog {
    Q_OBJECT

public:
    static constexpr int width = 480;

    ActionConfirmation(AppModel &model, ActionRequest request, QWidget *parent = nullptr);

    const ActionRequest &request() const { return m_request; }
    QPushButton *stopButton() const { return m_stop; }
    QPushButton *cancelButton() const { return m_cancel; }
    // Null unless something starts the process again after it stops.
    KitLabel *restartNote() const { return m_restarts; }

    // The line under the warning: with a port, where the stop is re-checked.
    static QString scopeLine(const ActionRequest &request);
    static QString warning();

private:
    AppModel &m_model;
    ActionRequest m_request;
    QPushButton *m_stop;
    QPushButton *m_cancel;
    KitLabel *m_restarts = nullptr;
};

// The footer of a confirmation sheet: "Cancel" and the confirming button at
// the trailing end, neither of them pressed by Return.
struct ConfirmationFooter {
    QWidget *footer;
    QPushButton *cancel;
    QPushButton *confirm;
};
ConfirmationFooter confirmationFooter(const QString &confirmLabel, void (*look)(QPushButton *));

} // namespace korvane
