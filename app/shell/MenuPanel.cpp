/*
 * Lays out the quick panel once, then fills it from the model and the recovery state at each
 * refresh. The constructor runs the make functions before it follows the model and asks for the
 * first refresh, because refresh() writes through the pointers they set without testing them.
 * MenuPanelRules decides what is shown; refresh() turns those decisions into texts, colours and
 * visibility. Clicks go the other way, through service callbacks that may be unset, and those for
 * a fix or the rescue open the main window's overview before they call their hook.
 */
#include "app/shell/MenuPanel.h"

#include "app/model/AppModel.h"
#include "app/shell/MenuPanelRules.h"
#include "app/shell/ShellServices.h"
#include "core/sampling/Display.h"
#include "kit/ActionButtonStyle.h"
#include "kit/Divider.h"
#include "kit/Icons.h"
#include "kit/KeyedRows.h"
#include "kit/KitLabel.h"
#include "kit/Metric.h"
#include "kit/MetricRow.h"
#include "kit/QuietButtonStyle.h"
#include "kit/RowIcon.h"
#include "kit/StatusBadge.h"
#include "kit/SymbolImage.h"
#include "kit/Theme.h"
#include "kit/Typo.h"
#include "kit/Well.h"

#include <QAction>
#include <QEvent>
#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace korvane {

namespace {

constexpr int sectionSpacing = 16;
constexpr int padding = 16;

// Clears the margins because a new layout otherwise takes the style's default ones. A caller that
// wants an edge sets it afterwards, as the panel does for its outer stack.
QVBoxLayout *vstack(QWidget *owner, int spacing)
{
    auto *layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

// Names what a click will do, not the present state. The footer and refresh() share it so that the
// two can't drift apart.
QString pauseTitle(bool paused)
{
    return paused ? QStringLiteral("Resume monitoring") : QStringLiteral("Pause monitoring");
}

} // namespace

namespace menupanel {

// One fixable finding: its pack's symbol, its title and what it frees. The
// row stays while its finding does; a reading changes its texts.
class FixRow : public QPushButton {
public:
    explicit FixRow(QWidget *parent = nullptr) : QPushButton(parent)
    {
        setFlat(true);
        setCursor(Qt::PointingHandCursor);
        // The button draws no frame or fill of its own; the icon and labels laid out on top of it
        // are the whole content.
        setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; text-align: left; }"));
        // A push button's default policy keeps its height fixed. This one lets the height depend
        // on the width, which a wrapping title needs.
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
        auto *layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 2, 0, 2);
        layout->setSpacing(12);
        // The core symbol only fills the place until setFinding() puts in the one of the finding's
        // pack.
        m_icon = new RowIcon(MenuPanelRules::packSymbol(Pack::core), Theme::secondary());
        layout->addWidget(m_icon);
        m_title = new KitLabel(QString(), Typo::body(), Theme::primary());
        // Caps the title at two lines with 2 pixels to spare: a line spacing of 17 gives 17 * 2 +
        // 2 = 36.
        m_title->setMaximumHeight(QFontMetrics(Typo::body()).lineSpacing() * 2 + 2);
        m_title->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        layout->addWidget(m_title, 1, Qt::AlignVCenter);
        layout->addSpacing(8);
        m_bytes = new KitLabel(QString(), Typo::value(), Theme::secondary(), KitLabel::Lines::one);
        layout->addWidget(m_bytes);
    }

    void setFinding(const Finding &finding)
    {
        // The whole finding is kept, not just its texts, so that a click can hand on exactly what
        // the row shows.
        m_finding = finding;
        // The title sits in a child label and the button's own text is empty, so a screen reader
        // needs the name set here.
        setAccessibleName(finding.title);
        m_icon->setSymbol(MenuPanelRules::packSymbol(finding.pack));
        m_title->setText(finding.title);
        m_bytes->setText(Display::bytes(finding.estimate.bytes));
    }
    const Finding &finding() const { return m_finding; }

    // The base class would work out a size from the button's own text and icon, which are empty;
    // the layout knows the size of the children.
    QSize sizeHint() const override { return layout()->sizeHint(); }
    QSize minimumSizeHint() const override { return layout()->minimumSize(); }
    // A title of two lines makes the row as tall as they are.
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return layout()->totalHeightForWidth(width); }

private:
    RowIcon *m_icon;
    KitLabel *m_title;
    KitLabel *m_bytes;
    Finding m_finding;
};

} // namespace menupanel

using menupanel::FixRow;

