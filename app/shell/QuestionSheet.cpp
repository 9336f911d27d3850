#include "app/shell/QuestionSheet.h"

#include "kit/ActionButtonStyle.h"
#include "kit/KitLabel.h"
#include "kit/SheetScaffold.h"
#include "kit/Theme.h"
#include "kit/Typo.h"
#include "app/storage-network/ActionConfirmation.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace korvane {

QuestionSheet::QuestionSheet(const QString &icon, ThemeColor iconColor, const QString &title, const QString &message,
                             const QString &actionLabel, Kind kind, std::function<void()> action, QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(title);
    setModal(true);

    auto *content = new KitLabel(message, Typo::body(), Theme::secondary());
    QWidget *footer = nullptr;
    if (kind == Kind::notice) {
        footer = new QWidget;
        auto *row = new QHBoxLayout(footer);
        row->setContentsMargins(0, 0, 0, 0);
        row->addStretch(1);
        m_action = new QPushButton(actionLabel, footer);
        primaryButton(m_action);
        // Nothing to lose: Return closes a notice.
        m_action->setDefault(true);
        m_action->setAccessibleName(actionLabel);
        row->addWidget(m_action);
    } else {
        const ConfirmationFooter buttons =
            confirmationFooter(actionLabel, kind == Kind::destructive ? destructiveButton : primaryButton);
        footer = buttons.footer;
        m_cancel = buttons.cancel;
        m_action = buttons.confirm;
        connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    }

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new SheetScaffold(icon, iconColor, title, width, content, footer, this));
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(m_action, &QPushButton::clicked, this, [this, action = std::move(action)] {
        // The action reads the state that asked (closing resets it), and the
        // host may take the sheet down meanwhile: it is deleted later only.
        if (action)
            action();
        accept();
    });
    // The keyboard starts on Cancel, the harmless choice.
    (m_cancel ? m_cancel : m_action)->setFocus(Qt::OtherFocusReason);
}

} // namespace korvane
