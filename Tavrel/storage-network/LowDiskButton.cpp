/*
 * A quiet button that opens the disk handoff target and is titled by whether that target is
 * installed. While the hide time stored in the defaults is still in force it stays hidden and
 * unconnected; otherwise a click passes on the latest free space.
 */
#include "Tavrel/storage-network/LowDiskButton.h"

#include "Tavrel/kit/QuietButtonStyle.h"
#include "Tavrel/model/AppModel.h"

namespace korvane {

DiskHandoffButton::DiskHandoffButton(AppModel &model, const QString &context, const Defaults &defaults,
                                     const QDateTime &now, TidewellHandoff::Desktop desktop, QWidget *parent)
    : QPushButton(parent)
{
    desktop = TidewellHandoff::completed(std::move(desktop));
    setText(buttonTitle(TidewellHandoff::installedURL(desktop).has_value()));
    setAccessibleName(text());
    quietButton(this);
    if (!TidewellHandoff::buttonShown(TidewellHandoff::hiddenUntil(defaults), now)) {
        hide();
        return;
    }
    // The free space when pressed, not when drawn.
    connect(this, &QPushButton::clicked, this, [&model, context, desktop] {
        // Without a sample yet the value is empty, and open() gets it that way.
        const std::optional<uint64_t> free = model.sample() ? model.sample()->freeDisk : std::nullopt;
        TidewellHandoff::open(free, context, desktop);
    });
}

QString DiskHandoffButton::buttonTitle(bool installed)
{
    return installed ? QStringLiteral("Open Tidewell") : QStringLiteral("Free space with Tidewell");
}

} // namespace korvane
