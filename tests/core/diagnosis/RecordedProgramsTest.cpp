// Real programs as developers start them, read from process trees recorded in
// a private PID namespace (tests/fixtures/recorded, see its README): every
// process named, classed and grouped; MCP servers grouped by package and
// told apart from the agent's other children; what closed terminals left
// behind found.
#include "core/diagnosis/AgentSessions.h"
#include "core/diagnosis/LeftoversDetector.h"
#include "core/diagnosis/McpServerGroups.h"
#include "core/sampling/Collector.h"
#include "core/sampling/ProcessNaming.h"
#include "platform/AppRoots.h"
#include "support/TestSupport.h"
#include "vq.h"
#include "vq_internal.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace korvane;

namespace {

constexpr uint64_t MiB = 1ull << 20;

// A file that cannot be opened reads as empty bytes, just like an empty file, so copyTree() would
// write an empty copy and not fail at the read.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A link's own text, which may name a folder that does not exist here.
QString linkText(const QString &path)
{
    // readlink writes no terminating zero, so the length it returns decides where the text ends. A
    // failure returns -1, which the test on n turns into an empty string.
    char buffer[4096];
    const ssize_t n = ::readlink(QFile::encodeName(path).constData(), buffer, sizeof buffer);
    return n > 0 ? QFile::decodeName(QByteArray(buffer, int(n))) : QString();
}

// ASSERT_TRUE needs a function that returns void, and it leaves only this helper. A failed open
// marks the test as failed, but copyTree() still goes on to its next entry.
void writeAll(const QString &path, const QByteArray &content)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(content);
}

// One recorded tree placed in a folder of its own: the test's user owns the
// processes, and the projects they work in lie in a home folder there.
class Recorded {
public:
    // The order matters: home must be known before copyTree(), which writes it into the copied
    // files and links. The cgroup recording is read where it lies among the fixtures; only the
    // process tree is copied.
    explicit Recorded(const QString &tree)
    {
        // Resolves links in the temporary folder's own path, so that home is spelled the way a
        // resolved path below it would be.
        root = QDir(dir.path()).canonicalPath();
        home = root + QStringLiteral("/home");
        proc = root + QStringLiteral("/proc");
        cgroup = test::fixturePath(QStringLiteral("recorded/") + tree + QStringLiteral("-cgroup"));
        copyTree(test::fixturePath(QStringLiteral("recorded/") + tree), proc);
        // Each project is an empty folder with a .git folder inside. The folder names are the
        // workload names that the first test expects, so renaming one here breaks its rows there.
        for (const char *project : {"webapp", "shop", "api-flask", "api-uvicorn", "static-site", "django-site",
                                    "agentproj"})
            QDir().mkpath(home + QStringLiteral("/code/") + QLatin1String(project) + QStringLiteral("/.git"));
        // The packages' links that npm scripts and npx run.
        const struct {
            const char *link;
            const char *target;
        } links[] = {
            {"code/agentproj/node_modules/.bin/mcp-server-memory", "../@modelcontextprotocol/server-memory/dist/index.js"},
            {"code/agentproj/node_modules/.bin/mcp-server-everything",
             "../@modelcontextprotocol/server-everything/dist/index.js"},
            {"code/shop/node_modules/.bin/vite", "../vite/bin/vite.js"},
            {"code/webapp/node_modules/.bin/next", "../next/dist/bin/next"},
        };
        // The targets are relative to the .bin folder: shop's vite link leads to
        // code/shop/node_modules/vite/bin/vite.js. Those files are never created, so the links
        // dangle and only their text says which package they belong to. The parent folder is made
        // first because QFile::link does not create it.
        for (const auto &l : links) {
            const QString link = home + QLatin1Char('/') + QLatin1String(l.link);
            QDir().mkpath(QFileInfo(link).path());
            QFile::link(QLatin1String(l.target), link);
        }
        // The context keeps the address of the roots member, so it and copies of it are usable
        // only while this object lives.
        naming = ProcessNaming::Context{home, &roots};
    }

