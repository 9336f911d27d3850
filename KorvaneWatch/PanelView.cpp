/*
 * Builds the watcher panel as a tree of widgets drawn from the model's current PanelState.
 * Construction, the model's changed signal, a palette change and a new chart choice all lead to
 * rebuild(), which throws away the old sections and footer and makes fresh ones, so no widget is
 * updated in place. Section builders turn state and palette into widgets, with static helpers that
 * put the state into words, and clicks go back through the model's on... calls. What must outlive
 * a rebuild, such as the chosen chart, is kept in the view and not in the widgets.
 */
#include "KorvaneWatch/PanelView.h"
#include "platform/RamSwap.h"

#include "KorvaneWatch/PanelComponents.h"
#include "KorvaneWatch/PanelStyle.h"
#include "kit/Flow.h"
#include "kit/Icons.h"
#include "kit/Theme.h"
#include "core/sampling/Display.h"
#include "core/sampling/TimeText.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLocale>
#include <QCursor>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace korvane {

using namespace panel;

namespace {

// The layout installs itself on the owner, so the owner must not have one yet: Qt refuses a
// second. Margins are zeroed because the style's defaults would otherwise add up through the
// nested rows and columns of a section.
QHBoxLayout *row(QWidget *owner, int spacing)
{
    auto *layout = new QHBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

// The upright twin of row(), with the same need for an owner that has no layout yet.
QVBoxLayout *column(QWidget *owner, int spacing)
{
    auto *layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

// A section's title row: the title, then room for what follows it.
QHBoxLayout *titleRow(QWidget *section, const QString &title, const QColor &secondary)
{
    // The section must already have its own layout, since the line is added through
    // section->layout(), which is null before that. Builders therefore call column() on the box
    // first.
    auto *line = new QWidget(section);
    QHBoxLayout *layout = row(line, 0);
    layout->addWidget(new SectionTitle(title, secondary, line));
    // The stretch sits between the title and whatever the caller adds to the returned layout, so
    // later widgets end up at the right edge. Callers reach the line itself through the layout's
    // parentWidget().
    layout->addStretch(1);
    section->layout()->addWidget(line);
    return layout;
}

// A symbol and a text in one colour (the header's small read-outs).
QWidget *symbolText(const QString &symbol, const QString &text, const QColor &color, const QString &help)
{
    // Made without a parent: the layout it is added to in header() takes it over.
    auto *box = new QWidget;
    QHBoxLayout *layout = row(box, 4);
    auto *glyph = new QLabel(box);
    glyph->setPixmap(Icons::pixmap(symbol, 12, color, box->devicePixelRatioF()));
    layout->addWidget(glyph);
    if (!text.isEmpty())
        layout->addWidget(textLabel(text, PanelType::font(12, QFont::Medium), color, box));
    box->setToolTip(help);
    // A symbol without text would have nothing to read out, so its help stands in as the
    // accessible name, as for the Autopilot shield.
    box->setAccessibleName(text.isEmpty() ? help : text);
    return box;
}

// The prominent free button, filled with its tint.
class FreeButton : public QAbstractButton {
public:
    // The tint is settled at construction. A change of risk or palette brings a new button through
    // rebuild(), not a recoloured one.
    FreeButton(const QString &text, const QColor &tint, QWidget *parent) : QAbstractButton(parent), m_tint(tint)
    {
        setText(text);
        setAccessibleName(text);
        setFixedHeight(30);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
    }
    QSize sizeHint() const override { return {200, 30}; }

protected:
    // QAbstractButton draws nothing of its own, so the pressed shade, the focus ring, the icon and
    // the text all have to be painted here.
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(isDown() ? m_tint.darker(115) : m_tint);
        painter.drawRoundedRect(QRectF(rect()), 7, 7);
        // The ring is drawn inside the edge, 2 pixels in on each side, because painting outside
        // the widget's rectangle would be cut off. Its radius shrinks from 7 to 5 by the same 2
        // pixels to stay parallel to the outer corner.
        if (hasFocus()) {
            painter.setPen(QPen(QColor(255, 255, 255, 160), 1.5));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), 5, 5);
        }
        const QFont font = PanelType::font(13, QFont::DemiBold);
        const QFontMetrics metrics(font);
        // Icon, gap and text are centred as one group. With 100 pixels of text in a button 300
        // wide, the group is 14 + 6 + 100 = 120, so it starts at 90; the icon covers 90 to 104 and
        // the text begins at 110.
        const int width = 14 + 6 + metrics.horizontalAdvance(text());
        const int left = (this->width() - width) / 2;
        painter.drawPixmap(QRect(left, (height() - 14) / 2, 14, 14),
                           Icons::pixmap(QStringLiteral("bolt.fill"), 14, Qt::white, devicePixelRatioF()));
        painter.setFont(font);
        painter.setPen(Qt::white);
        // The text's box is 2 pixels wider than the measured advance, which leaves some slack
        // before the last letter would be clipped.
        painter.drawText(QRect(left + 20, 0, width - 20 + 2, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
    }

private:
    QColor m_tint;
};

// One segment of the chart picker.
class Segment : public QAbstractButton {
public:
    // Both colours are resolved from the palette handed in and kept, so a segment is only right
    // for the palette it was made with; the rebuild on a palette change replaces it.
    Segment(const QString &text, const QPalette &palette, QWidget *parent)
        : QAbstractButton(parent), m_primary(Tint::primary(palette)), m_card(Theme::resolve(ThemeColor::Token::card, palette))
    {
        setText(text);
        setAccessibleName(text);
        setCheckable(true);
        // Auto-exclusion works among buttons with the same parent, so segments that belong
        // together must share one picker widget.
        setAutoExclusive(true);
        setFocusPolicy(Qt::StrongFocus);
        setFixedHeight(18);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (isChecked()) {
            painter.setPen(QPen(Tint::faded(m_primary, 0.12), 0.5));
            // On a dark scheme the chosen segment is marked with a translucent wash of the
            // foreground colour; on a light one it gets the card colour.
            painter.setBrush(Theme::isDark(palette()) ? Tint::faded(m_primary, 0.22) : m_card);
            painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 4, 4);
        }
        if (hasFocus()) {
            painter.setPen(QPen(palette().color(QPalette::Highlight), 1.2));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 4, 4);
        }
        painter.setFont(PanelType::font(10, isChecked() ? QFont::DemiBold : QFont::Normal));
        painter.setPen(isChecked() ? m_primary : Tint::faded(m_primary, 0.7));
        painter.drawText(rect(), Qt::AlignCenter, text());
    }

private:
    QColor m_primary, m_card;
};

} // namespace

