// The tray popup while it is open: readings change its texts and figures in
// place, so the options menu stays open, focus stays on the same control and
// a fix keeps its row; closed, it rests and catches up when opened again.
#include "app/model/ModelFixture.h"

#include "app/dashboard/ProcessorLine.h"
#include "kit/KitLabel.h"
#include "app/shell/TrayController.h"
#include "app/shell/MenuPanel.h"
#include "app/shell/ShellServices.h"

#include <QApplication>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

namespace korvane::test {
namespace {

Finding fixable(const QString &id, const QString &title, uint64_t bytes)
{
    Finding f;
    f.id = id;
    f.title = title;
    f.pack = Pack::editor;
    f.estimate.bytes = bytes;
    f.fix = Fix{QStringLiteral("Quit"), QString(), std::nullopt, FixAction(FixAction::QuitApp{QStringLiteral("/opt/x")}),
                MeasureScope(MeasureScope::Processes{}), false};
    return f;
}

bool labelShown(const QWidget *root, const QString &start)
{
    for (const KitLabel *label : root->findChildren<KitLabel *>())
        if (label->isVisibleTo(root) && label->text().startsWith(start))
            return true;
    return false;
}

class TrayPopup : public ModelFixture {
protected:
    // The fix model's state for reading `n`: the figures move every time, a
    // second fix comes from the second on, and the third brings a warning.
    static RecoveryState state(int n)
    {
        RecoveryState s;
        MachineDiagnosis diagnosis(MachineState::strained, QStringLiteral("Memory is getting tight (%1)").arg(n),
                                   QStringLiteral("Two editors hold most of it."), std::nullopt, std::nullopt,
                                   uint64_t(3 + n) << 30, false);
        s.diagnosis = diagnosis;
        s.findings = {fixable(QStringLiteral("editor"), QStringLiteral("Quit the idle editor windows"),
                              uint64_t(1 + n) << 30)};
        if (n >= 1)
            s.findings.append(fixable(QStringLiteral("leftovers"),
                                      QStringLiteral("1 dev server or code helper still running"), 1ull << 30));
        if (n >= 3) {
            MemoryForecast forecast;
            forecast.risk = MemoryRisk::warning;
            forecast.headline = QStringLiteral("Memory runs out in about 20 minutes");
            forecast.detail = QStringLiteral("Swap keeps growing.");
            s.forecast = forecast;
        }
        s.memoryLabel = QStringLiteral("Short on memory");
        s.lifetimeFreed = uint64_t(n + 1) << 30;
        return s;
    }

    void SetUp() override
    {
        // The processor line's figure moves with every reading too.
        readings.set([this](const QDateTime &now) {
            ProcessorReading processor;
            CoreGroup group;
            for (int i = 0; i < 8; ++i)
                group.cores.push_back(CoreLoad{i, 0.5, false});
            processor.groups.push_back(group);
            processor.busyCount = 1 + reading;
            return Collection{plainSample(now), {}, {}, processor};
        });
        model = start();
        services.recovery.state = [this] { return state(reading); };
        services.processorLine = [](AppModel &m, QWidget *parent) -> QWidget * { return new ProcessorLine(m, parent); };
    }
    void TearDown() override
    {
        controller.reset();
        model.reset();
        ModelFixture::TearDown();
    }

    void nextReading()
    {
        ++reading;
        clock.advance(60);
        tick(*model);
        settle();
    }