    // Runs the real Collector on the recorded tree by replacing the functions it reads processes
    // with. It also fills workloads as a side effect, so workloadOf() finds nothing before this
    // has been called.
    QList<ProcessRecord> collect()
    {
        Collector::Environment env;
        // The lambdas below capture these arrays by value, so the character pointers they pass on
        // stay valid after env has been moved into the collector.
        const QByteArray procPath = QFile::encodeName(proc);
        const QByteArray cgroupPath = QFile::encodeName(cgroup);
        env.table = [procPath](const VQProcess *previous, int32_t previousCount, int32_t *count, int32_t *denied) {
            return vq_processes_since_at(procPath.constData(), previous, previousCount, count, denied);
        };
        // Tables come from vq_processes_since_at and must go back through the matching vq
        // function, so table and release have to be replaced as a pair.
        env.release = [](VQProcess *table) { vq_free_processes(table); };
        env.responsible = [procPath, cgroupPath](int32_t pid) {
            return vq_responsible_pid_in(procPath.constData(), cgroupPath.constData(), pid);
        };
        env.naming = naming;
        env.protectedFolders = QStringList{};
        Collector collector(std::move(env));
        Collection collection = collector.collect(false, true);
        workloads = collection.workloads;
        return collection.processes;
    }

    // The pointer leads into the list passed in, so it is valid only as long as that list lives
    // unchanged. A pid that is not in the list gives null.
    const ProcessRecord *find(const QList<ProcessRecord> &records, int32_t pid) const
    {
        for (const ProcessRecord &r : records) {
            if (r.pid == pid)
                return &r;
        }
        return nullptr;
    }

    // The name of the workload a process belongs to.
    QString workloadOf(int32_t pid) const
    {
        // The first workload holding the pid wins. A process in no workload gives an empty string,
        // which matches none of the project names the rows expect.
        for (const Workload &w : workloads) {
            for (const ProcessRecord &p : w.processes) {
                if (p.pid == pid)
                    return w.name;
            }
        }
        return QString();
    }

    // Wraps collected records for the detectors. The user id given here is the one copyTree()
    // wrote in place of @ME@, so the recorded processes count as the user's own. One time serves
    // as both the sample's date and the snapshot's.
    Snapshot snapshot(const QList<ProcessRecord> &records, QHash<int32_t, int32_t> responsible) const
    {
        Sidecars sidecars;
        sidecars.responsiblePIDs = std::move(responsible);
        const QDateTime now = QDateTime::currentDateTimeUtc();
        return Snapshot{records, test::plainSample(now), {}, now, 0, uint32_t(::getuid()), std::move(sidecars)};
    }

    // Deletes the whole folder when the object goes, so home, proc and everything below them last
    // only as long as the object.
    QTemporaryDir dir;
    QString root, home, proc, cgroup;
    AppRoots roots{QStringList{}};
    ProcessNaming::Context naming;
    QList<Workload> workloads;

private:
    // Copies the tree, filling in the test's user and home folder.
    void copyTree(const QString &from, const QString &to)
    {
        const QByteArray uid = QByteArray::number(::getuid());
        const QByteArray homeBytes = QFile::encodeName(home);
        // Recorded links may point to paths that do not exist on this machine, and Qt lists such
        // broken links only when QDir::System is set.
        QDirIterator it(from, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            const QFileInfo info = it.fileInfo();
            // Cuts the source folder off and keeps the rest: an entry /13/x below the recorded
            // tree becomes proc/13/x.
            const QString target = to + info.filePath().mid(from.size());
            // Links must be tested first, because isDir() follows them: a link to an existing
            // folder would otherwise be copied as a plain folder and lose its text.
            if (info.isSymLink()) {
                QDir().mkpath(QFileInfo(target).path());
                QString link = linkText(info.filePath());
                link.replace(QStringLiteral("@HOME@"), home);
                QFile::link(link, target);
            } else if (info.isDir()) {
                QDir().mkpath(target);
            } else {
                // The replacement works on bytes with a known length, so zero bytes inside a file
                // neither end it early nor get lost.
                QByteArray content = readAll(info.filePath());
                content.replace("@ME@", uid);
                content.replace("@HOME@", homeBytes);
                QDir().mkpath(QFileInfo(target).path());
                writeAll(target, content);
            }
        }
    }
};

} // namespace