// The scroll area and the outer layout must exist before the last line, because rebuild() uses
// both. Calling it here fills the panel without waiting for the model's first change.
WatchPanelView::WatchPanelView(PanelModel &model, QWidget *parent) : QWidget(parent), m_model(model)
{
    setObjectName(QStringLiteral("watchPanel"));
    setAccessibleName(QStringLiteral("Korvane Watch"));
    setFixedWidth(panelWidth);
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // Lets the content take the viewport's width, which is what makes the chip rows wrap; with the
    // horizontal bar switched off there is no way to reach anything wider.
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_layout->addWidget(m_scroll, 1);
    connect(&m_model, &PanelModel::changed, this, &WatchPanelView::rebuild);
    rebuild();
}

// The choice lives in m_chart because the picker's buttons are lost at every rebuild. Choosing the
// current chart again returns early and spares the work.
void WatchPanelView::setChart(ChartMode mode)
{
    if (m_chart == mode)
        return;
    m_chart = mode;
    rebuild();
}

// Adds the scrolled content and the footer, then caps the sum. With content of 400 and a footer of
// 50 the panel asks for 450; if that is over maximumHeight it asks for the maximum and the content
// scrolls, while the footer stays in view.
QSize WatchPanelView::sizeHint() const
{
    int height = 0;
    if (const QWidget *content = m_scroll->widget()) {
        // The chip rows wrap, so the height depends on the panel's width.
        // Measured at the width left beside a scroll bar, so a panel that
        // fits never shows one.
        const int width = panelWidth - m_scroll->verticalScrollBar()->sizeHint().width();
        // The larger of two measures wins. If the chips wrap at this width and need 520 while the
        // plain hint says 490, the result is 520; content whose height does not depend on its
        // width falls back to the hint.
        height += std::max(content->hasHeightForWidth() ? content->heightForWidth(width) : 0,
                           content->sizeHint().height());
    }
    if (m_footer)
        height += m_footer->sizeHint().height();
    return {panelWidth, std::min(height, maximumHeight)};
}

// The flag keeps a palette event that arrives during a rebuild from starting another one inside
// it, which would replace the scroll content and the footer while the outer call is still working
// on them.
void WatchPanelView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Colours are resolved when the sections are made: remake them.
    if (event->type() == QEvent::PaletteChange && !m_rebuilding)
        rebuild();
}

// Resolves the canvas colour at each paint, so the ground needs no part in the rebuild.
void WatchPanelView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Theme::resolve(ThemeColor::Token::canvas, palette()));
}

// Replaces the whole content in a fixed order: note the scroll position, build the new sections,
// swap them in, restore the position, remake the footer, then resize. The order of the addWidget
// calls is the order on screen, and sections with nothing to tell are left out.
void WatchPanelView::rebuild()
{
    m_rebuilding = true;
    const PanelState &state = m_model.state();
    // Read before the old content is taken out, since the bar's range and value follow the widget
    // inside the scroll area.
    const int scrolled = m_scroll->verticalScrollBar()->value();

    // Has no parent while it is being filled; setWidget() below makes the scroll area its owner.
    auto *content = new QWidget;
    content->setAutoFillBackground(false);
    auto *sections = new QVBoxLayout(content);
    sections->setContentsMargins(16, 16, 16, 16);
    sections->setSpacing(16);
    sections->addWidget(header(state));
    if (showsActions(state))
        sections->addWidget(actions(state));
    sections->addWidget(week(state));
    sections->addWidget(trend(state));
    sections->addWidget(memory(state));
    if (!state.apps.isEmpty())
        sections->addWidget(topApps(state));
    // A failed hold must be told even when no agent is listed any more, so the problem text alone
    // is enough to bring up the section.
    if (!state.agents.isEmpty() || !state.held.isEmpty() || !state.holdProblem.isEmpty())
        sections->addWidget(agents(state));
    if (!state.issues.empty() || !state.blockers.isEmpty())
        sections->addWidget(alerts(state));
    sections->addStretch(1);
    // takeWidget() hands ownership back, so the old content has to be deleted here. It dies at
    // once, with every button in it; a handler that leads here directly would destroy its own
    // sender, which is why the chart picker queues its call.
    delete m_scroll->takeWidget();
    m_scroll->setWidget(content);
    // The bar clamps the value to its new range, so if the content got shorter the view lands at
    // its end.
    m_scroll->verticalScrollBar()->setValue(scrolled);

    // The footer sits in the outer layout, not in the scrolled content, so it needs its own
    // removal. Deleting it also takes it out of the layout, before the new one is added at the
    // bottom.
    if (m_footer)
        delete m_footer;
    m_footer = footer(state);
    m_layout->addWidget(m_footer);
    // Cleared only after all the new widgets are in place, so palette events are heeded again from
    // here on.
    m_rebuilding = false;
    updateGeometry();
    // Applies the new sizeHint(), so the panel grows or shrinks with the sections it now holds.
    adjustSize();
}

