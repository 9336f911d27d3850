#pragma once

#include "app/model/Page.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace korvane {

// The application's own "korvane" links, read from the text as it arrived.
// Scheme and host are compared case-sensitively on that text: a parsed QUrl
// lower-cases both, which would let "KORVANE://Open" through.
namespace LinkRoute {

struct Action {
    enum class Kind { ignore, open, rescue, autopilot };
    Kind kind = Kind::ignore;
    Page page = Page::overview; // for `open`

    bool operator==(const Action &) const = default;
};

// The scheme as written (before the first ":"), absent when the text has none.
std::optional<QString> scheme(const QString &raw);
// The host as written (authority without user info and port), absent when
// the text has no "//" authority.
std::optional<QString> host(const QString &raw);

// What the link asks of the application.
Action route(const QString &raw);
// The page an "open" link names: its first "page" item, read as a page's
// identifier; anything else, and "Priorities", is the overview.
Page openedPage(const QString &raw);

// A hand-off opens its links in the background when one of them is a wake
// link (host exactly "autopilot", whatever the scheme).
bool activates(const QStringList &raws);

// The last accepted wake stamp as stored; 0 for missing or malformed text.
qint64 storedStamp(const std::optional<QString> &text);

} // namespace LinkRoute

} // namespace korvane
