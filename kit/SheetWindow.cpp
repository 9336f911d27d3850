#include "kit/SheetWindow.h"

#include <QDialog>
#include <QEvent>
#include <QLayout>
#include <QPushButton>
#include <QResizeEvent>

namespace korvane::SheetWindow {

namespace {

// A sheet that changes width on screen (a step of the onboarding, a run's
// receipt) keeps its centre where it was: centred over the window when
// shown, it stays so, and one the user moved stays where they put it.
class KeepCentre : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *dialog = static_cast<QDialog *>(watched);
        if (event->type() == QEvent::Resize && dialog->isVisible()) {
            const auto *resize = static_cast<QResizeEvent *>(event);
            const int grew = resize->size().width() - resize->oldSize().width();
            if (resize->oldSize().isValid() && grew != 0)
                dialog->move(dialog->x() - grew / 2, dialog->y());
        }
        return false;
    }
};

} // namespace

void dress(QDialog *dialog)
{
    if (!dialog)
        return;
    const Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                                  | Qt::WindowCloseButtonHint;
    if (dialog->windowFlags() != flags)
        dialog->setWindowFlags(flags);
    dialog->setWindowModality(Qt::WindowModal);
    // At its own size before it is placed: Qt centres it by the size it has
    // when shown, and a layout settling afterwards would leave it off centre.
    if (QLayout *layout = dialog->layout())
        layout->activate();
    if (!dialog->findChild<QObject *>(QStringLiteral("keepCentre"), Qt::FindDirectChildrenOnly)) {
        auto *keep = new KeepCentre(dialog);
        keep->setObjectName(QStringLiteral("keepCentre"));
        dialog->installEventFilter(keep);
    }
}

void centre(QDialog *dialog)
{
    if (!dialog || !dialog->parentWidget())
        return;
    const QRect over = dialog->parentWidget()->window()->frameGeometry();
    QRect frame = dialog->frameGeometry();
    frame.moveCenter(over.center());
    // A top-level's position is its frame's.
    if (frame.topLeft() != dialog->pos())
        dialog->move(frame.topLeft());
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
