#include "core/alerts/AutopilotWake.h"
#include "core/alerts/SignedNotice.h"
#include "core/alerts/WakeKey.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace korvane {
namespace {

const QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);

// Keys with different fill characters serve as the right key and the wrong one.
WakeKey keyOf(char fill) { return WakeKey{QByteArray(WakeKey::byteCount, fill)}; }

// Returns false when opening, writing or changing the mode fails, so callers can assert on the
// setup itself.
bool writeFile(const QString &path, const QByteArray &bytes, mode_t mode)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return false;
    file.close();
    // Setting the mode after creation gives exactly the requested bits, whereas a mode passed at
    // creation would be narrowed by the umask.
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

// Uses lstat so that a symbolic link is reported as a link and not as its target; the S_ISREG
// checks rely on this. If the call fails, st stays zeroed and the mode matches none of the
// expected values.
mode_t modeOf(const QString &path)
{
    struct stat st {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st.st_mode;
}

TEST(WakeKeyTest, HexTextReadsEitherCaseAndNothingElse)
{
    // The length is passed because the data starts with a zero byte, at which a plain C string
    // would end.
    EXPECT_EQ(WakeKey::hex(QByteArray("\x00\x0f\xab\xff", 4)), "000fabff");
    const struct {
        const char *text;
        // Empty text is valid and gives empty bytes, which is not the same as std::nullopt.
        // "0x00", "+1" and "a " are there because number parsers often accept a prefix, a sign or
        // a space, which hex text must not contain.
        std::optional<QByteArray> bytes;
    } cases[] = {
        {"", QByteArray()},
        {"000fABff", QByteArray("\x00\x0f\xab\xff", 4)},
        {"abc", std::nullopt},
        {"0x00", std::nullopt},
        {"+1", std::nullopt},
        {"a ", std::nullopt},
        {"zz", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(WakeKey::fromHex(QString::fromLatin1(c.text)), c.bytes) << c.text;
}

TEST(WakeKeyTest, LoadRefusesUnsafeOrMisshapenFiles)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray good(32, 'k');
    const QString valid = dir.filePath("valid");
    ASSERT_TRUE(writeFile(valid, good, 0600));
    // Shows that a 32-byte file with mode 0600 loads, so each refusal below comes from the one
    // thing that was changed.
    ASSERT_EQ(WakeKey::load(valid), WakeKey{good});

    const struct {
        const char *name;
        QByteArray bytes;
        // One read bit for the group (0640) or for others (0604) is enough for a refusal.
        mode_t mode;
    } cases[] = {
        {"short", QByteArray(31, 'k'), 0600},
        {"long", QByteArray(33, 'k'), 0600},
        {"group-readable", good, 0640},
        {"others-readable", good, 0604},
    };
    for (const auto &c : cases) {
        const QString path = dir.filePath(c.name);
        ASSERT_TRUE(writeFile(path, c.bytes, c.mode));
        EXPECT_FALSE(WakeKey::load(path)) << c.name;
    }

    const QString link = dir.filePath("link");
    ASSERT_TRUE(QFile::link(valid, link));
    // The target is the valid key from above, so it is the link itself that is refused.
    EXPECT_FALSE(WakeKey::load(link));
    EXPECT_FALSE(WakeKey::load(dir.path()));
    EXPECT_FALSE(WakeKey::load(dir.filePath("missing")));

    // Only root may give a file to another user, so the owner check can be tested only when
    // running as root. Root can read the file regardless of its mode, which leaves the owner as
    // the reason for the refusal.
    if (::geteuid() == 0) {
        const QString foreign = dir.filePath("foreign");
        ASSERT_TRUE(writeFile(foreign, good, 0600));
        ASSERT_EQ(::chown(QFile::encodeName(foreign).constData(), 65534, 65534), 0);
        EXPECT_FALSE(WakeKey::load(foreign));
    }
}

TEST(WakeKeyTest, LoadOrCreateMakesAnOwnerOnlyKeyOnceAndLeavesNoTemporaryFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Neither "a" nor "a/Korvane" exists yet, so the call has to create both levels.
    const QString folder = dir.filePath("a/Korvane");
    const QString path = folder + "/watch.key";

    const auto created = WakeKey::loadOrCreate(path);
    ASSERT_TRUE(created);
    EXPECT_EQ(created->data.size(), WakeKey::byteCount);
    // The mask 07777 removes the file type and keeps the permission bits along with setuid, setgid
    // and sticky, so a stray special bit would fail the comparison too.
    EXPECT_EQ(modeOf(path) & 07777, mode_t(0600));
    EXPECT_TRUE(S_ISREG(modeOf(path)));
    EXPECT_EQ(modeOf(folder) & 07777, mode_t(0700));
    // A second call must return the stored key. A new one would make notices signed with the first
    // key fail to verify.
    EXPECT_EQ(WakeKey::loadOrCreate(path), created);
    EXPECT_EQ(WakeKey::load(path), created);
    // Hidden entries are listed as well, so a leftover temporary file with a leading dot would
    // show up.
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"watch.key"});
}