MenuPanel::MenuPanel(AppModel &model, ShellServices &services, QWidget *parent)
    : LiveView(parent),
      m_model(model),
      m_services(services)
{
    // With the width fixed, only the height changes as texts wrap and parts come and go.
    setFixedWidth(panelWidth);
    QVBoxLayout *stack = vstack(this, sectionSpacing);
    stack->setContentsMargins(padding, padding, padding, padding);

    stack->addWidget(makeHeader());
    stack->addWidget(makeAlarm());

    // Diagnosis.
    auto *diagnosis = new QWidget;
    QVBoxLayout *diagnosisLines = vstack(diagnosis, 4);
    m_headline = new KitLabel(QString(), Typo::title(), Theme::primary());
    diagnosisLines->addWidget(m_headline);
    m_detail = new KitLabel(QString(), Typo::detail(), Theme::secondary());
    diagnosisLines->addWidget(m_detail);
    m_summary = new KitLabel(QString(), Typo::detail(), Theme::primary());
    diagnosisLines->addWidget(m_summary);
    stack->addWidget(diagnosis);

    // Three figures.
    m_memory = new Metric(QStringLiteral("Memory"), Display::absent);
    m_swap = new Metric(QStringLiteral("Swap"), Display::absent);
    m_canFree = new Metric(QStringLiteral("Can free"), Display::absent);
    stack->addWidget(new MetricRow({m_memory, m_swap, m_canFree}));
    // The line is optional in two ways: the hook may be unset, or it may return null. Either way
    // the stack simply goes on with the fixes.
    if (m_services.processorLine)
        if (QWidget *line = m_services.processorLine(m_model, this))
            stack->addWidget(line);

    stack->addWidget(makeFixes());
    m_freed = new KitLabel(QString(), Typo::tabularDigits(Typo::caption()), Theme::secondary());
    stack->addWidget(m_freed);
    stack->addWidget(new Divider);
    stack->addWidget(makeFooter());

    // Must come after all the parts are made, since a change may now lead to refresh(). The call
    // below fills the empty labels without waiting for a change.
    follow(&m_model, &AppModel::changed);
    refreshNow();
}

// Defined here because the header only declares FixRow and KeyedRows, while the unique_ptr needs
// the complete type to delete the rows.
MenuPanel::~MenuPanel() = default;

QWidget *MenuPanel::makeHeader()
{
    // Made without a parent, like the other parts: adding a widget to a layout gives it the
    // layout's widget as parent, which then owns it.
    auto *header = new QWidget;
    auto *layout = new QHBoxLayout(header);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(new SymbolImage(QStringLiteral("waveform.path.ecg"), Typo::symbolPixels(Typo::headlineSize),
                                      Theme::accent(), QSize(18, 18)));
    layout->addWidget(new KitLabel(QStringLiteral("Korvane"), Typo::section(), Theme::primary(), KitLabel::Lines::one));
    layout->addStretch(1);
    m_badge = new StatusBadge(QString(), Theme::secondary());
    layout->addWidget(m_badge);
    return header;
}

// The forecast's warning, with a rescue when something can be freed.
QWidget *MenuPanel::makeAlarm()
{
    auto *inside = new QWidget;
    QVBoxLayout *lines = vstack(inside, 8);
    auto *headline = new QWidget;
    auto *headlineLayout = new QHBoxLayout(headline);
    headlineLayout->setContentsMargins(0, 0, 0, 0);
    headlineLayout->setSpacing(6);
    m_alarmSymbol = new SymbolImage(QStringLiteral("exclamationmark.shield.fill"), Typo::symbolPixels(Typo::bodySize),
                                    Theme::warning(), QSize(18, 18));
    headlineLayout->addWidget(m_alarmSymbol, 0, Qt::AlignTop);
    m_alarmHeadline = new KitLabel(QString(), Typo::rowTitle(), Theme::warning());
    headlineLayout->addWidget(m_alarmHeadline, 1);
    lines->addWidget(headline);
    m_alarmDetail = new KitLabel(QString(), Typo::detail(), Theme::secondary());
    lines->addWidget(m_alarmDetail);
    m_rescue = new QPushButton;
    primaryButton(m_rescue);
    ActionButtonStyle::setControlSize(m_rescue, ControlSize::large);
    m_rescue->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The hook is tested before anything opens, so without one a click leaves the main window
    // alone. The fix handlers test theirs later and open the overview in either case.
    connect(m_rescue, &QPushButton::clicked, this, [this] {
        if (!m_services.recovery.showRescue)
            return;
        openOverview();
        m_services.recovery.showRescue();
    });
    lines->addWidget(m_rescue);
    // Wraps the whole warning in one widget, so refresh() can hide or tint it as a unit and
    // rescueButton() can ask whether it is on show.
    m_alarm = new Well(inside, Theme::warning());
    return m_alarm;
}

