#pragma once

#include <QLayout>
#include <QList>

namespace korvane {

// How the children of a horizontal stack line up across it.
enum class VerticalAlignment { top, center, bottom, firstTextBaseline, lastTextBaseline };

// The kit's horizontal stack: children at their natural width except one
// flexible child (a text column) that takes what is left up to its own
// natural width and wraps taller when it gets less; spacers take the rest,
// never less than their minimum. Children line up vertically by the stack's
// alignment, and the stack can be given a minimum height in which lower
// content is centred.
class HStack : public QLayout {
public:
    using Alignment = VerticalAlignment;

    HStack(Alignment alignment, int spacing, QWidget *parent = nullptr);
    ~HStack() override;

    void addFixed(QWidget *widget);
    void addFlexible(QWidget *widget);
    void addSpacer(int minLength);
    void setMinimumHeight(int height);

    Alignment alignment() const { return m_alignment; }

    void addItem(QLayoutItem *item) override; // added as fixed
    int count() const override;
    QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;
    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect &rect) override;
    void invalidate() override;

private:
    enum class Kind { fixed, flexible, spacer };
    struct Entry {
        Kind kind;
        QLayoutItem *item = nullptr; // none for spacers
        int minLength = 0;
    };
    struct Arranged {
        QList<QRect> rects; // per entry, relative to the stack's top-left
        int height = 0;
    };

    Arranged arrange(int width) const;
    QList<Entry> visibleEntries() const;
    int naturalWidth() const;

    QList<Entry> m_entries;
    Alignment m_alignment;
    int m_spacing;
    int m_minimumHeight = 0;
    mutable int m_cachedWidth = -1;
    mutable int m_cachedHeight = 0;
};

} // namespace korvane
