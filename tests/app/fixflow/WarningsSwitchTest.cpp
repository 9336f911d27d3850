// Turning warnings on where no notification service runs says why instead
// of seeming to do nothing.
#include "app/model/ModelFixture.h"
#include "app/shell/FixFlowBindings.h"
#include "support/FakeNotificationServer.h"
#include "support/PrivateBus.h"

#include <gtest/gtest.h>

namespace korvane::test {
namespace {

class WarningsSwitch : public ModelFixture {
protected:
    void SetUp() override
    {
        if (!bus.available())
            GTEST_SKIP() << "no private bus: " << bus.why().toStdString();
    }

    std::unique_ptr<AppModel> startOnBus()
    {
        AppModel::Environment env = environment();
        static int connections = 0;
        env.notificationBus = bus.connect(QStringLiteral("korvane-warnings-%1").arg(++connections));
        return start(std::move(env));
    }

    PrivateBus bus;
};

TEST_F(WarningsSwitch, SaysWhyWithoutANotificationServiceAndNothingWithOne)
{
    auto model = startOnBus();
    model->toasts().dismissToast();
    FixFlowBindings::enableWarnings(*model, nullptr);
    EXPECT_TRUE(model->recovery().shieldWarnings());
    EXPECT_EQ(model->toasts().toast(), FixFlowBindings::noNotificationService);

    FakeNotificationServer server(bus.connection());
    ASSERT_TRUE(server.registered());
    // The model learns of the service from the bus's announcement, which
    // arrives through the event loop.
    EXPECT_TRUE(spinUntil([&] {
        model->toasts().dismissToast();
        FixFlowBindings::enableWarnings(*model, nullptr);
        return !model->toasts().toast().has_value();
    }, 10000)) << "the switch still says there is no notification service";
    EXPECT_TRUE(model->recovery().shieldWarnings());
}

} // namespace
} // namespace korvane::test