// The first fixes, each kept by its finding, and the button that reviews them.
QWidget *MenuPanel::makeFixes()
{
    m_fixes = new QWidget;
    QVBoxLayout *lines = vstack(m_fixes, 8);
    lines->addWidget(new Divider);
    // Taken between adding the divider and adding the review button, count() is 1, the place just
    // below the divider. Moving this line would change where the rows belong.
    m_fixRows = std::make_unique<KeyedRows<QString, FixRow>>(lines, lines->count());
    m_review = new QPushButton;
    actionButton(m_review, true);
    ActionButtonStyle::setControlSize(m_review, ControlSize::large);
    m_review->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(m_review, &QPushButton::clicked, this, [this] {
        if (!m_first)
            return;
        // Copied before the window opens, because a refresh() during that call would replace
        // m_first.
        const Finding first = *m_first;
        openOverview();
        if (m_services.recovery.review)
            m_services.recovery.review(first);
    });
    lines->addWidget(m_review);
    return m_fixes;
}

QWidget *MenuPanel::makeFooter()
{
    auto *footer = new QWidget;
    auto *layout = new QHBoxLayout(footer);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *open = new QPushButton(QStringLiteral("Open Korvane"));
    quietButton(open);
    connect(open, &QPushButton::clicked, this, [this] { openOverview(); });
    layout->addWidget(open);
    layout->addStretch(1);
    m_options = new QToolButton;
    m_options->setAutoRaise(true);
    m_options->setIcon(Icons::icon(QStringLiteral("ellipsis.circle"), Theme::secondary().resolve(palette())));
    // The menu opens on the press itself, so the button needs no click action. The style sheet
    // below removes the small arrow that Qt adds to a button with a menu.
    m_options->setPopupMode(QToolButton::InstantPopup);
    m_options->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; }"));
    m_options->setAccessibleName(QStringLiteral("Korvane options"));
    // The button is made the parent because setMenu() does not take ownership of the menu.
    auto *menu = new QMenu(m_options);
    menu->addAction(QStringLiteral("Mute alerts for an hour"), this, [this] { m_model.alerts().snoozeAlerts(); });
    m_pause = menu->addAction(pauseTitle(m_model.paused()), this, [this] { m_model.setPaused(!m_model.paused()); });
    menu->addSeparator();
    menu->addAction(QStringLiteral("Quit Korvane"), this, [this] {
        if (m_services.quit)
            m_services.quit();
    });
    m_options->setMenu(menu);
    layout->addWidget(m_options);
    return footer;
}

void MenuPanel::openOverview()
{
    if (m_services.openMainWindow)
        m_services.openMainWindow(Page::overview);
}

QPushButton *MenuPanel::reviewButton() const
{
    // isHidden() tells whether the widget itself was hidden, so the answer also holds while the
    // whole panel is closed. isVisible() would be false then.
    return m_fixes->isHidden() ? nullptr : m_review;
}

QPushButton *MenuPanel::rescueButton() const
{
    // Both tests are needed: refresh() sets the rescue button's visibility only while there is an
    // alarm, so after the alarm ends the button's own flag can be left over from it.
    return m_alarm->isHidden() || m_rescue->isHidden() ? nullptr : m_rescue;
}

int MenuPanel::fixRowCount() const
{
    return int(m_fixRows->size());
}

QWidget *MenuPanel::fixRow(const QString &findingID) const
{
    return m_fixRows->row(findingID);
}

QList<QString> MenuPanel::fixRowKeys() const
{
    return m_fixRows->keys();
}

void MenuPanel::changeEvent(QEvent *event)
{
    // m_options is null until makeFooter() has run, so a palette change during construction goes
    // to the base class and no further.
    LiveView::changeEvent(event);
    // The options symbol is drawn in a colour of the palette.
    if (event->type() == QEvent::PaletteChange && m_options)
        m_options->setIcon(Icons::icon(QStringLiteral("ellipsis.circle"), Theme::secondary().resolve(palette())));
}

