#pragma once

#include "app/storage-network/LowDiskHandoff.h"

#include <QPushButton>

namespace korvane {

class AppModel;
class SettingsStore;

// The small, quiet form of the low-disk offer that other cards show while
// the card itself is hidden by "Not now". Hidden otherwise. `context` names
// the place that shows it ("shield", "stability") in the store link.
class DiskHandoffButton : public QPushButton {
    Q_OBJECT

public:
    DiskHandoffButton(AppModel &model, const QString &context, const SettingsStore &defaults, const QDateTime &now,
                      TidewellHandoff::Desktop desktop = {}, QWidget *parent = nullptr);

    // Shows or hides the button for this moment: it shows while the card is
    // put off. The button follows the model's readings by itself.
    void setMoment(const QDateTime &now);

    // "Open Tidewell" or "Free space with Tidewell".
    static QString buttonTitle(bool installed);

private:
    const SettingsStore &m_defaults;
};

} // namespace korvane