// The return after the switch is reached only for a value outside the four cases and then falls
// back to the calm colour. The ring, the time left and the swap chart share this colour, so they
// change together.
QColor WatchPanelView::riskColor(MemoryRisk risk) const
{
    switch (risk.value()) {
    case MemoryRisk::Case::calm: return Tint::green(palette());
    case MemoryRisk::Case::watch: return Tint::yellow(palette());
    case MemoryRisk::Case::warning: return Tint::orange(palette());
    case MemoryRisk::Case::critical: return Tint::red(palette());
    }
    return Tint::green(palette());
}

// The model's own verdict is used only for calm and watch, and only if there is one. At warning
// and critical the fixed words win: a verdict set along with warning is passed over and the title
// reads "Freeze ahead".
QString WatchPanelView::title(const PanelState &state)
{
    if ((state.risk == MemoryRisk::calm || state.risk == MemoryRisk::watch) && !state.verdict.isEmpty())
        return state.verdict;
    switch (state.risk.value()) {
    case MemoryRisk::Case::calm: return QStringLiteral("All good");
    case MemoryRisk::Case::watch: return QStringLiteral("Filling up");
    case MemoryRisk::Case::warning: return QStringLiteral("Freeze ahead");
    case MemoryRisk::Case::critical: return QStringLiteral("About to freeze");
    }
    return QStringLiteral("All good");
}

// Rounds to the nearest whole minute, halves upwards: 7.5 gives "~8 min" and 0.4 gives "~0 min".
QString WatchPanelView::minutesText(double minutes)
{
    return QStringLiteral("~") + QString::number(std::llround(minutes)) + QStringLiteral(" min");
}

// Cuts the fraction off and does not round, so 0.999 reads as 99% and not as a full 100%.
QString WatchPanelView::ringHelp(const PanelState &state)
{
    return QString::number(static_cast<long long>(std::trunc(state.usedFraction * 100))) + QStringLiteral("% of ")
           + Display::bytes(state.physical) + QStringLiteral(" in use");
}

// Both conditions must hold. Memory that could be freed is not offered while the risk is calm, and
// at a higher risk the button would have nothing to offer if rescuable were 0.
bool WatchPanelView::showsActions(const PanelState &state)
{
    return state.risk != MemoryRisk::calm && state.rescuable > 0;
}

// Tells three cases apart. No total and no use means there is no swap; a total is named when
// known; and use without a total, say 2 GiB used of 0, leaves just "Swap in use" so that the text
// never says "of 0".
QString WatchPanelView::swapChipHelp(const PanelState &state)
{
    if (state.swapTotal == 0 && state.swapUsed == 0)
        return QStringLiteral("This computer has no swap set up");
    QString help = QStringLiteral("Swap in use");
    if (state.swapTotal > 0)
        help += QStringLiteral(" of ") + Display::bytes(state.swapTotal) + QStringLiteral(" set aside");
    return help;
}

// Held items and candidates share four rows, held ones first. With 3 held and 5 agents there is
// room for 1 candidate. With 6 held, 4 - 6 is raised to 0, so no candidate shows, though agents()
// still lists all six held ones.
qsizetype WatchPanelView::candidateRows(const PanelState &state)
{
    const qsizetype room = std::max<qsizetype>(0, 4 - state.held.size());
    return std::min(room, state.agents.size());
}

// Names the first blocker and counts the others: three blockers, the first called player, give
// "player keeps your computer awake +2". The check for an empty list comes first because first()
// must not be called on one.
QString WatchPanelView::blockerText(const QList<SleepBlocker> &blockers)
{
    if (blockers.isEmpty())
        return {};
    QString text = blockers.first().process + QStringLiteral(" keeps your computer awake");
    if (blockers.size() > 1)
        text += QStringLiteral(" +") + QString::number(blockers.size() - 1);
    return text;
}

// One line per blocker, so the tooltip names those that blockerText() only counts. An empty list
// gives an empty text.
QString WatchPanelView::blockerHelp(const QList<SleepBlocker> &blockers)
{
    QStringList lines;
    for (const SleepBlocker &blocker : blockers)
        lines.append(blocker.process + QStringLiteral(": ") + blocker.reason);
    return lines.join(QLatin1Char('\n'));
}

QString WatchPanelView::appHelp(const PanelApp &app)
{
    return app.id + QStringLiteral(": ") + Display::bytes(app.bytes) + QStringLiteral(" now")
           + (app.growing ? QStringLiteral(". It has kept growing for hours.") : QStringLiteral("."))
           + QStringLiteral(" The line shows the last 3 days.");
}

