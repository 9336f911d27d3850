// Files set aside: every way our stores set a file aside returns where it
// went and reports it, so that no caller can leave it untold.
#include "platform/AtomicFile.h"
#include "platform/Defaults.h"
#include "platform/KeptCopy.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

using namespace korvane;

namespace {

// Collects what is reported while it lives.
struct Reports {
    QMutex mutex;
    QList<KeptCopy> all;
    int handle = KeptCopy::listen([this](const KeptCopy &kept) {
        QMutexLocker locker(&mutex);
        all.append(kept);
    });
    ~Reports() { KeptCopy::stopListening(handle); }
};

const AtomicFile::Validator isJson = [](const QByteArray &bytes) { return bytes.startsWith('{'); };

} // namespace

TEST(AtomicFile, EveryFileSetAsideIsReturnedAndReported)
{
    struct Case {
        const char *what;
        const char *file;
        QByteArray damaged;
        bool partial;
        // Sets the file aside; returns where it went.
        std::function<std::optional<QString>(const QString &path)> setAside;
    };
    const QList<Case> cases{
        {"update over a damaged file", "autopilot.json", "not json", false,
         [](const QString &path) {
             const AtomicFile::WriteResult result = AtomicFile::update(
                 path, isJson, [](const std::optional<QByteArray> &) { return std::optional<QByteArray>("{}"); }, 100);
             EXPECT_TRUE(result);
             return result.movedAside;
         }},
        {"update over a file above the cap", "session.json", QByteArray(64, '{'), false,
         [](const QString &path) {
             return AtomicFile::update(
                        path, isJson, [](const std::optional<QByteArray> &) { return std::optional<QByteArray>("{}"); },
                        100, 16)
                 .movedAside;
         }},
        {"update that writes nothing", "stability.json", "garbage", false,
         [](const QString &path) {
             return AtomicFile::update(
                        path, isJson, [](const std::optional<QByteArray> &) { return std::optional<QByteArray>(); }, 100)
                 .movedAside;
         }},
        {"a read that finds it damaged", "growth.json", "garbage", false,
         [](const QString &path) {
             const AtomicFile::Recovery recovery = AtomicFile::readOrMoveAside(path, isJson, 100);
             return recovery.status == AtomicFile::RecoveryStatus::movedAside ? std::optional(recovery.movedTo)
                                                                              : std::nullopt;
         }},
        {"a damaged part kept on its own", "ledger.json", "{}", true,
         [](const QString &path) {
             QString error;
             return AtomicFile::keepAside(path, "{\"bad\": receipt}", 100, &error);
         }},
        {"settings over their cap", "com.korvane.mac.json", QByteArray(Defaults::maxFileBytes + 1, ' '), false,
         [](const QString &path) -> std::optional<QString> {
             Defaults defaults(QStringLiteral("com.korvane.mac"), QFileInfo(path).path());
             const AtomicFile::WriteResult result = defaults.setBool(QStringLiteral("k"), true);
             EXPECT_TRUE(result);
             return result.movedAside;
         }},
    };
    for (const Case &test : cases) {
        QTemporaryDir dir;
        const QString path = dir.filePath(QString::fromLatin1(test.file));
        test::writeRaw(path, test.damaged);
        Reports reports;
        const std::optional<QString> movedTo = test.setAside(path);
        ASSERT_TRUE(movedTo.has_value()) << test.what;
        EXPECT_TRUE(QFileInfo(*movedTo).fileName().startsWith(QString::fromLatin1(test.file) + ".corrupt-"))
            << test.what;
        if (!test.partial)
            EXPECT_EQ(test::readAll(*movedTo), test.damaged) << test.what;
        ASSERT_EQ(reports.all.size(), 1) << test.what;
        EXPECT_EQ(reports.all[0], (KeptCopy{QString::fromLatin1(test.file), *movedTo, test.partial})) << test.what;
    }
}
