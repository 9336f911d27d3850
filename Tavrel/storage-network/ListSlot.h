#pragma once

#include "Tavrel/kit/Divider.h"
#include "Tavrel/kit/Rows.h"

#include <QVBoxLayout>
#include <QWidget>

namespace korvane {

// One row of a keyed list, laid out as the kit's Rows lays out its rows: 8
// above and below it and a divider above every row but the first. The slot
// stays with its row, so only the divider changes when the order does.
template <typename Row>
class ListSlot : public QWidget {
public:
    explicit ListSlot(Row *row, QWidget *parent = nullptr) : QWidget(parent), m_row(row)
    {
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        m_divider = new Divider(this);
        layout->addWidget(m_divider);
        auto *padded = new QVBoxLayout;
        padded->setContentsMargins(0, Rows::rowSpacing, 0, Rows::rowSpacing);
        padded->addWidget(row);
        layout->addLayout(padded);
    }

    Row *row() const { return m_row; }
    void setFirst(bool first) { m_divider->setVisible(!first); }

private:
    Row *m_row;
    Divider *m_divider;
};

} // namespace korvane
