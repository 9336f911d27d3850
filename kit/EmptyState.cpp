#include "kit/EmptyState.h"

#include "kit/KitAccessibility.h"
#include "kit/KitLabel.h"
#include "kit/Spinner.h"
#include "kit/SymbolImage.h"
#include "kit/Theme.h"
#include "kit/Typo.h"

#include <QGridLayout>
#include <QVBoxLayout>

namespace korvane {

EmptyState::EmptyState(const QString &icon, const QString &title, const QString &detail, bool loading,
                       QWidget *parent)
    : QWidget(parent), m_loading(loading)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, verticalPadding, 0, verticalPadding);
    layout->setSpacing(8);

    // Spinner and symbol share one box of fixed height.
    auto *box = new QWidget(this);
    box->setFixedHeight(iconBox);
    auto *boxLayout = new QGridLayout(box);
    boxLayout->setContentsMargins(0, 0, 0, 0);
    const int side = Typo::symbolPixels(24);
    m_icon = new SymbolImage(icon, side, Theme::secondary(), QSize(side, std::min(side, int(iconBox))), box);
    m_spinner = new Spinner(box);
    boxLayout->addWidget(m_icon, 0, 0, Qt::AlignCenter);
    boxLayout->addWidget(m_spinner, 0, 0, Qt::AlignCenter);
    layout->addWidget(box);

    m_title = new KitLabel(title, Typo::section(), Theme::primary(), KitLabel::Lines::wrap, this);
    m_title->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    layout->addWidget(m_title, 0, Qt::AlignHCenter);

    if (!detail.isEmpty()) {
        m_detail = new KitLabel(detail, Typo::detail(), Theme::secondary(), KitLabel::Lines::wrap, this);
        m_detail->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        m_detail->setMaximumWidth(detailMaxWidth);
        layout->addWidget(m_detail, 0, Qt::AlignHCenter);
    }
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    KitAccessibility::combine(this, accessibleText(title, detail));
    setLoading(loading);
}

QString EmptyState::accessibleText(const QString &title, const QString &detail)
{
    return detail.isEmpty() ? title : title + QStringLiteral(". ") + detail;
}

void EmptyState::setLoading(bool loading)
{
    m_loading = loading;
    m_spinner->setVisible(loading);
    m_icon->setVisible(!loading);
}

} // namespace korvane
