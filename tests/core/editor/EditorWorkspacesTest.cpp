/*
 * Checks how workspace names become short tokens and how the time each editor workspace was last
 * used is read from its storage folders. The pure text rules come first, then the parsing of
 * workspace.json, then a whole storage tree copied into a temporary home where file times are set
 * by hand. EditorWorkspaces remembers a token per folder between calls, so the order of the steps
 * in the tree test matters: each lastUsed call updates the memory the next one starts from.
 */
#include "core/editor/EditorWorkspaces.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

using namespace korvane;

namespace {

const QDateTime t0 = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);

// Only files are listed, so an empty folder is not copied. Hidden entries are included because the
// tree lies under .config, which would otherwise be skipped.
void copyTree(const QString &from, const QString &to)
{
    QDirIterator it(from, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString source = it.next();
        // Cutting off the length of the source root leaves a path that starts with a slash, which
        // then joins directly onto the new root.
        const QString target = to + source.mid(from.size());
        ASSERT_TRUE(QDir().mkpath(QFileInfo(target).absolutePath()));
        // QFile::copy refuses to overwrite, so the target must be a fresh folder. A failed ASSERT
        // in a helper leaves just the helper; the test itself goes on, marked as failed.
        ASSERT_TRUE(QFile::copy(source, target)) << target.toStdString();
    }
}

// ReadWrite creates a missing file but not its folder, and keeps the content of an existing one.
// The file has to be open for setFileTime to work.
void touch(const QString &path, const QDateTime &when)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite)) << path.toStdString();
    ASSERT_TRUE(file.setFileTime(when, QFileDevice::FileModificationTime));
}

// The file is closed when the function returns, so its bytes are on hand for the code that reads
// it next.
void writeFile(const QString &path, const QByteArray &bytes)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

} // namespace

