#pragma once

#include "app/storage-network/LowDiskHandoff.h"

#include <QWidget>

class QPushButton;

namespace korvane {

class Row;

class AppModel;
class SettingsStore;

// The main page's low-disk card: how little is free, the recent restarts a
// full disk preceded, and the offer of the disk-cleaning app. "Not now"
// hides it for a week. It takes no space unless the disk is low.
class DiskHandoffCard : public QWidget {
    Q_OBJECT

public:
    struct Inputs {
        std::optional<MemoryForecast> forecast;
        QList<StabilityIssue> stabilityIssues;
        StabilityLog stabilityLog;
    };

    static inline const QString makerNote = QStringLiteral("From the makers of Korvane. Cleans up to 2 GB free.");

    DiskHandoffCard(AppModel &model, const Inputs &inputs, SettingsStore &defaults, const QDateTime &now,
                    TidewellHandoff::Desktop desktop = {}, QWidget *parent = nullptr);

    // A reading changes the detail in place; the card hides while the disk
    // is not low or the offer is put off.
    void setState(const Inputs &inputs, const QDateTime &now);

    // "Open Tidewell" or "Scan with Tidewell, free".
    static QString offerTitle(bool installed);

    QPushButton *notNowButton() const { return m_notNow; }
    QPushButton *offerButton() const { return m_offer; }

Q_SIGNALS:
    // "Not now" was chosen; the small buttons show instead from the next reading.
    void dismissed();

private:
    AppModel &m_model;
    SettingsStore &m_defaults;
    TidewellHandoff::Desktop m_desktop;
    QDateTime m_now;
    std::optional<uint64_t> m_free;
    Row *m_row = nullptr;
    QPushButton *m_notNow = nullptr;
    QPushButton *m_offer = nullptr;
};

} // namespace korvane
