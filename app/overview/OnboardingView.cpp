/*
 * Runs the first-use flow as one widget that swaps its screens. go() sets m_step and asks for a
 * refresh; refresh() takes a snapshot into m_state, derives a key from the step and what it shows,
 * and either updates the present screen through m_updateScreen or builds another. Buttons change
 * the step or call the owner's actions, and the course of a fix comes back through later
 * snapshots. Scanning moves on by single-shot timers, and the fixing step ends when its run is
 * gone or its request ends without one.
 */
#include "app/overview/OnboardingView.h"

#include "app/fixflow/ReceiptCard.h"
#include "app/fixflow/RunSheet.h"
#include "app/fixflow/ViewParts.h"
#include "kit/ActionButtonStyle.h"
#include "kit/Note.h"
#include "kit/QuietButtonStyle.h"
#include "kit/Row.h"
#include "kit/RowIcon.h"
#include "kit/Rows.h"
#include "kit/Spinner.h"
#include "kit/SymbolImage.h"
#include "kit/Theme.h"
#include "kit/TrayPresence.h"
#include "kit/Typo.h"
#include "kit/Well.h"
#include "app/fixflow/EstimateText.h"
#include "core/diagnosis/Recovery.h"
#include "core/fixes/FixSummary.h"
#include "core/sampling/Display.h"
#include "core/sampling/ListFormat.h"

#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace korvane {

namespace {
// One capsule per step: the current one long, the done ones in the accent.
class StepBars : public QWidget {
public:
    StepBars(int count, int current) : m_count(count), m_current(current)
    {
        setFixedSize(sizeHint());
    }
    void set(int count, int current)
    {
        // refresh() calls this at every reading, so an unchanged pair returns before any resizing
        // or repainting.
        if (count == m_count && current == m_current)
            return;
        m_count = count;
        m_current = current;
        setFixedSize(sizeHint());
        update();
    }
    // One bar is 24 wide, the others 8 with a gap of 6: five steps need 24 + 4 * 14 = 80, six need
    // 94.
    QSize sizeHint() const override { return {m_count > 0 ? 24 + (m_count - 1) * (8 + 6) : 0, 4}; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        qreal x = 0;
        for (int i = 0; i < m_count; ++i) {
            // These widths have to add up to sizeHint(). With step 1 of 5 current, the bars start
            // at 0, 14, 44, 58 and 72, and the last ends at 80.
            const qreal w = i == m_current ? 24 : 8;
            // Bars up to and including the current one take the accent. A current of -1, for a
            // step that is not in the list, leaves them all in the fill colour.
            painter.setBrush((i <= m_current ? Theme::accent() : Theme::fill()).resolve(palette()));
            painter.drawRoundedRect(QRectF(x, 0, w, 4), 2, 2);
            x += w + 6;
        }
    }

private:
    int m_count;
    int m_current;
};

SymbolImage *heroSymbol(const QString &name)
{
    return new SymbolImage(name, 36, Theme::accent(), QSize(40, 40));
}

QPushButton *largePrimary(const QString &title, std::function<void()> action)
{
    auto *b = ViewParts::button(title, std::move(action));
    primaryButton(b);
    ActionButtonStyle::setControlSize(b, ControlSize::large);
    return b;
}

QPushButton *dismiss(const QString &title, std::function<void()> action)
{
    auto *b = ViewParts::button(title, std::move(action));
    dismissButton(b);
    return b;
}
} // namespace

// --- Rules ---

std::optional<OnboardingView::Step> OnboardingView::stepFromRawValue(int raw)
{
    // Any other number would be cast to a step that no switch here handles.
    if (raw < 0 || raw > 5)
        return std::nullopt;
    return Step(raw);
}

const QStringList &OnboardingView::checks()
{
    // The length of this list also sets the number of ticks in startScanning() and of rows in
    // scanning(). The labels are ticked off by timers and do not report the outcome of a check.
    static const QStringList labels{QStringLiteral("Memory pressure"), QStringLiteral("Swap and compression"),
                                    QStringLiteral("Apps and their helpers"), QStringLiteral("AI tools and dev servers"),
                                    QStringLiteral("Browsers")};
    return labels;
}

