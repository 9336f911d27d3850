#pragma once

#include <QWidget>

namespace korvane {

class Divider;

// One row of a list kept by key: the row with 8 above and below it and a
// divider over it unless it is the first. Which row is first changes with
// the order, so the divider is shown or hidden rather than made.
class ListItem : public QWidget {
    Q_OBJECT

public:
    explicit ListItem(QWidget *row, QWidget *parent = nullptr);

    QWidget *row() const { return m_row; }
    void setFirst(bool first);

private:
    Divider *m_divider;
    QWidget *m_row;
};

} // namespace korvane
