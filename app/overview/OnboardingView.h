#pragma once

#include "app/fixflow/ReceiptServices.h"
#include "app/model/AppModel.h"
#include "app/model/RecoveryModel.h"
#include "kit/LiveView.h"

#include <QElapsedTimer>
#include <QList>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class QPushButton;
class QVBoxLayout;

namespace korvane {

struct ShellServices;

// The first run: a welcome, the offer of the watcher, a short paced check,
// the diagnosis with the top findings, one approved fix with its live run,
// and a closing screen with the result and the offer of warnings. Every way
// out stores "onboarded"; Escape and the window's close button are "Skip"
// (while a fix runs, they close its run as the run sheet's own close does).
// A reading changes a screen only where it shows something new.
class OnboardingView : public LiveView {
    Q_OBJECT

public:
    static constexpr int width = 600;
    static constexpr int padding = 32;
    static constexpr qsizetype toolsNamed = 5;
    static constexpr qsizetype findingsShown = 3;
    static constexpr qint64 scansNeeded = 3;
    static inline const QString onboardedKey = QStringLiteral("onboarded");

    enum class Step { welcome = 0, watch = 1, scanning = 2, diagnosis = 3, fixing = 4, offer = 5 };
    static std::optional<Step> stepFromRawValue(int raw);

    struct State {
        bool offersWatch = false;
        QStringList detectedTools;
        qint64 scans = 0;
        QList<Finding> findings;
        std::optional<MachineDiagnosis> diagnosis;
        std::optional<FixRun> run;
        QList<Receipt> receipts;
        bool warningsAllowed = false;
    };
    struct Actions {
        // Stores "onboarded"; the flow is over.
        std::function<void()> finish;
        std::function<void()> turnOnWatch;
        // Stores "no watcher" without the watcher switch's messages.
        std::function<void()> declineWatch;
        // Starts the fix; `done` runs once the request returned.
        std::function<void(const Finding &, std::function<void()> done)> fix;
        std::function<void()> enableWarnings;
        std::function<void()> dismissRun;
        ReceiptServices receipts;
    };
    struct Source {
        std::function<State()> state;
        Actions actions;
    };
    // The scanning screen's pace, in milliseconds.
    struct Pace {
        int check = 1100;
        int poll = 400;
        int minimum = 6000;
    };

    // The flow over the application's models and the shell's services (the
    // watcher, and the standard settings that keep "onboarded").
    OnboardingView(AppModel &model, ShellServices &services, QWidget *parent = nullptr);
    OnboardingView(Source source, Pace pace, QWidget *parent = nullptr);


    // As tall as its content at its one width: whoever sizes the flow by
    // its hints gets every wrapped line.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    Step step() const { return m_step; }
    int checked() const { return m_checked; }
    // Escape or the window's close button: "Skip" on every step it shows on;
    // while a fix runs, what closing the run sheet does.
    void requestClose();

    static const QStringList &checks();
    static QList<Step> steps(bool offersWatch);
    static QString welcomeText(const QStringList &tools);
    static QList<Finding> fixable(const QList<Finding> &findings);
    static std::optional<Finding> pick(const QList<Finding> &fixable);
    // The diagnosis title; the amount in bold when there is one.
    static QString foundTitle(const QList<Finding> &fixable, bool rich);
    static std::optional<QString> closingHeadline(const QList<Receipt> &receipts);

protected:
    // Updates from the source and moves on when the run ended.
    void refresh() override;

private:
    void go(Step step);
    void startScanning();
    void scanTick();
    // What the current screen shows that a reading cannot change in place.
    QString screenKey(const State &state) const;
    QWidget *screen(const State &state);
    QWidget *welcome(const State &state);
    QWidget *watch();
    QWidget *scanning();
    QWidget *diagnosis(const State &state);
    QWidget *fixing(const State &state);
    QWidget *offer(const State &state);

    Source m_source;
    Pace m_pace;
    State m_state; // the latest reading, for the buttons of a screen that stays
    Step m_step = Step::welcome;
    QElapsedTimer m_scanStarted;
    int m_checked = 0;
    bool m_fixRequested = false;
    std::optional<FixRun::Phase> m_lastPhase;
    quint64 m_scanGeneration = 0;
    QWidget *m_header = nullptr;
    QWidget *m_bars = nullptr;
    QPushButton *m_skip = nullptr;
    QWidget *m_screen = nullptr;
    QString m_screenKey;
    // Brings the current screen up to date; set by the screen's maker.
    std::function<void(const State &)> m_updateScreen;
};

} // namespace korvane
