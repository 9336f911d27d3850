/*
 * Draws the main window's navigation column and keeps it in step with the model. Each row is a
 * self-painted button whose click only sets the page in the model's selection. The highlight is
 * set in one place, refresh(), which runs at the end of construction, after a toggle and whenever
 * the model reports a change. The advanced section's open state combines a stored setting with the
 * current page, so it is worked out on demand rather than kept in a member. The list of page and
 * row pairs is shared by refresh() and the row lookup, so a row has to be entered there to be
 * highlighted or found.
 */
#include "app/shell/Sidebar.h"

#include "app/brand/Brand.h"
#include "kit/DisclosureChevron.h"
#include "kit/Divider.h"
#include "kit/Icons.h"
#include "kit/KitLabel.h"
#include "kit/SymbolImage.h"
#include "kit/Theme.h"
#include "kit/Typo.h"
#include "app/model/AppModel.h"
#include "platform/SettingsStore.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

namespace korvane {

namespace {

// sizeHint() and paintEvent() both build the row from these three values, so the measured width
// matches what is painted: 8 + 18 + 8 puts the title at x = 34.
constexpr int rowHorizontalPadding = 8;
constexpr int symbolSide = 18;
constexpr int symbolGap = 8;

} // namespace

// --- SidebarRow ---

SidebarRow::SidebarRow(const QString &symbol, const QString &title, int verticalPadding, QWidget *parent)
    : QAbstractButton(parent),
      m_symbol(symbol),
      m_verticalPadding(verticalPadding)
{
    // The base button holds the title; sizeHint() and paintEvent() read it back through text().
    setText(title);
    setAccessibleName(title);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setFont(Typo::body());
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void SidebarRow::setSelected(bool selected)
{
    // refresh() calls this for every row on each model change, so an unchanged state returns
    // before any repaint is queued.
    if (m_selected == selected)
        return;
    m_selected = selected;
    // The highlight is only painted, so the state is also put into words for assistive tools, and
    // cleared again on deselection.
    setAccessibleDescription(selected ? QStringLiteral("selected") : QString());
    update();
}

QSize SidebarRow::sizeHint() const
{
    // The taller of text and symbol sets the height. With a 17 px font, padding 5 and a title 100
    // px wide, this gives 142 by 28: 16 + 18 + 8 + 100 across, and 18 + 10 down.
    const QFontMetrics metrics(font());
    const int height = std::max(metrics.height(), symbolSide) + 2 * m_verticalPadding;
    return {rowHorizontalPadding * 2 + symbolSide + symbolGap + metrics.horizontalAdvance(text()), height};
}

void SidebarRow::enterEvent(QEnterEvent *event)
{
    // Hover is tracked by hand because paintEvent() draws the whole row itself; the repaint has to
    // be requested for the fill to appear.
    m_hover = true;
    update();
    QAbstractButton::enterEvent(event);
}

void SidebarRow::leaveEvent(QEvent *event)
{
    m_hover = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void SidebarRow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette &pal = palette();
    const QColor accent = Theme::resolve(ThemeColor::Token::accent, pal);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    // Selection takes precedence over hover and press, so a selected row keeps the same fill under
    // the pointer.
    if (m_selected) {
        QColor fill = accent;
        fill.setAlphaF(selectionOpacity);
        painter.fillPath(shape, fill);
    } else if (m_hover || isDown()) {
        painter.fillPath(shape, Theme::resolve(ThemeColor::Token::fill, pal));
    }
    // The painter has no brush set, so this strokes only the outline and leaves the fill beneath
    // visible. It is independent of selection, which lets keyboard focus show on any row.
    if (hasFocus()) {
        painter.setPen(QPen(accent, 1.5));
        painter.drawPath(shape);
    }
    const QColor symbolColor = m_selected ? accent : Theme::resolve(ThemeColor::Token::secondary, pal);
    const QPixmap symbol = Icons::pixmap(m_symbol, symbolSide - 2, symbolColor, devicePixelRatioF());
    // The pixmap's size is in device pixels; dividing by its ratio gives layout units. At ratio 2,
    // a 32 px pixmap counts as 16 and is centred in the 18-wide slot at x = 8 + (18 - 16) / 2 = 9.
    const QSizeF size = QSizeF(symbol.size()) / symbol.devicePixelRatio();
    const qreal y = (height() - size.height()) / 2;
    painter.drawPixmap(QPointF(rowHorizontalPadding + (symbolSide - size.width()) / 2, y), symbol);
    painter.setPen(Theme::resolve(ThemeColor::Token::primary, pal));
    painter.setFont(font());
    // The width leaves the same 8 px free on the right as on the left: a row 200 wide has 200 - 42
    // = 158 for its title, and a longer one ends in an ellipsis.
    const QRect textRect(rowHorizontalPadding + symbolSide + symbolGap, 0,
                         width() - (2 * rowHorizontalPadding + symbolSide + symbolGap), height());
    painter.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft,
                     QFontMetrics(font()).elidedText(text(), Qt::ElideRight, textRect.width()));
}

// --- Sidebar ---

const QList<Page> &Sidebar::corePages()
{
    // The list order is the order of the rows on screen.
    static const QList<Page> pages{Page::overview, Page::agents, Page::autopilot,
                                   Page::workloads, Page::alerts, Page::disk};
    return pages;
}

const QList<Page> &Sidebar::advancedPages()
{
    // Membership here also forces the section open through advancedOpen(), so moving a page
    // between the two lists changes more than its position.
    static const QList<Page> pages{Page::metrics, Page::timeline, Page::ports, Page::recover, Page::investigation};
    return pages;
}

bool Sidebar::advancedOpen(bool stored, Page page)
{
    // With nothing stored as open, Page::ports still gives true, while Page::disk gives false.
    return stored || advancedPages().contains(page);
}

Sidebar::Sidebar(AppModel &model, SettingsStore &defaults, QWidget *parent)
    : QWidget(parent),
      m_model(model),
      m_defaults(defaults)
{
    setMinimumWidth(minimumWidth);
    setMaximumWidth(maximumWidth);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // Header: the product's mark and name.
    auto *header = new QWidget;
    auto *headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(16, 16, 16, 12);
    headerLayout->setSpacing(8);
    auto *mark = new SymbolImage(QStringLiteral("waveform.path.ecg"), 20, Theme::accent(), QSize(24, 24));
    headerLayout->addWidget(mark);
    auto *name = new KitLabel(QStringLiteral("Korvane"), Typo::styled(Typo::title3Size, QFont::DemiBold),
                              Theme::primary(), KitLabel::Lines::one);
    headerLayout->addWidget(name);
    headerLayout->addStretch(1);
    header->setAccessibleName(QStringLiteral("Korvane"));
    outer->addWidget(header);

    auto *list = new QWidget;
    auto *listLayout = new QVBoxLayout(list);
    listLayout->setContentsMargins(12, 0, 12, 8);
    listLayout->setSpacing(2);
    // Rows from both sections go through here, so each is connected and entered in m_rows. The
    // click handler leaves the highlight alone; refresh() sets it from the model.
    auto addRow = [this](QVBoxLayout *layout, Page page) {
        auto *row = new SidebarRow(icon(page), title(page), 5);
        connect(row, &SidebarRow::clicked, this, [this, page] { m_model.selection().setPage(page); });
        layout->addWidget(row);
        m_rows.append({page, row});
    };
    for (Page page : corePages())
        addRow(listLayout, page);

    // The "Advanced" section and its disclosure.
    auto *advancedHeader = new QWidget;
    auto *advancedHeaderLayout = new QHBoxLayout(advancedHeader);
    advancedHeaderLayout->setContentsMargins(8, 12, 0, 2);
    advancedHeaderLayout->setSpacing(4);
    advancedHeaderLayout->addWidget(new KitLabel(QStringLiteral("Advanced"), Typo::styled(Typo::subheadlineSize,
                                                                                           QFont::DemiBold),
                                                 Theme::secondary(), KitLabel::Lines::one));
    advancedHeaderLayout->addStretch(1);
    auto *chevron = new DisclosureChevron(advancedShown(), QStringLiteral("Advanced"));
    advancedHeaderLayout->addWidget(chevron);
    m_advancedHeader = chevron;
    connect(chevron, &DisclosureChevron::clicked, this, [this] { toggleAdvanced(); });
    listLayout->addWidget(advancedHeader);

    // The advanced rows sit in a container of their own so that refresh() can show or hide them
    // with one call.
    m_advanced = new QWidget;
    auto *advancedLayout = new QVBoxLayout(m_advanced);
    advancedLayout->setContentsMargins(0, 0, 0, 0);
    advancedLayout->setSpacing(2);
    for (Page page : advancedPages())
        addRow(advancedLayout, page);
    listLayout->addWidget(m_advanced);
    listLayout->addStretch(1);

    auto *scroll = new QScrollArea;
    scroll->setWidget(list);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    // This has to follow setWidget(), which turns the widget's background filling on; otherwise
    // the list would cover the card colour painted by the sidebar.
    list->setAutoFillBackground(false);
    // The stretch gives all spare height to the scroll area, which holds the footer at the bottom
    // while the pages scroll.
    outer->addWidget(scroll, 1);

    // Footer: Preferences, then the version.
    auto *footer = new QWidget;
    auto *footerLayout = new QVBoxLayout(footer);
    footerLayout->setContentsMargins(12, 0, 12, 12);
    footerLayout->setSpacing(8);
    footerLayout->addWidget(new Divider);
    // Built without addRow() because its symbol, title source and padding differ, so the
    // connection and the m_rows entry are made by hand.
    auto *preferences = new SidebarRow(QStringLiteral("gearshape"), rawValue(Page::settings), 6);
    connect(preferences, &SidebarRow::clicked, this, [this] { m_model.selection().setPage(Page::settings); });
    m_rows.append({Page::settings, preferences});
    footerLayout->addWidget(preferences);
    auto *versionLine = new KitLabel(Brand::versionLine(), Typo::tabularDigits(Typo::caption()), Theme::tertiary(),
                                     KitLabel::Lines::one);
    versionLine->setTextInteractionFlags(Qt::TextSelectableByMouse);
    versionLine->setContentsMargins(8, 0, 8, 0);
    footerLayout->addWidget(versionLine);
    outer->addWidget(footer);

    // Connected last, since refresh() dereferences m_advanced and m_advancedHeader, which are set
    // only while the widgets above are built.
    connect(&m_model, &AppModel::changed, this, &Sidebar::refresh);
    refresh();
}

SidebarRow *Sidebar::row(Page page) const
{
    for (const auto &[p, row] : m_rows)
        if (p == page)
            return row;
    return nullptr;
}

bool Sidebar::advancedShown() const
{
    // A setting that was never stored counts as closed.
    return advancedOpen(m_defaults.boolValue(showAdvancedKey).value_or(false), m_model.selection().page());
}

void Sidebar::toggleAdvanced()
{
    // Stores the opposite of what is shown, not of what was stored. While an advanced page is
    // current, this stores false and the section stays open until another page is chosen.
    m_defaults.setBool(showAdvancedKey, !advancedShown());
    refresh();
}

void Sidebar::refresh()
{
    for (const auto &[page, row] : std::as_const(m_rows))
        row->setSelected(page == m_model.selection().page());
    const bool open = advancedShown();
    m_advanced->setVisible(open);
    // The member has the base button type, so this cast holds only as long as the constructor puts
    // a DisclosureChevron in it.
    static_cast<DisclosureChevron *>(m_advancedHeader)->setExpanded(open);
}

void Sidebar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Theme::resolve(ThemeColor::Token::card, palette()));
    // A one-pixel separator along the right edge: at width 224 it fills column 223.
    painter.fillRect(QRect(width() - 1, 0, 1, height()), Theme::resolve(ThemeColor::Token::line, palette()));
}

} // namespace korvane
