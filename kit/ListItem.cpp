#include "kit/ListItem.h"

#include "kit/Divider.h"
#include "kit/Rows.h"

#include <QVBoxLayout>

namespace korvane {

ListItem::ListItem(QWidget *row, QWidget *parent) : QWidget(parent), m_row(row)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_divider = new Divider(this);
    layout->addWidget(m_divider);
    auto *holder = new QWidget(this);
    auto *holderLayout = new QVBoxLayout(holder);
    holderLayout->setContentsMargins(0, Rows::rowSpacing, 0, Rows::rowSpacing);
    holderLayout->setSpacing(0);
    holderLayout->addWidget(row);
    layout->addWidget(holder);
}

void ListItem::setFirst(bool first)
{
    m_divider->setVisible(!first);
}

} // namespace korvane
