// The files the programs read from the user's home and from other programs'
// folders (editor settings and workspaces, desktop and autostart entries,
// unit files, agent status files) go through one guarded read: whatever is
// planted where such a file belongs, the reader answers at once, and only a
// plain file (through a link where the reader follows links) is read.

#include "app/shell/LoginItem.h"
#include "core/diagnosis/AgentStatus.h"
#include "core/editor/EditorSettings.h"
#include "core/editor/EditorWorkspaces.h"
#include "core/stability/BackgroundItems.h"
#include "platform/DesktopEntry.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>

using namespace korvane;

namespace {

struct Reader {
    const char *what;
    QString fileName;
    QByteArray content; // a file this reader accepts
    // Reads what stands at `path` (in `folder`); true when it was read as a file.
    std::function<bool(const QString &folder, const QString &path)> reads;
};

// What stands at the path: a plain file, or something no reader may wait on.
enum class Planted { plain, fifo, socket, folder, deviceLink, linkToFifo };

const char *plantedName(Planted planted)
{
    switch (planted) {
    case Planted::plain: return "plain file";
    case Planted::fifo: return "FIFO";
    case Planted::socket: return "socket";
    case Planted::folder: return "folder";
    case Planted::deviceLink: return "link to a device";
    case Planted::linkToFifo: return "link to a FIFO";
    }
    return "?";
}

bool plant(const QString &path, Planted planted, const QByteArray &content)
{
    switch (planted) {
    case Planted::plain: return test::plantOdd(path, test::OddKind::plain, content);
    case Planted::fifo: return test::plantOdd(path, test::OddKind::fifo);
    case Planted::socket: return test::plantOdd(path, test::OddKind::socket);
    case Planted::folder: return test::plantOdd(path, test::OddKind::folder);
    case Planted::deviceLink: return test::plantOdd(path, test::OddKind::deviceLink);
    case Planted::linkToFifo:
        // plantOdd's link points at "<path>.elsewhere": a FIFO stands there.
        return ::mkfifo(QFile::encodeName(path + ".elsewhere").constData(), 0600) == 0
            && test::plantOdd(path, test::OddKind::link);
    }
    return false;
}

} // namespace

TEST(PlainReads, WhatStandsWhereAFileIsReadIsReadOnlyWhenItIsAFileAndNeverWaitedOn)
{
    const QString program = QCoreApplication::applicationFilePath();
    const QList<Reader> readers{
        {"editor settings (the finding)", "settings.json", R"({"editor.fontSize": 14})",
         [](const QString &, const QString &path) { return EditorSettings::needsExcludesAt(path).has_value(); }},
        {"editor settings (the fix)", "settings.json", R"({"editor.fontSize": 14})",
         [](const QString &, const QString &path) {
             return EditorSettings::apply(path).status == EditorSettings::ApplyResult::Status::written;
         }},
        {"editor workspace", "workspace.json", R"({"folder": "file:///home/u/shop"})",
         [](const QString &, const QString &path) {
             return EditorWorkspaces::tokenOfWorkspaceJSON(path) == std::optional<QString>(QStringLiteral("shop"));
         }},
        {"desktop entry", "shop.desktop", "[Desktop Entry]\nType=Application\nName=Shop\nExec=/opt/shop/run\n",
         [](const QString &, const QString &path) { return DesktopEntry::read(path).name == QStringLiteral("Shop"); }},
        {"autostart entry", "korvane-test.desktop", LoginItem::entryText(QStringLiteral("Korvane"), program).toUtf8(),
         [program](const QString &folder, const QString &) {
             const LoginItem item(QStringLiteral("korvane-test.desktop"), program, QStringLiteral("Korvane"), folder);
             return item.status() == LoginItem::Status::enabled;
         }},
        {"unit file", "shop.service", "[Service]\nExecStart=/opt/shop/run\n",
         [](const QString &folder, const QString &) {
             return BackgroundItems::scan({{folder, BackgroundItems::yourLogin}}, {}).size() == 1;
         }},
        {"agent status file", "4242.json", R"({"pid":4242,"startedAt":1700000000123})",
         [](const QString &folder, const QString &) {
             return ClaudeSessionRegistry::load({4242}, folder).contains(4242);
         }},
    };
    const Planted kinds[] = {Planted::plain,  Planted::fifo,       Planted::socket,
                             Planted::folder, Planted::deviceLink, Planted::linkToFifo};
    for (const Reader &reader : readers) {
        for (const Planted kind : kinds) {
            const std::string what = std::string(reader.what) + " is a " + plantedName(kind);
            QTemporaryDir dir;
            const QString folder = dir.path();
            const QString path = dir.filePath(reader.fileName);
            ASSERT_TRUE(plant(path, kind, reader.content)) << what;
            auto read = std::make_shared<bool>(false);
            const auto reads = reader.reads;
            ASSERT_TRUE(test::returnsWithin(20000, [=] { *read = reads(folder, path); })) << what << ": the read blocked";
            EXPECT_EQ(*read, kind == Planted::plain) << what;
        }
    }
}
