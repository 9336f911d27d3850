/*
 * Checks the value types that describe a finding and its fix: how they are built, compared,
 * hashed, and written to and read from JSON. Most tests go through a table of inputs, many of
 * which must be rejected, and compare decoded values with the originals. The JSON key names and
 * raw texts are spelled out literally, so a change to the stored form fails here even if encoder
 * and decoder still agree with each other. The sample builders return a fresh value on each call,
 * which lets a test alter its copy freely.
 */
#include "core/diagnosis/FixModel.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

#include <gtest/gtest.h>

using namespace korvane;

namespace {

// Only the footprint and signature vary, since these are the inputs with a special case when a
// Target is made from a record. The identity fields match those in sampleTarget().
ProcessRecord record(std::optional<uint64_t> footprint, QString signature)
{
    ProcessRecord r;
    r.pid = 4242;
    r.ppid = 1;
    r.uid = 501;
    r.startSec = 1000;
    r.startUsec = 5;
    r.name = QStringLiteral("node");
    r.path = QStringLiteral("/usr/local/bin/node");
    r.cwd = QStringLiteral("/home/dev/app");
    r.footprint = footprint;
    r.signature = std::move(signature);
    return r;
}

Target sampleTarget()
{
    // The process ID joins pid, start second and start microsecond, here 4242, 1000 and 5, so
    // these arguments have to be changed together. The working directory and ports stay unset,
    // which the test of the JSON keys relies on.
    return Target(QStringLiteral("4242:1000:5"), 4242, 1000, 5, 501,
                  QStringLiteral("/usr/local/bin/node"), QStringLiteral("node server"), 123456789,
                  QStringLiteral("/usr/local/bin/node\tserver.js --port 8123"));
}

QJsonObject parse(const char *text)
{
    // Text that isn't a valid JSON object comes out as an empty object without an error. A typo in
    // a test literal would therefore be decoded as if it were {}.
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

} // namespace

TEST(FixModel, TargetFromRecordCopiesIdentityAndBuildsCommand)
{
    struct Case {
        std::optional<uint64_t> footprint;
        QString signature;
        uint64_t expectedFootprint;
        QString expectedCommand;
    };
    const Case cases[] = {
        {uint64_t(7'000'000), QStringLiteral("server.js --port 8123"), 7'000'000,
         QStringLiteral("/usr/local/bin/node\tserver.js --port 8123")},
        // No footprint reads as 0; an empty signature leaves the command ending in the tab.
        {std::nullopt, QString(), 0, QStringLiteral("/usr/local/bin/node\t")},
    };
    for (const auto &c : cases) {
        // The command is the path, a tab and the signature. The tab keeps the two parts apart even
        // when the path contains spaces.
        const ProcessRecord r = record(c.footprint, c.signature);
        const Target target(r);
        EXPECT_EQ(target.processID, QStringLiteral("4242:1000:5"));
        EXPECT_EQ(target.pid, 4242);
        EXPECT_EQ(target.startSec, 1000u);
        EXPECT_EQ(target.startUsec, 5u);
        EXPECT_EQ(target.uid, 501u);
        EXPECT_EQ(target.path, QStringLiteral("/usr/local/bin/node"));
        // The target takes the display name, which is compared through the method and not with the
        // raw name field.
        EXPECT_EQ(target.name, r.displayName());
        EXPECT_EQ(target.footprint, c.expectedFootprint);
        EXPECT_EQ(target.command, c.expectedCommand);
    }
}

TEST(FixModel, SeverityFromRawValueAndOrder)
{
    // Covers the whole valid range, 0 to 2, and the first value outside it on either side.
    // Out-of-range numbers give no value; they are not clamped to the nearest severity.
    const std::pair<int, std::optional<Severity>> cases[] = {
        {0, Severity::info}, {1, Severity::suggest}, {2, Severity::important},
        {3, std::nullopt},   {-1, std::nullopt},
    };
    for (const auto &[raw, expected] : cases)
        EXPECT_EQ(Severity::fromRawValue(raw), expected) << raw;

    // The order follows the raw values, so info < suggest < important. Renumbering the cases would
    // change both comparisons and stored numbers.
    EXPECT_LT(Severity::info, Severity::suggest);
    EXPECT_LT(Severity::suggest, Severity::important);
    EXPECT_GT(*Severity::fromRawValue(2), Severity::suggest);
    EXPECT_EQ(Severity::important.rawValue(), 2);
}

TEST(FixModel, PackCasesRawValuesAndTitles)
{
    // The rows stand in the order of Pack::allCases(), because the loop pairs the two by index. A
    // new pack needs its row at the same position, and the count of 7 at the end of the test has
    // to follow.
    const std::pair<const char *, const char *> expected[] = {
        {"core", "Your computer"},
        {"leftovers", "Leftover helpers"},
        {"apps", "Apps"},
        {"editor", "Code editors"},
        {"models", "AI models & containers"},
        {"creative", "Creative apps"},
        {"browser", "Browser tabs"},
    };
    const auto all = Pack::allCases();
    // Has to end the test on a mismatch: the loop runs to all.size() and would otherwise read past
    // the end of a shorter expected table.
    ASSERT_EQ(all.size(), std::size(expected));
    for (size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i].rawValue(), QLatin1String(expected[i].first));
        EXPECT_EQ(all[i].title(), QString::fromUtf8(expected[i].second));
        EXPECT_EQ(Pack::fromRawValue(all[i].rawValue()), all[i]);
        // Each pack has to survive both ways back from its stored form: directly from the raw text
        // above, and through JSON here.
        const auto decoded = Pack::fromJson(all[i].toJson());
        ASSERT_TRUE(decoded) << decoded.error().toStdString();
        EXPECT_EQ(*decoded, all[i]);
    }
    EXPECT_EQ(all.front(), Pack::core);
    EXPECT_EQ(all.back(), Pack::browser);
    // A set drops duplicates, so a size of 7 shows that the cases are all distinct.
    EXPECT_EQ(QSet<Pack>(all.begin(), all.end()).size(), 7);
}