QList<OnboardingView::Step> OnboardingView::steps(bool offersWatch)
{
    // This order feeds the bars only; the moves themselves are the go() calls. Scanning is index 2
    // of 6 with the watch step and 1 of 5 without it.
    QList<Step> result{Step::welcome};
    if (offersWatch)
        result.append(Step::watch);
    result << Step::scanning << Step::diagnosis << Step::fixing << Step::offer;
    return result;
}

QString OnboardingView::welcomeText(const QStringList &tools)
{
    if (tools.isEmpty())
        return QStringLiteral("Korvane checks what is using your memory. It takes under a minute and changes nothing "
                              "without asking.");
    return QStringLiteral("You're running ") + ListFormat::join(tools.mid(0, toolsNamed))
           + QStringLiteral(". Korvane checks how much memory they hold. It takes under a minute and changes nothing "
                            "without asking.");
}

QList<Finding> OnboardingView::fixable(const QList<Finding> &findings)
{
    QList<Finding> result;
    // What passes has a fix and an estimate above zero, so pick() and diagnosis() can read the fix
    // of a listed finding without testing for it.
    for (const Finding &f : findings)
        if (f.fix && f.estimate.bytes > 0 && !f.fix->action.as<FixAction::InstallCompanion>())
            result.append(f);
    return result;
}

std::optional<Finding> OnboardingView::pick(const QList<Finding> &list)
{
    // The first finding that needs no confirmation wins, even behind others: if A needs it and B
    // and C do not, the result is B. If they all need it, the first is taken.
    for (const Finding &f : list)
        if (!f.needsConfirmation)
            return f;
    if (list.isEmpty())
        return std::nullopt;
    return list.first();
}

QString OnboardingView::foundTitle(const QList<Finding> &list, bool rich)
{
    // The sum covers what rescuable() keeps of the list, so 0 is handled apart: the title then
    // promises no amount.
    const uint64_t recoverable = Recovery::recoverable(Recovery::rescuable(list));
    if (recoverable == 0)
        return QStringLiteral("Here is what Korvane found:");
    const QString amount = Display::bytes(recoverable);
    return QStringLiteral("You can get ") + (rich ? QStringLiteral("<b>") + amount + QStringLiteral("</b>") : amount)
           + QStringLiteral(" back:");
}

std::optional<QString> OnboardingView::closingHeadline(const QList<Receipt> &receipts)
{
    if (receipts.isEmpty())
        return std::nullopt;
    const Receipt &last = receipts.last();
    // Only the last receipt counts, and one that freed nothing reads "Done" instead of naming a
    // zero amount.
    return last.freedBytes > 0 ? Display::bytes(last.freedBytes) + QStringLiteral(" freed") : QStringLiteral("Done");
}

// --- The flow ---

OnboardingView::OnboardingView(Source source, Pace pace, QWidget *parent)
    : LiveView(parent), m_source(std::move(source)), m_pace(pace)
{
    setFixedWidth(width);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(padding, padding, padding, padding);
    column->setSpacing(16);
    // refresh() casts m_bars back to StepBars without a check, so nothing else may be stored
    // there.
    auto *bars = new StepBars(0, 0);
    m_bars = bars;
    m_skip = dismiss(QStringLiteral("Skip"), [this] {
        if (m_source.actions.finish)
            m_source.actions.finish();
    });
    m_header = ViewParts::hstack({bars, nullptr, m_skip}, VerticalAlignment::center, 6);
    m_header->setContentsMargins(0, 0, 0, 8);
    column->addWidget(m_header);
    // Has to stay behind the screens: refresh() inserts each one at index 1, between the header
    // and this stretch.
    column->addStretch(1);
    refreshNow();
}

QSize OnboardingView::sizeHint() const
{
    // The width is fixed, so the height is worked out from it and grows with the lines that
    // wrapped texts need.
    return {width, layout()->totalHeightForWidth(width)};
}

QSize OnboardingView::minimumSizeHint() const
{
    return sizeHint();
}

void OnboardingView::requestClose()
{
    const Actions &actions = m_source.actions;
    // Closing during a fix dismisses the run and not the flow. Once a snapshot comes without the
    // run, refresh() moves on to the offer.
    if (m_step == Step::fixing) {
        if (actions.dismissRun)
            actions.dismissRun();
        return;
    }
    if (actions.finish)
        actions.finish();
}

