/*
 * Prepares a mail draft with the saved reports by starting an external composer. compose() takes
 * the file list once, so the count in the text and the attachments agree, and it checks the
 * reports and the address before looking for a program. If none can be started, the files go to
 * the caller's reveal function instead.
 */
#include "maker/diagnostics/DiagnosticsMailer.h"

#include "maker/app-info/AppInfo.h"

#include <QProcess>
#include <QStandardPaths>
#include <QSysInfo>

namespace korvane::DiagnosticsMailer {

const QString privacyNote = QStringLiteral(
    "Crash reports stay on this computer. Nothing is sent automatically: "
    "\u201CSend diagnostics\u2026\u201D opens a draft email you can review before sending.");

namespace {
// Blanks other than line breaks.
bool isBlank(QChar c)
{
    return c.isSpace() && c != QLatin1Char('\n') && c != QLatin1Char('\r');
}
} // namespace

std::optional<QString> address(const QString &text)
{
    qsizetype from = 0;
    qsizetype to = text.size();
    while (from < to && isBlank(text.at(from)))
        ++from;
    while (to > from && isBlank(text.at(to - 1)))
        --to;
    QString result = text.mid(from, to - from);
    // The prefix is matched in any letter case but removed from the original text, so the address
    // keeps its own case.
    if (result.toLower().startsWith(QStringLiteral("mailto:")))
        result.remove(0, 7);
    // Cut before the checks below, so an "@" or a space that occurs only in the query does not
    // count.
    if (const qsizetype query = result.indexOf(QLatin1Char('?')); query >= 0)
        result.truncate(query);
    if (!result.contains(QLatin1Char('@')) || result.contains(QLatin1Char(' ')))
        return std::nullopt;
    return result;
}

QString body(const QString &appName, const QString &version, int count)
{
    return QString::number(count) + QStringLiteral(" diagnostic report") + (count == 1 ? QString() : QStringLiteral("s"))
        + QStringLiteral(" from ") + appName + QLatin1Char(' ') + version + QStringLiteral(" on Linux ")
        + QSysInfo::kernelVersion()
        + QStringLiteral(" are attached.\n\nWhat were you doing when it happened?\n\n");
}

bool compose(const DiagnosticsStore &store, const QString &supportEmail, const Reveal &reveal,
             const QString &composer)
{
    const QStringList files = store.files();
    if (files.isEmpty())
        return false;
    const std::optional<QString> to = address(supportEmail);
    if (!to)
        return false;
    const QString appName = AppInfo::name();
    const QString version = AppInfo::version() + QStringLiteral(" (") + AppInfo::build() + QLatin1Char(')');

    // A composer containing a slash is used as a path; a bare name is searched for in PATH and
    // gives an empty string when not found.
    const QString program = composer.contains(QLatin1Char('/')) ? composer
                                                                 : QStandardPaths::findExecutable(composer);
    if (!program.isEmpty()) {
        QStringList arguments{QStringLiteral("--utf8"),
                              QStringLiteral("--subject"), appName + QLatin1Char(' ') + version + QStringLiteral(" diagnostics"),
                              QStringLiteral("--body"), body(appName, version, int(files.size()))};
        for (const QString &file : files)
            arguments << QStringLiteral("--attach") << file;
        arguments << *to;
        // Success means only that the composer was started, not that a mail was sent. If it cannot
        // start, control falls through to the reveal below.
        if (QProcess::startDetached(program, arguments))
            return true;
    }
    // An empty std::function would throw when called, so callers may pass none. The result is
    // false even after the files were revealed, so it does not tell that case from having no
    // reports or no address.
    if (reveal)
        reveal(files);
    return false;
}

} // namespace korvane::DiagnosticsMailer