TEST(FixModel, RawValueTextsOutsideTheCasesFailToDecode)
{
    // Matching is case-sensitive, so "Core" is refused although "core" is a pack. A number or a
    // null is refused as well, not converted to text first.
    for (const QJsonValue &json : {QJsonValue(QStringLiteral("Core")), QJsonValue(QStringLiteral("")),
                                   QJsonValue(0), QJsonValue()}) {
        EXPECT_FALSE(Pack::fromJson(json)) << json.toVariant().toString().toStdString();
        EXPECT_FALSE(Confidence::fromJson(json));
    }
    // Differs from the valid "upTo" in a single letter's case. The loop below then shows that the
    // three real values do decode, so the failures aren't caused by a decoder that refuses
    // everything.
    EXPECT_FALSE(Confidence::fromJson(QStringLiteral("upto")));
    for (Confidence confidence : {Confidence::measured, Confidence::upTo, Confidence::possible}) {
        const auto decoded = Confidence::fromJson(confidence.toJson());
        ASSERT_TRUE(decoded);
        EXPECT_EQ(*decoded, confidence);
    }
    EXPECT_EQ(Confidence::upTo.rawValue(), QStringLiteral("upTo"));
}

TEST(FixModel, SettleAfterDependsOnRestart)
{
    for (const bool restarts : {true, false}) {
        // The flag goes into both the action and the fix itself, so the two agree in each pass.
        // The expected wait is 120 when the app restarts and 60 when it doesn't.
        const Fix fix{QStringLiteral("Quit"), QStringLiteral("Quits it"), std::nullopt,
                      FixAction::QuitApp{QStringLiteral("/Applications/Editor.app"), restarts},
                      MeasureScope::Bundle{QStringLiteral("/Applications/Editor.app")}, restarts};
        EXPECT_EQ(fix.settleAfter(), restarts ? 120.0 : 60.0);
    }
}

TEST(FixModel, MeasureScopeJsonForms)
{
    // Each scope is an object whose single key names the case, with the payload under "_0" inside
    // it. A list payload stays an array even with one entry, as for names.
    const std::pair<MeasureScope, const char *> cases[] = {
        {MeasureScope::Processes{{QStringLiteral("7:1000:0"), QStringLiteral("8:1001:2")}},
         R"({"processes":{"_0":["7:1000:0","8:1001:2"]}})"},
        {MeasureScope::Bundle{QStringLiteral("/Applications/Editor.app")},
         R"({"bundle":{"_0":"/Applications/Editor.app"}})"},
        {MeasureScope::Names{{QStringLiteral("Helper")}}, R"({"names":{"_0":["Helper"]}})"},
        {MeasureScope::Tree{QStringLiteral("/opt/app")}, R"({"tree":{"_0":"/opt/app"}})"},
    };
    for (const auto &[scope, text] : cases) {
        // Compact output has no whitespace and each object has one key, so the text can be
        // compared byte for byte.
        EXPECT_EQ(QJsonDocument(scope.toJson()).toJson(QJsonDocument::Compact), QByteArray(text));
        // Decodes the literal text, not the output of toJson(), so that reading is tested on its
        // own.
        const auto decoded = MeasureScope::fromJson(parse(text));
        ASSERT_TRUE(decoded) << text << " " << decoded.error().toStdString();
        EXPECT_EQ(*decoded, scope) << text;
    }
}

