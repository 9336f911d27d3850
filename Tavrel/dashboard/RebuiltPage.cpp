/*
 * Swaps a page's whole content for a new one, either at once or after the model's changed signal.
 * The new content is built before the old is retired, so a subclass may carry widgets across.
 * Subclasses make the first rebuild() call themselves.
 */
#include "Tavrel/dashboard/RebuiltPage.h"

#include "Tavrel/kit/RetireLater.h"
#include "Tavrel/model/AppModel.h"

#include <QApplication>
#include <QVBoxLayout>

namespace korvane {

RebuiltPage::RebuiltPage(AppModel &model, QWidget *parent) : QWidget(parent), m_model(model)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    connect(&model, &AppModel::changed, this, &RebuiltPage::scheduleRebuild);
}

void RebuiltPage::scheduleRebuild()
{
    m_rebuild.schedule();
}

void RebuiltPage::rebuild()
{
    m_rebuild.settle();
    // Noted before build(), which may move the focused widget out of the old content.
    QString focused;
    if (QWidget *focus = QApplication::focusWidget(); focus && m_content && m_content->isAncestorOf(focus))
        focused = focus->objectName();

    QWidget *next = build();
    if (m_content) {
        layout()->replaceWidget(m_content, next);
        retireLater(m_content, this);
    } else {
        layout()->addWidget(next);
    }
    m_content = next;
    if (!focused.isEmpty())
        if (auto *again = next->findChild<QWidget *>(focused))
            again->setFocus(Qt::OtherFocusReason);
}

} // namespace korvane
