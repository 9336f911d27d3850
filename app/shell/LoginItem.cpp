/*
 * Starts a program at login by keeping a desktop entry in the user's autostart folder. The file is
 * the only record of the state: status() reads it afresh each time, registerItem() replaces it and
 * unregisterItem() removes it. The two that change it return nothing on success and a message on
 * failure.
 */
#include "app/shell/LoginItem.h"

#include "platform/FileRead.h"
#include "platform/DesktopEntry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace korvane {

LoginItem::LoginItem(QString fileName, QString program, QString name, QString folder)
    : m_fileName(std::move(fileName)),
      m_program(std::move(program)),
      m_name(std::move(name)),
      m_folder(folder.isEmpty() ? defaultFolder() : std::move(folder))
{
}

QString LoginItem::defaultFolder()
{
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative path would depend on the working directory, so it is ignored like an unset one.
    if (config.isEmpty() || !QDir::isAbsolutePath(config))
        config = QDir::homePath() + QStringLiteral("/.config");
    return config + QStringLiteral("/autostart");
}

QString LoginItem::path() const
{
    return m_folder + QLatin1Char('/') + m_fileName;
}

namespace {
// An autostart entry is a few lines; a larger file is not one of ours.
constexpr qint64 largestEntryBytes = 256 * 1024;
} // namespace

LoginItem::Status LoginItem::status() const
{
    // Comes first, so a missing program is reported even when its entry is still in place.
    if (!QFileInfo(m_program).isExecutable())
        return Status::notFound;
    // Never blocks: a FIFO or device where the entry belongs is no entry.
    const AtomicFile::ReadResult entry = AtomicFile::read(path(), largestEntryBytes, AtomicFile::Links::follow);
    if (entry.status != AtomicFile::ReadStatus::read)
        return Status::notRegistered;
    // An entry marked hidden is switched off though its file exists, so it counts as not
    // registered.
    return hidden(QString::fromUtf8(entry.bytes)) ? Status::notRegistered : Status::enabled;
}

std::optional<QString> LoginItem::registerItem() const
{
    if (!QFileInfo(m_program).isExecutable())
        return QStringLiteral("The program %1 is missing.").arg(m_program);
    if (!QDir().mkpath(m_folder))
        return QStringLiteral("The folder %1 could not be made.").arg(m_folder);
    // QSaveFile writes to a temporary file and puts it in place on commit(), so a failed write
    // leaves the earlier entry intact. An entry that was hidden is replaced as well.
    QSaveFile file(path());
    const QByteArray text = entryText(m_name, m_program).toUtf8();
    // The length is compared in UTF-8 bytes, which can exceed the name's count of characters.
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit())
        return file.errorString();
    return std::nullopt;
}

std::optional<QString> LoginItem::unregisterItem() const
{
    QFile file(path());
    // An entry that is already absent is success, so calling this twice is fine.
    if (!file.exists() || file.remove())
        return std::nullopt;
    return file.errorString();
}

QString LoginItem::execQuoted(const QString &program)
{
    // Inside quotes, these four are taken literally only after a backslash;
    // the backslash itself is then doubled once more as a string value.
    QString quoted;
    for (const QChar c : program) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    // Has to follow the loop, so that the backslashes added there are doubled too: a$b becomes
    // a\$b and then a\\$b, and a lone backslash ends up as four.
    quoted.replace(QLatin1String("\\"), QLatin1String("\\\\"));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString LoginItem::entryText(const QString &name, const QString &program)
{
    QString safeName = name;
    // A line break in the name would end its line and let the rest be read as another key.
    safeName.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=%1\n"
                          "Exec=%2\n"
                          "Terminal=false\n"
                          "NoDisplay=true\n"
                          "X-GNOME-Autostart-enabled=true\n")
        .arg(safeName, execQuoted(program));
}

bool LoginItem::hidden(const QString &entry)
{
    return DesktopEntry::parse(entry).hidden;
}

} // namespace korvane