void OnboardingView::go(Step step)
{
    m_step = step;
    refreshNow();
}

void OnboardingView::startScanning()
{
    m_scanStarted.start();
    // Reset before go(), so the scanning screen opens with the first check under way and none
    // done.
    m_checked = 0;
    // A timer left from an earlier scan compares its own number with this one and stops.
    ++m_scanGeneration;
    go(Step::scanning);
    // The labels tick one by one; the pace timers belong to this view, so
    // leaving the flow ends them.
    const quint64 generation = m_scanGeneration;
    auto tick = std::make_shared<std::function<void()>>();
    *tick = [this, generation, tick] {
        // Returning without setting a new timer is what ends the chain.
        if (generation != m_scanGeneration || m_step != Step::scanning)
            return;
        if (m_checked < checks().size()) {
            ++m_checked;
            refreshNow();
            // With five labels, the first four ticks wait m_pace.check for the next one. The fifth
            // waits 0, so the look at the scan count below follows at once.
            QTimer::singleShot(m_checked < checks().size() ? m_pace.check : 0, this, *tick);
            return;
        }
        const State state = m_source.state ? m_source.state() : State{};
        // Both have to hold: enough scans for a diagnosis, and the minimum time, so that the step
        // does not flash past on a quick machine. Until then it asks again every m_pace.poll
        // milliseconds.
        if (state.scans >= scansNeeded && m_scanStarted.elapsed() >= m_pace.minimum) {
            go(Step::diagnosis);
            return;
        }
        QTimer::singleShot(m_pace.poll, this, *tick);
    };
    QTimer::singleShot(m_pace.check, this, *tick);
}

void OnboardingView::refresh()
{
    const State state = m_source.state ? m_source.state() : State{};
    m_state = state;
    // The fixing step ends when the model drops the run.
    const std::optional<FixRun::Phase> phase = state.run ? std::optional(state.run->phase) : std::nullopt;
    // m_lastPhase tells a run that was dropped from one that has not begun: right after the fix
    // button there is no run yet, and the step has to stay. The step is set directly because this
    // function is already refreshing.
    if (m_step == Step::fixing && m_lastPhase && !phase) {
        m_lastPhase.reset();
        m_step = Step::offer;
    }
    m_lastPhase = phase;

    const QList<Step> all = steps(state.offersWatch);
    static_cast<StepBars *>(m_bars)->set(int(all.size()), int(all.indexOf(m_step)));
    // Skip calls finish, which would end the flow in the middle of a fix; requestClose() makes the
    // same exception.
    m_skip->setVisible(m_step != Step::fixing);

    // The screen stays while its step shows the same things; a reading
    // changes its texts in place. A new step, or new things to show, is a
    // new screen.
    const QString key = screenKey(state);
    if (m_screen && key == m_screenKey) {
        if (m_updateScreen)
            m_updateScreen(state);
        return;
    }
    if (m_screen) {
        // The call often comes from a button on this very screen, so the screen is hidden now and
        // deleted only when control is back in the event loop.
        m_screen->hide();
        m_screen->deleteLater();
    }
    // The old updater holds pointers into the old screen, so it goes before the new one is built.
    // The watch, fixing and offer screens set none of their own.
    m_updateScreen = {};
    m_screenKey = key;
    m_screen = screen(state);
    static_cast<QVBoxLayout *>(layout())->insertWidget(1, m_screen);
    // A child added to a parent that is already visible stays hidden until it is shown; before
    // that, the parent's own show() brings it up.
    if (isVisible())
        m_screen->show();
    // A new screen: its default button takes the keyboard.
    for (QPushButton *b : m_screen->findChildren<QPushButton *>())
        if (b->isDefault()) {
            b->setFocus();
            break;
        }
}

