// The low-disk hand-off: the space asked for, the card's text and rules, and
// the links handed to the desktop's URL opener.

#include "app/model/ModelFixture.h"
#include "app/storage-network/LowDiskButton.h"
#include "app/storage-network/LowDiskCard.h"
#include "core/companion/StoreLinks.h"

#include <QPushButton>
#include <QUrlQuery>

namespace korvane::test {
namespace {

// Typed as 64-bit so that 500 * GiB does not overflow; multiplying by a fraction gives a double,
// hence the casts where one is used.
constexpr uint64_t GiB = 1073741824;
// A fixed instant keeps the restart ages and the hiding times below exact.
const QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);

// The expected values follow 50 minus the free GiB, rounded up and never below 10. An unknown
// amount is treated like an empty disk and asks for the full 50.
TEST(LowDiskHandoff, NeedFromFreeSpace)
{
    EXPECT_EQ(TidewellHandoff::need(std::nullopt), 50);
    EXPECT_EQ(TidewellHandoff::need(0), 50);
    EXPECT_EQ(TidewellHandoff::need(uint64_t(12.5 * GiB)), 38);
    // 50 - 39.99 is 10.01, which gives 11; rounding to the nearest would give 10, so this case
    // pins the rounding up.
    EXPECT_EQ(TidewellHandoff::need(uint64_t(39.99 * GiB)), 11);
    EXPECT_EQ(TidewellHandoff::need(40 * GiB), 10);
    EXPECT_EQ(TidewellHandoff::need(500 * GiB), 10);
}

TEST(LowDiskHandoff, DetailTextAndCountedRestarts)
{
    // Without a reading the amount becomes a dash, and with zero counted restarts the sentence
    // about them is left out.
    EXPECT_EQ(TidewellHandoff::detailText(std::nullopt, 0),
              QStringLiteral("Only \u2014 is free, so memory runs out sooner. Free about 50 GiB."));
    // The text mixes two units: 5,000,000,000 bytes reads as 5 GB, but is about 4.66 GiB, so the
    // need is 45.34 rounded up to 46.
    EXPECT_EQ(TidewellHandoff::detailText(5'000'000'000, 2),
              QStringLiteral("Only 5 GB is free, so memory runs out sooner. Your disk was this full before 2 of "
                             "your recent restarts. Free about 46 GiB."));

    // Builds a restart the given number of seconds before now, with its second time 60 seconds
    // earlier. The ages passed below are all positive, so each restart has a last snapshot, and
    // for nullopt that snapshot just lacks a disk reading.
    auto restart = [](qint64 agoSeconds, std::optional<uint64_t> free) {
        std::optional<StateSnapshot> last;
        if (free.has_value() || agoSeconds >= 0) {
            StateSnapshot snapshot;
            snapshot.freeDisk = free;
            last = snapshot;
        }
        return UnexpectedRestart(now.addSecs(-agoSeconds), now.addSecs(-agoSeconds - 60), last, false, false, 0);
    };
    StabilityLog log;
    // The restarts with 10 and 20 GiB free count. The others drop out: one has no reading, one had
    // 30 GiB free, and the one with 1 GiB lies eight days back, so being nearly full does not help
    // an old restart.
    log.restarts = {restart(3600, 10 * GiB), restart(7200, 20 * GiB), restart(100, std::nullopt),
                    restart(200, 30 * GiB), restart(8 * 86400, 1 * GiB)};
    EXPECT_EQ(TidewellHandoff::countedRestarts(log, now), 2);
}

// Either signal is enough alone: a forecast in which the disk limits swap, or an issue of the
// low-disk kind. A plain forecast together with a heat issue is not.
TEST(LowDiskHandoff, CardAndButtonNeverShowTogether)
{
    std::optional<MemoryForecast> limiting = MemoryForecast{};
    limiting->diskLimitsSwap = true;
    QList<StabilityIssue> lowIssue = {StabilityIssue(StabilityKind::lowDisk, false, {}, {}, {})};
    EXPECT_TRUE(TidewellHandoff::lowDisk(limiting, {}));
    EXPECT_TRUE(TidewellHandoff::lowDisk(std::nullopt, lowIssue));
    EXPECT_FALSE(TidewellHandoff::lowDisk(MemoryForecast{}, {StabilityIssue(StabilityKind::heat, false, {}, {}, {})}));

    const double t = double(now.toSecsSinceEpoch());
    // The values surround the moment hiding ends, from not hidden at all to a full week ahead. At
    // exactly t the test does not say which of the two shows, only that it is one and not both.
    for (double hidden : {0.0, t - 1, t, t + 1, t + 604800}) {
        const bool card = TidewellHandoff::cardShown(true, hidden, now);
        const bool button = TidewellHandoff::buttonShown(hidden, now);
        EXPECT_NE(card, button) << hidden;
    }
    // Without a low disk the card stays away even though it was never hidden.
    EXPECT_FALSE(TidewellHandoff::cardShown(false, 0, now));
}

class LowDiskCardTest : public ModelFixture {
protected:
    // A desktop whose URL opener records the links handed to it.
    TidewellHandoff::Desktop desktop(bool installed)
    {
        TidewellHandoff::Desktop d;
        // The flag is copied, because the callback runs after this function has returned.
        d.installed = [installed]() -> std::optional<QString> {
            if (installed)
                return QStringLiteral("/usr/share/applications/com.tidewell.app.desktop");
            return std::nullopt;
        };
        // Returning true reports the link as opened, while it only lands in the fixture's list and
        // no browser starts.
        d.openUrl = [this](const QUrl &url) {
            opened.append(url);
            return true;
        };
        return d;
    }
    // Raises the low-disk state through the forecast alone, with no stability issue.
    DiskHandoffCard::Inputs lowInputs()
    {
        DiskHandoffCard::Inputs inputs;
        inputs.forecast = MemoryForecast{};
        inputs.forecast->diskLimitsSwap = true;
        return inputs;
    }
    QList<QUrl> opened;
};

TEST_F(LowDiskCardTest, InstalledAppGetsTheScanLinkWithTheNeed)
{
    // The need in the link comes from this reading: 50 - 12.5 is 37.5, rounded up to need=38. The
    // reading must be set before start() so that the model's first sample has it.
    readings.set([](const QDateTime &at) {
        Sample sample = plainSample(at);
        sample.freeDisk = uint64_t(12.5 * GiB);
        sample.totalDisk = 500 * GiB;
        return Collection{sample, {}, {}, {}};
    });
    auto model = start();
    QWidget cardHost;
    // The host owns the card as its parent. It is declared after the model and so destroyed first,
    // which keeps the model alive for as long as the card refers to it.
    DiskHandoffCard &card = *new DiskHandoffCard(*model, lowInputs(), *defaults, clock.now(), desktop(true), &cardHost);
    // isHidden() is asked because the host is never shown, and isVisible() would be false in any
    // case.
    ASSERT_FALSE(card.isHidden());
    EXPECT_EQ(card.offerButton()->text(), QStringLiteral("Open Tidewell"));
    EXPECT_FALSE(card.findChildren<QWidget *>().isEmpty());
    card.offerButton()->click();
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0].toString(), QStringLiteral("tidewell://scan?source=korvane&need=38"));
}

