// A fresh settings store: the main window presents the first-run flow, its
// main action holding the keyboard. "Skip", Escape and the window's close
// each store "onboarded", and the flow goes away.
#include "app/fixflow/FixFlowFixtures.h"

#include "app/model/AppModel.h"
#include "app/overview/OnboardingView.h"
#include "app/shell/FixFlowBindings.h"
#include "app/shell/RootView.h"
#include "app/shell/ShellServices.h"
#include "platform/SettingsStore.h"
#include "support/TestSupport.h"

#include <QDeadlineTimer>
#include <QDialog>
#include <QKeyEvent>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThreadPool>

#include <QCoroTimer>

#include <gtest/gtest.h>

namespace korvane::test {
namespace {

// Runs the main window's root view over an empty temporary home, once for each way of leaving the
// first-run flow. Every round builds its own home, store, model and window, so the flag stored by
// one round can't keep the flow from showing in the next. The test turns the event loop itself
// until a dialog is visible, checks it, ends it, then expects the flag and no visible dialog.
// Hidden dialogs are passed over in the search, so one that is closed but not yet destroyed counts
// as gone.
QDialog *shownSheet(QWidget *window)
{
    for (QDialog *dialog : window->findChildren<QDialog *>())
        if (dialog->isVisible())
            return dialog;
    return nullptr;
}

// A condition that already holds returns without handling any event. It is asked once more after
// the deadline, so one that came true in the last pass still counts.
bool spin(const std::function<bool()> &condition, int ms = 5000)
{
    QDeadlineTimer deadline(ms);
    while (!condition() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return condition();
}

TEST(FirstRun, AFreshStoreShowsTheFlowThatSkipEscapeAndTheCloseButtonEnd)
{
    enum class Way { skip, escape, close };
    for (const Way way : {Way::skip, Way::escape, Way::close}) {
        SCOPED_TRACE(int(way));
        QTemporaryDir home;
        ASSERT_TRUE(home.isValid());
        // Set before the store and the model are built, so that paths they derive from these
        // variables lead into the temporary home.
        ScopedEnvironment environment{{"HOME", home.path().toUtf8()},
                                      {"XDG_DATA_HOME", (home.path() + "/data").toUtf8()},
                                      {"XDG_CONFIG_HOME", (home.path() + "/config").toUtf8()}};
        FakeClock clock;
        SettingsStore defaults(QStringLiteral("com.korvane.mac"), home.filePath(QStringLiteral("config")), clock);
        AppModel::Environment env;
        env.clock = &clock;
        env.defaults = &defaults;
        env.productFolder = home.filePath(QStringLiteral("data"));
        // Ignores both switches and returns a sample with empty tables, so the result doesn't
        // depend on what runs on this machine.
        env.collect = [](bool, bool) { return Collection{plainSample(QDateTime::currentDateTimeUtc()), {}, {}, {}}; };
        // Readings wait for the test; none is needed here.
        env.sleep = [](double) -> QCoro::Task<> { co_await QCoro::sleepFor(std::chrono::hours(1)); };
        AppModel model(env);
        ShellServices services;
        services.defaults = &defaults;

        QWidget window;
        window.resize(1100, 800);
        auto *root = new RootView(model, services, defaults, &window);
        // No layout manages the root view, so it is sized by hand.
        root->resize(window.size());
        window.show();
        FixFlowSheets::install(*root, model, services);
        // Sent by hand, since the test doesn't wait for a reading to announce a change.
        Q_EMIT model.changed();

        ASSERT_TRUE(spin([&] { return shownSheet(&window) != nullptr; }));
        QDialog *sheet = shownSheet(&window);
        ASSERT_NE(sheet->findChild<OnboardingView *>(), nullptr);
        EXPECT_TRUE(shows(sheet, QStringLiteral("Check your computer")));
        // A dialog of the window: no minimise or maximise of its own.
        EXPECT_FALSE(sheet->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
        EXPECT_FALSE(sheet->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
        EXPECT_TRUE(sheet->windowFlags().testFlag(Qt::WindowCloseButtonHint));
        EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
        // The welcome's main action has the keyboard, not "Skip".
        auto *focused = qobject_cast<QPushButton *>(sheet->focusWidget());
        // Null if nothing has the focus or if it is on something other than a button; checked
        // before its text is read.
        ASSERT_NE(focused, nullptr);
        EXPECT_EQ(focused->text(), QStringLiteral("Check my computer"));

        switch (way) {
        case Way::skip:
            buttonIn(sheet, QStringLiteral("Skip"))->click();
            break;
        case Way::escape: {
            QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            // Delivered straight to the sheet and handled before the call returns, so it needs no
            // active window and the event can live on the stack.
            QCoreApplication::sendEvent(sheet, &escape);
            break;
        }
        case Way::close:
            sheet->close();
            break;
        }
        // Checked without turning the event loop: the flag has to be stored within the click, key
        // press or close itself. Only the sheet's disappearance may take longer.
        EXPECT_EQ(defaults.boolValue(OnboardingView::onboardedKey), true);
        EXPECT_TRUE(spin([&] { return shownSheet(&window) == nullptr; }));
    }
}

} // namespace
} // namespace korvane::test
