/*
 * Draws the quick panel from the model and from the recovery state the services supply: status,
 * warning, diagnosis, figures, first fixes and a footer. A change in the model reaches
 * modelChanged, which rebuilds at once while the panel is visible and otherwise marks it stale for
 * showEvent. rebuild replaces the whole content widget instead of updating labels, so the member
 * pointers to its parts hold until the next rebuild. Clicks go out through service callbacks,
 * which are tested for being set before they are called.
 */
#include "Tavrel/shell/MenuPanel.h"

#include "Tavrel/kit/ActionButtonStyle.h"
#include "Tavrel/kit/Divider.h"
#include "Tavrel/kit/Icons.h"
#include "Tavrel/kit/KitLabel.h"
#include "Tavrel/kit/Metric.h"
#include "Tavrel/kit/MetricRow.h"
#include "Tavrel/kit/QuietButtonStyle.h"
#include "Tavrel/kit/RowIcon.h"
#include "Tavrel/kit/StatusBadge.h"
#include "Tavrel/kit/SymbolImage.h"
#include "Tavrel/kit/Theme.h"
#include "Tavrel/kit/Typo.h"
#include "Tavrel/kit/Well.h"
#include "Tavrel/model/AppModel.h"
#include "Tavrel/shell/MenuPanelRules.h"
#include "Tavrel/shell/ShellServices.h"
#include "TavrelCore/sampling/Display.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>
#include <QShowEvent>
#include <QToolButton>
#include <QVBoxLayout>

namespace korvane {

namespace {

constexpr int sectionSpacing = 16;
constexpr int padding = 16;

// The layout is installed on the owner, so widgets added to it become the owner's children.
// Margins are cleared because Qt's style would otherwise add its own.
QVBoxLayout *vstack(QWidget *owner, int spacing)
{
    auto *layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

// One fixable finding: its pack's symbol, its title and what it frees.
class FixRow : public QPushButton {
public:
    FixRow(const Finding &finding, QWidget *parent = nullptr)
        : QPushButton(parent)
    {
        setFlat(true);
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(finding.title);
        setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; text-align: left; }"));
        auto *layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 2, 0, 2);
        layout->setSpacing(12);
        layout->addWidget(new RowIcon(MenuPanelRules::packSymbol(finding.pack), Theme::secondary()));
        auto *title = new KitLabel(finding.title, Typo::body(), Theme::primary());
        // Leaves room for two lines of text and 2 spare pixels: a line spacing of 18 gives 38.
        // Longer titles can't make the row taller.
        title->setMaximumHeight(QFontMetrics(Typo::body()).lineSpacing() * 2 + 2);
        title->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        layout->addWidget(title, 1, Qt::AlignVCenter);
        layout->addSpacing(8);
        layout->addWidget(new KitLabel(Display::bytes(finding.estimate.bytes), Typo::value(), Theme::secondary(),
                                       KitLabel::Lines::one));
    }

    // A push button works out its size from its own text and icon, and this one has neither.
    // Without these two overrides the row would ignore the labels in its layout and could be
    // squeezed too small.
    QSize sizeHint() const override { return layout()->sizeHint(); }
    QSize minimumSizeHint() const override { return layout()->minimumSize(); }
};

} // namespace

// The model and the services are kept by reference and must outlive the panel. The first rebuild
// runs here, so the panel has content and a size before it is shown.
MenuPanel::MenuPanel(AppModel &model, ShellServices &services, QWidget *parent)
    : QWidget(parent),
      m_model(model),
      m_services(services)
{
    setFixedWidth(panelWidth);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    connect(&m_model, &AppModel::changed, this, &MenuPanel::modelChanged);
    rebuild();
}

// A panel out of sight (the quick panel window closed) does no work; it
// catches up when it shows again.
void MenuPanel::modelChanged()
{
    if (!isVisible()) {
        // However many changes arrive while hidden, they cost one rebuild at the next show.
        m_stale = true;
        return;
    }
    rebuild();
}

void MenuPanel::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The flag is tested because a show event also arrives when nothing has changed, for example
    // when a minimised window is restored.
    if (m_stale)
        rebuild();
}

