/*
 * Checks when a cross-sell offer may appear, which signal words a moment yields, and that nothing
 * is offered or stored while update checks are off, along with the brand's links and texts. The
 * fixture's tests start from a calm moment and change only the fields under test. Times are passed
 * in as offsets from a fixed launch, so results don't depend on the wall clock.
 */
#include "app/brand/Brand.h"
#include "app/brand/CrossSell.h"
#include "maker/brand/Brenvik.h"
#include "platform/SettingsStore.h"

#include <QNetworkAccessManager>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace korvane {
namespace {

const QDateTime launched = QDateTime(QDate(2026, 12, 16), QTime(9, 0), Qt::UTC);

class CrossSellTest : public ::testing::Test {
protected:
    CrossSell::Moment calm() const
    {
        CrossSell::Moment moment;
        moment.automaticUpdateChecks = true;
        moment.onboarded = true;
        moment.samplePresent = true;
        moment.freeDisk = 100'000'000'000ull;
        return moment;
    }
    // Order matters: the store needs the folder's path and the last member takes the store and
    // session, so destruction in reverse removes the folder last.
    QTemporaryDir folder;
    SettingsStore defaults{"com.korvane.cross-sell-test", folder.filePath("settings")};
    QNetworkAccessManager session;
    CrossSell crossSell{defaults, session, launched};
};

TEST_F(CrossSellTest, CalmOnlyWhenNothingElseAsksForAttention)
{
    // The wait after launch is exclusive: 120 seconds is still too early, 121 is enough.
    const QDateTime later = launched.addSecs(121);
    EXPECT_TRUE(crossSell.isCalm(calm(), later));
    EXPECT_FALSE(crossSell.isCalm(calm(), launched.addSecs(120)));

    using Field = bool CrossSell::Moment::*;
    // Each flag is set alone on a fresh calm moment, so one that stopped blocking can't hide
    // behind another.
    for (const Field busy : {&CrossSell::Moment::handoffCardVisible, &CrossSell::Moment::toastShowing,
                             &CrossSell::Moment::rescueShowing, &CrossSell::Moment::fixRunning,
                             &CrossSell::Moment::reviewing, &CrossSell::Moment::pendingAction,
                             &CrossSell::Moment::pendingCleanup, &CrossSell::Moment::pendingModelUnload,
                             &CrossSell::Moment::processDetailOpen}) {
        CrossSell::Moment moment = calm();
        moment.*busy = true;
        EXPECT_FALSE(crossSell.isCalm(moment, later));
    }
    CrossSell::Moment notOnboarded = calm();
    notOnboarded.onboarded = false;
    EXPECT_FALSE(crossSell.isCalm(notOnboarded, later));

    CrossSell::Moment watch = calm();
    watch.forecastPresent = true;
    EXPECT_TRUE(crossSell.isCalm(watch, later));
    watch.forecastWarningOrWorse = true;
    EXPECT_FALSE(crossSell.isCalm(watch, later));
}

TEST_F(CrossSellTest, SignalWords)
{
    const QDateTime now = launched.addSecs(600);
    CrossSell::Moment moment = calm();
    EXPECT_TRUE(CrossSell::signalWords(moment, now).isEmpty());

    // The limit itself doesn't count as low; one byte less does.
    moment.freeDisk = CrossSell::lowDiskBytes;
    EXPECT_FALSE(CrossSell::signalWords(moment, now).contains("lowDisk"));
    moment.freeDisk = CrossSell::lowDiskBytes - 1;
    EXPECT_TRUE(CrossSell::signalWords(moment, now).contains("lowDisk"));
    // A hide time still ahead suppresses the word, and one already past no longer does.
    moment.diskHandoffHiddenUntil = now.addSecs(1);
    EXPECT_FALSE(CrossSell::signalWords(moment, now).contains("lowDisk"));
    moment.diskHandoffHiddenUntil = now.addSecs(-1);
    // With no free-space figure, only the forecast can produce the word.
    moment.freeDisk.reset();
    moment.forecastPresent = true;
    moment.forecastDiskLimitsSwap = true;
    EXPECT_TRUE(CrossSell::signalWords(moment, now).contains("lowDisk"));

    // The forecast fields carry over from above, hence three words; comparing whole sets also
    // rules out extras.
    moment.pressureNormal = false;
    moment.fixesInWindow = 1;
    EXPECT_EQ(CrossSell::signalWords(moment, now), (QSet<QString>{"lowDisk", "memoryPressure", "afterSuccess"}));
}

TEST_F(CrossSellTest, NoUpdateChecksMeansNoFeedAndNoOffer)
{
    CrossSell::Moment moment = calm();
    moment.automaticUpdateChecks = false;
    QCoro::Task<> task = crossSell.consider(moment, launched.addSecs(600));
    // Ready at once means the call finished without suspending, so no event loop is needed here.
    EXPECT_TRUE(task.isReady());
    EXPECT_FALSE(defaults.dateValue("nqOffersTried"));
    EXPECT_FALSE(crossSell.current());
    crossSell.close(true); // nothing showing: the history stays as it was
    EXPECT_FALSE(defaults.dataValue("nqOffersHistory"));
}

TEST(BrandTest, LinksAndVersionTexts)
{
    EXPECT_EQ(Brenvik::appPage(Brand::slug), Brand::site());
    EXPECT_TRUE(Brand::versionLine().startsWith("Version "));
    EXPECT_TRUE(Brand::versionLine().endsWith(")"));
    EXPECT_EQ(Brand::supportURL().toString(), "mailto:" + Brand::supportEmail());
    EXPECT_TRUE(Brenvik::aboutCredits("Korvane", "").startsWith("<div align=\"center\" style=\"line-height:130%\"><b>Korvane is a Brenvik app"));
    // Full decoding lets the subject be compared with its plain space and dash instead of percent
    // escapes.
    EXPECT_EQ(Brenvik::supportMailURL("Korvane", "1.0").query(QUrl::FullyDecoded),
              QString::fromUtf8("subject=Korvane 1.0 \u2013 support"));
}

} // namespace
} // namespace korvane
