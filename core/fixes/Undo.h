#pragma once

#include "core/diagnosis/FixModel.h"

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <functional>
#include <optional>
#include <variant>

namespace korvane {

struct Receipt;

// How a fix can be taken back. Only quitting an app can: the undo reopens it.
// Kept in the fix's receipt and so in the ledger file.
struct Undo {
    struct ReopenApp {
        std::optional<QString> bundleID;
        QString bundlePath;
        // What the user reads, e.g. "Sample Editor".
        QString name;
        friend bool operator==(const ReopenApp &, const ReopenApp &) = default;
    };
    using Case = std::variant<ReopenApp>;

    Undo(ReopenApp undo) : value(std::move(undo)) {}

    template <typename T>
    const T *as() const { return std::get_if<T>(&value); }

    using BundleIDLookup = std::function<std::optional<QString>(const QString &bundlePath)>;
    // The app's name for its folder; empty when it has none to tell.
    using NameLookup = std::function<QString(const QString &bundlePath)>;

    // Only a quit that does not relaunch the app can be undone; absent for
    // every other finding. The name is the one `name` gives (a Linux app's
    // folder, such as an AppImage's mount, rarely reads as its name), else
    // the folder's own name without its extension.
    static std::optional<Undo> plan(const Finding &finding, const BundleIDLookup &bundleID,
                                    const NameLookup &name = {});

    // "Reopen " and the app's name.
    QString label() const;

    // {"reopenApp": {"bundleID": ..., "bundlePath": ..., "name": ...}}, the
    // identifier left out when absent.
    QJsonObject toJson() const;
    static Decoded<Undo> fromJson(const QJsonValue &json);

    static inline const QString wrongKeyCountMessage =
        QStringLiteral("Invalid number of keys found, expected one.");

    friend bool operator==(const Undo &, const Undo &) = default;

    Case value;
};

// Whether a receipt's undo is still on offer: for half an hour after the fix,
// while the app exists, is not running again and the fix was not undone.
namespace UndoOffer {

inline constexpr double window = 1800.0; // seconds

using BundleTest = std::function<bool(const QString &bundlePath)>;

std::optional<Undo> available(const Receipt &receipt, const QDateTime &now,
                              const BundleTest &isRunning, const BundleTest &exists);

} // namespace UndoOffer
} // namespace korvane