QString OnboardingView::screenKey(const State &state) const
{
    // The key holds what can change only by building a new screen. What m_updateScreen can change
    // in place, such as amounts, stays out, or each new figure would replace the screen and move
    // the keyboard focus.
    QStringList key{QString::number(int(m_step))};
    switch (m_step) {
    case Step::welcome:
    case Step::watch:
    case Step::scanning: break;
    case Step::diagnosis: {
        // Which findings are listed and which one the fix button takes.
        const QList<Finding> list = fixable(state.findings);
        for (const Finding &f : list.mid(0, findingsShown))
            key.append(f.id);
        if (const auto chosen = pick(list)) {
            // Added even if the finding is already listed: the same rows with another choice need
            // a different button and different notes.
            key.append(chosen->id);
            key.append(chosen->fix->label + chosen->fix->detail + chosen->fix->caution.value_or(QString()));
            QStringList names;
            for (const Target &target : chosen->targets)
                names.append(target.name);
            // Uses the same limit of 8 as diagnosis(), so the key follows the sentence that is
            // really shown.
            key.append(FixSummary::affects(names, 8).value_or(QString()));
        }
        break;
    }
    case Step::fixing:
        // The run shows its phase and, once done, its receipt.
        if (state.run) {
            const FixRun &run = *state.run;
            // The run's screen has no updater, so a change in the run becomes visible only if it
            // changes the key.
            key << QStringLiteral("run") << QString::number(int(run.phase.value)) << run.phase.message
                << run.receipt.id.toString() << run.note.value_or(QString());
            const auto offer = m_source.actions.receipts.offer(run.receipt);
            key.append(offer ? offer->label() : QString());
        } else {
            // The step from "ready" to "waiting" when the request ends is what makes refresh()
            // call fixing() again, which then moves on to the offer.
            key.append(m_fixRequested ? QStringLiteral("ready") : QStringLiteral("waiting"));
        }
        break;
    case Step::offer:
        // The receipt's id is there because two receipts can have the same headline, for instance
        // "Done".
        key << closingHeadline(state.receipts).value_or(QString())
            << (state.receipts.isEmpty() ? QString() : state.receipts.last().id.toString())
            << QString::number(state.warningsAllowed);
        break;
    }
    // The separator keeps the parts apart: without it, "ab" and "c" would give the same key as "a"
    // and "bc".
    return key.join(QChar(0x1f));
}

QWidget *OnboardingView::screen(const State &state)
{
    switch (m_step) {
    case Step::welcome: return welcome(state);
    case Step::watch: return watch();
    case Step::scanning: return scanning();
    case Step::diagnosis: return diagnosis(state);
    case Step::fixing: return fixing(state);
    case Step::offer: return offer(state);
    }
    return new QWidget;
}

QWidget *OnboardingView::welcome(const State &state)
{
    using namespace ViewParts;
    // Decides on the latest reading: this screen stays while it looks the same.
    auto *start = largePrimary(QStringLiteral("Check my computer"), [this] {
        if (m_state.offersWatch)
            go(Step::watch);
        else
            startScanning();
    });
    start->setDefault(true);
    KitLabel *tools = text(welcomeText(state.detectedTools), Typo::body(), Theme::secondary());
    // This step's key is its number alone, so tools detected later reach the text only through
    // this updater.
    m_updateScreen = [tools](const State &now) { tools->setText(welcomeText(now.detectedTools)); };
    return vstack({heroSymbol(QStringLiteral("waveform.path.ecg")),
                   text(QStringLiteral("Check your computer"), Typo::verdict()),
                   tools,
                   topPadded(hstack({nullptr, start}, VerticalAlignment::center, 16), 8)},
                  16);
}

