/*
 * Checks when an alert may be delivered and how the record of past deliveries is stored. Recording
 * a delivery keeps its time, overall and per alert kind, together with a token made of the alert's
 * id and level. The permission check weighs a new alert against that record at a time the caller
 * passes in, so the tests step through hours without waiting. The same record is then taken
 * through its JSON form and through a settings store in a temporary folder.
 */
#include "core/alerts/AlertDeliveryPolicy.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace korvane {
namespace {

// A fixed whole second, so results don't depend on the clock and the stored number of seconds can
// be compared exactly.
const QDateTime t0 = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);

// Each call draws a new id, so two alerts of one kind still have different tokens. To get the same
// alert at another level, copy it and change urgent.
ResourceAlert alertOf(AlertKind kind, bool urgent = false)
{
    ResourceAlert a;
    a.id = QUuid::createUuid();
    a.kind = kind;
    a.started = t0;
    a.updated = t0;
    a.urgent = urgent;
    return a;
}

TEST(AlertDeliveryPolicy, TokenIsUpperCaseIdAndLevel)
{
    ResourceAlert a = alertOf(AlertKind::memory);
    a.id = QUuid(QStringLiteral("{0a1b2c3d-4e5f-6789-abcd-ef0123456789}"));
    EXPECT_EQ(AlertDeliveryPolicy::token(a),
              QStringLiteral("0A1B2C3D-4E5F-6789-ABCD-EF0123456789:attention"));
    // The id stays the same, so the level alone changes the token.
    a.urgent = true;
    EXPECT_EQ(AlertDeliveryPolicy::token(a),
              QStringLiteral("0A1B2C3D-4E5F-6789-ABCD-EF0123456789:urgent"));
}

TEST(AlertDeliveryPolicy, PermitsFollowsTheRulesInOrder)
{
    const ResourceAlert shown = alertOf(AlertKind::memory);
    // A copy keeps the id, so this is the shown alert escalated, not another memory alert.
    ResourceAlert shownUrgent = shown;
    shownUrgent.urgent = true;
    const ResourceAlert otherMemory = alertOf(AlertKind::memory);
    const ResourceAlert otherUrgentMemory = alertOf(AlertKind::memory, true);
    const ResourceAlert disk = alertOf(AlertKind::disk);
    ResourceAlert finished = alertOf(AlertKind::cpu);
    finished.ended = t0;

    AlertDeliveryPolicy recorded;
    recorded.record(shown, t0);

    // Times are seconds from t0. After a delivery at t0, disk is refused at 119 s but the
    // escalated alert passes at 120 s, while a different memory alert waits 1800 s, urgent or not.
    // A snooze ending at 10 is already over at 10.
    const struct {
        const char *name;
        AlertDeliveryPolicy policy;
        ResourceAlert alert;
        double after;
        std::optional<double> snoozeUntil;
        bool dismissed;
        bool permitted;
    } cases[] = {
        {"fresh policy", {}, disk, 0, std::nullopt, false, true},
        {"dismissed", {}, disk, 0, std::nullopt, true, false},
        {"finished", {}, finished, 0, std::nullopt, false, false},
        {"snoozed", {}, disk, 0, 10, false, false},
        {"snooze just over", {}, disk, 10, 10, false, true},
        {"snooze in the past", {}, disk, 0, -10, false, true},
        {"same token much later", recorded, shown, 100000, std::nullopt, false, false},
        {"escalated 60 s later", recorded, shownUrgent, 60, std::nullopt, false, false},
        {"escalated 120 s later", recorded, shownUrgent, 120, std::nullopt, false, true},
        {"other memory 10 min later", recorded, otherMemory, 600, std::nullopt, false, false},
        {"disk 10 min later", recorded, disk, 600, std::nullopt, false, true},
        {"disk 119 s later", recorded, disk, 119, std::nullopt, false, false},
        {"urgent other memory 10 min later", recorded, otherUrgentMemory, 600, std::nullopt, false,
         false},
        {"other memory 30 min later", recorded, otherMemory, 1800, std::nullopt, false, true},
    };
    for (const auto &c : cases) {
        const QDateTime now = t0.addSecs(qint64(c.after));
        std::optional<QDateTime> snooze;
        if (c.snoozeUntil)
            snooze = t0.addSecs(qint64(*c.snoozeUntil));
        // The policy only learns of a delivery through record(), so asking here leaves nothing
        // behind for a later case.
        EXPECT_EQ(c.policy.permits(c.alert, now, snooze, c.dismissed), c.permitted) << c.name;
    }
}

