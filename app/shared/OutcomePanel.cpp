/*
 * Shows either the running check of an action or the first stored result, in two cards that the
 * constructor builds once and refresh() fills in. A running check wins over stored results, and
 * with neither the container holding both cards is hidden. The static helpers turn a check, a
 * result or a receipt into the number or text a card shows, and touch no widget. Both cards lie in
 * the same grid cell, so the change from check to result happens in place.
 */
#include "app/shared/OutcomePanel.h"

#include "app/shared/Parts.h"
#include "core/sampling/TimeText.h"
#include "kit/Card.h"
#include "kit/KitLabel.h"
#include "kit/Meter.h"
#include "kit/Metric.h"
#include "kit/MetricRow.h"
#include "kit/Row.h"
#include "kit/SectionHeader.h"
#include "kit/TextColumn.h"
#include "kit/Theme.h"
#include "kit/Typo.h"
#include "app/model/AppModel.h"
#include "app/model/RecoveryModel.h"
#include "core/sampling/Display.h"

#include <QGridLayout>
#include <QVBoxLayout>

#include <algorithm>

namespace korvane {

namespace {

const QString arrow = QStringLiteral(" \u2192 ");

} // namespace

OutcomePanel::OutcomePanel(AppModel &model, QWidget *parent) : LiveView(parent), m_model(model)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The two cards share one place, sized for the taller: the panel keeps
    // its height from the check's start to its result, so what lies below
    // it stays under the pointer.
    m_cards = new QWidget;
    auto *place = new QGridLayout(m_cards);
    place->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_cards);

    auto *check = new QWidget;
    QVBoxLayout *checkStack = Parts::columnLayout(check, 8);
    m_checkTime = new KitLabel(QString(), Typo::tabularDigits(Typo::caption()), Theme::secondary(), KitLabel::Lines::one);
    m_checkHeader = new SectionHeader(QStringLiteral("Last action"), QString(), m_checkTime);
    checkStack->addWidget(m_checkHeader);
    m_checkRow = new Row(QStringLiteral("waveform.path"), std::nullopt, QStringLiteral("Comparing before and after"),
                         QString(), VerticalAlignment::center);
    checkStack->addWidget(m_checkRow);
    m_checkMeter = new Meter(0, std::nullopt, 6);
    checkStack->addWidget(m_checkMeter);
    m_checkCard = new Card(check, 16);
    place->addWidget(m_checkCard, 0, 0);

    auto *result = new QWidget;
    QVBoxLayout *resultStack = Parts::columnLayout(result, 8);
    m_resultEnded = new KitLabel(QString(), Typo::tabularDigits(Typo::caption()), Theme::secondary(),
                                 KitLabel::Lines::one);
    m_resultHeader = new SectionHeader(QStringLiteral("Last action"), QString(), m_resultEnded);
    resultStack->addWidget(m_resultHeader);
    m_resultRow = new Row(QStringLiteral("chart.line.uptrend.xyaxis"), std::nullopt, QString(), QString(),
                          VerticalAlignment::top);
    resultStack->addWidget(m_resultRow);
    m_freed = new Metric(QStringLiteral("Memory freed"), QString());
    m_cpu = new Metric(QStringLiteral("CPU"), QString());
    m_pressure = new Metric(QStringLiteral("Memory pressure"), QString());
    // Hidden until refresh() finds a measured receipt; a result without one shows only the CPU and
    // pressure figures.
    m_freed->setVisible(false);
    resultStack->addWidget(new MetricRow({m_freed, m_cpu, m_pressure}));
    m_resultCard = new Card(result, 16);
    place->addWidget(m_resultCard, 0, 0);
    // A hidden widget normally drops out of its layout's size. With its size retained, the hidden
    // card still counts towards the cell they share, which stays as tall as the taller card.
    // m_cards has no such policy, so hiding it gives the space back.
    for (QWidget *card : {m_checkCard, m_resultCard}) {
        QSizePolicy policy = card->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        card->setSizePolicy(policy);
    }
    // Until a result comes, the result card holds the place of a result
    // whose explanation takes two lines (it is not shown; the check's place
    // is reserved by it), so the result replacing the check moves nothing.
    m_resultRow->textColumn()->setTitle(QStringLiteral("\u2014"));
    m_resultRow->textColumn()->setDetail(QStringLiteral("\u2014\n\u2014"));
    // The figures as a result writes them, the arrow's glyph included.
    m_cpu->setValue(QStringLiteral("\u2014") + arrow + QStringLiteral("\u2014"));
    m_pressure->setValue(QStringLiteral("\u2014") + arrow + QStringLiteral("\u2014"));

    follow(&model, &AppModel::changed);
    // This comes last, since refresh() writes to the widgets made above without checking them for
    // null.
    refreshNow();
}

