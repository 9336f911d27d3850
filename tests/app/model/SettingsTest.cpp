// Settings read at creation with their defaults and fallbacks, written on
// every change, and the shared mute.
#include "ModelFixture.h"

#include "core/alerts/WatchContract.h"

namespace korvane::test {
namespace {

using Settings = ModelFixture;

// One row of the table test: `store` fills the settings before the model exists, and `expect`
// checks what the model made of them. It gets a const model, so a check cannot go through the
// setters.
struct Stored {
    const char *name;
    std::function<void(SettingsStore &)> store;
    std::function<void(const AppModel &)> expect;
};

TEST_F(Settings, ReadAtCreationWithTheirDefaultsAndFallbacks)
{
    const QList<Stored> cases{
        {"first launch",
         [](SettingsStore &) {},
         [](const AppModel &m) {
             // With an empty store each getter has to give its default. The fallback rows further
             // down expect these same values for entries that cannot be used.
             EXPECT_EQ(m.preferences().appearance(), Appearance::system);
             EXPECT_EQ(m.preferences().accent(), Accent::lagoon);
             EXPECT_EQ(m.preferences().interval(), 5);
             EXPECT_TRUE(m.preferences().gpuEnabled());
             EXPECT_FALSE(m.preferences().projectFolderAccess());
             EXPECT_TRUE(m.preferences().saveHistory());
             EXPECT_TRUE(m.preferences().alertsEnabled() && m.preferences().memoryAlerts() && m.preferences().cpuAlerts() && m.preferences().growthAlerts() && m.preferences().diskAlerts());
             EXPECT_FALSE(m.preferences().desktopAlerts());
             EXPECT_FALSE(m.preferences().alertSnoozeUntil());
         }},
        {"stored values",
         [](SettingsStore &d) {
             d.setText("appearance", "Dark");
             // The stored text is not the enumerator's name: "Ember" reads as Accent::orange. The
             // reverse is tested below, where "blue" names an enumerator but is no stored text, so
             // the accent falls back to lagoon.
             d.setText("accent", "Ember");
             // 10 is accepted, as is the whole number 3 below, while 7 and 0 fall back to 5. Being
             // a number is therefore not enough for an interval to be used.
             d.setDouble("interval", 10);
             d.setBool("gpu", false);
             d.setBool("projectFolderAccess", true);
             d.setBool("history", false);
             d.setBool("alertsEnabled", false);
             d.setBool("memoryAlerts", false);
             d.setBool("cpuAlerts", false);
             d.setBool("growthAlerts", false);
             d.setBool("diskAlerts", false);
             d.setBool("desktopAlerts", true);
         },
         [](const AppModel &m) {
             EXPECT_EQ(m.preferences().appearance(), Appearance::dark);
             EXPECT_EQ(m.preferences().accent(), Accent::orange);
             EXPECT_EQ(m.preferences().interval(), 10);
             EXPECT_FALSE(m.preferences().gpuEnabled());
             EXPECT_TRUE(m.preferences().projectFolderAccess());
             EXPECT_FALSE(m.preferences().saveHistory());
             // The negated "or" passes only if all five switches are off, the counterpart of the
             // "and" in the first row.
             EXPECT_FALSE(m.preferences().alertsEnabled() || m.preferences().memoryAlerts() || m.preferences().cpuAlerts() || m.preferences().growthAlerts() || m.preferences().diskAlerts());
             EXPECT_TRUE(m.preferences().desktopAlerts());
         }},
        {"interval 7", [](SettingsStore &d) { d.setDouble("interval", 7); }, [](const AppModel &m) { EXPECT_EQ(m.preferences().interval(), 5); }},
        {"interval 0", [](SettingsStore &d) { d.setDouble("interval", 0); }, [](const AppModel &m) { EXPECT_EQ(m.preferences().interval(), 5); }},
        {"interval text", [](SettingsStore &d) { d.setText("interval", "fast"); }, [](const AppModel &m) { EXPECT_EQ(m.preferences().interval(), 5); }},
        {"interval whole 3", [](SettingsStore &d) { d.setInteger("interval", 3); }, [](const AppModel &m) { EXPECT_EQ(m.preferences().interval(), 3); }},
        {"appearance lower case", [](SettingsStore &d) { d.setText("appearance", "dark"); },
         [](const AppModel &m) { EXPECT_EQ(m.preferences().appearance(), Appearance::system); }},
        {"accent case name", [](SettingsStore &d) { d.setText("accent", "blue"); },
         [](const AppModel &m) { EXPECT_EQ(m.preferences().accent(), Accent::lagoon); }},
        {"Booleans that are not Booleans",
         [](SettingsStore &d) {
             // A value of another type is ignored, not converted. Each one planted here would give
             // the opposite of the default if it were converted: 0 would turn the GPU setting off,
             // 1 would turn desktop alerts on.
             d.setInteger("gpu", 0);
             d.setText("history", "false");
             d.setInteger("alertsEnabled", 0);
             d.setInteger("desktopAlerts", 1);
             d.setText("projectFolderAccess", "yes");
         },
         [](const AppModel &m) {
             EXPECT_TRUE(m.preferences().gpuEnabled());
             EXPECT_TRUE(m.preferences().saveHistory());
             EXPECT_TRUE(m.preferences().alertsEnabled());
             EXPECT_FALSE(m.preferences().desktopAlerts());
             EXPECT_FALSE(m.preferences().projectFolderAccess());
         }},
    };
    for (const Stored &c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one store, so it is emptied before each of them. Otherwise the values
        // stored by the second row would still be there for the rows that set a single key.
        for (const QString &key : defaults->keys())
            defaults->remove(key);
        c.store(*defaults);
        // The model has to be created after the row has filled the store, since the settings are
        // read at creation.
        const auto model = start();
        c.expect(*model);
    }
}

TEST_F(Settings, EverySetWritesTheValueAsGiven)
{
    const auto model = start();
    model->preferences().setAccent(Accent::blue);
    model->preferences().setAppearance(Appearance::light);
    // The setter does not check the value: 7 is stored although reading does not accept it. The
    // end of this test shows what the next launch makes of it.
    model->preferences().setInterval(7);
    model->preferences().setGpuEnabled(false);
    model->preferences().setAlertsEnabled(false);
    model->preferences().setDiskAlerts(false);
    model->preferences().setDesktopAlerts(true);
    // The text is written, not the enumerator's name: Accent::blue is stored as "Cobalt".
    EXPECT_EQ(defaults->textValue("accent"), QStringLiteral("Cobalt"));
    EXPECT_EQ(defaults->textValue("appearance"), QStringLiteral("Light"));
    EXPECT_EQ(defaults->doubleValue("interval"), 7.0);
    EXPECT_EQ(defaults->boolValue("gpu"), false);
    EXPECT_EQ(defaults->boolValue("alertsEnabled"), false);
    EXPECT_EQ(defaults->boolValue("diskAlerts"), false);
    EXPECT_EQ(defaults->boolValue("desktopAlerts"), true);

    // Setting the same value again still writes it.
    defaults->remove("accent");
    // The key has just been removed, so the text can only come back through this second call. A
    // setter that skipped equal values would leave the key missing.
    model->preferences().setAccent(Accent::blue);
    EXPECT_EQ(defaults->textValue("accent"), QStringLiteral("Cobalt"));

    // An unusable stored interval reads as 5 at the next launch.
    const auto next = start();
    // The second model reads what the first one wrote. The store still holds 7, which falls back
    // to 5, while "Cobalt" is recognised and gives blue again.
    EXPECT_EQ(next->preferences().interval(), 5);
    EXPECT_EQ(next->preferences().accent(), Accent::blue);
}

// At creation the model takes over the mute stored under the old key, but only if it is still
// running and ends later than the shared one. Whatever the outcome, the old key is removed.
TEST_F(Settings, LegacyMuteMovesIntoTheSharedOneOnlyWhenItReachesFurther)
{
    const QDateTime now = clock.now();
    const QString shared = WatchContract::Key::snoozeUntil;
    struct Case {
        const char *name;
        std::optional<QDateTime> legacy;
        std::optional<QDateTime> sharedBefore;
        // What the store and the model must both report after the start; nullopt means that no
        // mute is left.
        std::optional<QDateTime> sharedAfter;
    };
    // In the first row the old mute ended 60 seconds ago and is not taken over, although there is
    // no shared mute to beat it. In the other two 600 seconds wins over 60, whichever key holds
    // it.
    const QList<Case> cases{
        {"in the past", now.addSecs(-60), std::nullopt, std::nullopt},
        {"later than the shared mute", now.addSecs(600), now.addSecs(60), now.addSecs(600)},
        {"earlier than the shared mute", now.addSecs(60), now.addSecs(600), now.addSecs(600)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The row before may have left a shared mute behind, and a row without one needs the key
        // to be absent.
        defaults->remove(shared);
        if (c.sharedBefore)
            defaults->setDate(shared, *c.sharedBefore);
        // Each row sets a legacy date, so it can be dereferenced unchecked, unlike the shared one
        // above.
        defaults->setDate("alertSnoozeUntil", *c.legacy);
        const auto model = start();
        // Removed even when its date was not used, so a later start has no old mute to weigh
        // again.
        EXPECT_FALSE(defaults->value("alertSnoozeUntil"));
        EXPECT_EQ(defaults->dateValue(shared), c.sharedAfter);
        EXPECT_EQ(model->preferences().alertSnoozeUntil(), c.sharedAfter);
    }
}

// Unlike setAccent(), which writes on each call, this setter compares first and leaves the store
// alone when the date is the one it already has.
TEST_F(Settings, SnoozeWritesTheSharedMuteOnlyWhenItChanges)
{
    const QString shared = WatchContract::Key::snoozeUntil;
    const auto model = start();
    const QDateTime until = clock.now().addSecs(3600);
    model->preferences().setAlertSnoozeUntil(until);
    EXPECT_EQ(defaults->dateValue(shared), until);

    // The same date again writes nothing: a value planted meanwhile stays.
    defaults->setDate(shared, until.addSecs(5));
    // The comparison is with the date the model holds, not with the store. The store is 5 seconds
    // ahead by now, and a write would have put it back to `until`.
    model->preferences().setAlertSnoozeUntil(until);
    EXPECT_EQ(defaults->dateValue(shared), until.addSecs(5));

    // Ending the mute removes the key; no date in the past or empty value stays behind.
    model->preferences().setAlertSnoozeUntil(std::nullopt);
    EXPECT_FALSE(defaults->value(shared));
}

TEST_F(Settings, StoredDeliveryPolicyReplacesTheFreshOneWhenItDecodes)
{
    AlertDeliveryPolicy policy;
    const QDateTime at = clock.now();
    ResourceAlert alert;
    alert.id = QUuid::createUuid();
    alert.started = at;
    alert.updated = at;
    // The recorded alert is there to set this policy apart from a fresh one. Without a difference
    // the first check would pass even if the stored policy were never read.
    policy.record(alert, at);
    defaults->setData("alertDelivery", policy.encode());
    // The model is a temporary that lives until the end of this statement, long enough for the
    // comparison.
    EXPECT_EQ(start()->alerts().deliveryPolicy(), policy);

    // Bytes that do not decode count as no policy: the model starts with a fresh one and does not
    // fail.
    defaults->setData("alertDelivery", QByteArray("not json"));
    EXPECT_EQ(start()->alerts().deliveryPolicy(), AlertDeliveryPolicy());
}

} // namespace
} // namespace korvane::test