TEST(WakeKeyTest, LoadOrCreateReplacesAnUnusableFileAndNeverWritesThroughALink)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString shortFile = dir.filePath("short.key");
    ASSERT_TRUE(writeFile(shortFile, QByteArray(31, 'k'), 0600));
    const auto replaced = WakeKey::loadOrCreate(shortFile);
    ASSERT_TRUE(replaced);
    EXPECT_EQ(WakeKey::load(shortFile), replaced);

    // The target is itself a well-formed key file. Code that followed the link would therefore
    // either return the target's bytes or overwrite them, and the checks below catch both.
    const QString target = dir.filePath("target");
    const QByteArray targetBytes(32, 't');
    ASSERT_TRUE(writeFile(target, targetBytes, 0600));
    const QString link = dir.filePath("watch.key");
    ASSERT_TRUE(QFile::link(target, link));
    const auto fresh = WakeKey::loadOrCreate(link);
    ASSERT_TRUE(fresh);
    EXPECT_NE(fresh->data, targetBytes);
    // The link has been replaced by a regular file at the same path, and the target still loads
    // with its old bytes.
    EXPECT_TRUE(S_ISREG(modeOf(link)));
    EXPECT_EQ(WakeKey::load(target), WakeKey{targetBytes});
}

TEST(WakeKeyTest, ProgramsRacingToCreateTheKeyEndWithTheSameKey)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    constexpr int copies = 4;
    // start() does not wait for the child, so all four signers are running before the first wait
    // and compete for the same missing file.
    QProcess signers[copies];
    for (auto &signer : signers)
        signer.start(KORVANE_HELPER_notice_signer, {dir.path(), "n", "title=hi"});
    // The key is loaded only after every signer has exited, so it is the one that finally stayed.
    // The lambda uses EXPECT because the ASSERT macros return without a value and so do not
    // compile in a function that returns one.
    const auto key = [&] {
        for (auto &signer : signers) {
            EXPECT_TRUE(signer.waitForFinished(30000));
            EXPECT_EQ(signer.exitCode(), 0);
        }
        return WakeKey::load(dir.filePath("watch.key"));
    }();
    ASSERT_TRUE(key);
    for (auto &signer : signers) {
        const QVariantMap payload = QJsonDocument::fromJson(signer.readAllStandardOutput())
                                        .object()
                                        .toVariantMap();
        // Each notice must verify with the final key. A signer that had used a key of its own,
        // later replaced by another program's, would fail here.
        const auto verified = SignedNotice::verify("n", payload, key,
                                                   QDateTime::currentDateTimeUtc());
        ASSERT_TRUE(verified);
        EXPECT_EQ(verified->fields.value("title"), "hi");
    }
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"watch.key"});
}

// ---- Wake link ------------------------------------------------------------

const QByteArray nonce = QByteArray::fromHex("00112233445566778899aabbccddeeff");