TEST(FixModel, MeasureScopeDecodingNeedsExactlyOneCaseKey)
{
    // An expected scope means decoding must succeed with that value. The last field asks for the
    // exact key count message as well, and is left false for inputs that have one valid case key
    // but a bad payload.
    struct Case {
        const char *json;
        std::optional<MeasureScope> expected; // absent: must fail
        bool keyCountMessage = false;
    };
    // Only known case names count as keys. "folder" therefore counts as none and fails, while
    // "bundle" next to "note" counts as one and decodes. Payloads are strict: a single 4 among the
    // process IDs rejects the whole list.
    const Case cases[] = {
        {R"({"bundle":{"_0":"/a"},"tree":{"_0":"/b"}})", std::nullopt, true},
        {R"({})", std::nullopt, true},
        {R"({"folder":{"_0":"/a"}})", std::nullopt, true},
        {R"({"bundle":{"_0":"/a"},"note":1})", MeasureScope::Bundle{QStringLiteral("/a")}},
        {R"({"bundle":{"_1":"/a"}})", std::nullopt},
        {R"({"bundle":"/a"})", std::nullopt},
        {R"({"bundle":{"_0":7}})", std::nullopt},
        {R"({"names":{"_0":"Helper"}})", std::nullopt},
        {R"({"processes":{"_0":["1:2:3",4]}})", std::nullopt},
    };
    for (const auto &c : cases) {
        const auto decoded = MeasureScope::fromJson(parse(c.json));
        if (c.expected) {
            ASSERT_TRUE(decoded) << c.json;
            EXPECT_EQ(*decoded, *c.expected) << c.json;
            continue;
        }
        EXPECT_FALSE(decoded) << c.json;
        EXPECT_FALSE(decoded.error().isEmpty()) << c.json;
        if (c.keyCountMessage) {
            EXPECT_EQ(decoded.error(), QStringLiteral("Invalid number of keys found, expected one."))
                << c.json;
        }
    }
    // A plain string is refused even though it spells a valid case name, because a scope has to be
    // an object.
    EXPECT_FALSE(MeasureScope::fromJson(QJsonValue(QStringLiteral("bundle"))));
}

TEST(FixModel, TargetJsonRoundTripAndRequiredKeys)
{
    const Target target = sampleTarget();
    const QJsonObject json = target.toJson();
    // QJsonObject returns its keys sorted, so the expected list is alphabetical. It has no cwd or
    // ports, which shows that unset optional fields are not written.
    EXPECT_EQ(json.keys(), (QStringList{"command", "footprint", "name", "path", "pid", "processID",
                                        "startSec", "startUsec", "uid"}));
    const auto back = Target::fromJson(json);
    ASSERT_TRUE(back) << back.error().toStdString();
    EXPECT_EQ(*back, target);

    QJsonObject extra = json;
    // Unknown keys are skipped, so a target stored with additional fields still decodes to the
    // same value.
    extra.insert(QStringLiteral("note"), QStringLiteral("ignored"));
    ASSERT_TRUE(Target::fromJson(extra));
    EXPECT_EQ(*Target::fromJson(extra), target);

    // Removes one key at a time from a fresh copy, so each of the nine is shown to be required.
    // The error has to name the missing key.
    for (const QString &key : json.keys()) {
        QJsonObject missing = json;
        missing.remove(key);
        const auto decoded = Target::fromJson(missing);
        EXPECT_FALSE(decoded) << key.toStdString();
        EXPECT_TRUE(decoded.error().contains(key)) << decoded.error().toStdString();
    }

    // Numbers must fit their field without rounding or wrapping: 4294967296 is 2^32 and too large
    // for a 32-bit pid, -1 can't be an unsigned start time or uid, and 1.5 is no byte count. Text
    // holding digits isn't converted, and a null under an existing key fails too.
    const std::pair<const char *, QJsonValue> mistyped[] = {
        {"pid", QStringLiteral("4242")},
        {"pid", 4294967296.0},
        {"startSec", -1},
        {"footprint", 1.5},
        {"uid", -1},
        {"command", 7},
        {"processID", QJsonValue()},
    };
    for (const auto &[key, value] : mistyped) {
        QJsonObject wrong = json;
        // insert() replaces the value already stored under the key, so the rest of the object
        // stays valid and the failure comes from this field.
        wrong.insert(QLatin1String(key), value);
        EXPECT_FALSE(Target::fromJson(wrong)) << key;
    }
}

