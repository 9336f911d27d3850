#pragma once

#include <QWidget>

namespace korvane {

class HStack;
class TextColumn;

// The heading line of a card or section: title (and an optional
// explanation) at the leading edge, controls at the trailing end, lined up on
// the title's first baseline. No background or padding of its own.
class SectionHeader : public QWidget {
    Q_OBJECT

public:
    SectionHeader(const QString &title, const QString &detail = {}, QWidget *trailing = nullptr,
                  QWidget *parent = nullptr);

    TextColumn *textColumn() const { return m_text; }
    QWidget *trailing() const { return m_trailing; }

private:
    TextColumn *m_text;
    QWidget *m_trailing;
};

} // namespace korvane