// Returns a copy of the URL with the named item set to value, or removed when value is
// std::nullopt. An existing item keeps its position and a missing one is added at the end. An
// empty string is a value, so the item stays with nothing after "=".
QUrl withItem(const QUrl &url, const QString &name, const std::optional<QString> &value)
{
    QUrlQuery query(url);
    const auto items = query.queryItems(QUrl::FullyDecoded);
    QUrlQuery out;
    bool placed = false;
    for (const auto &item : items) {
        if (item.first != name) {
            out.addQueryItem(item.first, item.second);
        } else if (value) {
            out.addQueryItem(name, *value);
            placed = true;
        }
    }
    if (value && !placed)
        out.addQueryItem(name, *value);
    QUrl result = url;
    result.setQuery(out);
    return result;
}

// Gives an empty string when the item is missing.
QString item(const QUrl &url, const QString &name)
{
    return QUrlQuery(url).queryItemValue(name, QUrl::FullyDecoded);
}

TEST(AutopilotWakeTest, LinkCarriesItsItemsInOrderAndItsReason)
{
    const WakeKey key = keyOf('k');
    const QUrl freeze = AutopilotWake::url(key, now, nonce, AutopilotWake::Reason::freeze);
    // With the freeze reason the link has no r item, and the signed message is built without a
    // reason too.
    const QString signature = WakeKey::hex(key.sign(
        AutopilotWake::message(1'800'000'000'000, "00112233445566778899aabbccddeeff", {})));
    EXPECT_EQ(freeze.toString(), "korvane://autopilot?t=1800000000000"
                                 "&n=00112233445566778899aabbccddeeff&s="
                                     + signature);
    // The stamp follows the prefix directly, so "v142" is "v1" and the stamp 42.
    EXPECT_EQ(AutopilotWake::message(42, "ab", QString("rules")), "korvane-wake-link-v142|ab|rules");

    const QUrl rules = AutopilotWake::url(key, now, nonce, AutopilotWake::Reason::rules);
    // The order is t, n, r, s, which puts the reason at index 2 and the signature last.
    EXPECT_EQ(QUrlQuery(rules).queryItems().at(2).first, "r");
    EXPECT_EQ(AutopilotWake::reason(rules), AutopilotWake::Reason::rules);
    EXPECT_EQ(AutopilotWake::reason(
                  AutopilotWake::url(key, now, nonce, AutopilotWake::Reason::stuckWindow)),
              AutopilotWake::Reason::stuckWindow);
    EXPECT_EQ(AutopilotWake::reason(freeze), AutopilotWake::Reason::freeze);
    // reason() sees only the URL and falls back to freeze for a text it does not know, while
    // verify() rejects such a link as unsigned_. It therefore says nothing about whether the link
    // is genuine.
    EXPECT_EQ(AutopilotWake::reason(withItem(freeze, "r", "other")),
              AutopilotWake::Reason::freeze);

    // Without a given nonce each call draws a new one of 16 bytes, written as 32 hex digits.
    const QUrl random = AutopilotWake::url(key, now);
    EXPECT_EQ(item(random, "n").size(), 32);
    EXPECT_NE(item(random, "n"), item(AutopilotWake::url(key, now), "n"));
}

