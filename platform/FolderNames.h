#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace korvane {

// The names in one folder, read a few at a time as the kernel hands them
// out, so that a folder of a hundred thousand entries is never listed whole
// before its reader may stop (and go on later from where it was).
class FolderNames {
public:
    explicit FolderNames(const QString &folder);
    ~FolderNames();
    FolderNames(const FolderNames &) = delete;
    FolderNames &operator=(const FolderNames &) = delete;

    bool isOpen() const { return m_dir != nullptr; }
    // The next name ("." and ".." left out), in the folder's own order;
    // absent at the end, or when the folder could not be opened.
    std::optional<QByteArray> next();

private:
    void *m_dir = nullptr;
};

} // namespace korvane
