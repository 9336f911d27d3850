/*
 * Offers the hand-off in one small button while the low-disk card is put off. Visibility is worked
 * out from the stored hidden-until moment, once at construction and again whenever the model
 * signals a change. A press takes the free space from the model's current sample and passes it to
 * TidewellHandoff::open().
 */
#include "app/storage-network/LowDiskButton.h"

#include "kit/QuietButtonStyle.h"
#include "app/model/AppModel.h"

namespace korvane {

DiskHandoffButton::DiskHandoffButton(AppModel &model, const QString &context, const SettingsStore &defaults,
                                     const QDateTime &now, TidewellHandoff::Desktop desktop, QWidget *parent)
    : QPushButton(parent), m_defaults(defaults)
{
    // Completed before its first use, so the title lookup and the click handler's own copy share
    // the same functions.
    desktop = TidewellHandoff::completed(std::move(desktop));
    setText(buttonTitle(TidewellHandoff::installedURL(desktop).has_value()));
    setAccessibleName(text());
    quietButton(this);
    setMoment(now);
    connect(&model, &AppModel::changed, this, [this, &model] { setMoment(model.clock().now()); });
    // The free space when pressed, not when drawn.
    connect(this, &QPushButton::clicked, this, [&model, context, desktop] {
        const std::optional<uint64_t> free = model.sample() ? model.sample()->freeDisk : std::nullopt;
        TidewellHandoff::open(free, context, desktop);
    });
}

void DiskHandoffButton::setMoment(const QDateTime &now)
{
    // With nothing stored, hiddenUntil() gives 0 and the button stays hidden.
    const bool shown = TidewellHandoff::buttonShown(TidewellHandoff::hiddenUntil(m_defaults), now);
    // Never shown before it has a parent: it would become a window.
    if (!shown)
        hide();
    else if (parentWidget())
        show();
}

QString DiskHandoffButton::buttonTitle(bool installed)
{
    return installed ? QStringLiteral("Open Tidewell") : QStringLiteral("Free space with Tidewell");
}

} // namespace korvane