TEST(EditorWorkspaces, token)
{
    struct Case {
        QString text;
        std::optional<QString> expected;
    };
    // Letters, digits, dash, dot and underscore stay; each other UTF-8 byte becomes "_", so é
    // turns into two. The cut to 64 happens on characters, before they are turned into bytes.
    const Case cases[] = {
        {"my project", "my_project"},
        {"api-server.v2_x", "api-server.v2_x"},
        {QString::fromUtf8("caf\xC3\xA9"), "caf__"},
        {QString(70, QLatin1Char('a')), QString(64, QLatin1Char('a'))},
        // 64 characters of two bytes each: every byte is kept as "_".
        {QString(70, QChar(0x00E9)), QString(128, QLatin1Char('_'))},
        {"", std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(EditorWorkspaces::token(c.text), c.expected) << c.text.toStdString();
}

TEST(EditorWorkspaces, tokenOfWorkspaceJSON)
{
    struct Case {
        QByteArray json;
        std::optional<QString> expected;
    };
    // The last path part is percent-decoded, loses a .code-workspace ending and then goes through
    // the token rules. If the decoded bytes are not valid UTF-8, the text stays encoded:
    // bad%FFname gives bad_FFname. A "folder" that is not a string rules the file out even when
    // "workspace" is usable, and a raw space or a broken percent sign makes the address invalid.
    const Case cases[] = {
        {R"({"folder": "file:///home/u/my%20project"})", "my_project"},
        {R"({"workspace": "file:///home/u/team.code-workspace"})", "team"},
        {R"({"folder": "file:///home/u/caf%C3%A9/"})", "caf__"},
        {R"({"folder": "file:///home/u/bad%FFname"})", "bad_FFname"},
        {R"({"folder": "vscode-remote://ssh-remote%2Bbox/srv/app"})", "app"},
        {R"({"folder": 5, "workspace": "file:///home/u/team.code-workspace"})", std::nullopt},
        {R"({"folder": ""})", std::nullopt},
        {R"({"folder": "file:///home/u/my project"})", std::nullopt},
        {R"({"folder": "file:///home/u/50%"})", std::nullopt},
        {R"({"other": "file:///home/u/x"})", std::nullopt},
        {R"(["file:///home/u/x"])", std::nullopt},
        {"not json", std::nullopt},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("workspace.json"));
    for (const Case &c : cases) {
        writeFile(path, c.json);
        EXPECT_EQ(EditorWorkspaces::tokenOfWorkspaceJSON(path), c.expected) << c.json.toStdString();
    }
    EXPECT_EQ(EditorWorkspaces::tokenOfWorkspaceJSON(dir.filePath(QStringLiteral("missing.json"))),
              std::nullopt);
}

TEST(EditorWorkspaces, lastUsedFromStorageTree)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    copyTree(test::fixturePath(QStringLiteral("editor/workspaces")), home.path());
    const QString code = home.filePath(QStringLiteral(".config/Code/User/workspaceStorage/"));
    // The newest time wins, both between a database and its -wal file and between folders with the
    // same token. Here a1 reaches 20 and a2 reaches 30, so my_project gets 30.
    touch(code + "a1/state.vscdb", t0.addSecs(10));
    touch(code + "a1/state.vscdb-wal", t0.addSecs(20));
    touch(code + "a2/state.vscdb", t0.addSecs(30)); // same token as a1, newer
    touch(code + "b1/state.vscdb-wal", t0.addSecs(40));
    touch(code + "c1/state.vscdb", t0.addSecs(50));
    touch(code + "d1/state.vscdb", t0.addSecs(55)); // "folder" is not a string
    touch(home.filePath(".config/Cursor/User/workspaceStorage/f1/state.vscdb"), t0.addSecs(60));

    EditorWorkspaces workspaces;
    const QHash<QString, QDateTime> expected{
        {"VS Code:my_project", t0.addSecs(30)},
        {"VS Code:team", t0.addSecs(40)},
        {"VS Code:caf__", t0.addSecs(50)},
        {"Cursor:my_project", t0.addSecs(60)},
    };
    EXPECT_EQ(workspaces.lastUsed(home.path()), expected);
    // Six folders are touched above and the seventh comes from the fixture. The count matters
    // because value() also returns an empty string for an absent key, so the next check alone
    // would not prove that d1 was remembered.
    EXPECT_EQ(workspaces.tokens.size(), 7);
    EXPECT_EQ(workspaces.tokens.value(code + "d1"), QString());

    // A folder still listed keeps its first token; one that went is forgotten
    // and read anew when it comes back.
    writeFile(code + "b1/workspace.json", R"({"folder": "file:///home/u/renamed"})");
    EXPECT_EQ(workspaces.lastUsed(home.path()).value("VS Code:team"), t0.addSecs(40));

    // Renaming keeps the modification times of the files inside, which is why the folder still
    // shows 40 after it comes back.
    ASSERT_TRUE(QDir().rename(code + "b1", home.filePath("b1-away")));
    EXPECT_FALSE(workspaces.lastUsed(home.path()).contains("VS Code:team"));
    EXPECT_FALSE(workspaces.tokens.contains(code + "b1"));

    ASSERT_TRUE(QDir().rename(home.filePath("b1-away"), code + "b1"));
    const auto again = workspaces.lastUsed(home.path());
    EXPECT_FALSE(again.contains("VS Code:team"));
    EXPECT_EQ(again.value("VS Code:renamed"), t0.addSecs(40));

    EXPECT_TRUE(EditorWorkspaces().lastUsed(home.filePath("nobody")).isEmpty());
}

TEST(EditorWorkspaces, lastInputIsNowMinusIdleTime)
{
    // The idle time is in milliseconds: 90,000 moves the result back 90 seconds. An unknown idle
    // time gives no date rather than now.
    EXPECT_EQ(EditorWorkspaces::lastInput(t0, uint64_t(90'000)), t0.addSecs(-90));
    EXPECT_EQ(EditorWorkspaces::lastInput(t0, std::nullopt), std::nullopt);
}
