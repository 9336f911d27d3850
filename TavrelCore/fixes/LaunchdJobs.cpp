#include "TavrelCore/fixes/LaunchdJobs.h"

#include "TavrelCore/sampling/Subprocess.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QStringView>

#include <algorithm>
#include <limits>

namespace korvane::LaunchdJobs {

namespace {

bool isLineBreak(QChar c)
{
    switch (c.unicode()) {
    case 0x000A: // line feed
    case 0x000B: // vertical tab
    case 0x000C: // form feed
    case 0x000D: // carriage return
    case 0x0085: // next line
    case 0x2028: // line separator
    case 0x2029: // paragraph separator
        return true;
    default:
        return false;
    }
}

// Non-empty lines; a CR LF pair leaves an empty piece between, which is dropped.
QList<QStringView> lines(QStringView text)
{
    QList<QStringView> result;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i == text.size() || isLineBreak(text[i])) {
            if (i > start)
                result.append(text.mid(start, i - start));
            start = i + 1;
        }
    }
    return result;
}

// Non-empty fields between tabs and spaces.
QList<QStringView> fields(QStringView line)
{
    QList<QStringView> result;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= line.size(); ++i) {
        if (i == line.size() || line[i] == QLatin1Char('\t') || line[i] == QLatin1Char(' ')) {
            if (i > start)
                result.append(line.mid(start, i - start));
            start = i + 1;
        }
    }
    return result;
}

// A decimal 32-bit integer with an optional sign and nothing else.
std::optional<int32_t> parseInt32(QStringView field)
{
    qsizetype i = 0;
    bool negative = false;
    if (!field.isEmpty() && (field[0] == QLatin1Char('+') || field[0] == QLatin1Char('-'))) {
        negative = field[0] == QLatin1Char('-');
        i = 1;
    }
    if (i == field.size())
        return std::nullopt;
    const int64_t limit = negative ? -int64_t(std::numeric_limits<int32_t>::min())
                                   : int64_t(std::numeric_limits<int32_t>::max());
    int64_t value = 0;
    for (; i < field.size(); ++i) {
        const char16_t c = field[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c - u'0');
        if (value > limit)
            return std::nullopt;
    }
    return int32_t(negative ? -value : value);
}

// A job's pid from the first field: the service manager itself (1) and the
// kernel (0) are never jobs we report.
std::optional<int32_t> jobPID(QStringView field)
{
    const auto pid = parseInt32(field);
    if (!pid || *pid < 2)
        return std::nullopt;
    return pid;
}

} // namespace

Table table(const QString &list, const QSet<QString> &keepAliveLabels)
{
    Table result;
    for (QStringView line : lines(list)) {
        const QList<QStringView> parts = fields(line);
        if (parts.size() < 3)
            continue;
        const auto pid = jobPID(parts[0]);
        if (!pid)
            continue;
        QString label;
        for (qsizetype i = 2; i < parts.size(); ++i) {
            if (i > 2)
                label += QLatin1Char(' ');
            label += parts[i];
        }
        result.pids.insert(*pid);
        if (label.startsWith(applicationPrefix))
            continue;
        result.servicePIDs.insert(*pid);
        if (keepAliveLabels.contains(label))
            result.keepAlivePIDs.insert(*pid);
    }
    return result;
}

QSet<int32_t> pids(const QString &list)
{
    QSet<int32_t> result;
    for (QStringView line : lines(list)) {
        const QList<QStringView> parts = fields(line);
        if (parts.isEmpty())
            continue;
        if (const auto pid = jobPID(parts[0]))
            result.insert(*pid);
    }
    return result;
}

std::optional<QSet<int32_t>> current(double timeout, const QString &tool,
                                     const QStringList &arguments)
{
    const Subprocess::Result result = Subprocess::run(tool, arguments, outputTail, timeout);
    if (!result.succeeded())
        return std::nullopt;
    return pids(result.output);
}

double nextAsking(double interval, int failures)
{
    double wait = interval;
    for (int i = 0; i < failures && wait < maxRetryWait; ++i)
        wait *= 2;
    return std::min(wait, std::max(interval, maxRetryWait));
}

std::optional<Table> table(double timeout)
{
    const Subprocess::Result result =
        Subprocess::run(Systemd::tool, Systemd::arguments(), outputTail, timeout);
    if (!result.succeeded())
        return std::nullopt;
    const Systemd::Listing jobs = Systemd::listing(result.output, Systemd::cgroupRoots());
    return table(jobs.list, jobs.keepAliveLabels);
}

