/*
 * Lays out one alert as a strip of icon, title, review button and dismiss button on a rounded
 * background. Both buttons act on the app model, which is held by a guarded pointer in case it
 * goes before the banner.
 */
#include "app/agents-alerts/AlertBanner.h"

#include "app/model/AppModel.h"
#include "app/shared/Parts.h"
#include "kit/HStack.h"
#include "kit/IconButton.h"
#include "kit/KitLabel.h"
#include "kit/RowIcon.h"
#include "kit/Theme.h"
#include "kit/Typo.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>

namespace korvane {

AlertBanner::AlertBanner(AppModel &model, const ResourceAlert &alert, QWidget *parent)
    : QWidget(parent), m_alert(alert)
{
    QPointer<AppModel> app(&model);
    setContentsMargins(16, 8, 16, 8);
    auto *stack = new HStack(VerticalAlignment::center, 12, this);
    auto *icon = new RowIcon(QStringLiteral("bell.badge"), alert.urgent ? Theme::warning() : Theme::secondary(), this);
    icon->setFont(Typo::rowTitle());
    stack->addFixed(icon);

    // At most two lines: the rest of a long title is cut at the end of the second.
    auto *title = new KitLabel(alert.title, Typo::rowTitle(), Theme::primary(), KitLabel::Lines::wrap, this);
    // The cap is two line spacings plus 2 pixels, so a line spacing of 20 gives 42. Without it, a
    // wrapped title could grow the strip further.
    title->setMaximumHeight(QFontMetrics(Typo::rowTitle()).lineSpacing() * 2 + 2);
    stack->addFlexible(title);
    stack->addSpacer(12);
    stack->addFixed(Parts::quiet(QStringLiteral("Review"), QStringLiteral("bannerReview"), [app] {
        if (app)
            app->selection().setPage(Page::alerts);
    }));
    stack->addFixed(new IconButton(QStringLiteral("xmark"), QStringLiteral("Dismiss this alert"), std::nullopt,
                                   [app, alert] {
                                       // The alert is captured by value, so the press dismisses
                                       // the one this banner was built with.
                                       if (app)
                                           app->alerts().dismissAlert(alert);
                                   },
                                   this));
    setAccessibleName(alert.title);
}

void AlertBanner::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    // The fill is resolved against the current palette at each paint, so a repaint after a palette
    // change uses the new colour.
    painter.fillPath(shape, Theme::fill().resolve(palette()));
}

} // namespace korvane
