#pragma once

#include "kit/TextBaseline.h"

#include <QWidget>

namespace korvane {

class KitLabel;

// A title over an optional explanation, 2 apart, both wrapping; the
// explanation in the detail font and the secondary colour. An absent or
// empty explanation leaves no second line and no gap.
class TextColumn : public QWidget, public TextBaseline {
    Q_OBJECT

public:
    TextColumn(const QString &title, const QFont &titleFont, const QString &detail,
               QWidget *parent = nullptr);

    // A reading changes the texts in place; an empty explanation hides its line.
    void setTitle(const QString &title);
    void setDetail(const QString &detail);

    KitLabel *titleLabel() const { return m_title; }
    // Null when there never was an explanation.
    KitLabel *detailLabel() const { return m_detail; }

    int firstBaseline() const override;
    int lastBaselineFromBottom() const override;

private:
    KitLabel *m_title;
    KitLabel *m_detail = nullptr;
};

} // namespace korvane
