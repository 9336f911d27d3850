#pragma once

#include "core/sampling/ProcessRecord.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <variant>

// The values in which detectors report what they found and what could be done
// about it. Plain records and tagged variants, compared field by field.

namespace korvane {

// One value read from JSON, or the reason it could not be read. A failed read
// never yields a partial value.
template <typename T>
class Decoded {
public:
    Decoded(T value) : m_value(std::move(value)) {}
    static Decoded failure(QString message)
    {
        Decoded result;
        result.m_error = std::move(message);
        return result;
    }

    bool has_value() const { return m_value.has_value(); }
    explicit operator bool() const { return has_value(); }
    const T &value() const { return *m_value; }
    const T &operator*() const { return *m_value; }
    const T *operator->() const { return &*m_value; }
    // Empty when the value was read.
    const QString &error() const { return m_error; }

private:
    Decoded() = default;
    std::optional<T> m_value;
    QString m_error;
};

// How strongly a finding is put forward; ordered by raw value.
class Severity {
public:
    enum class Case : int { info = 0, suggest = 1, important = 2 };

    constexpr Severity(Case value) noexcept : m_case(value) {}
    // Absent for anything but 0, 1 and 2.
    static std::optional<Severity> fromRawValue(int raw);

    static const Severity info;
    static const Severity suggest;
    static const Severity important;

    constexpr Case value() const noexcept { return m_case; }
    constexpr int rawValue() const noexcept { return int(m_case); }

    friend constexpr bool operator==(Severity, Severity) noexcept = default;
    friend constexpr auto operator<=>(Severity, Severity) noexcept = default;

private:
    Case m_case;
};

inline constexpr Severity Severity::info{Severity::Case::info};
inline constexpr Severity Severity::suggest{Severity::Case::suggest};
inline constexpr Severity Severity::important{Severity::Case::important};

// How sure an estimate is. Stored as its raw value text.
class Confidence {
public:
    enum class Case : quint8 { measured, upTo, possible };

    constexpr Confidence(Case value) noexcept : m_case(value) {}
    static std::optional<Confidence> fromRawValue(QStringView raw);

    static const Confidence measured;
    static const Confidence upTo;
    static const Confidence possible;

    constexpr Case value() const noexcept { return m_case; }
    QString rawValue() const;

    QJsonValue toJson() const { return rawValue(); }
    static Decoded<Confidence> fromJson(const QJsonValue &json);

    friend constexpr bool operator==(Confidence, Confidence) noexcept = default;

private:
    Case m_case;
};

inline constexpr Confidence Confidence::measured{Confidence::Case::measured};
inline constexpr Confidence Confidence::upTo{Confidence::Case::upTo};
inline constexpr Confidence Confidence::possible{Confidence::Case::possible};

// How much memory a finding's fix would free.
struct Estimate {
    uint64_t bytes = 0;
    Confidence confidence = Confidence::measured;

    friend bool operator==(const Estimate &, const Estimate &) = default;
};

// The group a detector and its findings belong to. Receipts store the raw value.
class Pack {
public:
    enum class Case : quint8 { core, leftovers, apps, editor, models, creative, browser };

    constexpr Pack(Case value) noexcept : m_case(value) {}
    static std::optional<Pack> fromRawValue(QStringView raw);

    static const Pack core;
    static const Pack leftovers;
    static const Pack apps;
    static const Pack editor;
    static const Pack models;
    static const Pack creative;
    static const Pack browser;

    // Every pack, in declaration order.
    static constexpr std::array<Pack, 7> allCases();

    constexpr Case value() const noexcept { return m_case; }
    QString rawValue() const;
    QString title() const;

    QJsonValue toJson() const { return rawValue(); }
    static Decoded<Pack> fromJson(const QJsonValue &json);

    friend constexpr bool operator==(Pack, Pack) noexcept = default;

private:
    Case m_case;
};

inline constexpr Pack Pack::core{Pack::Case::core};
inline constexpr Pack Pack::leftovers{Pack::Case::leftovers};
inline constexpr Pack Pack::apps{Pack::Case::apps};
inline constexpr Pack Pack::editor{Pack::Case::editor};
inline constexpr Pack Pack::models{Pack::Case::models};
inline constexpr Pack Pack::creative{Pack::Case::creative};
inline constexpr Pack Pack::browser{Pack::Case::browser};

constexpr std::array<Pack, 7> Pack::allCases()
{
    return {core, leftovers, apps, editor, models, creative, browser};
}

// One process a fix acts on, with everything needed to re-identify it right
// before a signal. The holds file stores it; autopilot approvals match `command`.
struct Target {
    QString processID;
    int32_t pid = 0;
    uint64_t startSec = 0;
    uint64_t startUsec = 0;
    uint32_t uid = 0;
    QString path;
    QString name;
    uint64_t footprint = 0;
    // The executable path, one tab, the redacted arguments.
    QString command;
    // Start ticks since boot, what re-identifies the process even after the
    // wall clock was stepped; 0 when unknown (targets recorded before it was
    // kept).
    uint64_t startTicks = 0;
    // Where it ran: its working folder, empty when unknown, and the TCP ports
    // it listened on when they were known. A same command started elsewhere
    // is another program, not this one coming back.
    QString cwd;
    QList<uint16_t> ports;

    Target() = default;
    Target(QString processID, int32_t pid, uint64_t startSec, uint64_t startUsec, uint32_t uid,
           QString path, QString name, uint64_t footprint, QString command);
    explicit Target(const ProcessRecord &record);
    // The `command` a target made of this process has.
    static QString commandOf(const ProcessRecord &record);