QWidget *OnboardingView::watch()
{
    using namespace ViewParts;
    const Actions &actions = m_source.actions;
    // Where the desktop has no tray, the texts say where Korvane is instead.
    const bool tray = TrayPresence::available();
    auto *turnOn = largePrimary(QStringLiteral("Turn on Korvane Watch"), [this, on = actions.turnOnWatch] {
        if (on)
            on();
        // Both buttons go on to the scan, whatever the answer and whether or not an action is set.
        startScanning();
    });
    turnOn->setDefault(true);
    auto *notNow = dismiss(QStringLiteral("Not now"), [this, off = actions.declineWatch] {
        if (off)
            off();
        startScanning();
    });
    return vstack(
        {heroSymbol(QStringLiteral("eye.circle")),
         text(QStringLiteral("Get warned even when Korvane is closed?"), Typo::verdict()),
         text(tray ? QStringLiteral("Korvane Watch starts when you log in, sits in your system tray, and warns you "
                                    "minutes before your computer runs out of memory.")
                   : QStringLiteral("Korvane Watch starts when you log in, keeps watching in the background, and warns "
                                    "you minutes before your computer runs out of memory."),
              Typo::body(), Theme::secondary()),
         vstack({new Note(QStringLiteral("macwindow.badge.plus"),
                          tray ? QStringLiteral("With it on, closing the Korvane window quits the app. Korvane Watch "
                                                "carries on in the system tray.")
                               : QStringLiteral("With it on, closing the Korvane window quits the app. Korvane Watch "
                                                "carries on in the background.")),
                 new Note(QStringLiteral("moon"),
                          tray ? QStringLiteral("Without it, Korvane watches only while it is open. Closing the window "
                                                "keeps it in the system tray; quitting stops monitoring.")
                               : QStringLiteral("Without it, Korvane watches only while it is open. Closing the window "
                                                "keeps it running in the background (open it again from your "
                                                "launcher); quitting stops monitoring.")),
                 new Note(QStringLiteral("gearshape"), QStringLiteral("You can change this any time in Preferences."))},
                12),
         topPadded(hstack({nullptr, notNow, turnOn}, VerticalAlignment::center, 16), 8)},
        16);
}

QWidget *OnboardingView::scanning()
{
    using namespace ViewParts;
    // Each check: done, under way or waiting, as the count of checks done says.
    struct Check {
        QWidget *done;
        QWidget *busy;
        QWidget *waiting;
        KitLabel *label;
    };
    // Shared with the updater, which outlives this call. The widgets belong to the screen, and
    // refresh() drops the updater before it deletes them.
    auto checkRows = std::make_shared<QList<Check>>();
    QList<QWidget *> rows;
    for (int i = 0; i < checks().size(); ++i) {
        Check check{new SymbolImage(QStringLiteral("checkmark.circle.fill"), 15, Theme::healthy(), QSize(24, 20)),
                    ViewParts::hstack({new Spinner}, VerticalAlignment::center, 0),
                    new SymbolImage(QStringLiteral("circle"), 15, Theme::tertiary(), QSize(24, 20)),
                    text(checks()[i], Typo::body(), Theme::secondary(), KitLabel::Lines::one)};
        auto *icon = new QWidget;
        // The three icons take turns in a cell of fixed width, so the label does not move when the
        // state changes.
        icon->setFixedWidth(24);
        auto *icons = new QVBoxLayout(icon);
        icons->setContentsMargins(0, 0, 0, 0);
        for (QWidget *state : {check.done, check.busy, check.waiting})
            icons->addWidget(state);
        rows.append(hstack({icon, check.label}, VerticalAlignment::center, 12));
        checkRows->append(check);
    }
    m_updateScreen = [this, checkRows](const State &) {
        for (int i = 0; i < checkRows->size(); ++i) {
            const Check &check = checkRows->at(i);
            // With m_checked at 2, rows 0 and 1 are done, row 2 is busy and rows 3 and 4 wait; at
            // 5 all of them are done.
            check.done->setVisible(i < m_checked);
            check.busy->setVisible(i == m_checked);
            check.waiting->setVisible(i > m_checked);
            check.label->setColor(i <= m_checked ? Theme::primary() : Theme::secondary());
        }
    };
    // Until this has run once, nothing has hidden the two icons of each row that do not apply.
    m_updateScreen(m_state);
    return vstack({text(QStringLiteral("Checking your computer\u2026"), Typo::verdict()), vstack(rows, 12)}, 16);
}

