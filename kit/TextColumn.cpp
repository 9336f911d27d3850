/*
 * Stacks a wrapping title over an optional detail label and reports the baselines of the pair. The
 * detail label is created the first time there is text for it, in the constructor or in
 * setDetail(), and is then kept and only hidden or shown, so m_detail may be null.
 */
#include "kit/TextColumn.h"

#include "kit/KitLabel.h"
#include "kit/Theme.h"
#include "kit/Typo.h"

#include <QVBoxLayout>

namespace korvane {

TextColumn::TextColumn(const QString &title, const QFont &titleFont, const QString &detail,
                       QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    m_title = new KitLabel(title, titleFont, Theme::primary(), KitLabel::Lines::wrap, this);
    layout->addWidget(m_title);
    if (!detail.isEmpty()) {
        m_detail = new KitLabel(detail, Typo::detail(), Theme::secondary(), KitLabel::Lines::wrap, this);
        layout->addWidget(m_detail);
    }
}

void TextColumn::setTitle(const QString &title)
{
    if (m_title->text() != title)
        m_title->setText(title);
}

void TextColumn::setDetail(const QString &detail)
{
    if (!m_detail) {
        if (detail.isEmpty())
            return;
        m_detail = new KitLabel(detail, Typo::detail(), Theme::secondary(), KitLabel::Lines::wrap, this);
        layout()->addWidget(m_detail);
        return;
    }
    if (m_detail->text() != detail)
        m_detail->setText(detail);
    // The layout skips a hidden label along with the spacing before it, so an empty detail leaves
    // no gap.
    m_detail->setVisible(!detail.isEmpty());
}

int TextColumn::firstBaseline() const
{
    return m_title->firstBaseline();
}

int TextColumn::lastBaselineFromBottom() const
{
    // isHidden() looks at the label's own state, not its ancestors', so a column not yet on screen
    // can already count its detail line.
    return (m_detail && !m_detail->isHidden() ? m_detail : m_title)->lastBaselineFromBottom();
}

} // namespace korvane
