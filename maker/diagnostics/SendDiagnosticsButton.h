#pragma once

#include "maker/diagnostics/DiagnosticsMailer.h"
#include "maker/diagnostics/DiagnosticsStore.h"

#include <QWidget>

class QLabel;
class QPushButton;

namespace korvane {

// "Send diagnostics…" with the number of saved reports and the privacy note.
// The count is read each time the control is shown.
class SendDiagnosticsButton : public QWidget {
    Q_OBJECT
public:
    SendDiagnosticsButton(const DiagnosticsStore &store, const QString &supportEmail,
                          DiagnosticsMailer::Reveal reveal, QWidget *parent = nullptr);

    int count() const { return m_count; }
    static QString countText(int count);

protected:
    void showEvent(QShowEvent *event) override;

private:
    DiagnosticsStore m_store;
    QString m_supportEmail;
    DiagnosticsMailer::Reveal m_reveal;
    int m_count = 0;
    QPushButton *m_button;
    QLabel *m_countLabel;
};

} // namespace korvane
