#pragma once

#include "platform/PathText.h"

#include "core/sampling/ProcessRecord.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

namespace korvane {

class AppRoots;

namespace ProcessNaming {

// What naming and agent recognition read besides the record itself: the
// user's home folder and the installed applications' folders. Tests pass
// their own; everything else uses system().
struct Context {
    QString home;
    const AppRoots *roots = nullptr; // null means AppRoots::system()

    static const Context &system();
};

// The command-line AI coding agent recognised in a process.
struct AgentMatch {
    enum class Evidence {
        executableName, // the executable itself carries the agent's name
        installLayout,  // the path has an agent's versioned install layout
        launchWords,    // a runtime started the agent
    };

    QString key; // always a key of agentCLIs()
    Evidence evidence = Evidence::executableName;
    QString label;

    friend bool operator==(const AgentMatch &, const AgentMatch &) = default;
};

// Agent key -> display name ("claude" -> "Claude Code").
const QHash<QString, QString> &agentCLIs();
// Agent key -> folder words that show where the agent was installed from.
const QHash<QString, QStringList> &agentInstallHints();
// Lower-cased script origin (package) -> agent key.
const QHash<QString, QString> &agentPackages();
// Platform suffixes of release binaries, tried in this order.
const QStringList &targetSuffixes();

std::optional<AgentMatch> agentMatch(const ProcessRecord &record, const Context &context = Context::system());
// agentMatch for a record already known to lie in no application folder.
std::optional<AgentMatch> agentMatchOutsideApps(const ProcessRecord &record);
std::optional<QString> agentInstallLayout(const QString &path);
// `name`, unless it is empty or the kernel cut it short of the file's name.
QString executableName(const ProcessRecord &record);
// The executable name lower-cased, without ".exe" and one platform suffix.
QString agentExecutableName(const ProcessRecord &record);
bool isVersion(const QString &text);
bool isVersion(QStringView text);

bool isDeveloper(const ProcessRecord &record, const Context &context = Context::system());
// The half of isDeveloper that reads only the process name: a developer tool
// by its name alone. isDeveloper is this, or an agent match.
bool isDeveloperName(const QString &name);
bool isAgent(const ProcessRecord &record, const Context &context = Context::system());
QString category(const ProcessRecord &record, const Context &context = Context::system());

// Path-text rules shared by naming and recognition.
using PathText::deletingLastPathComponent;
using PathText::deletingPathExtension;
using PathText::lastPathComponent;
// The words of a signature: its pieces between spaces, empty pieces dropped.
QStringList words(const QString &signature);
// User-perceived characters.
qsizetype characterCount(const QString &text);
// text.toLower().contains(needle), without the lower-cased copy when the text
// is plain ASCII (the usual case for process names and arguments).
bool lowerContains(QStringView text, QLatin1String needle);

} // namespace ProcessNaming

// The label of the agent recognised in the process, if any.
std::optional<QString> agentCLIName(const ProcessRecord &record,
                                    const ProcessNaming::Context &context = ProcessNaming::Context::system());
// Whether the agent's executable sits where that agent's own installer puts it.
bool agentHasOriginHint(const ProcessRecord &record,
                        const ProcessNaming::Context &context = ProcessNaming::Context::system());

} // namespace korvane