QWidget *OnboardingView::diagnosis(const State &state)
{
    using namespace ViewParts;
    const Actions &actions = m_source.actions;
    const int side = Typo::symbolPixels(Typo::titleSize);
    auto *mark = new SymbolImage(QStringLiteral("circle.dotted"), side, Theme::secondary(), QSize(side, side));
    mark->setFont(Typo::verdict());
    KitLabel *headline = text(QString(), Typo::verdict());
    KitLabel *detail = text(QString(), Typo::body(), Theme::secondary());
    QList<QWidget *> parts{hstackFlexible({mark, headline}, 1, VerticalAlignment::firstTextBaseline, 8), detail};
    // One function fills these labels both now and at later readings, so the two cannot drift
    // apart.
    const auto show = [mark, headline, detail](const State &now) {
        const auto &d = now.diagnosis;
        // The dotted circle in the secondary colour stays when there is no diagnosis yet or its
        // state is unknown.
        QString symbol = QStringLiteral("circle.dotted");
        ThemeColor color = Theme::secondary();
        if (d) {
            switch (d->state.value()) {
            case MachineState::Case::comfortable:
                symbol = QStringLiteral("checkmark.circle.fill");
                color = Theme::healthy();
                break;
            case MachineState::Case::strained:
                symbol = QStringLiteral("exclamationmark.circle.fill");
                color = Theme::warning();
                break;
            case MachineState::Case::struggling:
                symbol = QStringLiteral("flame.fill");
                color = Theme::critical();
                break;
            case MachineState::Case::unknown: break;
            }
        }
        mark->setSymbol(symbol);
        mark->setColor(color);
        headline->setColor(color);
        headline->setText(d ? d->headline : QStringLiteral("Your computer"));
        detail->setText(d ? d->detail : QString());
    };
    show(state);
    // Enough for the short screen that returns below; with findings to list, a fuller updater
    // replaces it.
    m_updateScreen = show;
    const QList<Finding> list = fixable(state.findings);
    // With nothing to fix, the flow ends here through finish, without the fixing and offer steps.
    if (list.isEmpty()) {
        parts.append(text(TrayPresence::available()
                              ? QStringLiteral("Nothing is wasting memory right now. Korvane stays in your system tray "
                                               "and tells you when that changes.")
                              : QStringLiteral("Nothing is wasting memory right now. Korvane keeps watching in the "
                                               "background and tells you when that changes."),
                          Typo::body()));
        auto *done = largePrimary(QStringLiteral("Done"), actions.finish);
        done->setDefault(true);
        parts.append(hstack({nullptr, done}, VerticalAlignment::center, 16));
        return vstack(parts, 16);
    }
    auto *title = new QLabel(foundTitle(list, true));
    title->setTextFormat(Qt::RichText);
    title->setFont(Typo::section());
    title->setWordWrap(true);
    parts.append(title);
    // The listed findings' titles and amounts follow the readings.
    auto figures = std::make_shared<QHash<QString, std::pair<KitLabel *, KitLabel *>>>();
    parts.append(new Well(new Rows(
        list.mid(0, findingsShown), [](const Finding &f) { return f.id; },
        [figures](const Finding &f) -> QWidget * {
            auto *row = new QWidget;
            auto *stack = new HStack(VerticalAlignment::center, 12, row);
            stack->addFixed(new RowIcon(packSymbol(f.pack)));
            KitLabel *name = text(f.title, Typo::rowTitle(), Theme::primary(), KitLabel::Lines::one);
            stack->addFlexible(name);
            stack->addSpacer(12);
            KitLabel *amount = text(estimateText(f.estimate), Typo::value(), Theme::secondary(), KitLabel::Lines::one);
            stack->addFixed(amount);
            figures->insert(f.id, {name, amount});
            return row;
        })));
    m_updateScreen = [show, title, figures](const State &now) {
        show(now);
        const QList<Finding> current = fixable(now.findings);
        title->setText(foundTitle(current, true));
        // This list holds all fixable findings, but only the first findingsShown have a row. For
        // the others value() gives a pair of null pointers, and they are passed over.
        for (const Finding &f : current)
            if (const auto labels = figures->value(f.id); labels.first) {
                labels.first->setText(f.title);
                labels.second->setText(estimateText(f.estimate));
            }
    };
    // The list is not empty here, so pick() has a result. The notes and the button label made from
    // it are fixed, which is why screenKey() includes them.
    const Finding chosen = *pick(list);
    parts.append(text(QStringLiteral("Start with the biggest one."), Typo::detail(), Theme::secondary()));
    QList<QWidget *> notes{new Note(QStringLiteral("info.circle"), chosen.fix->detail)};
    QStringList names;
    for (const Target &target : chosen.targets)
        names.append(target.name);
    if (const auto affects = FixSummary::affects(names, 8))
        notes.append(text(*affects, Typo::caption(), Theme::secondary()));
    if (chosen.fix->caution)
        notes.append(new Note(QStringLiteral("exclamationmark.triangle"), *chosen.fix->caution, Theme::warning()));
    parts.append(vstack(notes, 8));
    auto *fixButton = largePrimary(chosen.fix->label, [this, fix = actions.fix] {
        // The finding as last read, not as it was when this screen was made.
        const QList<Finding> current = fixable(m_state.findings);
        const std::optional<Finding> picked = pick(current);
        if (!picked)
            return;
        const Finding chosen = *picked;
        // Set before go(): with neither a run nor a request, fixing() would take the request as
        // ended and move on to the offer.
        m_fixRequested = true;
        // The fix may finish after this view has been deleted, so its callback checks first.
        QPointer<OnboardingView> self(this);
        // The step changes before the fix starts, so a callback that comes at once already finds
        // the fixing step. This handler's own button is on the screen replaced here and lives on
        // until the event loop deletes it.
        go(Step::fixing);
        if (fix)
            fix(chosen, [self] {
                if (!self)
                    return;
                // From here on the refresh either finds the run in the snapshot and shows it, or
                // finds none and leads to the offer.
                self->m_fixRequested = false;
                self->refreshNow();
            });
        else
            m_fixRequested = false;
    });
    parts.append(hstack({nullptr, dismiss(QStringLiteral("Not now"), actions.finish), fixButton},
                        VerticalAlignment::center, 16));
    return vstack(parts, 16);
}