QWidget *WatchPanelView::header(const PanelState &state)
{
    const QPalette &p = palette();
    auto *box = new QWidget;
    QHBoxLayout *layout = row(box, 14);
    // Qt passes a tooltip request up to the parent when the widget under the pointer has no
    // tooltip. This text therefore answers for the parts of the header without one, while the ring
    // and the read-outs show their own.
    box->setToolTip(state.headlineHelp);
    auto *ring = new Ring(state.usedFraction, riskColor(state.risk), Tint::fill(p), Tint::primary(p), box);
    ring->setToolTip(ringHelp(state));
    ring->setAccessibleName(ringHelp(state));
    layout->addWidget(ring, 0, Qt::AlignVCenter);

    auto *texts = new QWidget(box);
    QVBoxLayout *lines = column(texts, 4);
    QLabel *headline = textLabel(title(state), PanelType::headline(), Tint::primary(p), texts);
    headline->setObjectName(QStringLiteral("title"));
    // Wrapping lets a long verdict take more lines, as the panel's width is fixed. It also makes
    // the header's height depend on the width, which sizeHint() allows for.
    headline->setWordWrap(true);
    lines->addWidget(headline);
    auto *facts = new QWidget(texts);
    QHBoxLayout *factRow = row(facts, 10);
    // An estimate alone is not enough: at calm risk it is left out even if the model has one, so
    // the header does not count down beside a reassuring title.
    if (state.minutesLeft && state.risk != MemoryRisk::calm) {
        factRow->addWidget(symbolText(QStringLiteral("timer"), minutesText(*state.minutesLeft), riskColor(state.risk),
                                      QStringLiteral("Estimated time until your computer runs out of memory at the current rate")));
    }
    factRow->addWidget(symbolText(QStringLiteral("gauge.with.dots.needle.33percent"), state.pressure.title(),
                                  Tint::secondary(p), QStringLiteral("Linux memory pressure right now")));
    // Passes an empty text, so only the shield is drawn and its help doubles as the accessible
    // name.
    if (state.armed) {
        factRow->addWidget(symbolText(QStringLiteral("bolt.shield.fill"), QString(), Tint::green(p),
                                      QStringLiteral("Autopilot will step in before a freeze")));
    }
    factRow->addStretch(1);
    lines->addWidget(facts);
    layout->addWidget(texts, 1, Qt::AlignVCenter);
    return box;
}

// rebuild() calls this only if showsActions() agrees, so the amount on the button is above zero
// and the risk is never calm. That leaves red for critical and orange for both watch and warning.
QWidget *WatchPanelView::actions(const PanelState &state)
{
    const QPalette &p = palette();
    auto *box = new QWidget;
    QVBoxLayout *layout = column(box, 8);
    auto *free = new FreeButton(QStringLiteral("Free ") + Display::bytes(state.rescuable),
                                state.risk == MemoryRisk::critical ? Tint::red(p) : Tint::orange(p), box);
    free->setObjectName(QStringLiteral("free"));
    free->setToolTip(QStringLiteral("Opens Korvane with these ready to review. Nothing is closed until you confirm."));
    connect(free, &QAbstractButton::clicked, this, [this] { m_model.onFree(); });
    layout->addWidget(free);

    auto *chips = new QWidget(box);
    QHBoxLayout *chipRow = row(chips, 6);
    // Shows the first three fixes in the model's order. With none, the row holds only the stretch
    // and the big button stands alone.
    for (qsizetype i = 0; i < std::min<qsizetype>(3, state.fixes.size()); ++i) {
        const PanelChip &chip = state.fixes[i];
        auto *label = new ChipLabel(chip.icon, chip.symbol, Display::bytes(chip.bytes), Tint::primary(p), p);
        // A chip calls the same onFree() as the large button and passes nothing about itself; its
        // id goes only into the object name.
        auto *button = new PlainButton(label, chip.help, [this] { m_model.onFree(); }, chips);
        button->setObjectName(QStringLiteral("fix:") + chip.id);
        chipRow->addWidget(button);
    }
    chipRow->addStretch(1);
    layout->addWidget(chips);
    return box;
}

QWidget *WatchPanelView::week(const PanelState &state)
{
    const QPalette &p = palette();
    auto *box = new QWidget;
    QHBoxLayout *layout = row(box, 8);
    // Captures by reference, which is fine because the helper is used only while this function
    // runs.
    auto add = [&](const QString &symbol, const QString &value, const QString &label, const QColor &tint,
                   const QString &help) {
        auto *stat = new Stat(symbol, value, label, tint, Tint::fill(p), Tint::primary(p), Tint::secondary(p), box);
        stat->setToolTip(help);
        // One height for the three, should one caption take two lines.
        layout->addWidget(stat, 1);
    };
    add(QStringLiteral("arrow.down.circle.fill"), Display::bytes(state.weekFreed),
        QStringLiteral("freed"), Tint::green(p),
        QStringLiteral("Memory Korvane gave back in the last 7 days, measured after each fix"));
    // The singular is for exactly 1; a count of 0 reads "0 fixes".
    add(QStringLiteral("checkmark.circle.fill"), QString::number(state.weekFixes),
        state.weekFixes == 1 ? QStringLiteral("fix") : QStringLiteral("fixes"), Tint::secondary(p),
        QStringLiteral("Fixes in the last 7 days, by you or Autopilot"));
    // The third tile appears either way, so the row keeps three equal parts. Zero restarts is good
    // news and gets a green shield, not a missing tile.
    if (state.weekRestarts > 0) {
        add(QStringLiteral("exclamationmark.arrow.circlepath"), QString::number(state.weekRestarts),
            state.weekRestarts == 1 ? QStringLiteral("restart") : QStringLiteral("restarts"), Tint::orange(p),
            QStringLiteral("Unexpected restarts in the last 7 days. Open Korvane to see what caused them."));
    } else {
        add(QStringLiteral("shield.fill"), QStringLiteral("0"), QStringLiteral("restarts"), Tint::green(p),
            QStringLiteral("No unexpected restarts in the last 7 days"));
    }
    return box;
}

