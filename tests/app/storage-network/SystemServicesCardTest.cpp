// The system services card: when it shows, what it lists, and that an empty
// process list reads as unavailable rather than as nothing to report.

#include "kit/KitLabel.h"
#include "kit/Rows.h"
#include "app/storage-network/SystemServicesCard.h"

#include <QWidget>

#include <gtest/gtest.h>

namespace korvane::test {
namespace {

// The size is 2 << 30 = 2,147,483,648 bytes, exactly 2 GiB, which is the figure the title test
// looks for among the labels.
SystemService service(const QString &process, std::optional<QString> title = std::nullopt)
{
    return SystemService{process, std::move(title), 2ull << 30, 1};
}

// Searches the card's whole widget tree, so labels nested inside rows are found too, and hidden
// ones as well.
QStringList texts(const QWidget &card)
{
    QStringList all;
    for (const KitLabel *label : card.findChildren<KitLabel *>())
        all.append(label->text());
    return all;
}

TEST(SystemServicesCard, ShowsAtMostFourWithTheRightAdvice)
{
    using Presence = SystemServicesCard::Presence;
    EXPECT_EQ(SystemServicesCard::presence({}, true), Presence::hidden);
    EXPECT_EQ(SystemServicesCard::presence({service("Xorg")}, true), Presence::listed);

    // The host must stay unshown and be the card's parent: Qt counts a parentless widget that was
    // never shown as hidden, which would make the isHidden() checks below meaningless. As the
    // parent, it also deletes the card.
    QWidget noneHost;
    SystemServicesCard &none = *new SystemServicesCard({}, true, &noneHost);
    EXPECT_TRUE(none.isHidden());
    EXPECT_TRUE(none.findChildren<KitLabel *>().isEmpty());

    QWidget oneHost;
    SystemServicesCard &one = *new SystemServicesCard({service("Xorg")}, true, &oneHost);
    EXPECT_FALSE(one.isHidden());
    EXPECT_TRUE(texts(one).contains(QStringLiteral("Restarting your computer clears it.")));

    QList<SystemService> six;
    // Makes svc0 to svc5. With four rows kept, svc4 is the first one left out.
    for (int i = 0; i < 6; ++i)
        six.append(service(QStringLiteral("svc%1").arg(i)));
    QWidget manyHost;
    SystemServicesCard &many = *new SystemServicesCard(six, true, &manyHost);
    // An assertion rather than an expectation, because the next line dereferences the pointer.
    ASSERT_NE(many.findChild<Rows *>(), nullptr);
    EXPECT_EQ(many.findChild<Rows *>()->rowCount(), 4);
    EXPECT_TRUE(texts(many).contains(QStringLiteral("Restarting your computer clears them.")));
    EXPECT_FALSE(texts(many).contains(QStringLiteral("svc4")));
}

TEST(SystemServicesCard, TitleAndProcessNameOrTheNameAlone)
{
    QWidget cardHost;
    SystemServicesCard &card = *new SystemServicesCard({service("tracker-miner-fs-3", QStringLiteral("File indexing")), service("Xorg")}, true, &cardHost);
    const QStringList shown = texts(card);
    // A look at the rows (under the suite's shots folder when one is given).
    if (qEnvironmentVariableIsSet("KORVANE_SHOTS_DIR")) {
        // The card was never shown, so it gets a size of its own before it is drawn into the
        // picture.
        card.resize(620, card.sizeHint().height());
        card.grab().save(qEnvironmentVariable("KORVANE_SHOTS_DIR") + QStringLiteral("/system-services-card.png"));
    }
    EXPECT_TRUE(shown.contains(QStringLiteral("File indexing")));
    EXPECT_TRUE(shown.contains(QStringLiteral("tracker-miner-fs-3")));
    EXPECT_TRUE(shown.contains(QStringLiteral("Xorg")));
    EXPECT_TRUE(shown.contains(QStringLiteral("2.00 GiB")) || shown.contains(QStringLiteral("2 GiB")));
}

TEST(SystemServicesCard, AnEmptyProcessListIsUnavailableNotIdle)
{
    // Same empty list as in the first test; only the false flag turns hidden into unavailable.
    EXPECT_EQ(SystemServicesCard::presence({}, false), SystemServicesCard::Presence::unavailable);
    QWidget cardHost;
    SystemServicesCard &card = *new SystemServicesCard({}, false, &cardHost);
    EXPECT_FALSE(card.isHidden());
    EXPECT_TRUE(texts(card).contains(SystemServicesCard::unavailableText));
    // Joined into one string, so the word is caught inside a longer label; contains() on the list
    // matches whole labels only.
    EXPECT_FALSE(texts(card).join(' ').contains(QStringLiteral("Restarting")));
}

} // namespace
} // namespace korvane::test