// Compares display name, category and workload for chosen pids of the "attached" recording. The
// pids are fixed because they are part of the recording.
TEST(RecordedPrograms, EveryProcessIsNamedClassedAndGroupedUnderItsProject)
{
    Recorded recorded(QStringLiteral("attached"));
    const QList<ProcessRecord> records = recorded.collect();
    struct Row {
        int32_t pid;
        const char *what;
        QString name;
        QString category;
        QString workload;
    };
    const QString devServer = QStringLiteral("Development server");
    const QString mcpServer = QStringLiteral("MCP server");
    // The three expectations are independent of each other. The shell 86 is only a "Process" yet
    // belongs to webapp, and 40 is classed as an MCP server although its name shows just the
    // project and runtime. A script comes before its runtime, as in "vite (node)", while 42, with
    // no script to show, is "node (agentproj)".
    const Row rows[] = {
        // webapp: npm run dev -> sh -c "next dev" -> node next dev -> next-server
        {13, "npm's title", QStringLiteral("npm run dev"), devServer, QStringLiteral("webapp")},
        {86, "the script's shell", QStringLiteral("sh"), QStringLiteral("Process"), QStringLiteral("webapp")},
        {87, "next dev", QStringLiteral("next dev (node)"), devServer, QStringLiteral("webapp")},
        {115, "Next's server titled with its version", QStringLiteral("next-server (v16.5.2)"), devServer,
         QStringLiteral("webapp")},
        // shop: npm run dev -> sh -c vite -> node vite
        {14, "npm's title", QStringLiteral("npm run dev"), devServer, QStringLiteral("shop")},
        {81, "vite", QStringLiteral("vite (node)"), devServer, QStringLiteral("shop")},
        // Python's servers, each under its project
        {16, "flask run", QStringLiteral("flask"), devServer, QStringLiteral("api-flask")},
        {18, "uvicorn as a module", QStringLiteral("uvicorn (Python)"), devServer, QStringLiteral("api-uvicorn")},
        {19, "http.server", QStringLiteral("http.server (Python)"), devServer, QStringLiteral("static-site")},
        {20, "Django's runserver", QStringLiteral("manage.py in django-site (Python)"), devServer,
         QStringLiteral("django-site")},
        {110, "Django's reloaded server", QStringLiteral("manage.py in django-site (Python)"), devServer,
         QStringLiteral("django-site")},
        {21, "gunicorn", QStringLiteral("gunicorn"), devServer, QStringLiteral("api-flask")},
        {88, "gunicorn's worker", QStringLiteral("gunicorn"), devServer, QStringLiteral("api-flask")},
        // the agent and what it started
        {22, "the agent", QStringLiteral("Claude Code"), QStringLiteral("Coding agent"), QStringLiteral("agentproj")},
        {39, "a server through npx", QStringLiteral("@modelcontextprotocol/server-memory (npx)"), mcpServer,
         QStringLiteral("agentproj")},
        {125, "npx's server through its package's link", QStringLiteral("mcp-server-memory (node)"), mcpServer,
         QStringLiteral("agentproj")},
        {40, "a server by its dist path", QStringLiteral("agentproj (node)"), mcpServer, QStringLiteral("agentproj")},
        {41, "a server through node_modules/.bin", QStringLiteral("mcp-server-everything (node)"), mcpServer,
         QStringLiteral("agentproj")},
        {42, "the agent's other child", QStringLiteral("node (agentproj)"), QStringLiteral("JavaScript runtime"),
         QStringLiteral("agentproj")},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        const ProcessRecord *r = recorded.find(records, row.pid);
        // Ends the test when a pid is absent, since the checks after it dereference the record.
        ASSERT_NE(r, nullptr) << row.pid;
        EXPECT_EQ(ProcessNaming::displayName(*r, recorded.naming), row.name);
        EXPECT_EQ(ProcessNaming::category(*r, recorded.naming), row.category);
        EXPECT_EQ(recorded.workloadOf(row.pid), row.workload);
    }
}