// Stacks the title row with its picker, one chart and a wrapping row of chips. The chart follows
// shownChart(), which weighs the user's choice against the state, while m_chart itself is left as
// chosen.
QWidget *WatchPanelView::trend(const PanelState &state)
{
    const QPalette &p = palette();
    auto *box = new QWidget;
    QVBoxLayout *layout = column(box, 8);

    QHBoxLayout *top = titleRow(box, QStringLiteral("Last 20 minutes"), Tint::secondary(p));
    // No picker, and no chart, for swap the machine does not have.
    const ChartMode shown = shownChart(m_chart, state);
    if (hasSwap(state)) {
        auto *picker = new QWidget(top->parentWidget());
        picker->setFixedWidth(110);
        picker->setObjectName(QStringLiteral("chartPicker"));
        QHBoxLayout *segments = row(picker, 0);
        segments->setContentsMargins(1, 1, 1, 1);
        // The picker's ground is painted by Qt from the Window role, so the fill colour has to go
        // into a palette of its own and the automatic background must be on.
        picker->setAutoFillBackground(true);
        QPalette pickerPalette = picker->palette();
        pickerPalette.setColor(QPalette::Window, Tint::fill(p));
        picker->setPalette(pickerPalette);
        const std::pair<ChartMode, QString> modes[] = {{ChartMode::swap, QStringLiteral("Swap")},
                                                       {ChartMode::cpu, QStringLiteral("CPU")}};
        for (const auto &[mode, text] : modes) {
            auto *segment = new Segment(text, p, picker);
            segment->setObjectName(mode == ChartMode::swap ? QStringLiteral("chart.swap") : QStringLiteral("chart.cpu"));
            segment->setChecked(m_chart == mode);
            // A plain copy for the lambda to capture, since C++17 does not allow capturing a name
            // from a structured binding.
            const ChartMode chosen = mode;
            connect(segment, &QAbstractButton::clicked, this, [this, chosen] {
                // setChart() rebuilds the panel and so deletes this very segment. Queuing the call
                // lets the click finish first; a direct call would destroy the button inside its
                // own signal. With the view as context, the call is dropped if the view is gone by
                // then.
                QMetaObject::invokeMethod(this, [this, chosen] { setChart(chosen); }, Qt::QueuedConnection);
            });
            segments->addWidget(segment, 1);
        }
        top->addWidget(picker);
    }

    TrendChart *chart = nullptr;
    if (shown == ChartMode::swap) {
        // The total goes from bytes to GiB to match the unit passed with it. The cast comes before
        // the division so that fractions survive: one and a half GiB of swap gives 1.5, not 1.
        chart = new TrendChart(state.swapSeries, double(state.swapTotal) / PanelRules::gibibyte, QStringLiteral("GiB"),
                               riskColor(state.risk), std::nullopt, p, box);
        chart->setToolTip(QStringLiteral("Swap: memory Linux has moved to disk. When it can't grow any more, the computer "
                                         "freezes. The dashed line is the swap Linux has set aside."));
        chart->setObjectName(QStringLiteral("chart:swap"));
    } else {
        chart = new TrendChart(state.cpuSeries, 0, QStringLiteral("%"), Tint::apps(), 100.0, p, box);
        chart->setToolTip(QStringLiteral("Total CPU use"));
        chart->setObjectName(QStringLiteral("chart:cpu"));
    }
    layout->addWidget(chart);

    // The chips wrap rather than widen the panel when they don't fit.
    auto *chips = new QWidget(box);
    auto *chipRow = new Flow(6, 6, chips);
    chipRow->setContentsMargins(0, 0, 0, 0);
    // This chip is shown even on a machine without swap and then says so, under the same test as
    // swapChipHelp(), so label and tooltip agree.
    auto *swap = new ChipLabel(QIcon(), QStringLiteral("externaldrive"),
                               state.swapTotal == 0 && state.swapUsed == 0
                                   ? QStringLiteral("No swap")
                                   : Display::bytes(state.swapUsed) + QStringLiteral(" swap"),
                               Tint::primary(p), p, chips);
    swap->setToolTip(swapChipHelp(state));
    swap->setObjectName(QStringLiteral("chip:swap"));
    chipRow->addWidget(swap);
    // The number is cut to a whole percent but the colour looks at the full value. As the limit is
    // whole the two cannot disagree: 84.9 shows 84% in the normal colour, 85.0 shows 85% in
    // orange.
    if (state.cpu) {
        auto *cpu = new ChipLabel(QIcon(), QStringLiteral("cpu"),
                                  QString::number(static_cast<long long>(std::trunc(*state.cpu))) + QLatin1Char('%'),
                                  *state.cpu >= 85 ? Tint::orange(p) : Tint::primary(p), p, chips);
        cpu->setToolTip(QStringLiteral("CPU use right now"));
        cpu->setObjectName(QStringLiteral("chip:cpu"));
        chipRow->addWidget(cpu);
    }
    // Normal and unavailable readings give no chip. Of the rest, only warm is yellow; any other
    // state counts as worse and is red.
    if (state.thermal != Sample::thermalNormal && state.thermal != Sample::thermalUnavailable) {
        auto *heat = new ChipLabel(QIcon(), QStringLiteral("thermometer.high"), state.thermal,
                                   state.thermal == Sample::thermalWarm ? Tint::yellow(p) : Tint::red(p), p, chips);
        heat->setToolTip(QStringLiteral("Your computer is running ") + state.thermal.toLower()
                         + QStringLiteral(". Sustained heat slows it down."));
        heat->setObjectName(QStringLiteral("chip:thermal"));
        chipRow->addWidget(heat);
    }
    // Left out when the free space is unknown. One check of diskIsLow() decides both the colour
    // and the help, so they cannot contradict each other. Unlike the other chips, this one can be
    // clicked.
    if (state.freeDisk) {
        const bool low = diskIsLow(*state.freeDisk);
        auto *label = new ChipLabel(QIcon(), QStringLiteral("internaldrive"), Display::diskBytes(*state.freeDisk) + QStringLiteral(" free"),
                                    low ? Tint::orange(p) : Tint::primary(p), p);
        auto *disk = new PlainButton(label, diskHelp(low), [this] { m_model.onDisk(); }, chips);
        disk->setObjectName(QStringLiteral("disk"));
        chipRow->addWidget(disk);
    }
    layout->addWidget(chips);
    return box;
}