    std::unique_ptr<AppModel> model;
    ShellServices services;
    std::unique_ptr<TrayController> controller;
    int reading = 0;
};

TEST_F(TrayPopup, StaysOpenWithTheSameControlsWhileReadingsChangeIt)
{
    controller = std::make_unique<TrayController>(*model, services, false);
    controller->show();
    settle();
    QWidget *popup = controller->popup();
    MenuPanel *panel = controller->popupPanel();
    ASSERT_TRUE(popup && panel);
    ASSERT_TRUE(popup->isVisible());

    const QPointer<QWidget> editorRow = panel->fixRow(QStringLiteral("editor"));
    ASSERT_NE(editorRow, nullptr);
    const QPointer<QPushButton> review = panel->reviewButton();
    ASSERT_NE(review, nullptr);
    review->setFocus();
    QMenu *menu = panel->optionsButton()->menu();
    menu->popup(panel->optionsButton()->mapToGlobal(QPoint(0, panel->optionsButton()->height())));
    settle();
    ASSERT_TRUE(menu->isVisible());
    const QString firstBytes = editorRow->findChildren<KitLabel *>().constLast()->text();
    const quint64 refreshes = panel->refreshCount();

    for (int i = 0; i < 3; ++i)
        nextReading();

    EXPECT_GE(panel->refreshCount(), refreshes + 3);
    EXPECT_TRUE(popup->isVisible());
    EXPECT_TRUE(menu->isVisible());
    EXPECT_EQ(controller->popupPanel(), panel);
    // The same row for the same fix, with the new figure; the second fix joined it.
    EXPECT_EQ(panel->fixRow(QStringLiteral("editor")), editorRow.data());
    EXPECT_NE(editorRow->findChildren<KitLabel *>().constLast()->text(), firstBytes);
    EXPECT_EQ(panel->fixRowCount(), 2);
    // A title too long for one line takes two, whole.
    QWidget *leftovers = panel->fixRow(QStringLiteral("leftovers"));
    ASSERT_NE(leftovers, nullptr);
    const KitLabel *title = leftovers->findChildren<KitLabel *>().constFirst();
    EXPECT_EQ(title->text(), QStringLiteral("1 dev server or code helper still running"));
    EXPECT_GE(title->height(), title->heightForWidth(title->width())) << "the fix row's title is cut";
    EXPECT_EQ(panel->reviewButton(), review.data());
    EXPECT_EQ(popup->focusWidget(), review.data());
    EXPECT_EQ(panel->headline()->text(), QStringLiteral("Memory is getting tight (3)"));
    EXPECT_TRUE(labelShown(panel, QStringLiteral("4 of 8 cores busy"))) << "the processor line did not follow";
    // The warning came, with its rescue; the review button is still the one focused.
    ASSERT_NE(panel->rescueButton(), nullptr);
    EXPECT_TRUE(panel->rescueButton()->isVisible());
    EXPECT_EQ(panel->reviewButton()->text(), QStringLiteral("Review 2 fixes"));
    menu->hide();
}

TEST_F(TrayPopup, ClosedItRestsAndCatchesUpWhenOpenedAgain)
{
    controller = std::make_unique<TrayController>(*model, services, false);
    controller->show();
    settle();
    MenuPanel *panel = controller->popupPanel();
    ASSERT_NE(panel, nullptr);
    const QPointer<QWidget> editorRow = panel->fixRow(QStringLiteral("editor"));
    controller->closePopup();
    settle();
    ASSERT_FALSE(controller->popup()->isVisible());
    const quint64 before = panel->refreshCount();

    for (int i = 0; i < 3; ++i)
        nextReading();
    EXPECT_EQ(panel->refreshCount(), before);
    EXPECT_TRUE(panel->stale());

    controller->show();
    settle();
    EXPECT_EQ(controller->popupPanel(), panel);
    EXPECT_EQ(panel->refreshCount(), before + 1);
    EXPECT_FALSE(panel->stale());
    EXPECT_EQ(panel->headline()->text(), QStringLiteral("Memory is getting tight (3)"));
    EXPECT_TRUE(labelShown(panel, QStringLiteral("4 of 8 cores busy")));
    EXPECT_EQ(panel->fixRow(QStringLiteral("editor")), editorRow.data());
    // The height follows what came meanwhile (the warning and the second
    // fix): the footer is still inside the popup.
    QWidget *popup = controller->popup();
    QToolButton *options = panel->optionsButton();
    EXPECT_TRUE(popup->rect().contains(QRect(options->mapTo(popup, QPoint()), options->size())));
}

} // namespace
} // namespace korvane::test
