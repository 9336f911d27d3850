#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace korvane {

// When each editor workspace was last used, from the editors' own workspace
// storage (read only), and when the user last touched keyboard or pointer.
// A caller keeps one value for its whole run so the token cache lasts.
class EditorWorkspaces {
public:
    struct Storage {
        QString editor; // the editor's short name
        QString folder; // its folder under ~/.config
    };

    // The supported editors' storage folders, in the editors' order.
    static const QList<Storage> &storage();

    // Storage folder path -> its workspace token, or "" when it has none.
    QHash<QString, QString> tokens;

    // Editor short name + ":" + token -> newest modification date of the
    // workspace's state database (UTC). Forgets folders that have gone.
    QHash<QString, QDateTime> lastUsed(const QString &home);

    // A file-name-safe name: the first 64 characters, every UTF-8 byte that is
    // not an ASCII letter, digit, "-", "." or "_" turned into "_". Absent when empty.
    static std::optional<QString> token(const QString &text);
    // The token of the workspace a "workspace.json" file describes; absent
    // when it cannot be read or holds no usable location.
    static std::optional<QString> tokenOfWorkspaceJSON(const QString &path);

    // The time of the last keyboard or pointer input; absent when the session
    // has no idle monitor.
    static std::optional<QDateTime> lastInput(const QDateTime &now);
    static std::optional<QDateTime> lastInput(const QDateTime &now,
                                              std::optional<uint64_t> idleMilliseconds);
};

} // namespace korvane