namespace {

// The memory bar: one part per segment, never narrower than 3 points, and
// the free rest.
class MemoryBar : public QWidget {
public:
    struct Part {
        uint64_t bytes;
        QColor color;
        QString help;
    };
    MemoryBar(QList<Part> parts, uint64_t physical, QColor free, QString freeHelp, QWidget *parent)
        : QWidget(parent), m_parts(std::move(parts)), m_physical(physical), m_free(std::move(free)),
          m_freeHelp(std::move(freeHelp))
    {
        setFixedHeight(8);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setMouseTracking(true);
    }

protected:
    // Returns one box per part, in order, and a last one for the free rest. At 206 wide with three
    // parts, the gaps take 6 and leave 200. Of 16 GiB, 8 GiB gets 100, 2 GiB gets 25 and 0.1 GiB
    // is raised from 1.25 to 3. The boxes start at 0, 102 and 129, and the rest runs from 134 for
    // 72.
    QList<QRectF> rects() const
    {
        QList<QRectF> result;
        const double gaps = 2.0 * m_parts.size();
        const double room = std::max(0.0, width() - gaps);
        // Stands in for an unknown total, so that the widths below are not divided by zero.
        const double physical = m_physical == 0 ? 1.0 : double(m_physical);
        double x = 0;
        for (const Part &part : m_parts) {
            const double w = std::max(3.0, room * double(part.bytes) / physical);
            result.append(QRectF(x, 0, w, height()));
            x += w + 2;
        }
        // Parts raised to 3 pixels can use up more than their share, so the rest is held at zero
        // and never gets a negative width.
        result.append(QRectF(x, 0, std::max(0.0, width() - x), height()));
        return result;
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath capsule;
        capsule.addRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
        // The clip rounds the two outer ends of the bar; the boxes themselves have only slightly
        // rounded corners.
        painter.setClipPath(capsule);
        painter.setPen(Qt::NoPen);
        const QList<QRectF> boxes = rects();
        for (qsizetype i = 0; i < boxes.size(); ++i) {
            // The box after the last part is the free rest, the one index for which m_parts has no
            // entry. The tooltip code below relies on the same order.
            painter.setBrush(i < m_parts.size() ? m_parts[i].color : m_free);
            painter.drawRoundedRect(boxes[i], 2, 2);
        }
    }
    // One widget serves several tooltips: the text for the box under the pointer is set just
    // before the base class shows it. Painting and hovering both use rects(), so the help matches
    // what is drawn. Over a gap no box matches and the text stays as it was.
    bool event(QEvent *event) override
    {
        if (event->type() == QEvent::ToolTip) {
            const QPoint at = mapFromGlobal(QCursor::pos());
            const QList<QRectF> boxes = rects();
            for (qsizetype i = 0; i < boxes.size(); ++i) {
                if (boxes[i].contains(at)) {
                    setToolTip(i < m_parts.size() ? m_parts[i].help : m_freeHelp);
                    break;
                }
            }
        }
        return QWidget::event(event);
    }

private:
    QList<Part> m_parts;
    uint64_t m_physical;
    QColor m_free;
    QString m_freeHelp;
};

} // namespace

QWidget *WatchPanelView::memory(const PanelState &state)
{
    const QPalette &p = palette();
    auto *box = new QWidget;
    QVBoxLayout *layout = column(box, 8);
    layout->addWidget(new SectionTitle(QStringLiteral("Where memory goes"), Tint::secondary(p), box));
    // Inside this function the name hides the picker's button class of the same name.
    struct Segment {
        QString name;
        uint64_t bytes;
        QColor color;
        QString description;
        // Compressed memory is told only where zswap or zram holds some.
        bool toldAtZero = true;
    };
    const Segment segments[] = {
        {QStringLiteral("Apps"), state.appMemory, Tint::apps(), QStringLiteral("Memory apps are using")},
        {QStringLiteral("Kernel"), state.unevictable, Tint::unevictable(p),
         QStringLiteral("Memory the kernel can't reclaim: its own slab, stacks and page tables, and locked pages")},
        {RamSwap::legend(RamSwap::here()), state.compressed, Tint::compressed(),
         QStringLiteral("Memory %1 holds compressed in RAM to make room").arg(RamSwap::name(RamSwap::here())),
         false},
    };
    QList<MemoryBar::Part> parts;
    uint64_t used = 0;
    // The bar takes all the segments, even one of zero bytes, which is drawn at the smallest
    // width. Only the legend below leaves a segment out.
    for (const Segment &segment : segments) {
        parts.append({segment.bytes, segment.color,
                      segment.name + QStringLiteral(": ") + Display::bytes(segment.bytes) + QStringLiteral(". ")
                          + segment.description});
        used += segment.bytes;
    }
    // The amounts are unsigned, so subtracting a larger sum would wrap round to a huge number.
    // With 16 GiB of RAM, 10 used gives 6 available, and a sum of 17 gives 0.
    const uint64_t free = used > state.physical ? 0 : state.physical - used;
    layout->addWidget(new MemoryBar(parts, state.physical, Tint::fill(p), QStringLiteral("Available: ") + Display::bytes(free), box));

    auto *legends = new QWidget(box);
    auto *legendRow = new Flow(12, 4, legends);
    legendRow->setContentsMargins(0, 0, 0, 0);
    // Apps and Kernel are listed even at zero; the compressed entry appears only once it holds
    // something.
    for (const Segment &segment : segments)
        if (segment.bytes > 0 || segment.toldAtZero)
            legendRow->addWidget(new Legend(segment.color, segment.name + QLatin1Char(' ') + Display::bytes(segment.bytes),
                                        Tint::secondary(p), legends));
    layout->addWidget(legends);
    return box;
}