namespace Systemd {

namespace {

// A control group's process list is small; this bounds a hostile or broken one.
constexpr qint64 maxProcsBytes = 1'048'576;

const QString serviceSuffix = QStringLiteral(".service");
const QString scopeSuffix = QStringLiteral(".scope");
const QString appPrefix = QStringLiteral("app-");
const QString appSlice = QStringLiteral("/app.slice/");

// The characters the service manager allows in unit names. Anything else
// (a blank, a line break) would not survive the job list's splitting, so
// such a block is not one of ours.
bool validUnitName(const QString &unit)
{
    for (const QChar c : unit) {
        const char16_t u = c.unicode();
        const bool allowed = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z')
            || (u >= u'0' && u <= u'9') || u == u':' || u == u'-' || u == u'_' || u == u'.'
            || u == u'\\' || u == u'@';
        if (!allowed)
            return false;
    }
    return !unit.isEmpty();
}

// One unit's block of Key=Value lines.
using Properties = QHash<QString, QString>;

QList<Properties> blocks(const QString &output)
{
    QList<Properties> result;
    Properties current;
    const auto flush = [&] {
        if (!current.isEmpty())
            result.append(current);
        current.clear();
    };
    for (QStringView line : QStringView(output).split(u'\n')) {
        if (line.endsWith(u'\r'))
            line.chop(1);
        if (line.isEmpty()) {
            flush();
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        if (equals <= 0)
            continue;
        const QString key = line.left(equals).toString();
        // A repeated key means a new block began without its blank line (a cut tail).
        if (current.contains(key))
            flush();
        current.insert(key, line.mid(equals + 1).toString());
    }
    flush();
    return result;
}

// The control group path as systemd reports it, when it is a plain absolute
// path that cannot lead outside the cgroup tree.
std::optional<QString> safeControlGroup(const QString &group)
{
    if (!group.startsWith(QLatin1Char('/')) || group.contains(QChar(u'\0')))
        return std::nullopt;
    if (QDir::cleanPath(group) != group)
        return std::nullopt;
    for (QStringView part : QStringView(group).split(u'/', Qt::SkipEmptyParts)) {
        if (part == u"." || part == u"..")
            return std::nullopt;
    }
    return group;
}

QList<int32_t> groupProcesses(const QStringList &roots, const QString &group)
{
    QList<int32_t> result;
    const auto safe = safeControlGroup(group);
    if (!safe || *safe == QLatin1String("/"))
        return result;
    QFile file;
    for (const QString &root : roots) {
        file.setFileName(root + *safe + QLatin1String("/cgroup.procs"));
        if (file.open(QIODevice::ReadOnly))
            break;
    }
    if (!file.isOpen())
        return result;
    const QString text = QString::fromLatin1(file.read(maxProcsBytes));
    for (QStringView line : QStringView(text).split(u'\n', Qt::SkipEmptyParts)) {
        if (const auto pid = jobPID(line.trimmed()))
            result.append(*pid);
    }
    return result;
}

// The pid an application scope's name ends in ("app-gnome-editor-4242.scope").
std::optional<int32_t> trailingPID(const QString &unit)
{
    const QStringView stem = QStringView(unit).chopped(scopeSuffix.size());
    const qsizetype dash = stem.lastIndexOf(u'-');
    if (dash < 0)
        return std::nullopt;
    const QStringView digits = stem.mid(dash + 1);
    if (digits.isEmpty() || digits[0] == u'+' || digits[0] == u'-')
        return std::nullopt;
    return jobPID(digits);
}

std::optional<int32_t> scopeLeader(const QString &unit, const Properties &unitProperties,
                                   const QStringList &roots)
{
    const QList<int32_t> members =
        groupProcesses(roots, unitProperties.value(QStringLiteral("ControlGroup")));
    if (const auto named = trailingPID(unit); named && members.contains(*named))
        return named;
    if (!members.isEmpty())
        return members.first();
    return std::nullopt;
}

std::optional<int32_t> mainPID(const Properties &unitProperties)
{
    return jobPID(unitProperties.value(QStringLiteral("MainPID")));
}

} // namespace

QStringList arguments()
{
    return {QStringLiteral("--user"),
            QStringLiteral("--no-pager"),
            QStringLiteral("show"),
            QStringLiteral("--type=service,scope"),
            QStringLiteral("--state=running"),
            QStringLiteral("--property=Id,MainPID,ExecMainStatus,Restart,ControlGroup"),
            QStringLiteral("*")};
}

QStringList cgroupRoots()
{
    return {QStringLiteral("/sys/fs/cgroup"), QStringLiteral("/sys/fs/cgroup/unified"),
            QStringLiteral("/sys/fs/cgroup/systemd")};
}

Listing listing(const QString &showOutput, const QStringList &roots)
{
    Listing result;
    result.list = QStringLiteral("PID\tStatus\tLabel\n");
    for (const Properties &unitProperties : blocks(showOutput)) {
        const QString unit = unitProperties.value(QStringLiteral("Id"));
        const bool service = unit.endsWith(serviceSuffix);
        const bool scope = unit.endsWith(scopeSuffix);
        if ((!service && !scope) || !validUnitName(unit))
            continue;
        // Desktops start applications as "app-" units inside app.slice; the
        // slice's other units (a terminal's server and its tabs) are the
        // user's programs too, never services that restart what they run.
        const bool application = unit.startsWith(appPrefix)
            || unitProperties.value(QStringLiteral("ControlGroup")).contains(appSlice);

        std::optional<int32_t> pid;
        if (service)
            pid = mainPID(unitProperties);
        else if (application)
            pid = scopeLeader(unit, unitProperties, roots);
        // Any other scope is a group of processes started by hand outside
        // the applications (a login session, a multiplexer); nothing
        // restarts them, and they are no job.

        const QString status = unitProperties.value(QStringLiteral("ExecMainStatus"));
        const QString label = application ? QString(applicationPrefix) + unit : unit;
        result.list += (pid ? QString::number(*pid) : QStringLiteral("-")) + QLatin1Char('\t')
            + (parseInt32(status) ? status : QStringLiteral("0")) + QLatin1Char('\t') + label
            + QLatin1Char('\n');

        const QString restart = unitProperties.value(QStringLiteral("Restart"));
        if (service && !application && !restart.isEmpty() && restart != QLatin1String("no"))
            result.keepAliveLabels.insert(label);
    }
    return result;
}

} // namespace Systemd
} // namespace korvane::LaunchdJobs
