/*
 * Builds a card that warns of low disk space, with one button that puts it off and one that opens
 * the handoff target. Everything is decided once in the constructor from the inputs, the stored
 * hide time and the given time, so a changed forecast takes a new card. When the card is not due,
 * the constructor stops early and leaves a hidden widget without buttons.
 */
#include "Tavrel/storage-network/LowDiskCard.h"

#include "Tavrel/kit/Card.h"
#include "Tavrel/kit/HStack.h"
#include "Tavrel/kit/KitLabel.h"
#include "Tavrel/kit/QuietButtonStyle.h"
#include "Tavrel/kit/Row.h"
#include "Tavrel/kit/RowIcon.h"
#include "Tavrel/kit/Theme.h"
#include "Tavrel/kit/Typo.h"
#include "Tavrel/model/AppModel.h"
#include "Tavrel/storage-network/CleanupButtons.h"
#include "platform/Defaults.h"

#include <QPushButton>
#include <QVBoxLayout>

namespace korvane {

DiskHandoffCard::DiskHandoffCard(AppModel &model, const Inputs &inputs, Defaults &defaults, const QDateTime &now,
                                 TidewellHandoff::Desktop desktop, QWidget *parent)
    : QWidget(parent)
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    const bool low = TidewellHandoff::lowDisk(inputs.forecast, inputs.stabilityIssues);
    if (!TidewellHandoff::cardShown(low, TidewellHandoff::hiddenUntil(defaults), now)) {
        hide();
        return;
    }

    desktop = TidewellHandoff::completed(std::move(desktop));
    const std::optional<uint64_t> free = model.sample() ? model.sample()->freeDisk : std::nullopt;
    const int restarts = TidewellHandoff::countedRestarts(inputs.stabilityLog, now);
    const bool installed = TidewellHandoff::installedURL(desktop).has_value();

    auto *buttons = new QWidget;
    auto *buttonRow = new HStack(VerticalAlignment::center, 8, buttons);
    m_notNow = new QPushButton(QStringLiteral("Not now"));
    m_notNow->setAccessibleName(m_notNow->text());
    quietButton(m_notNow);
    m_offer = CleanupButtons::secondary(offerTitle(installed));
    buttonRow->addFixed(m_notNow);
    buttonRow->addFixed(m_offer);
    connect(m_notNow, &QPushButton::clicked, this, [this, &defaults, now] {
        // What is stored is the end of the hide period, in seconds since the epoch, counted from
        // the time given to the constructor. With that time at 1000500 ms and a period of 60
        // seconds, the value would be 1060.5.
        defaults.setDouble(TidewellHandoff::hiddenUntilKey,
                           double(now.toMSecsSinceEpoch()) / 1000.0 + TidewellHandoff::hideSeconds);
        hide();
        // Sent last, so a listener finds the card already hidden and the new time already handed
        // to the defaults.
        Q_EMIT dismissed();
    });
    // The handler keeps the free space read above, so the click passes on the same figure the
    // row's text was made from.
    connect(m_offer, &QPushButton::clicked, this,
            [free, desktop] { TidewellHandoff::open(free, TidewellHandoff::cardContent, desktop); });

    auto *content = new QWidget;
    auto *stack = new QVBoxLayout(content);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(4);
    stack->addWidget(new Row(QStringLiteral("internaldrive"), std::nullopt, QStringLiteral("Low disk space"),
                             TidewellHandoff::detailText(free, restarts), VerticalAlignment::center, buttons));
    if (!installed) {
        auto *note = new KitLabel(makerNote, Typo::caption(), Theme::secondary());
        // In line with the row's text, past its icon.
        note->setContentsMargins(RowIcon::box + 12, 0, 0, 0);
        stack->addWidget(note);
    }
    outer->addWidget(new Card(content));
}

QString DiskHandoffCard::offerTitle(bool installed)
{
    return installed ? QStringLiteral("Open Tidewell") : QStringLiteral("Scan with Tidewell, free");
}

} // namespace korvane
