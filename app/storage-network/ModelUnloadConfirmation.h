#pragma once

#include "core/companion/OllamaClient.h"

#include <QDialog>

class QPushButton;

namespace korvane {

class AppModel;

// Asks before a model of the local model server is unloaded; "Unload" starts
// the unload and closes at once, the result arriving later as a toast.
class ModelUnloadConfirmation : public QDialog {
    Q_OBJECT

public:
    static constexpr int width = 480;

    ModelUnloadConfirmation(AppModel &model, OllamaLoadedModel loaded, QWidget *parent = nullptr);

    QPushButton *unloadButton() const { return m_unload; }
    QPushButton *cancelButton() const { return m_cancel; }

private:
    QPushButton *m_unload;
    QPushButton *m_cancel;
};

} // namespace korvane
