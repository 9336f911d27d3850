/*
 * Shows the low-disk warning with its two buttons, and takes itself off the page when the rules in
 * TidewellHandoff say so. Each reading enters through setState(), which decides on visibility
 * first, builds the contents the first time they are needed, and afterwards changes only the
 * detail text. The button handlers read m_now, m_free and m_desktop when pressed, so they act on
 * what the latest setState() left there.
 */
#include "app/storage-network/LowDiskCard.h"

#include "kit/Card.h"
#include "kit/HStack.h"
#include "kit/KitLabel.h"
#include "kit/QuietButtonStyle.h"
#include "kit/Row.h"
#include "kit/TextColumn.h"
#include "kit/RowIcon.h"
#include "kit/Theme.h"
#include "kit/Typo.h"
#include "app/model/AppModel.h"
#include "app/storage-network/CleanupButtons.h"
#include "platform/SettingsStore.h"

#include <QPushButton>
#include <QVBoxLayout>

namespace korvane {

DiskHandoffCard::DiskHandoffCard(AppModel &model, const Inputs &inputs, SettingsStore &defaults, const QDateTime &now,
                                 TidewellHandoff::Desktop desktop, QWidget *parent)
    : QWidget(parent), m_model(model), m_defaults(defaults), m_desktop(std::move(desktop))
{
    // Must exist before setState(), which adds the card through layout().
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    setState(inputs, now);
}

void DiskHandoffCard::setState(const Inputs &inputs, const QDateTime &now)
{
    // Kept even when the card hides below: "Not now" counts its week from this moment.
    m_now = now;
    const bool low = TidewellHandoff::lowDisk(inputs.forecast, inputs.stabilityIssues);
    if (!TidewellHandoff::cardShown(low, TidewellHandoff::hiddenUntil(m_defaults), now)) {
        hide();
        return;
    }
    m_free = m_model.sample() ? m_model.sample()->freeDisk : std::nullopt;
    const int restarts = TidewellHandoff::countedRestarts(inputs.stabilityLog, now);
    // Until the first low reading passes the check above, m_row and both buttons are null, and so
    // are the accessors' results.
    if (!m_row) {
        // Built when first shown; what is installed is looked up once.
        m_desktop = TidewellHandoff::completed(std::move(m_desktop));
        // Settles the title and the maker's note for the card's lifetime; open() looks again at
        // each press, so the action follows what is installed then.
        const bool installed = TidewellHandoff::installedURL(m_desktop).has_value();
        auto *buttons = new QWidget;
        auto *buttonRow = new HStack(VerticalAlignment::center, 8, buttons);
        m_notNow = new QPushButton(QStringLiteral("Not now"));
        m_notNow->setAccessibleName(m_notNow->text());
        quietButton(m_notNow);
        m_offer = CleanupButtons::secondary(offerTitle(installed));
        buttonRow->addFixed(m_notNow);
        buttonRow->addFixed(m_offer);
        connect(m_notNow, &QPushButton::clicked, this, [this] {
            // Stored as seconds since 1970: a reading at 1000000 s gives 1000000 + 604800 =
            // 1604800.
            m_defaults.setDouble(TidewellHandoff::hiddenUntilKey,
                                 double(m_now.toMSecsSinceEpoch()) / 1000.0 + TidewellHandoff::hideSeconds);
            hide();
            Q_EMIT dismissed();
        });
        connect(m_offer, &QPushButton::clicked, this,
                [this] { TidewellHandoff::open(m_free, TidewellHandoff::cardContent, m_desktop); });

        auto *content = new QWidget;
        auto *stack = new QVBoxLayout(content);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(4);
        m_row = new Row(QStringLiteral("internaldrive"), std::nullopt, QStringLiteral("Low disk space"), QString(),
                        VerticalAlignment::center, buttons);
        stack->addWidget(m_row);
        if (!installed) {
            auto *note = new KitLabel(makerNote, Typo::caption(), Theme::secondary());
            // In line with the row's text, past its icon.
            note->setContentsMargins(RowIcon::box + 12, 0, 0, 0);
            stack->addWidget(note);
        }
        layout()->addWidget(new Card(content));
    }
    m_row->textColumn()->setDetail(TidewellHandoff::detailText(m_free, restarts));
    // Never shown before it has a parent: it would become a window.
    if (parentWidget())
        show();
}

QString DiskHandoffCard::offerTitle(bool installed)
{
    return installed ? QStringLiteral("Open Tidewell") : QStringLiteral("Scan with Tidewell, free");
}

} // namespace korvane
