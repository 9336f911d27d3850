// Files set aside: every way our stores set a file aside returns where it
// went and reports it, so that no caller can leave it untold.
#include "platform/AtomicFile.h"
#include "platform/SettingsStore.h"
#include "platform/HeldLock.h"
#include "platform/KeptCopy.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMutex>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

using namespace korvane;

namespace {

// Collects what is reported while it lives.
struct Reports {
    // Declared ahead of all and handle, so the lock and the list exist before the listener is
    // registered in handle's initializer.
    QMutex mutex;
    QList<KeptCopy> all;
    // Registering in the initializer means reports are collected from construction on. The
    // listener captures this, which stays valid because the QMutex member makes the struct
    // impossible to copy or move.
    int handle = KeptCopy::listen([this](const KeptCopy &kept) {
        QMutexLocker locker(&mutex);
        all.append(kept);
    });
    // The destructor body runs before any member is destroyed, so the listener is gone while the
    // mutex and list it uses still exist.
    ~Reports() { KeptCopy::endListening(handle); }
};

// Looks at the first byte alone. "not json", "garbage" and an empty file fail, while 64 opening
// braces or a broken receipt pass, so a case built on those bytes isn't testing this validator.
const AtomicFile::Validator isJson = [](const QByteArray &bytes) { return bytes.startsWith('{'); };

} // namespace

TEST(AtomicFile, EveryFileSetAsideIsReturnedAndReported)
{
    struct Case {
        const char *what;
        // Used twice: as the name planted in the folder, and as the file name the report must
        // carry.
        const char *file;
        QByteArray damaged;
        // True when just a piece of the file is kept. The copy then can't be compared with the
        // planted bytes, and the report must carry the same flag.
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
             // The last argument, 16, is the cap. The 64 planted braces satisfy isJson, so size is
             // the one reason this file goes aside.
             return AtomicFile::update(
                        path, isJson, [](const std::optional<QByteArray> &) { return std::optional<QByteArray>("{}"); },
                        100, 16)
                 .movedAside;
         }},
        {"update that writes nothing", "stability.json", "garbage", false,
         [](const QString &path) {
             // The change returns an empty optional, so there is nothing new to write. The damaged
             // file must go aside and be reported all the same.
             return AtomicFile::update(
                        path, isJson, [](const std::optional<QByteArray> &) { return std::optional<QByteArray>(); }, 100)
                 .movedAside;
         }},
        {"a read that finds it damaged", "growth.json", "garbage", false,
         [](const QString &path) {
             // movedTo counts only with the movedAside status; any other status becomes nullopt
             // and fails the has_value check below.
             const AtomicFile::Recovery recovery = AtomicFile::readOrMoveAside(path, isJson, 100);
             return recovery.status == AtomicFile::RecoveryStatus::movedAside ? std::optional(recovery.movedTo)
                                                                              : std::nullopt;
         }},
        {"a damaged part kept on its own", "ledger.json", "{}", true,
         [](const QString &path) {
             QString error;
             // The kept bytes are passed in by the caller and differ from the "{}" on disk, which
             // is why this case is marked partial.
             return AtomicFile::keepAside(path, "{\"bad\": receipt}", 100, &error);
         }},
        {"settings over their cap", "korvane.json", QByteArray(SettingsStore::maxFileBytes + 1, ' '), false,
         [](const QString &path) -> std::optional<QString> {
             // This domain maps to korvane.json in the given folder, the very name planted above.
             // That file is one byte over maxFileBytes, and setting a value must still succeed.
             SettingsStore defaults(QStringLiteral("com.korvane.mac"), QFileInfo(path).path());
             const AtomicFile::WriteResult result = defaults.setBool(QStringLiteral("k"), true);
             EXPECT_TRUE(result);
             return result.movedAside;
         }},
    };
    for (const Case &test : cases) {
        QTemporaryDir dir;
        const QString path = dir.filePath(QString::fromLatin1(test.file));
        test::writeRaw(path, test.damaged);
        // Created after the file is planted and destroyed at the end of the pass, so each case
        // counts its own reports from zero.
        Reports reports;
        const std::optional<QString> movedTo = test.setAside(path);
        // Stops the test here, since the checks below dereference movedTo.
        ASSERT_TRUE(movedTo.has_value()) << test.what;
        EXPECT_TRUE(QFileInfo(*movedTo).fileName().startsWith(QString::fromLatin1(test.file) + ".corrupt-"))
            << test.what;
        if (!test.partial)
            EXPECT_EQ(test::readAll(*movedTo), test.damaged) << test.what;
        // Exactly one: a silent move and a move reported twice both fail. Stopping here also
        // protects the index below.
        ASSERT_EQ(reports.all.size(), 1) << test.what;
        EXPECT_EQ(reports.all[0], (KeptCopy{QString::fromLatin1(test.file), *movedTo, test.partial})) << test.what;
    }
}

