#include "Tavrel/dashboard/RebuiltPage.h"

#include "Tavrel/model/AppModel.h"

#include <QApplication>
#include <QTimer>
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
    if (m_pending)
        return;
    m_pending = true;
    QTimer::singleShot(0, this, [this] {
        if (m_pending)
            rebuild();
    });
}

void RebuiltPage::rebuild()
{
    m_pending = false;
    QString focused;
    if (QWidget *focus = QApplication::focusWidget(); focus && m_content && m_content->isAncestorOf(focus))
        focused = focus->objectName();

    QWidget *next = build();
    if (m_content) {
        layout()->replaceWidget(m_content, next);
        // Out of the page at once, deleted once the event that may be running
        // inside it has returned.
        m_content->hide();
        m_content->setParent(nullptr);
        m_content->deleteLater();
    } else {
        layout()->addWidget(next);
    }
    m_content = next;
    if (!focused.isEmpty())
        if (auto *again = next->findChild<QWidget *>(focused))
            again->setFocus(Qt::OtherFocusReason);
}

} // namespace korvane