TEST(AutopilotWakeTest, Verdicts)
{
    using K = AutopilotWake::Verdict::Kind;
    const WakeKey key = keyOf('k');
    const qint64 stamp = now.toMSecsSinceEpoch();
    const QUrl fresh = AutopilotWake::url(key, now, nonce, AutopilotWake::Reason::freeze);
    const QUrl rules = AutopilotWake::url(key, now, nonce, AutopilotWake::Reason::rules);
    const auto at = [&](double seconds) {
        return AutopilotWake::url(key, now.addMSecs(qint64(seconds * 1000)), nonce);
    };
    // A correct signature over a "freeze" reason, which links never carry.
    const QString nonceText = item(fresh, "n");
    // Removing s first lets r be added before it, which gives the usual order t, n, r, s. Only the
    // word "freeze" then sets this link apart from a proper one.
    QUrl freezeItem = withItem(withItem(fresh, "s", std::nullopt), "r", "freeze");
    freezeItem = withItem(freezeItem, "s",
                          WakeKey::hex(key.sign(AutopilotWake::message(stamp, nonceText,
                                                                       QString("freeze")))));
    QUrl doubledT = fresh;
    // Only the first t may count, since reading the second one would give a stamp of 1.
    doubledT.setQuery(fresh.query() + "&t=1");

    const struct {
        const char *name;
        QUrl url;
        std::optional<WakeKey> key;
        // The stamp of the last link taken, or 0 for none. A new stamp must be greater: with last
        // equal to stamp the link is replayed, with stamp - 1 it is accepted.
        qint64 last;
        // Malformed items and a missing key give unsigned_, and badSignature is for links that are
        // well formed but do not match. A plus sign before the stamp passes, unlike in a notice,
        // because the message is built from the parsed number. The nonce is signed as text, so
        // changing its case breaks the signature.
        K verdict;
    } cases[] = {
        {"fresh", fresh, key, 0, K::accepted},
        {"with a reason", rules, key, 0, K::accepted},
        {"60 s old", at(-60), key, 0, K::accepted},
        {"61 s old", at(-61), key, 0, K::stale},
        {"5 s ahead", at(5), key, 0, K::accepted},
        {"6 s ahead", at(6), key, 0, K::stale},
        {"opened twice", fresh, key, stamp, K::replayed},
        {"older than the last", fresh, key, stamp + 1, K::replayed},
        {"newer than the last", fresh, key, stamp - 1, K::accepted},
        {"no key", fresh, std::nullopt, 0, K::unsigned_},
        {"other key", fresh, keyOf('o'), 0, K::badSignature},
        {"nonce upper-cased", withItem(fresh, "n", nonceText.toUpper()), key, 0, K::badSignature},
        {"signature upper-cased", withItem(fresh, "s", item(fresh, "s").toUpper()), key, 0,
         K::accepted},
        {"stamp with plus sign", withItem(fresh, "t", "+" + QString::number(stamp)), key, 0,
         K::accepted},
        {"first t counts", doubledT, key, 0, K::accepted},
        {"stamp changed", withItem(fresh, "t", QString::number(stamp + 1)), key, 0,
         K::badSignature},
        {"reason changed", withItem(rules, "r", "stuck-window"), key, 0, K::badSignature},
        {"reason added", withItem(fresh, "r", "rules"), key, 0, K::badSignature},
        {"empty reason counts as none", withItem(fresh, "r", ""), key, 0, K::accepted},
        {"freeze reason", freezeItem, key, 0, K::unsigned_},
        {"unknown reason", withItem(fresh, "r", "other"), key, 0, K::unsigned_},
        {"stamp not a number", withItem(fresh, "t", "12a"), key, 0, K::unsigned_},
        {"stamp empty", withItem(fresh, "t", ""), key, 0, K::unsigned_},
        {"stamp beyond 64 bits", withItem(fresh, "t", "99999999999999999999"), key, 0,
         K::unsigned_},
        {"no nonce", withItem(fresh, "n", std::nullopt), key, 0, K::unsigned_},
        {"short nonce", withItem(fresh, "n", nonceText.left(31)), key, 0, K::unsigned_},
        {"nonce not hex", withItem(fresh, "n", "g" + nonceText.mid(1)), key, 0, K::unsigned_},
        {"no signature", withItem(fresh, "s", std::nullopt), key, 0, K::unsigned_},
        {"signature of 31 bytes", withItem(fresh, "s", item(fresh, "s").left(62)), key, 0,
         K::unsigned_},
        {"no query", QUrl("korvane://autopilot"), key, 0, K::unsigned_},
        {"other host", QUrl(fresh.toString().replace("//autopilot", "//open")), key, 0,
         K::notAutopilot},
        {"other scheme", QUrl(fresh.toString().replace("korvane:", "other:")), key, 0,
         K::notAutopilot},
    };
    for (const auto &c : cases) {
        const auto verdict = AutopilotWake::verify(c.url, c.key, now, c.last);
        EXPECT_EQ(verdict.kind, c.verdict) << c.name;
        if (c.verdict == K::accepted) {
            EXPECT_NE(verdict.stamp, 0) << c.name;
        }
    }
    // An accepted verdict carries the link's stamp, the value that a later call needs as last.
    EXPECT_EQ(AutopilotWake::verify(fresh, key, now, 0),
              (AutopilotWake::Verdict{K::accepted, stamp}));
}

} // namespace
} // namespace korvane
