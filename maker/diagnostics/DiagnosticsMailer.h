#pragma once

#include "maker/diagnostics/DiagnosticsStore.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace korvane::DiagnosticsMailer {

extern const QString privacyNote;

// The plain address in configured support text ("mailto:", a query and
// surrounding blanks taken off); absent without "@" or with a space inside.
std::optional<QString> address(const QString &text);

// The draft's opening lines.
QString body(const QString &appName, const QString &version, int count);

// Shows files in the file manager, where the user can attach them by hand.
using Reveal = std::function<void(const QStringList &files)>;

// Opens a mail draft to the support address with every saved report
// attached, through the desktop's mail composer (`composer`, "xdg-email",
// started with its arguments as a list). True when the draft was handed
// over. Without reports or a usable address nothing happens; without a
// composer the reports are revealed instead.
bool compose(const DiagnosticsStore &store, const QString &supportEmail, const Reveal &reveal,
             const QString &composer = QStringLiteral("xdg-email"));

} // namespace korvane::DiagnosticsMailer