TEST(AlertDeliveryPolicy, ALaterAlertOfTheKindReopensTheFirst)
{
    const ResourceAlert first = alertOf(AlertKind::cpu);
    const ResourceAlert second = alertOf(AlertKind::cpu);
    AlertDeliveryPolicy policy;
    policy.record(first, t0);
    // 5000 s is well past the 1800 s wait for a kind, so it is the recorded token that refuses
    // here.
    EXPECT_FALSE(policy.permits(first, t0.addSecs(5000), std::nullopt, false));
    policy.record(second, t0.addSecs(5000));
    // The second alert's token has replaced the first's, which leaves only the wait counted from
    // the second delivery: refused at 6799 s, permitted at 6800 s.
    EXPECT_FALSE(policy.permits(first, t0.addSecs(5000 + 1799), std::nullopt, false));
    EXPECT_TRUE(policy.permits(first, t0.addSecs(5000 + 1800), std::nullopt, false));
}

TEST(AlertDeliveryPolicy, EncodesAndDecodesTheStoredForm)
{
    const ResourceAlert memory = alertOf(AlertKind::memory);
    AlertDeliveryPolicy policy;
    policy.record(memory, t0);

    const QJsonObject root = QJsonDocument::fromJson(policy.encode()).object();
    // Stored times count from 978307200 in Unix seconds, so t0 is written as 1800000000 -
    // 978307200 = 821692800.
    const double seconds = double(t0.toSecsSinceEpoch() - 978307200);
    EXPECT_EQ(root.value(QStringLiteral("lastDelivery")).toDouble(), seconds);
    EXPECT_EQ(root.value(QStringLiteral("lastByKind")).toObject().value(QStringLiteral("memory")).toDouble(),
              seconds);
    EXPECT_EQ(root.value(QStringLiteral("tokens")).toObject().value(QStringLiteral("memory")).toString(),
              AlertDeliveryPolicy::token(memory));
    EXPECT_TRUE(AlertDeliveryPolicy::token(memory).endsWith(QStringLiteral(":attention")));
    EXPECT_EQ(AlertDeliveryPolicy::decode(policy.encode()), policy);

    // Both maps are required, while lastDelivery may be missing or null and unknown keys are
    // ignored. One value of the wrong type rejects the whole document.
    const struct {
        const char *json;
        bool decodes;
    } documents[] = {
        {R"({"lastByKind":{},"tokens":{}})", true},
        {R"({"lastDelivery":null,"lastByKind":{"disk":10.5},"tokens":{"disk":"X:urgent"},"extra":1})", true},
        {R"({"tokens":{}})", false},
        {R"({"lastByKind":{}})", false},
        {R"({"lastDelivery":"2026-12-16T07:34:22Z","lastByKind":{},"tokens":{}})", false},
        {R"({"lastByKind":{"disk":"soon"},"tokens":{}})", false},
        {R"({"lastByKind":{},"tokens":{"disk":3}})", false},
        {R"({"lastByKind":{},)", false},
    };
    for (const auto &d : documents) {
        const auto decoded = AlertDeliveryPolicy::decode(QByteArray(d.json));
        EXPECT_EQ(decoded.has_value(), d.decodes) << d.json;
        if (decoded) {
            // The two documents that decode have no lastDelivery or a null one, and both must read
            // as no delivery yet.
            EXPECT_FALSE(decoded->lastDelivery()) << d.json;
        }
    }
}

TEST(AlertDeliveryPolicy, RoundTripsThroughTheSharedSettings)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    SettingsStore defaults(QStringLiteral("com.korvane.mac"), folder.path());
    // Nothing is stored yet, and loading gives a fresh policy instead of failing.
    EXPECT_EQ(AlertDeliveryPolicy::load(defaults), AlertDeliveryPolicy{});

    AlertDeliveryPolicy policy;
    policy.record(alertOf(AlertKind::growth, true), t0);
    ASSERT_TRUE(policy.save(defaults).ok);
    EXPECT_TRUE(defaults.dataValue(QStringLiteral("alertDelivery")));
    EXPECT_EQ(AlertDeliveryPolicy::load(defaults), policy);

    // Text under the key or undecodable data start from a fresh policy.
    ASSERT_TRUE(defaults.setText(QStringLiteral("alertDelivery"), QString::fromUtf8(policy.encode())).ok);
    // The text is the same JSON that loaded correctly as data above, so only the way it is stored
    // makes the policy start afresh.
    EXPECT_EQ(AlertDeliveryPolicy::load(defaults), AlertDeliveryPolicy{});
    ASSERT_TRUE(defaults.setData(QStringLiteral("alertDelivery"), QByteArray("{")).ok);
    EXPECT_EQ(AlertDeliveryPolicy::load(defaults), AlertDeliveryPolicy{});
}

} // namespace
} // namespace korvane