void MenuPanel::rebuild()
{
    m_stale = false;
    // Without a state callback the panel is drawn from a default RecoveryState. The state is
    // fetched once, so all sections of this build agree with each other.
    const RecoveryState recovery = m_services.recovery.state ? m_services.recovery.state() : RecoveryState{};
    const QList<Finding> fixable = MenuPanelRules::fixable(recovery.findings);
    const std::optional<MemoryForecast> alarm = MenuPanelRules::alarm(recovery.forecast);
    const uint64_t rescue = MenuPanelRules::rescueAmount(recovery.findings);
    // True when the rescue button will be on the panel; the review button further down is styled
    // according to it.
    const bool alarmButton = alarm && rescue > 0;
    // Refers into the local recovery state, so it must not be kept beyond this call.
    const QString &memoryLabel = recovery.memoryLabel;

    // The old content may be the sender of what caused this rebuild.
    if (m_content) {
        layout()->removeWidget(m_content);
        // deleteLater waits for the event loop, so the old content is hidden now to keep it from
        // showing through under the new one. The delay also keeps a clicked button and its handler
        // alive until the click has been dealt with.
        m_content->hide();
        m_content->deleteLater();
    }
    m_content = new QWidget(this);
    layout()->addWidget(m_content);
    QVBoxLayout *stack = vstack(m_content, sectionSpacing);
    stack->setContentsMargins(padding, padding, padding, padding);

    // Header.
    auto *header = new QWidget;
    auto *headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(0, 0, 0, 0);
    headerLayout->setSpacing(6);
    headerLayout->addWidget(new SymbolImage(QStringLiteral("waveform.path.ecg"), Typo::symbolPixels(Typo::headlineSize),
                                            Theme::accent(), QSize(18, 18)));
    headerLayout->addWidget(new KitLabel(QStringLiteral("Korvane"), Typo::section(), Theme::primary(),
                                         KitLabel::Lines::one));
    headerLayout->addStretch(1);
    const MenuPanelRules::Badge badge = MenuPanelRules::badge(m_model.paused(), recovery.diagnosis, memoryLabel);
    m_badge = new StatusBadge(badge.text, badge.color);
    headerLayout->addWidget(m_badge);
    stack->addWidget(header);

    // The forecast's warning, with a rescue when something can be freed.
    m_rescue = nullptr;
    // The warning needs an alarm, while its button also needs something to free. With an alarm and
    // a rescue amount of 0, the text stands alone.
    if (alarm) {
        const ThemeColor tint = alarm->risk == MemoryRisk::critical ? Theme::critical() : Theme::warning();
        auto *inside = new QWidget;
        QVBoxLayout *lines = vstack(inside, 8);
        auto *headline = new QWidget;
        auto *headlineLayout = new QHBoxLayout(headline);
        headlineLayout->setContentsMargins(0, 0, 0, 0);
        headlineLayout->setSpacing(6);
        headlineLayout->addWidget(new SymbolImage(QStringLiteral("exclamationmark.shield.fill"),
                                                  Typo::symbolPixels(Typo::bodySize), tint, QSize(18, 18)),
                                  0, Qt::AlignTop);
        headlineLayout->addWidget(new KitLabel(alarm->headline, Typo::rowTitle(), tint), 1);
        lines->addWidget(headline);
        lines->addWidget(new KitLabel(alarm->detail, Typo::detail(), Theme::secondary()));
        if (rescue > 0) {
            m_rescue = new QPushButton(QStringLiteral("Free ") + Display::bytes(rescue) + QStringLiteral(" now"));
            primaryButton(m_rescue);
            ActionButtonStyle::setControlSize(m_rescue, ControlSize::large);
            m_rescue->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
            // Without a showRescue callback the click does nothing, not even open the window.
            // Otherwise the main window is opened first, and then the rescue is shown.
            connect(m_rescue, &QPushButton::clicked, this, [this] {
                if (!m_services.recovery.showRescue)
                    return;
                if (m_services.openMainWindow)
                    m_services.openMainWindow(Page::overview);
                m_services.recovery.showRescue();
            });
            lines->addWidget(m_rescue);
        }
        stack->addWidget(new Well(inside, tint));
    }

    // Diagnosis.
    auto *diagnosis = new QWidget;
    QVBoxLayout *diagnosisLines = vstack(diagnosis, 4);
    diagnosisLines->addWidget(new KitLabel(recovery.diagnosis ? recovery.diagnosis->headline
                                                              : QStringLiteral("Reading your computer\u2026"),
                                           Typo::title(), Theme::primary()));
    diagnosisLines->addWidget(new KitLabel(recovery.diagnosis ? recovery.diagnosis->detail
                                                              : QStringLiteral("This takes a few seconds."),
                                           Typo::detail(), Theme::secondary()));
    if (recovery.diagnosis && !recovery.diagnosis->summary.isEmpty())
        diagnosisLines->addWidget(new KitLabel(recovery.diagnosis->summary, Typo::detail(), Theme::primary()));
    stack->addWidget(diagnosis);

    // Three figures.
    const std::optional<Sample> &sample = m_model.sample();
    // Absent covers both no sample yet and a sample without a swap reading. A reading of 0 is
    // still shown as a figure.
    const QString swap = sample && sample->swap ? Display::bytes(*sample->swap) : Display::absent;
    const QString canFree = recovery.diagnosis && recovery.diagnosis->recoverable > 0
        ? Display::bytes(recovery.diagnosis->recoverable)
        : Display::absent;
    stack->addWidget(new MetricRow({new Metric(QStringLiteral("Memory"), memoryLabel),
                                    new Metric(QStringLiteral("Swap"), swap),
                                    new Metric(QStringLiteral("Can free"), canFree)}));
    // The line is optional twice over: the callback may be unset, and it may return null.
    if (m_services.processorLine)
        if (QWidget *line = m_services.processorLine(m_model, m_content))
            stack->addWidget(line);

    // The first fixes.
    m_review = nullptr;
    m_fixRows = 0;
    if (!fixable.isEmpty()) {
        auto *fixes = new QWidget;
        QVBoxLayout *fixLines = vstack(fixes, 8);
        fixLines->addWidget(new Divider);
        // mid copes with a list shorter than fixRows, and m_fixRows counts the rows really added.
        for (const Finding &finding : fixable.mid(0, fixRows)) {
            auto *row = new FixRow(finding);
            // The finding is captured by copy because the list it comes from ends with this call.
            connect(row, &QPushButton::clicked, this, [this, finding] {
                if (m_services.openMainWindow)
                    m_services.openMainWindow(Page::overview);
                if (m_services.recovery.review)
                    m_services.recovery.review(finding);
            });
            fixLines->addWidget(row);
            ++m_fixRows;
        }
        // The title is given the count of all fixable findings, which can be larger than the
        // number of rows above it.
        m_review = new QPushButton(MenuPanelRules::reviewTitle(fixable.size()));
        // The flag is false while the rescue button is present, so that button, styled with
        // primaryButton, isn't matched by a second one.
        actionButton(m_review, !alarmButton);
        ActionButtonStyle::setControlSize(m_review, ControlSize::large);
        m_review->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // The button starts the review at the first finding, the same one the top row opens.
        const Finding first = fixable.first();
        connect(m_review, &QPushButton::clicked, this, [this, first] {
            if (m_services.openMainWindow)
                m_services.openMainWindow(Page::overview);
            if (m_services.recovery.review)
                m_services.recovery.review(first);
        });
        fixLines->addWidget(m_review);
        stack->addWidget(fixes);
    }

    if (recovery.lifetimeFreed > 0)
        stack->addWidget(new KitLabel(Display::bytes(recovery.lifetimeFreed) + QStringLiteral(" freed so far"),
                                      Typo::tabularDigits(Typo::caption()), Theme::secondary()));
    stack->addWidget(new Divider);

    // Footer.
    auto *footer = new QWidget;
    auto *footerLayout = new QHBoxLayout(footer);
    footerLayout->setContentsMargins(0, 0, 0, 0);
    auto *open = new QPushButton(QStringLiteral("Open Korvane"));
    quietButton(open);
    connect(open, &QPushButton::clicked, this, [this] {
        if (m_services.openMainWindow)
            m_services.openMainWindow(Page::overview);
    });
    footerLayout->addWidget(open);
    footerLayout->addStretch(1);
    m_options = new QToolButton;
    m_options->setAutoRaise(true);
    // The colour is resolved against the palette now and baked into the icon, so a palette change
    // shows at the next rebuild.
    m_options->setIcon(Icons::icon(QStringLiteral("ellipsis.circle"), Theme::secondary().resolve(palette())));
    m_options->setPopupMode(QToolButton::InstantPopup);
    m_options->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; }"));
    m_options->setAccessibleName(QStringLiteral("Korvane options"));
    // setMenu doesn't take ownership, so the menu is made a child of the button and goes away with
    // it.
    auto *menu = new QMenu(m_options);
    menu->addAction(QStringLiteral("Mute alerts for an hour"), this, [this] { m_model.snoozeAlerts(); });
    // The wording is fixed when the panel is built, while the click reverses whatever the paused
    // state is at that moment.
    menu->addAction(m_model.paused() ? QStringLiteral("Resume monitoring") : QStringLiteral("Pause monitoring"), this,
                    [this] { m_model.setPaused(!m_model.paused()); });
    menu->addSeparator();
    menu->addAction(QStringLiteral("Quit Korvane"), this, [this] {
        if (m_services.quit)
            m_services.quit();
    });
    m_options->setMenu(menu);
    footerLayout->addWidget(m_options);
    stack->addWidget(footer);
    // A child created under a parent that is already visible starts hidden, so it needs an
    // explicit show.
    m_content->show();
    // The width is fixed, so this fits the height to the sections present in this build.
    adjustSize();
}

} // namespace korvane
