#pragma once

#include <QString>

#include <optional>

namespace korvane {

// One program started at login through an XDG autostart entry
// (<config>/autostart/NAME.desktop). Registered means the file is there and
// not marked Hidden; a missing program is "not found". Autostart needs no
// one's approval, so `requiresApproval` never occurs here.
class LoginItem {
public:
    enum class Status { notRegistered = 0, enabled = 1, requiresApproval = 2, notFound = 3 };

    // `folder` empty: the user's autostart folder.
    LoginItem(QString fileName, QString program, QString name, QString folder = {});

    // $XDG_CONFIG_HOME/autostart, or ~/.config/autostart.
    static QString defaultFolder();

    QString path() const;
    const QString &program() const { return m_program; }
    Status status() const;

    // Writes the entry; the error's text when it could not be written.
    std::optional<QString> registerItem() const;
    // Removes the entry; the error's text when it could not be removed.
    std::optional<QString> unregisterItem() const;

    // The entry's text for a program and a display name.
    static QString entryText(const QString &name, const QString &program);
    // A path as one quoted argument of an Exec key.
    static QString execQuoted(const QString &program);
    // Whether the entry's main group says Hidden=true.
    static bool hidden(const QString &entry);

private:
    QString m_fileName;
    QString m_program;
    QString m_name;
    QString m_folder;
};

} // namespace korvane
