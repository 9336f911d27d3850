#pragma once

#include <QList>
#include <QString>
#include <QWidget>

#include <functional>

namespace korvane {

class KitLabel;
class Meter;
class SectionHeader;

// Four things that make Korvane useful, each with "Do it" until done: a
// first fix, the watcher in the background, warnings, the autopilot. The
// card can be hidden for good and leaves by itself once all four are done.
// Kept across readings: its rows tick in place.
class SetupChecklist : public QWidget {
    Q_OBJECT

public:
    static inline const QString hiddenKey = QStringLiteral("setupChecklistHidden");

    struct State {
        bool hidden = false;
        qint64 ledgerFixes = 0;
        bool watcherInstalled = false;
        bool watcherEnabled = false;
        // The watcher's login item reads as enabled.
        bool watcherRegistered = false;
        bool watcherRunning = false;
        // This application opens at login (builds without a watcher).
        bool loginEnabled = false;
        bool warningsAllowed = false;
        bool anyRuleEnabled = false;
    };
    struct Actions {
        std::function<void()> showRescue;
        std::function<void()> turnOnWatch;
        // Registers the application to open at login and says whether it now does.
        std::function<bool()> openAtLogin;
        std::function<void()> enableWarnings;
        std::function<void()> openAutopilot;
        std::function<void()> hide;
    };

    struct Item {
        QString title;
        QString detail;
        bool done = false;
    };

    static QList<Item> items(const State &state);
    static bool watcherDone(const State &state);
    static int doneCount(const QList<Item> &items);
    static QString title(const QList<Item> &items);
    // Whether the card shows: not hidden, and something still to do.
    static bool shows(const State &state);
    // A card for one state; null while hidden or when everything is done.
    static QWidget *make(const State &state, Actions actions, QWidget *parent = nullptr);

    explicit SetupChecklist(Actions actions, QWidget *parent = nullptr);
    ~SetupChecklist() override;
    void setState(const State &state);

private:
    class ItemRow;

    Actions m_actions;
    State m_state;
    SectionHeader *m_header;
    Meter *m_meter;
    QList<ItemRow *> m_rows;
};

} // namespace korvane
