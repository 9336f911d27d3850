#include "kit/Rows.h"

#include "kit/Divider.h"

#include <QVBoxLayout>

namespace korvane {

Rows::Rows(QWidget *parent) : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

void Rows::append(QWidget *row, bool divider)
{
    auto *layout = static_cast<QVBoxLayout *>(this->layout());
    if (divider)
        layout->addWidget(new Divider(this));
    // The 8 above and below each row.
    auto *holder = new QWidget(this);
    auto *holderLayout = new QVBoxLayout(holder);
    holderLayout->setContentsMargins(0, rowSpacing, 0, rowSpacing);
    holderLayout->setSpacing(0);
    if (row)
        holderLayout->addWidget(row);
    layout->addWidget(holder);
    ++m_rows;
}

void Rows::finish()
{
    // Nothing to show: take no room in the page's layout either.
    if (m_rows == 0)
        setVisible(false);
}

} // namespace korvane
