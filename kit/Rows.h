#pragma once

#include <QList>
#include <QWidget>

#include <iterator>
#include <optional>

namespace korvane {

// A list of rows built from a collection, each with 8 above and below it and
// a divider above every row whose identifier differs from the first
// element's. An empty collection shows nothing and takes no height.
class Rows : public QWidget {
    Q_OBJECT

public:
    static constexpr int rowSpacing = 8;

    template <typename Collection, typename IdOf, typename RowOf>
    Rows(const Collection &elements, IdOf id, RowOf row, QWidget *parent = nullptr) : Rows(parent)
    {
        using Id = std::decay_t<decltype(id(*std::begin(elements)))>;
        QList<Id> ids;
        for (const auto &element : elements)
            ids.append(id(element));
        const QList<bool> dividers = dividersBefore(ids);
        qsizetype i = 0;
        for (const auto &element : elements)
            append(row(element), dividers[i++]);
        finish();
    }

    // Which elements get a divider above them: those whose identifier
    // differs from the first element's (taken once, before the loop).
    template <typename Id>
    static QList<bool> dividersBefore(const QList<Id> &ids)
    {
        QList<bool> result;
        std::optional<Id> first;
        if (!ids.isEmpty())
            first = ids.constFirst();
        for (const Id &id : ids)
            result.append(!(id == *first));
        return result;
    }

    int rowCount() const { return m_rows; }

private:
    explicit Rows(QWidget *parent);
    void append(QWidget *row, bool divider);
    void finish();

    int m_rows = 0;
};

} // namespace korvane