QWidget *OnboardingView::fixing(const State &state)
{
    using namespace ViewParts;
    // A run in the snapshot takes precedence over a request that is still open, so the sheet
    // replaces the waiting text as soon as there is one.
    if (state.run) {
        RunSheet::Actions run{m_source.actions.dismissRun, m_source.actions.receipts};
        return new RunSheet(*state.run, true, run);
    }
    if (m_fixRequested)
        return hstackFlexible({new Spinner,
                               vstack({text(QStringLiteral("Getting ready\u2026"), Typo::title()),
                                       text(QStringLiteral("Taking a fresh reading, so only what you saw is touched."),
                                            Typo::detail(), Theme::secondary())},
                                      4)},
                              1, VerticalAlignment::center, 16);
    // The request ended without leaving a run: move on at once.
    QTimer::singleShot(0, this, [this] {
        // The timer fires after refresh() has put this screen in place, and the test is repeated
        // because the step or the request may have changed by then.
        if (m_step == Step::fixing && !m_fixRequested)
            go(Step::offer);
    });
    return hstack({new Spinner}, VerticalAlignment::center, 0);
}

QWidget *OnboardingView::offer(const State &state)
{
    using namespace ViewParts;
    const Actions &actions = m_source.actions;
    QList<QWidget *> parts;
    // There is a headline exactly when there is a receipt, so last() below is never called on an
    // empty list.
    if (const auto headline = closingHeadline(state.receipts)) {
        parts.append(text(*headline, Typo::verdict()));
        parts.append(new ReceiptCard(state.receipts.last(), state.receipts.last().confirmed));
    }
    // The flag is part of the screen's key, so this row disappears at the first refresh after
    // warnings are allowed.
    if (!state.warningsAllowed) {
        auto *turnOn = button(QStringLiteral("Turn on"), actions.enableWarnings);
        secondaryButton(turnOn);
        parts.append(new Row(QStringLiteral("bell.badge"), std::nullopt,
                             QStringLiteral("Get a warning before your computer freezes"),
                             QStringLiteral("Minutes before it would stop responding."), VerticalAlignment::center,
                             turnOn));
    }
    // Added whatever is above it, so the flow can be ended here even with no receipt and nothing
    // to turn on.
    parts.append(hstack({nullptr, dismiss(QStringLiteral("Not now"), actions.finish)}, VerticalAlignment::center, 16));
    return vstack(parts, 16);
}

} // namespace korvane