// Whatever stands at the settings file or its lock, a write neither blocks
// nor loses the setting: a FIFO, socket or folder is moved aside like any
// damaged file and the write goes on; a symbolic link is refused with a
// clear error and left alone.
TEST(AtomicFile, OddFilesAtTheSettingsPathsAreRefusedWithoutBlocking)
{
    const QString domain = QStringLiteral("com.korvane.mac");
    // The shared domain's file carries the desktop entry's id.
    const QString stem = QStringLiteral("korvane");
    for (const char *suffix : {".json", ".json.lock"}) {
        for (const test::OddKind kind : test::oddKinds) {
            const std::string what = std::string(suffix) + " is a " + test::oddKindName(kind);
            QTemporaryDir dir;
            const QString path = dir.filePath(stem + QString::fromLatin1(suffix));
            ASSERT_TRUE(test::plantOdd(path, kind, "{}")) << what;
            // Both results are shared and the lambda copies everything it uses. If the write
            // outlasts the time limit, the code still running holds no reference into this pass of
            // the loop.
            auto result = std::make_shared<AtomicFile::WriteResult>();
            auto read = std::make_shared<std::optional<bool>>();
            const QString folder = dir.path();
            ASSERT_TRUE(test::returnsWithin(20000, [=] {
                SettingsStore defaults(domain, folder);
                *result = defaults.setBool(QStringLiteral("k"), true);
                *read = defaults.boolValue(QStringLiteral("k"));
            })) << what << ": the write blocked";
            // A link to a device counts as a link too, so it must be refused and not followed.
            const bool link = kind == test::OddKind::link || kind == test::OddKind::deviceLink;
            if (link) {
                EXPECT_FALSE(result->ok) << what;
                EXPECT_TRUE(result->error.contains(QStringLiteral("symbolic link"))) << what << ": "
                                                                                       << result->error.toStdString();
                EXPECT_TRUE(QFileInfo(path).isSymLink()) << what << ": a link is left where it is";
                continue;
            }
            EXPECT_TRUE(result->ok) << what << ": " << result->error.toStdString();
            // The value is read back by the same store right after the write, so success has to
            // mean the setting can be found again.
            EXPECT_EQ(*read, std::optional<bool>(true)) << what;
            // path is the settings file in one round and its lock in the other, so the lock too
            // must end up as something ordinary.
            EXPECT_TRUE(test::plainOrLinkAt(path)) << what << ": a plain file stands there now";
            if (kind != test::OddKind::plain) {
                // QDir::System is needed because Qt leaves FIFOs and sockets out of a listing
                // without it, and a kept one would then count as missing. In the lock round the
                // pattern becomes korvane.json.lock.corrupt-*.
                const QStringList kept = QDir(dir.path()).entryList({QFileInfo(path).fileName() + ".corrupt-*"},
                                                                    QDir::AllEntries | QDir::System | QDir::Hidden);
                EXPECT_EQ(kept.size(), 1) << what << ": the odd file is kept aside";
            }
        }
    }
}

// Another program keeps a file's lock (stopped in the middle of a write, say):
// a change gives up at the time it waits, the user is told once, naming the
// file, later changes don't wait that long again, the file is left as it
// was, and once the lock is free the next change goes through.
TEST(AtomicFile, ALockKeptByAnotherProgramIsWaitedForOnlySoLongAndToldOnce)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Korvane/settings.json"));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    test::writeRaw(path, "{\"kept\":1}");
    QMutex mutex;
    QList<HeldLock> told;
    const int handle = HeldLock::listen([&](const HeldLock &held) {
        QMutexLocker locker(&mutex);
        // Reports about other paths are ignored, so the count below concerns this file alone.
        if (held.path == path)
            told.append(held);
    });
    // Ignores the current contents, so the text on disk tells whether a change went through:
    // "kept" means no, "new" means yes.
    const auto change = [](const std::optional<QByteArray> &) { return std::optional<QByteArray>("{\"new\":1}"); };

    // A second lock object in this process plays the other program. The unique_ptr lets the test
    // release it midway.
    auto other = std::make_unique<AtomicFile::Lock>(path);
    ASSERT_TRUE(other->isHeld());
    QElapsedTimer timer;
    timer.start();
    const AtomicFile::WriteResult first = AtomicFile::update(path, isJson, change, 1'800'000'000);
    const qint64 firstWait = timer.elapsed();
    EXPECT_FALSE(first.ok);
    EXPECT_TRUE(first.error.contains(QStringLiteral("another program kept it locked"))) << first.error.toStdString();
    // The 50 milliseconds of slack keep a slightly early wake-up from failing the test, while
    // giving up at once still does.
    EXPECT_GE(firstWait, AtomicFile::lockWaitMilliseconds - 50);
    timer.restart();
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(AtomicFile::update(path, isJson, change, 1'800'000'000).ok);
    // The three changes are timed together and must take less than one full wait. Waiting in full
    // each time would take about three.
    EXPECT_LT(timer.elapsed(), AtomicFile::lockWaitMilliseconds) << "each later change waited the full time again";
    {
        // The block frees the mutex before the next update, because the listener locks the same
        // one.
        QMutexLocker locker(&mutex);
        // Four changes have failed by now, yet there is one report.
        ASSERT_EQ(told.size(), 1);
        EXPECT_EQ(told[0].file, QStringLiteral("settings.json"));
        EXPECT_TRUE(told[0].text().contains(QStringLiteral("settings.json")));
    }
    EXPECT_EQ(test::readAll(path), QByteArray("{\"kept\":1}"));

    other.reset();
    EXPECT_TRUE(AtomicFile::update(path, isJson, change, 1'800'000'000).ok);
    EXPECT_EQ(test::readAll(path), QByteArray("{\"new\":1}"));
    HeldLock::endListening(handle);
}
