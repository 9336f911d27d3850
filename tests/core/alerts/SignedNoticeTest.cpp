/*
 * Checks how a notice is signed by one side and judged by the other. SignedNotice::sign() shortens
 * the fields and adds the stamp _t and the signature _s; the result travels as a QVariantMap, and
 * verify() returns the fields without those two entries, or nothing. The signature of a verified
 * notice then goes to ReplayWindow::accept(), which turns away repeats. Tests that stay in this
 * process use the fixed time, key and name below, so that ages and limits are exact; the last one
 * runs a separate signer and has to use the real clock.
 */
#include "core/alerts/SignedNotice.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace korvane {
namespace {

// Stamps are in milliseconds, so a notice signed at this instant carries the text "1800000000000".
const QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
const WakeKey key{QByteArray(WakeKey::byteCount, 'k')};
const QString name = QStringLiteral("com.korvane.watch.postNotice");

// Copies text fields into the variant map that verify() takes. Variants can also hold other types,
// which the verdict table uses to build payloads that sign() could not produce.
QVariantMap payloadOf(const SignedNotice::Fields &fields)
{
    QVariantMap out;
    for (auto it = fields.cbegin(); it != fields.cend(); ++it)
        out.insert(it.key(), it.value());
    return out;
}

// Signs as if the sender's clock stood offsetSeconds away from now. With -31 the stamp is
// 1799999969000, a notice that is 31 s old when it is verified at now.
QVariantMap signedAt(const SignedNotice::Fields &fields, double offsetSeconds = 0)
{
    return payloadOf(
        SignedNotice::sign(name, fields, key, now.addMSecs(qint64(offsetSeconds * 1000))));
}

// "é" as e plus a combining accent: one character, two code units.
const QString accented = QStringLiteral("e\u0301");

TEST(SignedNoticeTest, MessageLayout)
{
    // The name, each key and each value are preceded by their length, so a "|" or "=" inside a
    // text cannot be taken for a separator. The digits after "v1" are the name's length: "v13:abc"
    // is "v1" followed by "3:abc".
    const QByteArray message = SignedNotice::message("abc", "42", {{"k", "vv"}});
    EXPECT_EQ(message, "korvane-notice-v13:abc|42|1:k=2:vv");
    // Fields are written in key order whatever order they were given in, and an empty value still
    // appears, as "0:". The single character é has length 2, so these lengths do not count
    // user-perceived characters as the field limits do.
    EXPECT_EQ(SignedNotice::message("n", "1", {{"b", "é"}, {"a", ""}}),
              "korvane-notice-v11:n|1|1:a=0:|1:b=2:é");
}

TEST(SignedNoticeTest, SigningStampsReplacesReservedEntriesAndShortensLongFields)
{
    // The entries given as _t and _s must not survive signing. The title is cut from 130 to 120
    // characters, the body from 700 to 600 (1200 code units, since each accented letter takes two)
    // and acted from "10" to "1", while custom sits exactly at its limit of 120 and stays whole.
    const auto out = SignedNotice::sign(
        name,
        {{"title", QString(130, u'x')},
         {"body", accented.repeated(700)},
         {"acted", "10"},
         {"custom", QString(120, u'c')},
         {"_t", "1"},
         {"_s", "00"}},
        key, now.addMSecs(1));
    EXPECT_EQ(out.value("_t"), "1800000000001");
    EXPECT_EQ(out.value("title"), QString(120, u'x'));
    EXPECT_EQ(out.value("body"), accented.repeated(600));
    EXPECT_EQ(out.value("acted"), "1");
    EXPECT_EQ(out.value("custom"), QString(120, u'c'));
    // 64 hex digits stand for a signature of 32 bytes.
    EXPECT_EQ(out.value("_s").size(), 64);
    EXPECT_EQ(out.value("_s"), out.value("_s").toLower());
    // What the sender produces is what every receiver takes.
    const auto verified = SignedNotice::verify(name, payloadOf(out), key, now);
    // The stamp lies 1 ms ahead of the receiver's time, which is within the 5 s allowance for
    // clocks that differ.
    ASSERT_TRUE(verified);
    EXPECT_EQ(verified->signature, out.value("_s"));
    EXPECT_EQ(verified->fields.value("body"), accented.repeated(600));
    EXPECT_FALSE(verified->fields.contains("_t"));
}

TEST(SignedNoticeTest, CharactersAreUserPerceived)
{
    EXPECT_EQ(SignedNotice::characterCount(""), 0);
    EXPECT_EQ(SignedNotice::characterCount(accented.repeated(3)), 3);
    // The thumb and its skin tone are two code points but one character, so with the "a" the count
    // is 2.
    EXPECT_EQ(SignedNotice::characterCount(QStringLiteral("👍🏽a")), 2);
}

TEST(SignedNoticeTest, Verdicts)
{
    using Edit = std::function<void(QVariantMap &)>;
    const SignedNotice::Fields base{{"id", "n1"}, {"title", "T"}, {"body", "B"}};
    auto sixteen = base;
    // Stops at 14 fields because _t and _s count towards the limit of 16 entries. The three base
    // fields are joined by k0 to k10, and one more field makes 17 entries.
    for (int i = 0; sixteen.size() < 14; ++i)
        sixteen.insert(QString("k%1").arg(i), "v");
    auto seventeen = sixteen;
    seventeen.insert("extra", "v");
    const auto withField = [&](const QString &k, const QString &v) {
        auto f = base;
        f.insert(k, v);
        return f;
    };
    // Signed over the raw texts so the receiver's own limit is what rejects.
    const auto unclamped = [&](const QString &k, const QString &v) {
        auto f = withField(k, v);
        const QString stamp = QString::number(now.toMSecsSinceEpoch());
        QVariantMap p = payloadOf(f);
        p.insert("_t", stamp);
        // The message covers f without the reserved entries: the stamp goes in as an argument of
        // its own, and the signature cannot cover itself.
        p.insert("_s", WakeKey::hex(key.sign(SignedNotice::message(name, stamp, f))));
        return p;
    };
    // Signs exactly the stamp text that is sent, so a rejection can only come from how that text
    // is read.
    const auto signedWithStamp = [&](const QString &stampText) {
        QVariantMap p = payloadOf(base);
        p.insert("_t", stampText);
        p.insert("_s", WakeKey::hex(key.sign(SignedNotice::message(name, stampText, base))));
        return p;
    };

    // Each rejected row differs from an acceptable payload in one respect, so the label names the
    // cause. The limits are tested from both sides: 30 s old passes and 31 s fails, 5 s ahead
    // passes and 6 s fails.
    const struct {
        const char *label;
        QVariantMap payload;
        // Applied after signing, so an edit that alters what was signed has to break the
        // signature. An upper-case signature still passes because its hex digits are decoded to
        // the same bytes. A plus sign added to the stamp fails although the number is unchanged,
        // because the stamp is signed as text.
        Edit edit;
        bool accepted;
        // Rows that leave out the last two members verify with the name and key used for signing.
        QString verifiedName = name;
        std::optional<WakeKey> verifyKey = key;
    } cases[] = {
        {"plain", signedAt(base), {}, true},
        {"16 entries", signedAt(sixteen), {}, true},
        {"17 entries", signedAt(seventeen), {}, false},
        {"title of 120", signedAt(withField("title", QString(120, u't'))), {}, true},
        {"title of 121", unclamped("title", QString(121, u't')), {}, false},
        {"title of 120 accented", unclamped("title", accented.repeated(120)), {}, true},
        {"acted of two", unclamped("acted", "10"), {}, false},
        {"unknown key of 121", unclamped("other", QString(121, u'o')), {}, false},
        {"31 s old", signedAt(base, -31), {}, false},
        {"30 s old", signedAt(base, -30), {}, true},
        {"5 s ahead", signedAt(base, 5), {}, true},
        {"6 s ahead", signedAt(base, 6), {}, false},
        {"upper-case signature", signedAt(base),
         [](QVariantMap &p) { p["_s"] = p["_s"].toString().toUpper(); }, true},
        {"62 digits", signedAt(base), [](QVariantMap &p) { p["_s"] = p["_s"].toString().left(62); },
         false},
        {"66 digits", signedAt(base), [](QVariantMap &p) { p["_s"] = p["_s"].toString() + "00"; },
         false},
        {"signature not hex", signedAt(base),
         [](QVariantMap &p) { p["_s"] = "zz" + p["_s"].toString().mid(2); }, false},
        {"non-text value", signedAt(base), [](QVariantMap &p) { p["id"] = 7; }, false},
        {"non-text stamp", signedAt(base),
         [](QVariantMap &p) { p["_t"] = p["_t"].toString().toLongLong(); }, false},
        {"no stamp", signedAt(base), [](QVariantMap &p) { p.remove("_t"); }, false},
        {"no signature", signedAt(base), [](QVariantMap &p) { p.remove("_s"); }, false},
        {"stamp with plus sign signed as sent", signedWithStamp("+1800000000000"), {}, true},
        {"stamp with plus sign added", signedAt(base),
         [](QVariantMap &p) { p["_t"] = "+" + p["_t"].toString(); }, false},
        {"stamp not a number", signedWithStamp("18e11"), {}, false},
        {"value changed", signedAt(base), [](QVariantMap &p) { p["body"] = "b"; }, false},
        {"key changed in case", signedAt(base),
         [](QVariantMap &p) { p["Body"] = p.take("body"); }, false},
        {"field added", signedAt(base), [](QVariantMap &p) { p["page"] = "x"; }, false},
        {"stamp changed", signedAt(base),
         [](QVariantMap &p) { p["_t"] = QString::number(p["_t"].toString().toLongLong() + 1); },
         false},
        {"other name", signedAt(base), {}, false, "com.korvane.watch.autopilotFinished"},
        {"other key", signedAt(base), {}, false, name, WakeKey{QByteArray(32, 'o')}},
        {"no key", signedAt(base), {}, false, name, std::nullopt},
    };
    for (const auto &c : cases) {
        // The table is const, so the edit works on a copy.
        QVariantMap payload = c.payload;
        // Rows without an edit hold an empty std::function, and calling one would throw.
        if (c.edit)
            c.edit(payload);
        const auto verified = SignedNotice::verify(c.verifiedName, payload, c.verifyKey, now);
        EXPECT_EQ(verified.has_value(), c.accepted) << c.label;
    }
    EXPECT_FALSE(SignedNotice::verify(name, std::nullopt, key, now));
}

TEST(SignedNoticeTest, SignatureIgnoresFieldOrder)
{
    SignedNotice::Fields a{{"id", "1"}, {"title", "T"}};
    EXPECT_EQ(SignedNotice::message(name, "5", a),
              SignedNotice::message(name, "5", {{"title", "T"}, {"id", "1"}}));
}

TEST(SignedNoticeTest, ReplayWindowAcceptsASignatureOncePerMinute)
{
    // The window does not read the clock; each call brings its own time.
    SignedNotice::ReplayWindow window;
    EXPECT_TRUE(window.accept("a", now));
    // The refusal at 59 s does not renew the entry. If it did, "a" would still be refused one
    // second later.
    EXPECT_FALSE(window.accept("a", now.addSecs(59)));
    EXPECT_TRUE(window.accept("b", now.addSecs(59)));
    EXPECT_TRUE(window.accept("a", now.addSecs(60)));
    // At 60 s the entry for "b" is only 1 s old, so accepting "a" again must not drop it.
    EXPECT_TRUE(window.seen.contains("b"));
    EXPECT_EQ(window.seen.value("a"), now.addSecs(60));
    // An entry dated in the future is kept until it ages out.
    SignedNotice::ReplayWindow ahead;
    EXPECT_TRUE(ahead.accept("c", now.addSecs(100)));
    // The entry's age is -100 s here, which is below a minute, so it still blocks the repeat.
    EXPECT_FALSE(ahead.accept("c", now));

    // A payload delivered again after a minute passes the window but is stale by then.
    const QVariantMap payload = signedAt({{"id", "1"}});
    // A stamp is accepted from 5 s ahead to 30 s old, a span of 35 s. An entry that is kept for 60
    // s therefore outlasts the time in which its payload can verify. Shortening the window below
    // that span would let a repeat through.
    SignedNotice::ReplayWindow receiver;
    const auto first = SignedNotice::verify(name, payload, key, now);
    ASSERT_TRUE(first);
    EXPECT_TRUE(receiver.accept(first->signature, now));
    EXPECT_FALSE(receiver.accept(first->signature, now.addSecs(1)));
    EXPECT_FALSE(SignedNotice::verify(name, payload, key, now.addSecs(61)));
}

TEST(SignedNoticeTest, ANoticeSignedInAnotherProgramVerifiesHere)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QProcess signer;
    // The signer takes a folder, the notice name and key=value fields. It leaves its key in
    // watch.key in that folder and prints the signed payload as JSON.
    signer.start(KORVANE_HELPER_notice_signer,
                 {dir.path(), name, "id=n1", "title=" + QString(200, u'T'), "body=Body"});
    ASSERT_TRUE(signer.waitForFinished(30000));
    ASSERT_EQ(signer.exitCode(), 0);
    const QVariantMap payload =
        QJsonDocument::fromJson(signer.readAllStandardOutput()).object().toVariantMap();
    const auto fileKey = WakeKey::load(dir.filePath("watch.key"));
    ASSERT_TRUE(fileKey);
    // Taken after the signer has exited, so its stamp is not later than this time and adding 31 s
    // below makes the notice too old however fast the signer ran.
    const QDateTime received = QDateTime::currentDateTimeUtc();

    const auto verified = SignedNotice::verify(name, payload, fileKey, received);
    ASSERT_TRUE(verified);
    // The title was given with 200 characters, so the other program applied the limit of 120
    // before signing.
    EXPECT_EQ(verified->fields, (SignedNotice::Fields{{"id", "n1"},
                                                       {"title", QString(120, u'T')},
                                                       {"body", "Body"}}));
    QVariantMap tampered = payload;
    tampered["body"] = "body";
    EXPECT_FALSE(SignedNotice::verify(name, tampered, fileKey, received));
    EXPECT_FALSE(SignedNotice::verify(name, payload, fileKey, received.addSecs(31)));
}

} // namespace
} // namespace korvane