namespace {

// The thin bar under an app's name, as long as its share of the largest app.
class ShareBar : public QWidget {
public:
    // The share is expected between 0 and 1, which topApps() gets by dividing by the first app's
    // bytes.
    ShareBar(double share, QColor track, QWidget *parent) : QWidget(parent), m_share(share), m_track(std::move(track))
    {
        setFixedHeight(3);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_track);
        painter.drawRoundedRect(QRectF(rect()), 1.5, 1.5);
        painter.setBrush(Tint::accent());
        // Drawn over the track and at least 3 pixels long, so a tiny app still leaves a mark. At a
        // width of 120, a share of 0.5 gives 60, while 0.01 would give 1.2 and becomes 3.
        painter.drawRoundedRect(QRectF(0, 0, std::max(3.0, width() * m_share), height()), 1.5, 1.5);
    }

private:
    double m_share;
    QColor m_track;
};

} // namespace

QWidget *WatchPanelView::topApps(const PanelState &state)
{
    const QPalette &p = palette();
    auto *box = new QWidget;
    QVBoxLayout *layout = column(box, 6);
    layout->addWidget(new SectionTitle(QStringLiteral("Top apps"), Tint::secondary(p), box));
    // Takes the first app as the largest, so the model must list the apps by size, biggest first;
    // otherwise a share would pass 1. With 4 GiB first, an app of 1 GiB gets 0.25. A first app of
    // zero bytes is replaced by 1.0 to avoid dividing by zero.
    const double largest = state.apps.isEmpty() || state.apps.first().bytes == 0 ? 1.0 : double(state.apps.first().bytes);
    for (qsizetype i = 0; i < std::min<qsizetype>(5, state.apps.size()); ++i) {
        const PanelApp &app = state.apps[i];
        auto *line = new QWidget;
        QHBoxLayout *items = row(line, 8);
        auto *glyph = new AppGlyph(app.icon, app.symbol, Tint::accent(), line);
        glyph->setFixedSize(18, 18);
        items->addWidget(glyph, 0, Qt::AlignVCenter);

        auto *middle = new QWidget(line);
        QVBoxLayout *stack = column(middle, 3);
        auto *nameRow = new QWidget(middle);
        QHBoxLayout *names = row(nameRow, 4);
        QLabel *name = textLabel(app.id, PanelType::row(), Tint::primary(p), nameRow);
        name->setMinimumWidth(20);
        // With its size hint ignored, a long name cannot push the row wider than the panel. The
        // label takes the space left over, down to 20 pixels, and the text is cut there.
        name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        names->addWidget(name, 1);
        if (app.growing) {
            auto *arrow = new QLabel(nameRow);
            arrow->setPixmap(Icons::pixmap(QStringLiteral("arrow.up.right"), 9, Tint::orange(p), devicePixelRatioF()));
            names->addWidget(arrow);
        }
        stack->addWidget(nameRow);
        stack->addWidget(new ShareBar(double(app.bytes) / largest, Tint::fill(p), middle));
        items->addWidget(middle, 1, Qt::AlignVCenter);

        auto *spark = new Sparkline(app.history, Tint::secondary(p), line);
        spark->setFixedSize(46, 18);
        items->addWidget(spark, 0, Qt::AlignVCenter);
        items->addWidget(amountLabel(Display::bytes(app.bytes), Tint::primary(p), line), 0, Qt::AlignVCenter);
        line->setAccessibleName(app.id);

        // The whole row acts as one button. It opens the main application without saying which app
        // was clicked; the id serves only the help and the object name.
        auto *button = new PlainButton(line, appHelp(app), [this] { m_model.onOpen(); }, box);
        button->setObjectName(QStringLiteral("app:") + app.id);
        layout->addWidget(button);
    }
    return box;
}

