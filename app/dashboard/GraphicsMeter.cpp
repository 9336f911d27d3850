/*
 * Shows the graphics chip's load in one of three forms: a message when no reading can be offered,
 * an outline with a description when the chip is known but its load is not, or a percentage with a
 * filled meter. The constructor creates the widgets for all three and calls update, which later
 * readings use too. update switches visibility so that exactly one form shows, then renews the
 * tooltip and the accessible text.
 */
#include "app/dashboard/GraphicsMeter.h"

#include "kit/HStack.h"
#include "kit/KitAccessibility.h"
#include "kit/KitLabel.h"
#include "kit/Meter.h"
#include "kit/Theme.h"
#include "kit/Typo.h"
#include "core/sampling/ProcessorSummary.h"

#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

namespace korvane {

namespace {

// Shared by the outline and the meter, so changing from one to the other keeps the bar's height.
constexpr int barHeight = 8;

// The bar's outline while there is no figure to fill it with.
class EmptyBar : public QWidget {
public:
    EmptyBar()
    {
        setFixedHeight(barHeight);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // The outline carries no information of its own; the meter's combined accessible text
        // covers this state.
        KitAccessibility::hide(this);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor edge = Theme::secondary().resolve(palette());
        edge.setAlphaF(edge.alphaF() * 0.5);
        painter.setPen(QPen(edge, 1));
        // Inset by half the pen's width so the whole stroke falls inside the widget; a radius of
        // half the height rounds the ends fully.
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    }
};

} // namespace

GraphicsMeter::GraphicsMeter(const std::optional<GPUReading> &gpu, bool enabled, bool waiting, QWidget *parent)
    : QWidget(parent)
{
    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(8);

    auto *header = new QWidget;
    auto *line = new HStack(VerticalAlignment::firstTextBaseline, 0, header);
    line->addFixed(new KitLabel(QStringLiteral("Graphics"), Typo::caption(), Theme::secondary(), KitLabel::Lines::one));
    line->addSpacer(12);
    m_percent = new KitLabel(QString(), Typo::metric(), Theme::primary(), KitLabel::Lines::one);
    line->addFixed(m_percent);
    stack->addWidget(header);

    // Every form is made once; a reading shows the one that applies.
    m_message = new KitLabel(QString(), Typo::detail(), Theme::secondary());
    stack->addWidget(m_message);
    m_emptyBar = new EmptyBar;
    stack->addWidget(m_emptyBar);
    m_graphics = new KitLabel(QString(), Typo::detail(), Theme::secondary());
    stack->addWidget(m_graphics);
    m_meter = new Meter(0, std::nullopt, barHeight);
    stack->addWidget(m_meter);
    update(gpu, enabled, waiting);
}

void GraphicsMeter::update(const std::optional<GPUReading> &gpu, bool enabled, bool waiting)
{
    // The message is settled first because it overrides a reading: even a known load stays hidden
    // while readings are off or still awaited.
    const std::optional<QString> message = unavailable(gpu, enabled, waiting);
    // The dereferences of gpu and its utilization below depend on this flag, which is true only
    // when both hold a value.
    const bool hasLoad = !message && gpu && gpu->utilization;
    const auto set = [](KitLabel *label, const QString &text) {
        if (label->text() != text)
            label->setText(text);
    };
    m_percent->setVisible(hasLoad);
    if (hasLoad)
        set(m_percent, percent(*gpu->utilization));
    m_message->setVisible(message.has_value());
    if (message)
        set(m_message, *message);
    // What remains is a reading without a load, so the description stands in for the percentage.
    const bool empty = !message && !hasLoad;
    m_emptyBar->setVisible(empty);
    m_graphics->setVisible(empty);
    if (empty)
        set(m_graphics, ProcessorSummary::graphics(gpu));
    m_meter->setVisible(hasLoad);
    // Utilization is a percentage and the meter takes a fraction: 42 becomes 0.42.
    if (hasLoad)
        m_meter->setFraction(*gpu->utilization / 100);
    setToolTip(helpText(gpu));
    KitAccessibility::combine(this, accessibleText(gpu, enabled, waiting));
}

// The order of the tests sets which reason wins: turned off comes before waiting, and waiting
// before a missing reading. No value means that a reading exists and may be shown.
std::optional<QString> GraphicsMeter::unavailable(const std::optional<GPUReading> &gpu, bool enabled, bool waiting)
{
    if (!enabled)
        return QStringLiteral("Graphics readings are turned off in Preferences");
    if (waiting)
        return QStringLiteral("Graphics chip load isn't available yet");
    if (!gpu)
        return QStringLiteral("Graphics chip load isn't available on this computer");
    return std::nullopt;
}

// Rounds to a whole number, halves upward for loads: 42.5 gives 43%.
QString GraphicsMeter::percent(double utilization)
{
    return QString::number(std::round(utilization), 'f', 0) + QLatin1Char('%');
}

// Joins whichever of model and core count are known, so the result may hold one part or be empty.
// A count of 1 reads "1 graphics core" and 8 reads "8 graphics cores".
QString GraphicsMeter::chipDetail(const std::optional<GPUReading> &gpu)
{
    if (!gpu)
        return {};
    QStringList parts;
    if (gpu->model)
        parts.append(*gpu->model);
    if (gpu->coreCount)
        parts.append(QString::number(*gpu->coreCount) + QStringLiteral(" graphics core")
                     + (*gpu->coreCount == 1 ? QString() : QStringLiteral("s")));
    return parts.join(QStringLiteral(", "));
}

QString GraphicsMeter::helpText(const std::optional<GPUReading> &gpu)
{
    const QString detail = chipDetail(gpu);
    // Without chip details the sentence stands alone, which avoids a stray full stop at the end.
    if (detail.isEmpty())
        return QStringLiteral("How busy the graphics chip is.");
    return QStringLiteral("How busy the graphics chip is. ") + detail + QLatin1Char('.');
}

QString GraphicsMeter::accessibleText(const std::optional<GPUReading> &gpu, bool enabled, bool waiting)
{
    QStringList parts;
    // The argument of value_or is evaluated even when a message exists, so the summary is also
    // asked for with an empty reading.
    const QString first = unavailable(gpu, enabled, waiting).value_or(ProcessorSummary::graphics(gpu));
    // Empty parts are skipped so that the joined text has no dangling separator.
    for (const QString &part : {first, chipDetail(gpu)})
        if (!part.isEmpty())
            parts.append(part);
    return parts.join(QStringLiteral(". "));
}

} // namespace korvane
