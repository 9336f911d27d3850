/*
 * Builds the modal question shown before a process is stopped, and the Cancel-and-confirm footer
 * that other confirmation sheets share. The constructor stacks the process label, the warning, an
 * optional restart note and the scope line in a sheet, then wires the two footer buttons. Cancel
 * only rejects the dialog; the stop button closes it and then passes the stored request to the
 * model. The model is held by reference, so it must outlive the dialog.
 */
#include "app/storage-network/ActionConfirmation.h"

#include "kit/ActionButtonStyle.h"
#include "kit/KitLabel.h"
#include "kit/SheetScaffold.h"
#include "kit/Theme.h"
#include "kit/Typo.h"
#include "app/model/AppModel.h"
#include "app/model/ProcessLabel.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace korvane {

ConfirmationFooter confirmationFooter(const QString &confirmLabel, void (*look)(QPushButton *))
{
    // The footer starts without a parent: the caller owns it until it is placed in a sheet.
    auto *footer = new QWidget;
    auto *row = new QHBoxLayout(footer);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addStretch(1);
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), footer);
    secondaryButton(cancel);
    auto *confirm = new QPushButton(confirmLabel, footer);
    look(confirm);
    for (QPushButton *button : {cancel, confirm}) {
        // Return must never confirm: only a click or Space on the button does.
        button->setAutoDefault(false);
        // Inside a QDialog push buttons are auto-default from the start, so clearing the default
        // flag alone would still let Return press one.
        button->setDefault(false);
        button->setAccessibleName(button->text());
        row->addWidget(button);
    }
    return {footer, cancel, confirm};
}

QString ActionConfirmation::warning()
{
    return QStringLiteral("Korvane will ask this process to stop. Unsaved work or an active build may be lost. "
                          "Related processes may keep running, and the app may start this process again. This "
                          "cannot be undone.");
}

// Port 8080 gives "Sent only if it is still the same process on port 8080."; a request without a
// port gets the shorter sentence.
QString ActionConfirmation::scopeLine(const ActionRequest &request)
{
    if (!request.port)
        return QStringLiteral("Applied only if it is still the same process.");
    return QStringLiteral("Sent only if it is still the same process on port ") + QString::number(*request.port)
        + QStringLiteral(".");
}

ActionConfirmation::ActionConfirmation(AppModel &model, ActionRequest request, QWidget *parent)
    : QDialog(parent), m_model(model), m_request(std::move(request))
{
    setWindowTitle(QStringLiteral("Stop this process?"));
    setModal(true);

    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    // The name as the page it came from showed it: told apart from look-alikes.
    column->addWidget(new KitLabel(processLabel(m_model, m_request.process), Typo::section(), Theme::primary()));
    column->addWidget(new KitLabel(warning(), Typo::body(), Theme::secondary()));
    if (const std::optional<QString> restarts = m_model.restartNotice(m_request.process))
        column->addWidget(m_restarts = new KitLabel(*restarts, Typo::body(), Theme::warning()));
    column->addWidget(new KitLabel(scopeLine(m_request), Typo::caption(), Theme::secondary()));

    const ConfirmationFooter buttons = confirmationFooter(QStringLiteral("Stop"), destructiveButton);
    m_cancel = buttons.cancel;
    m_stop = buttons.confirm;

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new SheetScaffold(QStringLiteral("stop.circle"), Theme::warning(),
                                        QStringLiteral("Stop this process?"), width, content, buttons.footer, this));
    // Ties the dialog to its layout's size hint, so the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_stop, &QPushButton::clicked, this, [this] {
        // Both are taken out before accept(), because closing may lead to the dialog being
        // deleted; after that call nothing may be read through `this`.
        const ActionRequest confirmed = m_request;
        AppModel &app = m_model;
        accept();
        app.perform(confirmed);
    });
}

} // namespace korvane