// Lists every held item first, then as many candidates as candidateRows() leaves room for, with
// any hold problem above them in red.
QWidget *WatchPanelView::agents(const PanelState &state)
{
    const QPalette &p = palette();
    auto *box = new QWidget;
    QVBoxLayout *layout = column(box, 6);
    QHBoxLayout *top = titleRow(box, QStringLiteral("AI agents"), Tint::secondary(p));
    auto *info = new QLabel(top->parentWidget());
    info->setPixmap(Icons::pixmap(QStringLiteral("info.circle"), 10, Tint::tertiary(p), devicePixelRatioF()));
    info->setToolTip(QStringLiteral("Hold freezes an agent and everything it started for 20 minutes. Nothing is closed; it "
                                    "stops growing, keeps its memory and resumes on its own. One running in a terminal "
                                    "needs fg typed there after it resumes."));
    top->addWidget(info);
    if (!state.holdProblem.isEmpty()) {
        QLabel *problem = textLabel(state.holdProblem, PanelType::caption(), Tint::red(p), box);
        problem->setObjectName(QStringLiteral("holdProblem"));
        problem->setWordWrap(true);
        layout->addWidget(problem);
    }

    for (const HeldItem &item : state.held) {
        // Copied because the click comes later, when the model may have replaced the list that
        // item refers to.
        const QString id = item.id;
        const QString until = TimeText::shortTime(item.until);
        auto *agentRow = new AgentRow(QStringLiteral("pause.circle.fill"), item.label, item.bytes, QStringLiteral("held"),
                                      Tint::systemAccent(p), QStringLiteral("play.fill"),
                                      QStringLiteral("Resume now (it resumes on its own at ") + until + QLatin1Char(')'),
                                      [this, id] { m_model.onResume(id); }, p, box);
        agentRow->button()->setObjectName(QStringLiteral("resume:") + id);
        layout->addWidget(agentRow);
    }
    for (qsizetype i = 0; i < candidateRows(state); ++i) {
        // A copy for the same reason: the lambda keeps it, so onHold() gets the candidate as this
        // row showed it, even if the state has moved on since.
        const HoldCandidate candidate = state.agents[i];
        const bool agent = candidate.kind == HoldCandidate::Kind::agent;
        auto *agentRow = new AgentRow(
            agent ? QStringLiteral("terminal.fill") : QStringLiteral("hammer.fill"), candidate.label, candidate.bytes,
            candidate.workingNow ? QStringLiteral("working") : QStringLiteral("idle"),
            candidate.workingNow ? Tint::yellow(p) : Tint::secondary(p), QStringLiteral("pause.fill"),
            QStringLiteral("Hold ") + candidate.label + QStringLiteral(" for 20 minutes")
                + (candidate.workingNow ? QStringLiteral(". It's working right now.") : QStringLiteral(".")),
            [this, candidate] { m_model.onHold(candidate); }, p, box);
        agentRow->button()->setObjectName(QStringLiteral("hold:") + candidate.id);
        layout->addWidget(agentRow);
    }
    return box;
}

// Shows at most two issues, the first in the model's order, and a single banner for all sleep
// blockers. Issues can be clicked to open the main application; the blocker banner only explains
// itself in a tooltip.
QWidget *WatchPanelView::alerts(const PanelState &state)
{
    const QPalette &p = palette();
    auto *box = new QWidget;
    QVBoxLayout *layout = column(box, 6);
    for (size_t i = 0; i < std::min<size_t>(2, state.issues.size()); ++i) {
        const StabilityIssue &issue = state.issues[i];
        auto *banner = new Banner(PanelRules::issueSymbol(issue.kind), issue.headline,
                                  issue.severe ? Tint::red(p) : Tint::yellow(p), p);
        auto *button = new PlainButton(banner, issue.detail + QLatin1Char(' ') + issue.advice,
                                       [this] { m_model.onOpen(); }, box);
        button->setObjectName(QStringLiteral("issue:") + issue.id());
        layout->addWidget(button);
    }
    if (!state.blockers.isEmpty()) {
        auto *banner = new Banner(QStringLiteral("moon.zzz"), blockerText(state.blockers), Tint::yellow(p), p, box);
        banner->setToolTip(blockerHelp(state.blockers));
        banner->setObjectName(QStringLiteral("blockers"));
        layout->addWidget(banner);
    }
    return box;
}

// Parented to the view from the start, unlike the sections, because it goes into the outer layout
// and not into the scrolled content.
QWidget *WatchPanelView::footer(const PanelState &state)
{
    const QPalette &p = palette();
    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("footer"));
    bar->setAutoFillBackground(true);
    QPalette barPalette = bar->palette();
    QColor material = Theme::resolve(ThemeColor::Token::canvas, p);
    // Sets the bar off slightly from the canvas: a step lighter on a dark scheme, a smaller step
    // darker on a light one.
    material = Theme::isDark(p) ? material.lighter(118) : material.darker(104);
    barPalette.setColor(QPalette::Window, material);
    bar->setPalette(barPalette);
    auto *layout = new QHBoxLayout(bar);
    layout->setContentsMargins(16, 10, 16, 8);
    layout->setSpacing(4);
    auto *open = new IconButton(QStringLiteral("macwindow"), QStringLiteral("Open Korvane"), [this] { m_model.onOpen(); }, p, bar);
    open->setObjectName(QStringLiteral("footer.open"));
    layout->addWidget(open);
    // Both states call the same onSnooze(). Icon and help come from the state, so the button
    // changes its look only when the next rebuild reads a new value of snoozed.
    auto *mute = new IconButton(state.snoozed ? QStringLiteral("bell.slash.fill") : QStringLiteral("bell"),
                                state.snoozed ? QStringLiteral("Warnings muted. Click to unmute.")
                                              : QStringLiteral("Mute warnings for an hour"),
                                [this] { m_model.onSnooze(); }, p, bar);
    mute->setObjectName(QStringLiteral("footer.snooze"));
    layout->addWidget(mute);
    layout->addStretch(1);
    // Left out when the footprint is not known, so no zero is shown in its place. The stretch
    // before it keeps this text and the power button at the right.
    if (state.ownFootprint) {
        QLabel *own = textLabel(QStringLiteral("Watch ") + Display::bytes(*state.ownFootprint) + QStringLiteral(" private"), PanelType::caption(),
                                Tint::tertiary(p), bar);
        own->setToolTip(QStringLiteral("Memory only Korvane Watch holds (anonymous and shared pages, in RAM or swapped out). "
                                        "ps shows its resident memory, which also counts shared libraries."));
        own->setObjectName(QStringLiteral("footer.own"));
        layout->addWidget(own);
    }
    auto *quit = new IconButton(QStringLiteral("power"),
                                QStringLiteral("Turn off Korvane Watch (Korvane warns you itself while it is open; turn "
                                               "Watch back on in Preferences)"),
                                [this] { m_model.onQuit(); }, p, bar);
    quit->setObjectName(QStringLiteral("footer.quit"));
    layout->addWidget(quit);
    return bar;
}

} // namespace korvane
