#pragma once

#include <QLayout>
#include <QList>
#include <QSize>

#include <optional>

namespace korvane {

// A wrapping row: children left to right at their natural size, a new line
// when the next child would run past the width. Lines are recomputed from
// scratch on every pass.
class Flow : public QLayout {
public:
    struct Item {
        int index = 0; // child index
        int x = 0;     // offset from the leading edge
        QSize size;    // natural size

        friend bool operator==(const Item &, const Item &) = default;
    };
    struct Line {
        QList<Item> items;
        int y = 0;
        int height = 0; // tallest child
        int width = 0;  // end of the last child, no trailing gap

        friend bool operator==(const Line &, const Line &) = default;
    };

    // Lines for children of the given natural sizes; no width means unlimited.
    // The first child of a line always stays on it, however wide.
    static QList<Line> arrange(const QList<QSize> &sizes, std::optional<int> maxWidth,
                               int spacing, int lineSpacing);
    // The size the container reports for a proposed width (or none).
    static QSize sizeThatFits(const QList<QSize> &sizes, std::optional<int> proposedWidth,
                              int spacing, int lineSpacing);
    // Where each child goes inside the bounds: centred vertically in its
    // line, never stretched. Indexed like sizes.
    static QList<QRect> place(const QList<QSize> &sizes, const QRect &bounds, int spacing,
                              int lineSpacing);

    Flow(int spacing, int lineSpacing, QWidget *parent = nullptr);
    ~Flow() override;

    int flowSpacing() const { return m_spacing; }
    int lineSpacing() const { return m_lineSpacing; }

    void addItem(QLayoutItem *item) override;
    int count() const override;
    QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;
    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect &rect) override;

private:
    QList<QSize> naturalSizes() const;
    QList<QLayoutItem *> visibleItems() const;

    QList<QLayoutItem *> m_items;
    int m_spacing;
    int m_lineSpacing;
};

} // namespace korvane