TEST(RecordedPrograms, McpServersAreGroupedByPackageAndTheAgentsOtherChildIsNone)
{
    Recorded recorded(QStringLiteral("attached"));
    const QList<ProcessRecord> records = recorded.collect();
    const Snapshot snapshot = recorded.snapshot(records, {});
    const QList<AgentSession> sessions = AgentSessions::sessions(snapshot, {}, std::nullopt, recorded.naming);
    // Must stop the test on failure, because the next line reads the first session.
    ASSERT_EQ(sessions.size(), 1);
    EXPECT_EQ(sessions[0].agent, QStringLiteral("Claude Code"));

    const MCPReport report = MCPServers::report(sessions, snapshot.now, recorded.naming);
    QStringList names;
    for (const MCPServerGroup &group : report.groups) {
        names << group.name;
        EXPECT_EQ(group.copies, 1) << group.name.toStdString();
    }
    // Sorted so that the check does not depend on the order in which the report lists its groups.
    names.sort();
    EXPECT_EQ(names, (QStringList{QStringLiteral("@modelcontextprotocol/server-everything"),
                                  QStringLiteral("@modelcontextprotocol/server-filesystem"),
                                  QStringLiteral("@modelcontextprotocol/server-memory")}));
    // The npx server's group holds its wrapper, shell and server; the
    // 300 MiB `node -e` child is in no group.
    uint64_t npxTree = 0;
    // Adds up the wrapper 39, its shell 116 and the server 125. A process without a footprint
    // reading counts as 0.
    for (const int32_t pid : {39, 116, 125})
        npxTree += recorded.find(records, pid)->footprint.value_or(0);
    for (const MCPServerGroup &group : report.groups) {
        // The check on the names above proves that this group exists; without it, a missing group
        // would let the loop pass with nothing compared.
        if (group.name == QStringLiteral("@modelcontextprotocol/server-memory"))
            EXPECT_EQ(group.bytes, npxTree);
    }
    // Process 42 alone takes 300 MiB, so a total below that shows it was not counted as a server.
    EXPECT_LT(report.bytes, 300 * MiB);
}

// Reads the "left" recording twice: first with the terminal 3000 still running, then with it taken
// out of the snapshot. The same servers must move from one kind of finding to the other.
TEST(RecordedPrograms, WhatClosedTerminalsLeftBehindIsFound)
{
    Recorded recorded(QStringLiteral("left"));
    const QList<ProcessRecord> records = recorded.collect();

    // The launching app of each orphan from its unit: the terminal that
    // still runs the agent's tab; none for a closed tab's scope.
    QHash<int32_t, int32_t> responsible;
    for (const ProcessRecord &r : records) {
        // A process whose parent has ended is handed to another one, normally pid 1, so a parent
        // of 1 or below marks an orphan.
        if (r.ppid <= 1) {
            const int32_t pid = vq_responsible_pid_in(QFile::encodeName(recorded.proc).constData(),
                                                      QFile::encodeName(recorded.cgroup).constData(), r.pid);
            if (pid > 0)
                responsible.insert(r.pid, pid);
        }
    }
    // Only the agent's former children lead back to the terminal. The dev servers are orphans as
    // well, but no launching app is found for them. 42 is in this map yet in neither set of
    // servers below, as it is not an MCP server.
    EXPECT_EQ(responsible, (QHash<int32_t, int32_t>{{39, 3000}, {40, 3000}, {41, 3000}, {42, 3000}}));

    // Merges the targets of findings with the same id into one set, so the checks do not depend on
    // how many findings the detector splits them into.
    const auto byKind = [](const QList<Finding> &findings) {
        QHash<QString, QSet<int32_t>> kinds;
        for (const Finding &f : findings) {
            for (const Target &t : f.targets)
                kinds[f.id].insert(t.pid);
        }
        return kinds;
    };
    const LeftoversDetector detector(QStringLiteral("leftovers"), Pack::leftovers, recorded.naming);

    // The agent was killed in a tab that stays open: its servers outlived
    // their session; the dev servers whose terminals closed are left behind,
    // `npm run dev` with its whole tree.
    const QHash<QString, QSet<int32_t>> open = byKind(detector.detect(recorded.snapshot(records, responsible)));
    EXPECT_EQ(open.value(LeftoversDetector::sessionEndedMCPID), (QSet<int32_t>{39, 116, 125, 40, 41}));
    EXPECT_EQ(open.value(LeftoversDetector::abandonedDevID),
              (QSet<int32_t>{13, 86, 87, 115, 14, 80, 81, 16, 18, 19, 20, 110, 21, 88}));
    EXPECT_FALSE(open.contains(LeftoversDetector::orphanMCPUnverifiedID));

    // Then the terminal closes too: the same servers are left by an app that
    // has quit.
    QList<ProcessRecord> closed;
    // Only the process list changes. The responsible map still names 3000 for the servers, and
    // that pid missing from the snapshot is what shows that their app has quit.
    for (const ProcessRecord &r : records) {
        if (r.pid != 3000 && r.pid != 3001)
            closed.append(r);
    }
    const QHash<QString, QSet<int32_t>> gone = byKind(detector.detect(recorded.snapshot(closed, responsible)));
    EXPECT_EQ(gone.value(LeftoversDetector::orphanMCPUnverifiedID), (QSet<int32_t>{39, 116, 125, 40, 41}));
    EXPECT_FALSE(gone.contains(LeftoversDetector::sessionEndedMCPID));
}

