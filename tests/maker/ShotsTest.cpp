/*
 * Puts the About panel and an offer card on screen as real widgets, checks the panel's title and
 * the card's width, and can save pictures of both.
 */
#include "maker/brand/Brenvik.h"
#include "maker/brand/BrenvikMark.h"
#include "maker/offers/OfferToast.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace korvane {
namespace {

// Renders the About panel and an offer card; with KORVANE_SHOTS set the
// pictures are saved there for a person to look at.
TEST(MakerShots, AboutPanelAndOfferCardRender)
{
    Brenvik::showAboutPanel("Korvane", "Find out why your computer is slow. Fix it, with proof.\nLinux desktops",
                            "0.1.0", "1");
    // The panel is found among the visible top-level dialogs, as the call above hands nothing back
    // here.
    QDialog *about = nullptr;
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *dialog = qobject_cast<QDialog *>(widget); dialog && dialog->isVisible())
            about = dialog;
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(about->windowTitle(), "About Korvane");

    Offer offer;
    offer.id = "tidewell-1";
    offer.title = "Your disk is nearly full";
    offer.body = "Tidewell shows what fills it and clears rebuildable caches safely.";
    offer.cta = "Get Tidewell";
    offer.url = "https://brenvik.com/apps/tidewell";
    // Declared before the stage, which owns the card, so the callback's reference outlives the
    // card.
    std::optional<bool> closed;
    QWidget stage;
    stage.setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(&stage);
    layout->setContentsMargins(24, 24, 24, 24);
    auto *toast = new OfferToast(offer, "korvane", [&](bool forever) { closed = forever; }, {}, &stage);
    layout->addWidget(toast);
    stage.show();
    // Checked after show(), once the layout has given the card its size.
    EXPECT_EQ(toast->width(), OfferToast::cardWidth);

    const QByteArray folder = qgetenv("KORVANE_SHOTS");
    if (!folder.isEmpty()) {
        QDir().mkpath(QString::fromLocal8Bit(folder));
        // Fits the widget to its contents before the picture is taken.
        about->adjustSize();
        about->grab().save(QString::fromLocal8Bit(folder) + "/about.png");
        stage.adjustSize();
        stage.grab().save(QString::fromLocal8Bit(folder) + "/offer-toast.png");
    }
    // Closed so that no visible dialog is left for a later test in this process.
    about->close();
}

} // namespace
} // namespace korvane
