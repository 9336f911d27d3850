#pragma once

#include "core/diagnosis/FixModel.h"

#include <QList>
#include <QWidget>

#include <functional>
#include <optional>

class QPushButton;

namespace korvane {

class Row;

// One card per stuck editor window: the problem, the editor's own fix as
// the main button, and the numbered steps, the last with a shortcut to the
// same editor's settings fix. A card is kept for its finding across
// readings: its texts and button change in place, its steps are made again
// only when they change.
class StuckWindowCard : public QWidget {
    Q_OBJECT

public:
    static inline const QString settingsDetector = QStringLiteral("editor.settings");

    // The cards, in the order of the findings; none without a stuck window.
    static QList<QWidget *> make(const QList<Finding> &findings, bool fixing,
                                 std::function<void(const Finding &)> review);

    static QList<Finding> stuck(const QList<Finding> &findings);
    static std::optional<Finding> settingsFinding(const Finding &stuck, const QList<Finding> &findings);
    // The shortcut on the last step: a settings finding with a fix, and steps.
    static std::optional<Finding> shortcut(const Finding &stuck, const QList<Finding> &findings);
    // The main button is prominent unless an agent works in the window.
    static bool prominent(const Finding &stuck);

    explicit StuckWindowCard(std::function<void(const Finding &)> review, QWidget *parent = nullptr);
    // `stuck` is one of `findings`.
    void setState(const Finding &stuck, const QList<Finding> &findings, bool fixing);

private:
    std::function<void(const Finding &)> m_review;
    Finding m_finding;
    std::optional<Finding> m_shortcut;
    Row *m_header;
    QPushButton *m_fix;
    QWidget *m_divider;
    QWidget *m_steps = nullptr;
    QStringList m_shownSteps;
    QString m_shownShortcut;
};

} // namespace korvane
