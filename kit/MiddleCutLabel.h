#pragma once

#include "kit/KitLabel.h"

namespace korvane {

// A one-line kit label that cuts its text in the middle rather than at its
// end: for names that share their beginning (package names of one scope),
// where the end is what tells them apart.
class MiddleCutLabel : public KitLabel {
    Q_OBJECT

public:
    MiddleCutLabel(const QString &text, const QFont &font, ThemeColor color, QWidget *parent = nullptr);

    // The text as drawn at the current width.
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace korvane