    // The nine fields as keys, and "startTicks", "cwd" and "ports" when known.
    QJsonObject toJson() const;
    // All nine keys are required with their types, "startTicks", "cwd" and
    // "ports" are optional; unknown keys are ignored.
    static Decoded<Target> fromJson(const QJsonValue &json);

    friend bool operator==(const Target &, const Target &) = default;
};

// What is counted before and after a fix.
struct MeasureScope {
    // Exactly these processes, by identity key.
    struct Processes {
        QStringList ids;
        friend bool operator==(const Processes &, const Processes &) = default;
    };
    // Every process whose executable lies inside this bundle path.
    struct Bundle {
        QString path;
        friend bool operator==(const Bundle &, const Bundle &) = default;
    };
    // Every process whose name contains one of these fragments.
    struct Names {
        QStringList fragments;
        friend bool operator==(const Names &, const Names &) = default;
    };
    // The processes inside this bundle path and all their descendants.
    struct Tree {
        QString path;
        friend bool operator==(const Tree &, const Tree &) = default;
    };
    using Case = std::variant<Processes, Bundle, Names, Tree>;

    MeasureScope(Processes scope) : value(std::move(scope)) {}
    MeasureScope(Bundle scope) : value(std::move(scope)) {}
    MeasureScope(Names scope) : value(std::move(scope)) {}
    MeasureScope(Tree scope) : value(std::move(scope)) {}

    template <typename T>
    const T *as() const { return std::get_if<T>(&value); }

    // {"<case>": {"_0": payload}}.
    QJsonObject toJson() const;
    // Exactly one of the four case keys must be present; other keys are ignored.
    static Decoded<MeasureScope> fromJson(const QJsonValue &json);

    // The message for an object holding none or several case keys.
    static inline const QString wrongKeyCountMessage =
        QStringLiteral("Invalid number of keys found, expected one.");

    friend bool operator==(const MeasureScope &, const MeasureScope &) = default;

    Case value;
};

// The one thing a fix does; other parts carry it out.
struct FixAction {
    struct Terminate {
        QList<Target> targets;
        friend bool operator==(const Terminate &, const Terminate &) = default;
    };
    struct QuitApp {
        QString bundlePath;
        bool relaunch = false;
        friend bool operator==(const QuitApp &, const QuitApp &) = default;
    };
    struct OllamaUnload {
        QStringList models;
        friend bool operator==(const OllamaUnload &, const OllamaUnload &) = default;
    };
    struct BrowserDiscard {
        QString browser;
        QList<int64_t> tabIDs;
        friend bool operator==(const BrowserDiscard &, const BrowserDiscard &) = default;
    };
    struct EditorSettings {
        QString path;
        friend bool operator==(const EditorSettings &, const EditorSettings &) = default;
    };
    struct InstallCompanion {
        QString browser;
        friend bool operator==(const InstallCompanion &, const InstallCompanion &) = default;
    };
    using Case = std::variant<Terminate, QuitApp, OllamaUnload, BrowserDiscard, EditorSettings,
                              InstallCompanion>;

    FixAction(Terminate action) : value(std::move(action)) {}
    FixAction(QuitApp action) : value(std::move(action)) {}
    FixAction(OllamaUnload action) : value(std::move(action)) {}
    FixAction(BrowserDiscard action) : value(std::move(action)) {}
    FixAction(EditorSettings action) : value(std::move(action)) {}
    FixAction(InstallCompanion action) : value(std::move(action)) {}

    template <typename T>
    const T *as() const { return std::get_if<T>(&value); }

    friend bool operator==(const FixAction &, const FixAction &) = default;

    Case value;
};

// What a finding offers to do.
struct Fix {
    // Seconds to wait before the final after-measurement.
    static constexpr double settleAfterRestart = 120.0;
    static constexpr double settleAfterStop = 60.0;

    QString label;
    QString detail;
    std::optional<QString> caution;
    FixAction action;
    MeasureScope scope;
    bool restarts = false;

    double settleAfter() const { return restarts ? settleAfterRestart : settleAfterStop; }

    friend bool operator==(const Fix &, const Fix &) = default;
};

// One problem a detector found. Lists and selection identify it by `id`;
// equality compares all thirteen fields.
struct Finding {
    QString id;
    QString detectorID;
    Pack pack = Pack::core;
    QString title;
    QString explanation;
    QString appName;
    QList<Target> targets;
    Estimate estimate;
    std::optional<Fix> fix;
    Severity severity = Severity::info;
    bool needsConfirmation = false;
    QStringList steps;
    QStringList agentsWorking;

    friend bool operator==(const Finding &, const Finding &) = default;
};

size_t qHash(Severity severity, size_t seed = 0) noexcept;
size_t qHash(Confidence confidence, size_t seed = 0) noexcept;
size_t qHash(Pack pack, size_t seed = 0) noexcept;
size_t qHash(const Target &target, size_t seed = 0) noexcept;

} // namespace korvane

template <>
struct std::hash<korvane::Severity> {
    size_t operator()(korvane::Severity value) const noexcept { return korvane::qHash(value); }
};
template <>
struct std::hash<korvane::Confidence> {
    size_t operator()(korvane::Confidence value) const noexcept { return korvane::qHash(value); }
};
template <>
struct std::hash<korvane::Pack> {
    size_t operator()(korvane::Pack value) const noexcept { return korvane::qHash(value); }
};
template <>
struct std::hash<korvane::Target> {
    size_t operator()(const korvane::Target &value) const noexcept { return korvane::qHash(value); }
};
