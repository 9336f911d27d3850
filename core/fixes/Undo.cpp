/*
 * Works out how a finished fix can be taken back, stores that as JSON and decides whether it may
 * still be offered. Planning turns a finding that quit an app into a reopen action holding the
 * bundle's path, name and, if known, identifier. That value goes to JSON and back, with decoding
 * failing on the first field that is missing or of the wrong type. The offer test later reads the
 * value from a receipt and checks it against the time and the state of the app.
 */
#include "core/fixes/Undo.h"

#include "core/fixes/Receipt.h"
#include "platform/PathText.h"

namespace korvane {

namespace {

const QString reopenAppKey = QStringLiteral("reopenApp");
const QString bundleIDKey = QStringLiteral("bundleID");
const QString bundlePathKey = QStringLiteral("bundlePath");
const QString nameKey = QStringLiteral("name");

// A key that is not there reads as undefined. Null is treated alike, so a null bundleID decodes as
// no identifier, while a null name is an error.
bool isMissing(const QJsonValue &value)
{
    return value.isUndefined() || value.isNull();
}

} // namespace

std::optional<Undo> Undo::plan(const Finding &finding, const BundleIDLookup &bundleID, const NameLookup &name)
{
    if (!finding.fix)
        return std::nullopt;
    const auto *quit = finding.fix->action.as<FixAction::QuitApp>();
    if (!quit || quit->relaunch)
        return std::nullopt;
    // Both lookups may be empty functions, and calling an empty std::function throws, hence the
    // tests here and below.
    QString shown = name ? name(quit->bundlePath) : QString();
    // For a folder "/Applications/Sample Editor.app" this gives "Sample Editor".
    if (shown.isEmpty())
        shown = PathText::deletingPathExtension(PathText::lastPathComponent(quit->bundlePath));
    return Undo(ReopenApp{
        bundleID ? bundleID(quit->bundlePath) : std::nullopt,
        quit->bundlePath,
        shown,
    });
}

QString Undo::label() const
{
    // The variant has a single alternative, so it is read without asking which one it holds.
    return QStringLiteral("Reopen ") + std::get<ReopenApp>(value).name;
}

QJsonObject Undo::toJson() const
{
    const ReopenApp &reopen = std::get<ReopenApp>(value);
    QJsonObject inner{{bundlePathKey, reopen.bundlePath}, {nameKey, reopen.name}};
    if (reopen.bundleID)
        inner.insert(bundleIDKey, *reopen.bundleID);
    return QJsonObject{{reopenAppKey, inner}};
}

Decoded<Undo> Undo::fromJson(const QJsonValue &json)
{
    using Result = Decoded<Undo>;
    if (!json.isObject())
        return Result::failure(QStringLiteral("Expected an undo object."));
    const QJsonObject outer = json.toObject();
    // Unknown keys are ignored; exactly one known case must be there.
    if (!outer.contains(reopenAppKey))
        return Result::failure(wrongKeyCountMessage);
    const QJsonValue innerValue = outer.value(reopenAppKey);
    if (!innerValue.isObject())
        return Result::failure(QStringLiteral("Key \"reopenApp\" has the wrong type."));
    const QJsonObject inner = innerValue.toObject();

    ReopenApp reopen;
    // Each key is paired with a pointer to the member it fills. The path comes first, so when both
    // are missing the error names bundlePath. Empty strings are accepted.
    for (const auto &[key, field] : {std::pair{bundlePathKey, &reopen.bundlePath},
                                     std::pair{nameKey, &reopen.name}}) {
        const QJsonValue v = inner.value(key);
        if (isMissing(v))
            return Result::failure(QStringLiteral("Missing key \"%1\".").arg(key));
        if (!v.isString())
            return Result::failure(QStringLiteral("Key \"%1\" has the wrong type.").arg(key));
        *field = v.toString();
    }
    const QJsonValue id = inner.value(bundleIDKey);
    if (!isMissing(id)) {
        if (!id.isString())
            return Result::failure(QStringLiteral("Key \"bundleID\" has the wrong type."));
        reopen.bundleID = id.toString();
    }
    return Undo(std::move(reopen));
}

namespace UndoOffer {

std::optional<Undo> available(const Receipt &receipt, const QDateTime &now,
                              const BundleTest &isRunning, const BundleTest &exists)
{
    if (!receipt.undo || receipt.undone || !receipt.date.isValid() || !now.isValid())
        return std::nullopt;
    // The age keeps its milliseconds: 1800.000 seconds is still inside the window, 1800.001 is
    // not.
    const double age = double(receipt.date.msecsTo(now)) / 1000.0;
    // A receipt dated in the future is not offered either.
    if (!(age >= 0 && age <= window))
        return std::nullopt;
    const QString &bundlePath = std::get<Undo::ReopenApp>(receipt.undo->value).bundlePath;
    // Both tests are called without a check for an empty function, so the caller has to supply
    // them.
    if (!exists(bundlePath))
        return std::nullopt;
    // The app is back already.
    if (isRunning(bundlePath))
        return std::nullopt;
    return receipt.undo;
}

} // namespace UndoOffer
} // namespace korvane
