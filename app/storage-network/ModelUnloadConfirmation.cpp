/*
 * Builds the modal question shown before a model is unloaded and wires its two answers. Cancel
 * only closes the sheet; the confirm button closes it and then passes the model to the local
 * models' unload().
 */
#include "app/storage-network/ModelUnloadConfirmation.h"

#include "app/model/AppModel.h"
#include "app/storage-network/ActionConfirmation.h"
#include "kit/ActionButtonStyle.h"
#include "kit/KitLabel.h"
#include "kit/SheetScaffold.h"
#include "kit/Theme.h"
#include "kit/Typo.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace korvane {

ModelUnloadConfirmation::ModelUnloadConfirmation(AppModel &model, OllamaLoadedModel loaded, QWidget *parent)
    : QDialog(parent)
{
    const QString title = QStringLiteral("Unload ") + loaded.name + QStringLiteral("?");
    setWindowTitle(title);
    setModal(true);

    auto *content = new KitLabel(QStringLiteral("Ollama releases this model from memory. Another app may still need "
                                                "it, so finish any active requests first. It reloads the next time it "
                                                "is used."),
                                 Typo::body(), Theme::secondary());

    // The footer widget holds both buttons; the members keep pointers to them for the signals
    // below and the accessors.
    const ConfirmationFooter buttons = confirmationFooter(QStringLiteral("Unload"), primaryButton);
    m_cancel = buttons.cancel;
    m_unload = buttons.confirm;

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Here width is the class's own constant, 480, which hides QWidget::width().
    layout->addWidget(new SheetScaffold(QStringLiteral("memorychip"), std::nullopt, title, width, content,
                                        buttons.footer, this));
    // Ties the dialog to its layout's size hint, so the user can't resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    // The loaded model is captured by copy because the constructor's parameter is gone by the time
    // of the press.
    connect(m_unload, &QPushButton::clicked, this, [this, &model, loaded] {
        accept();
        // Goes on after the sheet has closed; the model reports the result.
        model.localModels().unload(loaded);
    });
}

} // namespace korvane
