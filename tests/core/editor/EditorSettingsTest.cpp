/*
 * Checks how watcher exclusions are added to an editor's settings text, which is JSON with
 * comments, and how that edit reaches the disk. The text functions are tested first on plain
 * strings: addingExcludes() either returns the edited text or nothing, and rootShape() gives the
 * positions such an edit needs. Then come the findings made from a snapshot. Last, apply() runs on
 * files in temporary folders, where the status, the settings bytes and the backup are compared.
 */
#include "core/editor/EditorSettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

using namespace korvane;

namespace {

// Starts and ends with a line break, so it fits directly between the last member, or the opening
// brace, and the closing brace. The last entry has no comma, so only the closing brace may follow.
const QString block = QStringLiteral(
    "\n"
    "  // Added by Korvane: stop watching dependency and build folders.\n"
    "  \"files.watcherExclude\": {\n"
    "    \"**/.build/**\": true,\n"
    "    \"**/.git/objects/**\": true,\n"
    "    \"**/.next/**\": true,\n"
    "    \"**/.venv/**\": true,\n"
    "    \"**/build/**\": true,\n"
    "    \"**/dist/**\": true,\n"
    "    \"**/node_modules/**\": true,\n"
    "    \"**/target/**\": true\n"
    "  }\n");

// Expects text with bare LF; a CR LF already present would become CR CR LF.
QString crlf(QString text)
{
    return text.replace(QLatin1String("\n"), QLatin1String("\r\n"));
}

// The marker text keeps a file that can't be opened apart from an empty one, which matters where
// an empty backup is expected.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// A failed ASSERT leaves just this helper, not the calling test. The file is closed when the
// function returns, so the bytes can be read back right after.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

} // namespace

TEST(EditorSettings, exclusionBlockIsExact)
{
    EXPECT_EQ(EditorSettings::exclusionBlock(), block);
    // The key must match in full: "files.watcherExcludes" with a final s is another key. The right
    // key counts as set even when its value is an empty object.
    EXPECT_TRUE(EditorSettings::needsExcludes(QStringLiteral("{\"files.watcherExcludes\": 1}")));
    EXPECT_FALSE(EditorSettings::needsExcludes(QStringLiteral("{\"files.watcherExclude\": {}}")));
}