// Where a target ran travels with it, for telling it apart from the same
// command started elsewhere; targets stored without it still read.
TEST(FixModel, TargetKeepsWhereItRan)
{
    Target target = sampleTarget();
    target.cwd = QStringLiteral("/home/dev/webapp");
    target.ports = {3000, 24678};
    const QJsonObject json = target.toJson();
    EXPECT_EQ(json.value(QStringLiteral("cwd")).toString(), target.cwd);
    EXPECT_EQ(json.value(QStringLiteral("ports")).toArray(), (QJsonArray{3000, 24678}));
    const auto back = Target::fromJson(json);
    ASSERT_TRUE(back) << back.error().toStdString();
    EXPECT_EQ(*back, target);

    // Optional fields may be absent, but a bad value in one rejects the whole target instead of
    // being dropped. Port 70000 is above 65535, the largest possible port.
    const std::pair<const char *, QJsonValue> mistyped[] = {
        {"cwd", 7},
        {"ports", QStringLiteral("3000")},
        {"ports", QJsonArray{70000}},
        {"ports", QJsonArray{QStringLiteral("3000")}},
    };
    for (const auto &[key, value] : mistyped) {
        QJsonObject wrong = json;
        wrong.insert(QLatin1String(key), value);
        EXPECT_FALSE(Target::fromJson(wrong)) << key;
    }
}

TEST(FixModel, EqualityComparesPayloadsAndHashFollowsEquality)
{
    // Builds findings that are alike in everything but the action, so any inequality below has to
    // come from the action's payload, several levels down.
    auto finding = [](FixAction action) {
        Finding f;
        f.id = QStringLiteral("browser.idle-tabs");
        f.detectorID = f.id;
        f.pack = Pack::browser;
        f.title = QStringLiteral("Idle tabs");
        f.targets = {sampleTarget()};
        f.estimate = Estimate{1024, Confidence::possible};
        f.fix = Fix{QStringLiteral("Unload"), QStringLiteral("Unloads them"), std::nullopt,
                    std::move(action), MeasureScope::Names{{QStringLiteral("Chrome")}}, false};
        f.severity = Severity::suggest;
        return f;
    };
    const QString chrome = QStringLiteral("Chrome");
    // The IDs are compared as a sequence: the same two in another order, or only the first of
    // them, make the findings unequal.
    EXPECT_EQ(finding(FixAction::BrowserDiscard{chrome, {1, 2}}),
              finding(FixAction::BrowserDiscard{chrome, {1, 2}}));
    EXPECT_NE(finding(FixAction::BrowserDiscard{chrome, {1, 2}}),
              finding(FixAction::BrowserDiscard{chrome, {2, 1}}));
    EXPECT_NE(finding(FixAction::BrowserDiscard{chrome, {1, 2}}),
              finding(FixAction::BrowserDiscard{chrome, {1}}));

    const QString editor = QStringLiteral("/Applications/Editor.app");
    EXPECT_NE(FixAction(FixAction::QuitApp{editor, true}), FixAction(FixAction::QuitApp{editor, false}));
    // Same payload text under different cases stays unequal.
    EXPECT_NE(FixAction(FixAction::EditorSettings{editor}), FixAction(FixAction::InstallCompanion{editor}));
    EXPECT_NE(MeasureScope(MeasureScope::Bundle{editor}), MeasureScope(MeasureScope::Tree{editor}));

    // Equality covers the footprint as well as the identity. The same process measured one byte
    // larger is a different Target.
    Target other = sampleTarget();
    other.footprint += 1;
    EXPECT_NE(other, sampleTarget());
    // Equal targets must have equal hashes, or QSet could keep both. A field added to the hash but
    // not to the comparison would break this rule.
    EXPECT_EQ(qHash(sampleTarget()), qHash(sampleTarget()));
    // Of the three inserted targets the two equal ones merge, leaving the sample and the one with
    // the larger footprint.
    EXPECT_EQ((QSet<Target>{sampleTarget(), sampleTarget(), other}).size(), 2);
    EXPECT_EQ((QSet<Severity>{Severity::info, Severity::info, Severity::important}).size(), 2);
}
