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
    // The first row keeps the divider's room: a row that becomes first or
    // stops being first with a new order keeps its height and only moves.
    QSizePolicy dividerPolicy = m_divider->sizePolicy();
    dividerPolicy.setRetainSizeWhenHidden(true);
    m_divider->setSizePolicy(dividerPolicy);
    layout->addWidget(m_divider);
    auto *holder = new QWidget(this);
    auto *holderLayout = new QVBoxLayout(holder);
    holderLayout->setContentsMargins(0, Rows::rowSpacing, 0, Rows::rowSpacing);
    holderLayout->setSpacing(0);
    holderLayout->addWidget(row);
    layout->addWidget(holder);
    // As high as its row needs at its width, never more or less: while a
    // reading adds and removes rows, the list's own height follows a pass
    // later, and the rows would first be stretched over the room of a row
    // that went, then squeezed by one that came.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void ListItem::setFirst(bool first)
{
    m_divider->setVisible(!first);
}

} // namespace korvane