TEST_F(LowDiskCardTest, WithoutTheAppTheStorePageOpensAndNotNowHidesTheCardForAWeek)
{
    auto model = start();
    QWidget cardHost;
    DiskHandoffCard &card = *new DiskHandoffCard(*model, lowInputs(), *defaults, clock.now(), desktop(false), &cardHost);
    ASSERT_FALSE(card.isHidden());
    EXPECT_EQ(card.offerButton()->text(), QStringLiteral("Scan with Tidewell, free"));
    // Saves a picture only when the variable names a folder; an ordinary run skips this.
    if (qEnvironmentVariableIsSet("KORVANE_SHOTS_DIR")) {
        cardHost.resize(720, cardHost.sizeHint().height());
        // heightForWidth() is -1 when the height does not depend on the width, and the size hint
        // takes over then.
        card.resize(720, card.heightForWidth(720) > 0 ? card.heightForWidth(720) : card.sizeHint().height());
        card.grab().save(qEnvironmentVariable("KORVANE_SHOTS_DIR") + QStringLiteral("/low-disk-card.png"));
    }
    card.offerButton()->click();
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0], *StoreLinks::tidewell(QStringLiteral("card"), true));
    EXPECT_EQ(QUrlQuery(opened[0]).queryItemValue(QStringLiteral("utm_content")), QStringLiteral("card"));

    // The small button stays hidden until "Not now".
    QWidget beforeHost;
    DiskHandoffButton &before = *new DiskHandoffButton(*model, QStringLiteral("shield"), *defaults, clock.now(), desktop(false), &beforeHost);
    EXPECT_TRUE(before.isHidden());

    card.notNowButton()->click();
    EXPECT_TRUE(card.isHidden());
    // 604800 seconds is seven days. The time is stored in the defaults and not in the card, which
    // is why a newly built card below is hidden too.
    EXPECT_EQ(TidewellHandoff::hiddenUntil(*defaults), double(clock.now().toSecsSinceEpoch()) + 604800);
    QWidget againHost;
    DiskHandoffCard &again = *new DiskHandoffCard(*model, lowInputs(), *defaults, clock.now(), desktop(false), &againHost);
    EXPECT_TRUE(again.isHidden());
    QWidget buttonHost;
    DiskHandoffButton &button = *new DiskHandoffButton(*model, QStringLiteral("stability"), *defaults, clock.now(), desktop(false), &buttonHost);
    ASSERT_FALSE(button.isHidden());
    EXPECT_EQ(button.text(), QStringLiteral("Free space with Tidewell"));
    button.click();
    // The list still holds the card's link from before, so the button's link is the second entry
    // and carries the place name the button was built with.
    ASSERT_EQ(opened.size(), 2);
    EXPECT_EQ(QUrlQuery(opened[1]).queryItemValue(QStringLiteral("utm_content")), QStringLiteral("stability"));

    // A week later the card is back and the button gone.
    const QDateTime later = clock.now().addSecs(604801);
    // The later time is 604801 seconds on, one second past the stored end, so the result does not
    // hang on how the exact boundary is treated.
    QWidget host;
    EXPECT_FALSE((new DiskHandoffCard(*model, lowInputs(), *defaults, later, desktop(false), &host))->isHidden());
    EXPECT_TRUE((new DiskHandoffButton(*model, QStringLiteral("shield"), *defaults, later, desktop(false), &host))->isHidden());
}

TEST_F(LowDiskCardTest, NoLowDiskSignalNoCard)
{
    auto model = start();
    QWidget cardHost;
    // Empty inputs and untouched defaults: the card is hidden for want of a signal, not because of
    // an earlier "Not now".
    DiskHandoffCard &card = *new DiskHandoffCard(*model, DiskHandoffCard::Inputs{}, *defaults, clock.now(), desktop(false), &cardHost);
    EXPECT_TRUE(card.isHidden());
}

} // namespace
} // namespace korvane::test
