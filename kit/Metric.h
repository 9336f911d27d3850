#pragma once

#include "kit/ThemeColor.h"

#include <QWidget>

#include <optional>

namespace korvane {

class KitLabel;

// One reading: a small caption (one line) over a large figure (wraps), at
// the leading edge of all the width it is offered. One element for
// assistive technologies: the label, then the value.
class Metric : public QWidget {
    Q_OBJECT

public:
    Metric(const QString &label, const QString &value, std::optional<ThemeColor> color = std::nullopt,
           QWidget *parent = nullptr);

    void setValue(const QString &value, std::optional<ThemeColor> color = std::nullopt);

    KitLabel *labelText() const { return m_label; }
    KitLabel *valueText() const { return m_value; }
    static QString accessibleText(const QString &label, const QString &value);

private:
    KitLabel *m_label;
    KitLabel *m_value;
};

} // namespace korvane