void MenuPanel::refresh()
{
    // Read once for the whole pass, so that texts, amounts and rows agree with each other. Without
    // the hook a default-made state stands in.
    const RecoveryState recovery = m_services.recovery.state ? m_services.recovery.state() : RecoveryState{};
    const QList<Finding> fixable = MenuPanelRules::fixable(recovery.findings);
    const std::optional<MemoryForecast> alarm = MenuPanelRules::alarm(recovery.forecast);
    // Works on all findings, not on the fixable list above, because the rescue has its own filter.
    const uint64_t rescue = MenuPanelRules::rescueAmount(recovery.findings);
    // True exactly when the rescue button is on show. It decides further down whether the review
    // button steps back.
    const bool alarmButton = alarm && rescue > 0;
    const QString &memoryLabel = recovery.memoryLabel;

    const MenuPanelRules::Badge badge = MenuPanelRules::badge(m_model.paused(), recovery.diagnosis, memoryLabel);
    m_badge->setText(badge.text);
    m_badge->setColor(badge.color);

    m_alarm->setVisible(alarm.has_value());
    if (alarm) {
        // The rule lets through only a warning or worse, so whatever is not critical here takes
        // the warning colour.
        const ThemeColor tint = alarm->risk == MemoryRisk::critical ? Theme::critical() : Theme::warning();
        m_alarm->setTint(tint);
        m_alarmSymbol->setColor(tint);
        m_alarmHeadline->setColor(tint);
        m_alarmHeadline->setText(alarm->headline);
        m_alarmDetail->setText(alarm->detail);
        // A warning with nothing to free keeps its headline and detail and loses only the button.
        m_rescue->setVisible(rescue > 0);
        if (rescue > 0)
            m_rescue->setText(QStringLiteral("Free ") + Display::bytes(rescue) + QStringLiteral(" now"));
    }

    const std::optional<MachineDiagnosis> &diagnosis = recovery.diagnosis;
    m_headline->setText(diagnosis ? diagnosis->headline : QStringLiteral("Reading your computer\u2026"));
    m_detail->setText(diagnosis ? diagnosis->detail : QStringLiteral("This takes a few seconds."));
    const bool summary = diagnosis && !diagnosis->summary.isEmpty();
    // Hidden when empty, so that the column leaves no blank line and no spacing for it.
    m_summary->setVisible(summary);
    if (summary)
        m_summary->setText(diagnosis->summary);

    const std::optional<Sample> &sample = m_model.sample();
    m_memory->setValue(memoryLabel);
    // "None" needs a sample whose total and used swap are both 0 or missing. With a total of 2 GB
    // and 0 in use the test fails and the used amount is formatted as usual. Before the first
    // sample the figure shows the absent mark.
    if (sample && sample->swapTotal.value_or(0) == 0 && sample->swap.value_or(0) == 0)
        m_swap->setValue(QStringLiteral("None")); // no swap set up: not "0 bytes"
    else
        m_swap->setValue(sample && sample->swap ? Display::bytes(*sample->swap) : Display::absent);
    // An amount of 0 shows the absent mark, the same as having no diagnosis yet.
    m_canFree->setValue(diagnosis && diagnosis->recoverable > 0 ? Display::bytes(diagnosis->recoverable)
                                                                : Display::absent);

    m_fixes->setVisible(!fixable.isEmpty());
    // Rows are matched to findings by id: the first function gives the key, the second makes a row
    // for a new key, the third fills a row. With 5 fixable findings only the first 3 get rows,
    // while the review title still counts 5.
    m_fixRows->sync(
        fixable.mid(0, fixRows), [](const Finding &finding) { return finding.id; },
        [this](const Finding &) {
            auto *row = new FixRow;
            // The finding is read from the row at the click, not captured when the row is made,
            // because a kept row is given newer findings later. It is copied before the window
            // opens, as a refresh() meanwhile could change or remove the row.
            connect(row, &QPushButton::clicked, this, [this, row] {
                const Finding finding = row->finding();
                openOverview();
                if (m_services.recovery.review)
                    m_services.recovery.review(finding);
            });
            return row;
        },
        [](FixRow *row, const Finding &finding, int) { row->setFinding(finding); });
    // Cleared when nothing is fixable, which makes a click on the review button do nothing.
    m_first = fixable.isEmpty() ? std::nullopt : std::optional(fixable.first());
    if (!fixable.isEmpty()) {
        m_review->setText(MenuPanelRules::reviewTitle(fixable.size()));
        // The review is the prominent action unless the rescue is.
        const ButtonRole role = alarmButton ? ButtonRole::secondary : ButtonRole::primary;
        // Restyled only when the role changes, so an ordinary reading leaves the button's style
        // alone. The size policy is set again after the styling, as in makeFixes(), to keep the
        // button at full width.
        if (ActionButtonStyle::role(m_review) != role) {
            actionButton(m_review, !alarmButton);
            m_review->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        }
    }

    m_freed->setVisible(recovery.lifetimeFreed > 0);
    if (recovery.lifetimeFreed > 0)
        m_freed->setText(Display::bytes(recovery.lifetimeFreed) + QStringLiteral(" freed so far"));

    // Monitoring can also be paused elsewhere, such as in the main window's menu, so the text is
    // taken from the model at each refresh.
    m_pause->setText(pauseTitle(m_model.paused()));
}

} // namespace korvane