TEST(EditorSettings, addingExcludes)
{
    struct Case {
        const char *name;
        QString text;
        std::optional<QString> expected;
    };
    const QString none;
    // The comma goes right behind the last value, in front of a trailing comment, and the block
    // goes behind that comment. White space before the closing brace is replaced by the block,
    // while text after the brace stays. Line ends follow the file, so a CR LF text gets a CR LF
    // block. No value is expected for a root that is not one complete object, and also when the
    // key merely appears in a comment.
    const Case cases[] = {
        {"empty object", "{}", "{" + block + "}"},
        {"member without comma", "{\n  \"a\": 1\n}\n", "{\n  \"a\": 1," + block + "}\n"},
        {"member with comma", "{\n  \"a\": 1,\n}", "{\n  \"a\": 1," + block + "}"},
        {"comment after last member", "{\n  \"a\": 1 // mine\n}",
         "{\n  \"a\": 1, // mine" + block + "}"},
        {"block comment after last member", "{\"a\": [1, 2] /* x */}",
         "{\"a\": [1, 2], /* x */" + block + "}"},
        {"blank lines before the brace", "{\n  \"a\": 1\n\n\n  }\n\n",
         "{\n  \"a\": 1," + block + "}\n\n"},
        {"string with comment marks, brace and escaped quote",
         "{\"a\": \"x // y /* { \\\" z\"}", "{\"a\": \"x // y /* { \\\" z\"," + block + "}"},
        {"CR LF with line comments", crlf("{\n  // my settings\n  \"a\": 1 // one\n}\n"),
         crlf("{\n  // my settings\n  \"a\": 1, // one" + block + "}\n")},
        {"only white space", " \n\t\n", "{" + block + "}"},
        {"empty text", "", "{" + block + "}"},
        {"key only in a comment", "{\n  // \"files.watcherExclude\" later\n}", std::nullopt},
        {"key already set", "{\"files.watcherExclude\": {}}", std::nullopt},
        {"array", "[]", std::nullopt},
        {"bare value", "1", std::nullopt},
        {"unterminated string", "{\"a\": \"x}", std::nullopt},
        {"unterminated block comment", "{} /* x", std::nullopt},
        {"second value after the root", "{} {}", std::nullopt},
        {"root closed by bracket", "{\"a\": 1]", std::nullopt},
        {"root never closed", "{\"a\": [1}", std::nullopt},
        {"lone CR does not end a line comment", "{ // x\r}", std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(EditorSettings::addingExcludes(c.text), c.expected) << c.name;
}

TEST(EditorSettings, rootShapePositions)
{
    using Shape = EditorSettings::RootShape;
    // The first number is the index of the root's closing brace, the second that of the last
    // character before it that is neither white space nor comment. In "{}" that is the opening
    // brace itself, at 0.
    EXPECT_EQ(EditorSettings::rootShape(QStringLiteral("{}")), (Shape{1, 0}));
    // The inner object closes at 12 and the root at 14, with a space between them.
    EXPECT_EQ(EditorSettings::rootShape(QStringLiteral(" {\"a\":{\"b\":1} } ")), (Shape{14, 12}));
    // The braces at 6, 10 and 17 sit in a string, a block comment and a line comment, so none of
    // them closes the root. The string's end quote at 7 is the last content.
    EXPECT_EQ(EditorSettings::rootShape(QStringLiteral("{\"a\":\"}\"/*}*/}// }")), (Shape{13, 7}));
}

TEST(EditorSettings, findingsInPathOrder)
{
    const QString code = QStringLiteral("/home/u/.config/Code/User/settings.json");
    const QString insiders = QStringLiteral("/home/u/.config/Code - Insiders/User/settings.json");
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
    // The arguments go by position, so the run of std::nullopt must keep its length. 16ull << 30
    // is 16 GiB in bytes.
    const Sample sample(now, std::nullopt, std::nullopt, Pressure::normal, 16ull << 30, std::nullopt,
                        std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                        std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                        Sample::thermalNormal, 0, 0, 0.0, std::nullopt, std::nullopt);
    Snapshot snapshot{{}, sample, {}, now, 999, 501, {}};
    EXPECT_TRUE(EditorSettings::settingsFindings(snapshot, Pack::editor).isEmpty());

    snapshot.sidecars.editorSettingsNeedingExcludes = {{code, QStringLiteral("VS Code")},
                                                       {insiders, QStringLiteral("VS Code Insiders")}};
    const QList<Finding> findings = EditorSettings::settingsFindings(snapshot, Pack::editor);
    ASSERT_EQ(findings.size(), 2);
    // "Code - Insiders" sorts before "Code/User" because a space (0x20) is lower than a slash
    // (0x2F), although the other path is listed first above.
    EXPECT_EQ(findings[0].id, QStringLiteral("editor.settings.VS Code Insiders"));

    // The whole finding is compared, so a change to its wording or its fix has to be made here as
    // well.
    Finding expected;
    expected.id = QStringLiteral("editor.settings.VS Code");
    expected.detectorID = QStringLiteral("editor.settings");
    expected.pack = Pack::editor;
    expected.title = QStringLiteral("VS Code watches dependency folders");
    expected.explanation = QStringLiteral(
        "VS Code is set to watch and index node_modules, Rust target, build and cache folders. "
        "Excluding them reduces its background memory and CPU.");
    expected.appName = QStringLiteral("VS Code");
    expected.estimate = Estimate{0, Confidence::possible};
    expected.fix = Fix{QStringLiteral("Exclude dependency folders"),
                       QStringLiteral("Adds watcher and search exclusions to your VS Code settings. "
                                      "A backup is saved next to the file."),
                       std::nullopt,
                       FixAction(FixAction::EditorSettings{code}),
                       MeasureScope(MeasureScope::Names{{QStringLiteral("VS Code")}}),
                       false};
    expected.severity = Severity::info;
    EXPECT_EQ(findings[1], expected);
}

// The user's settings kept in a dotfiles folder and linked into place.
TEST(EditorSettings, applyThroughLinkWritesBlockAndBackupOnce)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString real = home.filePath(QStringLiteral("dotfiles/code-settings.json"));
    const QString link = home.filePath(EditorSettings::candidates()[1].path);
    // The last value holds "//" inside a string. The comma must land behind its end quote, and
    // both real comments must survive.
    const QByteArray original = "{\n  // fonts\n  \"editor.fontSize\": 13, /* big */\n"
                                "  \"a\": \"// not a comment\"\n}\n";
    writeFile(real, original);
    ASSERT_TRUE(QFile::setPermissions(real, QFile::ReadOwner | QFile::WriteOwner));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(link).absolutePath()));
    // The target is relative and climbs three folders, so the candidate path must lie exactly
    // three folders below home.
    ASSERT_TRUE(QFile::link(QStringLiteral("../../../dotfiles/code-settings.json"), link));

    const auto result = EditorSettings::apply(link);
    EXPECT_EQ(result.status, EditorSettings::ApplyResult::Status::written) << result.error.toStdString();

    // Writing must go through to the linked file. Putting a new file at the link's own path would
    // break the user's dotfiles setup and fail here.
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(QFileInfo(link).symLinkTarget(), QFileInfo(real).absoluteFilePath());
    const QString expected = QStringLiteral("{\n  // fonts\n  \"editor.fontSize\": 13, /* big */\n"
                                            "  \"a\": \"// not a comment\",")
        + block + QStringLiteral("}\n");
    EXPECT_EQ(QString::fromUtf8(readAll(real)), expected);

    const QString backup = link + QStringLiteral(".korvane-backup");
    EXPECT_EQ(readAll(backup), original);
    // The mask keeps the owner, group and other bits and leaves out Qt's separate bits for the
    // current user (0x0700). The backup must be as private as the original: read and write for the
    // owner, nothing more.
    EXPECT_EQ(QFileInfo(backup).permissions() & QFileDevice::Permissions(0x7077),
              QFile::ReadOwner | QFile::WriteOwner);
    EXPECT_FALSE(QFileInfo::exists(real + QStringLiteral(".korvane-backup")));

    // The key is now present, so a second run changes nothing. The backup must still hold the text
    // from before the first edit, not the edited one.
    const auto again = EditorSettings::apply(link);
    EXPECT_EQ(again.status, EditorSettings::ApplyResult::Status::unchanged);
    EXPECT_EQ(QString::fromUtf8(readAll(real)), expected);
    EXPECT_EQ(readAll(backup), original);
    EXPECT_TRUE(QFileInfo(link).isSymLink());
}

