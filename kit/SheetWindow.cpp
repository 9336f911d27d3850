#include "kit/SheetWindow.h"

#include <QDialog>
#include <QPushButton>

namespace korvane::SheetWindow {

void dress(QDialog *dialog)
{
    if (!dialog)
        return;
    const Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                                  | Qt::WindowCloseButtonHint;
    if (dialog->windowFlags() != flags)
        dialog->setWindowFlags(flags);
    dialog->setWindowModality(Qt::WindowModal);
}

void focusDefault(QDialog *dialog)
{
    if (!dialog)
        return;
    for (QPushButton *button : dialog->findChildren<QPushButton *>()) {
        if (button->isDefault() && button->isVisibleTo(dialog) && button->isEnabled()) {
            button->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
}

} // namespace korvane::SheetWindow
