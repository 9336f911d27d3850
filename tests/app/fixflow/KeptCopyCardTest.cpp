// The notice of damaged files set aside: nothing without one, its texts, and
// its two buttons.
#include "app/fixflow/KeptCopyCard.h"

#include "kit/Row.h"
#include "kit/TextColumn.h"

#include <QPushButton>

#include <gtest/gtest.h>

#include <memory>

namespace korvane {
namespace {

// Checks the card's static texts first, then builds the widget from two kept copies and clicks its
// buttons, whose callbacks record into local variables. Both entries are shared by the checks that
// follow. The suffix of holds is 100 higher than that of ledger, and holds is also listed last; it
// is the one the card is expected to reveal.
const KeptCopy ledger{QStringLiteral("ledger.json"), QStringLiteral("/p/Korvane/ledger.json.corrupt-1765929600"), false};
const KeptCopy holds{QStringLiteral("holds.json"), QStringLiteral("/p/Korvane/holds.json.corrupt-1765929700"), false};

TEST(KeptCopyCard, TellsEachFileAndItsKeptCopy)
{
    EXPECT_EQ(KeptCopyCard::make({}, {}), nullptr);
    EXPECT_EQ(KeptCopyCard::title({ledger}), QStringLiteral("A damaged file was set aside"));
    EXPECT_EQ(KeptCopyCard::title({ledger, holds}), QStringLiteral("Damaged files were set aside"));
    EXPECT_EQ(KeptCopyCard::detail({ledger, holds}),
              QStringLiteral("ledger.json was damaged; Korvane kept it as ledger.json.corrupt-1765929600 and started "
                             "a new one.\nholds.json was damaged; Korvane kept it as holds.json.corrupt-1765929700 "
                             "and started a new one."));

    QStringList revealed;
    int dismissed = 0;
    // The callbacks hold references to revealed and dismissed, so both are declared before the
    // card and outlive it.
    std::unique_ptr<QWidget> card(KeptCopyCard::make(
        {ledger, holds}, {[&](const QString &path) { revealed.append(path); }, [&] { ++dismissed; }}));
    ASSERT_NE(card, nullptr);
    QPushButton *show = nullptr;
    QPushButton *dismiss = nullptr;
    // Buttons are found by their visible text, so a changed label leaves its pointer null and the
    // assertions below stop the test before a click.
    for (QPushButton *button : card->findChildren<QPushButton *>()) {
        if (button->text() == QStringLiteral("Show kept copy"))
            show = button;
        else if (button->text() == QStringLiteral("Dismiss"))
            dismiss = button;
    }
    ASSERT_NE(show, nullptr);
    ASSERT_NE(dismiss, nullptr);
    show->click();
    dismiss->click();
    EXPECT_EQ(revealed, QStringList{holds.keptAs}) << "the newest kept copy";
    EXPECT_EQ(dismissed, 1);
}

} // namespace
} // namespace korvane
