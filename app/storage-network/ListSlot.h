#pragma once

#include "kit/ListItem.h"

namespace korvane {

// The kit's list item with its row's own type.
template <typename Row>
class ListSlot : public ListItem {
public:
    explicit ListSlot(Row *row, QWidget *parent = nullptr) : ListItem(row, parent) {}

    Row *row() const { return static_cast<Row *>(ListItem::row()); }
};

} // namespace korvane
