#include "kit/MetricRow.h"

#include <QHBoxLayout>

namespace korvane {

MetricRow::MetricRow(const QList<QWidget *> &content, QWidget *parent) : QWidget(parent)
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    for (QWidget *view : content) {
        // Every view starts from no width of its own so that equal stretch
        // gives equal widths.
        QSizePolicy policy = view->sizePolicy();
        if (policy.horizontalPolicy() & QSizePolicy::ExpandFlag) {
            policy.setHorizontalPolicy(QSizePolicy::Ignored);
            view->setSizePolicy(policy);
        }
        layout->addWidget(view, 1, Qt::AlignTop);
    }
}

} // namespace korvane