TEST(EditorSettings, applyCases)
{
    using Status = EditorSettings::ApplyResult::Status;
    struct Case {
        const char *name;
        std::optional<QByteArray> settings; // absent: no file
        std::optional<QByteArray> backup;   // absent: no backup yet
        Status status;
        QByteArray settingsAfter;
        std::optional<QByteArray> backupAfter;
    };
    const QByteArray withBlock = ("{\n  \"a\": 1," + block + "}\n").toUtf8();
    // A missing file counts as empty text: the block is written and an empty backup is left, which
    // differs from std::nullopt, meaning no backup at all. An older backup is never overwritten.
    // In the cut cases "{}" alone would be a valid object, so the stray bytes are the reason for
    // refusing: 0xF3 opens a four-byte character, and 0xE2 0x82 are two of the euro sign's three
    // bytes.
    const Case cases[] = {
        {"missing file", std::nullopt, std::nullopt, Status::written, ("{" + block + "}").toUtf8(),
         QByteArray()},
        {"existing backup kept", QByteArray("{\n  \"a\": 1\n}\n"), QByteArray("older"),
         Status::written, withBlock, QByteArray("older")},
        {"CR LF file", QByteArray("{\r\n  // a\r\n  \"a\": 1\r\n}\r\n"), std::nullopt,
         Status::written, crlf("{\n  // a\n  \"a\": 1," + block + "}\n").toUtf8(),
         QByteArray("{\r\n  // a\r\n  \"a\": 1\r\n}\r\n")},
        {"byte-order mark kept", QByteArray("\xEF\xBB\xBF{\n  \"a\": 1\n}\n"), std::nullopt,
         Status::written, "\xEF\xBB\xBF" + withBlock,
         QByteArray("\xEF\xBB\xBF{\n  \"a\": 1\n}\n")},
        {"not UTF-8", QByteArray("{\"a\": \"\xff\"}"), std::nullopt, Status::unchanged,
         QByteArray("{\"a\": \"\xff\"}"), std::nullopt},
        // Ending inside a character is not UTF-8 either: nothing is written.
        {"cut in a character", QByteArray("{}\xF3"), std::nullopt, Status::unchanged,
         QByteArray("{}\xF3"), std::nullopt},
        {"cut in a euro sign", QByteArray("{}\xE2\x82"), std::nullopt, Status::unchanged,
         QByteArray("{}\xE2\x82"), std::nullopt},
        {"not an object", QByteArray("[1]"), std::nullopt, Status::unchanged, QByteArray("[1]"),
         std::nullopt},
        {"already has the key", withBlock, std::nullopt, Status::unchanged, withBlock,
         std::nullopt},
    };
    for (const Case &c : cases) {
        // A new home for each row, so no settings or backup carry over from the row before.
        QTemporaryDir home;
        ASSERT_TRUE(home.isValid());
        const QString path = home.filePath(QStringLiteral(".config/Cursor/User/settings.json"));
        const QString backup = path + QStringLiteral(".korvane-backup");
        // The folder is made even for the row without a file, so that row tests a missing file and
        // not a missing folder.
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
        if (c.settings)
            writeFile(path, *c.settings);
        if (c.backup)
            writeFile(backup, *c.backup);

        EXPECT_EQ(EditorSettings::apply(path).status, c.status) << c.name;
        // Compared as raw bytes, so a lost byte-order mark or a changed line end shows up, and
        // refused files must be left exactly as they were.
        EXPECT_EQ(readAll(path), c.settingsAfter) << c.name;
        if (c.backupAfter)
            EXPECT_EQ(readAll(backup), *c.backupAfter) << c.name;
        else
            EXPECT_FALSE(QFileInfo::exists(backup)) << c.name;
    }
}