// Without a reading the start time stands in for it, so the check is asked how much remains at its
// own start.
int OutcomePanel::remaining(const OutcomeCheck &check, const std::optional<QDateTime> &latestReading)
{
    return check.remaining(latestReading.value_or(check.started));
}

// Turns the seconds left into the share already passed: the whole observation time left gives 0,
// half of it gives 0.5 and none gives 1. The conversion to double keeps the division from dropping
// the fraction.
double OutcomePanel::progress(int remaining)
{
    return (OutcomeCheck::observation - double(remaining)) / OutcomeCheck::observation;
}

// Looks for the subject's id in the given list, so the answer is only as fresh as that list, and
// an empty list reads as "No longer in the list." A check without a subject gives nothing, and
// refresh() then fills the line with a space.
std::optional<QString> OutcomePanel::subjectStatus(const OutcomeCheck &check, const QList<ProcessRecord> &processes)
{
    if (!check.subjectID)
        return std::nullopt;
    const bool running = std::any_of(processes.cbegin(), processes.cend(),
                                     [&check](const ProcessRecord &process) { return process.id() == *check.subjectID; });
    return running ? QStringLiteral("Still running.") : QStringLiteral("No longer in the list.");
}

QString OutcomePanel::cpuChange(const OutcomeResult &result)
{
    return Display::percent(result.before.cpu) + arrow + Display::percent(result.after.cpu);
}

QString OutcomePanel::pressureChange(const OutcomeResult &result)
{
    return result.before.pressure.title() + arrow + result.after.pressure.title();
}

// The after reading must be strictly later than the before one: equal dates count as not measured,
// as does a missing receipt. resultTitle() and freedText() both ask here, so the receipt's heading
// and its freed amount appear together or not at all.
bool OutcomePanel::measured(const std::optional<Receipt> &receipt)
{
    return receipt && receipt->after.date > receipt->before.date;
}

QString OutcomePanel::resultTitle(const OutcomeResult &result, const std::optional<Receipt> &receipt)
{
    return measured(receipt) ? receipt->outcome : result.title();
}

std::optional<QString> OutcomePanel::freedText(const std::optional<Receipt> &receipt)
{
    if (!measured(receipt))
        return std::nullopt;
    return Display::bytes(receipt->freedBytes);
}

void OutcomePanel::refresh()
{
    AppModel &m = m_model;
    const std::optional<OutcomeCheck> &check = m.outcomeCheck();
    // This also guards constFirst() below, which must not be called on an empty list.
    const bool result = !check && !m.outcomes().isEmpty();
    m_cards->setVisible(check || result);
    m_checkCard->setVisible(check.has_value());
    m_resultCard->setVisible(result);
    if (check) {
        const std::optional<QDateTime> latest = m.sample() ? std::optional(m.sample()->date) : std::nullopt;
        const int left = remaining(*check, latest);
        m_checkTime->setText(QStringLiteral("About ") + QString::number(left) + QStringLiteral(" seconds left"));
        m_checkHeader->textColumn()->setDetail(check->action);
        // A check without a subject keeps the line its status would take.
        m_checkRow->textColumn()->setDetail(subjectStatus(*check, m.processes()).value_or(QStringLiteral(" ")));
        m_checkMeter->setFraction(progress(left));
    } else if (result) {
        const OutcomeResult &last = m.outcomes().constFirst();
        m_resultEnded->setText(TimeText::timeOfDay(last.ended));
        m_resultHeader->textColumn()->setDetail(last.action);
        // Looked up again at each refresh rather than kept, so a receipt that gains its
        // measurement later changes the heading and adds the freed figure to a result already on
        // show.
        const std::optional<Receipt> receipt =
            last.receipt ? m.recovery().receipt(*last.receipt) : std::optional<Receipt>();
        m_resultRow->textColumn()->setTitle(resultTitle(last, receipt));
        m_resultRow->textColumn()->setDetail(last.detail);
        const std::optional<QString> freed = freedText(receipt);
        m_freed->setVisible(freed.has_value());
        if (freed)
            m_freed->setValue(*freed);
        m_cpu->setValue(cpuChange(last));
        m_pressure->setValue(pressureChange(last));
    }
}

} // namespace korvane
