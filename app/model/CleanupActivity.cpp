/*
 * Decides whether one process counts as using a cleanup folder, trying location rules before name
 * rules. The location rules ignore who owns the process, while the name rules need the current
 * user's uid. A download cache is settled before the last rule, so work in its project does not
 * count.
 */
#include "app/model/CleanupActivity.h"

#include "core/companion/PackageCache.h"

#include <QFileInfo>
#include <QList>

#include <algorithm>
#include <initializer_list>

namespace korvane::CleanupActivity {

namespace {

bool inside(const QString &location, const QString &folder)
{
    // The added slash keeps /a/build from matching /a/build2; the folder itself is not inside
    // itself.
    return location.startsWith(folder + QLatin1Char('/'));
}

bool containsAny(const QString &text, std::initializer_list<const char *> words)
{
    // The match is case-sensitive, so the caller passes a lower-cased name.
    return std::any_of(words.begin(), words.end(),
                       [&](const char *word) { return text.contains(QLatin1String(word)); });
}

} // namespace

bool isUsing(const ProcessRecord &process, const CleanupCandidate &candidate, uint32_t currentUID)
{
    const QString &folder = candidate.url;
    if (inside(process.path, folder))
        return true;
    if (process.cwd == folder || inside(process.cwd, folder))
        return true;
    const bool own = process.uid == currentUID;

    const QString name = process.name.toLower();
    if (candidate.kind == CleanupKind::downloadCache) {
        // A cache location that is not recognised is tested against both npm and pip.
        QList<PackageCache> caches;
        if (const std::optional<PackageCache> known = PackageCache::fromCacheURL(folder))
            caches = {*known};
        else
            caches = {PackageCache::Case::npm, PackageCache::Case::pip};
        return own && std::any_of(caches.cbegin(), caches.cend(), [&](const PackageCache &cache) {
            return cache.isWriter(process.name, process.path, process.signature);
        });
    }
    if (own && QFileInfo(folder).fileName() == QLatin1String(".build") && containsAny(name, {"swift-build", "sourcekit"}))
        return true;
    // An unknown directory must not equal an empty project below.
    if (process.cwd.isEmpty())
        return false;
    return process.cwd == candidate.project || inside(process.cwd, candidate.project);
}

} // namespace korvane::CleanupActivity
