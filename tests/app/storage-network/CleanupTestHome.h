/*
 * Builds a small file tree under a temporary directory, redirects the environment to it, and gives
 * tests the means to start the model, scan the tree and look up one result. SetUp saves the two
 * environment variables, changes them, writes the files and only then sets their ages; TearDown
 * ends the child processes before it puts the variables back. A test normally goes through
 * startAtHome(), then scan(), then candidate(), which reads the result that scan() left in the
 * model. Ages are counted from the fixture's clock, so they stay the same distance from the time
 * the fixture uses.
 */
#pragma once

// A temporary home folder with developer leftovers in it: an old npm project
// with its lockfile, an old Python environment, an old npm download cache and
// a project touched yesterday. While the fixture lives, HOME points at it, so
// the scanner's known caches and the Trash are the ones inside it.

#include "app/model/ModelFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <utime.h>

namespace korvane::test {

class CleanupHome : public ModelFixture {
protected:
    static constexpr double day = 86400;

    void SetUp() override
    {
        ASSERT_TRUE(m_home.isValid());
        m_savedHome = qgetenv("HOME");
        m_savedDataHome = qgetenv("XDG_DATA_HOME");
        // qgetenv() gives empty bytes both for an unset variable and for one set to nothing, so
        // this flag is what tells TearDown whether there is a value to restore.
        m_hadDataHome = qEnvironmentVariableIsSet("XDG_DATA_HOME");
        qputenv("HOME", QFile::encodeName(home()));
        // With the variable unset, the data folder falls back to .local/share under HOME, which is
        // where trashFiles() looks.
        qunsetenv("XDG_DATA_HOME");

        const QDateTime old = clock.now().addSecs(qint64(-60 * day));
        const QDateTime recent = clock.now().addSecs(qint64(-1 * day));
        write(QStringLiteral("shop/package.json"), "{\"name\":\"shop\"}");
        write(QStringLiteral("shop/package-lock.json"), "{}");
        // Filler of a known length makes sizes predictable: shop/node_modules holds 40000 + 2 =
        // 40002 bytes in two files.
        write(QStringLiteral("shop/node_modules/left-pad/index.js"), QByteArray(40000, 'a'));
        write(QStringLiteral("shop/node_modules/left-pad/package.json"), "{}");
        write(QStringLiteral("lab/requirements.txt"), "requests\n");
        write(QStringLiteral("lab/.venv/pyvenv.cfg"), "home = /usr/bin\n");
        write(QStringLiteral("lab/.venv/lib/python3/site-packages/requests.py"), QByteArray(30000, 'b'));
        write(QStringLiteral(".npm/_cacache/index-v5/ab/cd/entry"), QByteArray(20000, 'c'));
        write(QStringLiteral(".npm/_cacache/content-v2/sha512/ef/blob"), QByteArray(50000, 'd'));
        write(QStringLiteral("fresh/package.json"), "{}");
        write(QStringLiteral("fresh/yarn.lock"), "");
        write(QStringLiteral("fresh/node_modules/x.js"), QByteArray(10000, 'e'));
        // Ageing follows all the writing, because creating a file or folder gives its parent
        // folder a new modification time and would undo an earlier age().
        for (const char *tree : {"shop", "lab", ".npm"})
            age(home() + QLatin1Char('/') + QLatin1String(tree), old);
        age(home() + QStringLiteral("/fresh"), recent);
    }

    // A data folder variable that was unset before the test needs no step here, as SetUp already
    // left it unset.
    void TearDown() override
    {
        // Each child is killed and waited for before its QProcess is deleted, so none still has
        // its working folder in the tree when m_home removes it.
        for (QProcess *child : m_children) {
            child->kill();
            child->waitForFinished(5000);
            delete child;
        }
        m_children.clear();
        ModelFixture::TearDown();
        qputenv("HOME", m_savedHome);
        if (m_hadDataHome)
            qputenv("XDG_DATA_HOME", m_savedDataHome);
    }

    // The model's environment, with the file manager replaced by a record.
    AppModel::Environment homeEnvironment()
    {
        AppModel::Environment env = environment();
        // The callback holds this fixture and appends to its list, so a model started with this
        // environment must not outlive the fixture.
        env.cleanup.reveal = [this](const QStringList &paths) { revealed.append(paths); };
        return env;
    }
    std::unique_ptr<AppModel> startAtHome() { return start(homeEnvironment()); }

    QString home() const { return m_home.path(); }
    QString path(const QString &relative) const { return home() + QLatin1Char('/') + relative; }
    QString trashFiles() const { return home() + QStringLiteral("/.local/share/Trash/files"); }

    // The readings the model takes from now on list these live processes.
    void listProcesses(QList<int32_t> pids)
    {
        // The pids are copied into the callback but looked up afresh at each reading, so a process
        // that has ended since simply drops out of the list.
        readings.set([pids](const QDateTime &now) {
            Collection collection{plainSample(now), {}, {}, {}};
            for (int32_t pid : pids)
                if (std::optional<ProcessRecord> record = liveRecord(pid))
                    collection.processes.append(*record);
            return collection;
        });
    }

    // A sleeping child whose working folder is `folder`.
    QProcess *startIn(const QString &folder)
    {
        // The child has no parent object: m_children owns it and TearDown deletes it, so a test
        // must not delete the returned pointer.
        auto *child = new QProcess;
        child->setWorkingDirectory(folder);
        child->start(QStringLiteral("sleep"), {QStringLiteral("300")});
        m_children.append(child);
        // A fatal assertion needs a function returning void, so a failed start is recorded here
        // and the pointer is still returned.
        EXPECT_TRUE(child->waitForStarted(5000));
        return child;
    }

    // Scans and waits for the result.
    void scan(AppModel &model, const QStringList &roots)
    {
        model.cleanup().scanDisk(roots, false);
        // A failed assertion leaves only this helper, not the calling test.
        ASSERT_TRUE(spinUntil([&] { return !model.cleanup().scanning(); }, 60000));
        ASSERT_TRUE(model.cleanup().scan().has_value());
    }

    // Needs a finished scan(), since the result is dereferenced unchecked. The match is on the
    // whole path: "shop/node_modules" finds the candidate at that folder itself, not one above or
    // below it.
    std::optional<CleanupCandidate> candidate(AppModel &model, const QString &relative) const
    {
        for (const CleanupCandidate &c : model.cleanup().scan()->candidates)
            if (c.url == path(relative))
                return c;
        return std::nullopt;
    }

private:
    void write(const QString &relative, const QByteArray &bytes)
    {
        const QString file = path(relative);
        QDir().mkpath(QFileInfo(file).path());
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
    }

    // Sets every modification time in the tree, deepest first.
    static void age(const QString &root, const QDateTime &when)
    {
        const QFileInfo info(root);
        // The Hidden filter matters, as .venv and _cacache's parent .npm start with a dot; without
        // it lab/.venv would keep today's time. Links to folders are not entered, so the walk
        // stays inside the tree.
        if (info.isDir() && !info.isSymLink())
            for (const QFileInfo &child :
                 QDir(root).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
                age(child.filePath(), when);
        struct utimbuf times {};
        times.actime = time_t(when.toSecsSinceEpoch());
        times.modtime = time_t(when.toSecsSinceEpoch());
        ::utime(QFile::encodeName(root).constData(), &times);
    }

    // Deletes the whole tree when the fixture is destroyed, which is after TearDown.
    QTemporaryDir m_home;
    QByteArray m_savedHome;
    QByteArray m_savedDataHome;
    bool m_hadDataHome = false;
    QList<QProcess *> m_children;
};

} // namespace korvane::test
