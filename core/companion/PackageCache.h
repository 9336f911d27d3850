#pragma once

#include <QSet>
#include <QString>

#include <cstddef>
#include <optional>

namespace korvane {

// A shared package-download cache, and the tools that write into it. A cache
// must not be moved to the Trash while one of its writers runs, so the storage
// page asks which cache a folder is and whether a process is such a writer.
class PackageCache {
public:
    enum class Case : quint8 { npm, pip };

    constexpr PackageCache(Case value) noexcept : m_case(value) {}

    // The cache a folder is, from its standardised path; absent for any other
    // folder. The suffix rules must end the path: ".../pip/wheels" is none.
    static std::optional<PackageCache> fromCacheURL(const QString &path);

    // The normalised names of the tools that write each cache.
    static const QSet<QString> &npmWriters();
    static const QSet<QString> &pipWriters();
    const QSet<QString> &writers() const;

    // Whether a process (its name, executable path and redacted argument
    // summary) is one of this cache's writers.
    bool isWriter(const QString &name, const QString &path, const QString &signature) const;

    // The normalised tool names a process may be: its name, its path, the first
    // two words of its summary, and the module of "RUNTIME -m MODULE".
    static QSet<QString> tools(const QString &name, const QString &path,
                               const QString &signature);

    // A tool name from one text: last path component, lower-cased, without a
    // script or executable suffix, a "-cli" ending or a version ("pip3.12" is
    // "pip3"); absent when nothing is left.
    static std::optional<QString> normalise(const QString &text);

    constexpr Case value() const noexcept { return m_case; }
    friend constexpr bool operator==(PackageCache, PackageCache) noexcept = default;

private:
    Case m_case;
};

size_t qHash(PackageCache cache, size_t seed = 0) noexcept;

} // namespace korvane
