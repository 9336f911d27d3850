#pragma once

#include "KorvaneWatch/PanelModel.h"

#include <QPointer>
#include <QWidget>

class QScrollArea;
class QVBoxLayout;

namespace korvane {

// The panel under the watcher's tray icon: verdict and ring, the free
// button when memory is at risk, the week, the last 20 minutes of swap or
// CPU, where memory goes, the top apps, the agents that can be held and the
// stability alerts, with a footer to open the application, mute warnings and
// turn the watcher off. It draws the model's state and acts only through the
// model's callbacks.
class WatchPanelView : public QWidget {
    Q_OBJECT
public:
    enum class ChartMode { swap, cpu };
    static constexpr int panelWidth = 360;
    static constexpr int maximumHeight = 720;
    // Below this much free disk the system cannot add swap (30 GiB).
    static constexpr uint64_t lowDisk = 32212254720;

    explicit WatchPanelView(PanelModel &model, QWidget *parent = nullptr);

    ChartMode chart() const { return m_chart; }
    void setChart(ChartMode mode);
    QSize sizeHint() const override;

    // The texts and choices the view makes, for tests and for the view.
    static QString title(const PanelState &state);
    static QString minutesText(double minutes);
    static QString ringHelp(const PanelState &state);
    static bool showsActions(const PanelState &state);
    static QString swapChipHelp(const PanelState &state);
    // Whether the machine has swap to chart: set aside, or some in use.
    static bool hasSwap(const PanelState &state) { return state.swapTotal > 0 || state.swapUsed > 0; }
    // The chart shown for the chosen mode: without swap there is only CPU.
    static ChartMode shownChart(ChartMode chosen, const PanelState &state)
    {
        return hasSwap(state) ? chosen : ChartMode::cpu;
    }
    static bool diskIsLow(uint64_t freeDisk) { return freeDisk < lowDisk; }
    // Candidate rows beside the held ones: four rows in all, held rows never cut.
    static qsizetype candidateRows(const PanelState &state);
    static QString blockerText(const QList<SleepBlocker> &blockers);
    static QString blockerHelp(const QList<SleepBlocker> &blockers);
    static QString appHelp(const PanelApp &app);

protected:
    void changeEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void rebuild();
    QWidget *header(const PanelState &state);
    QWidget *actions(const PanelState &state);
    QWidget *week(const PanelState &state);
    QWidget *trend(const PanelState &state);
    QWidget *memory(const PanelState &state);
    QWidget *topApps(const PanelState &state);
    QWidget *agents(const PanelState &state);
    QWidget *alerts(const PanelState &state);
    QWidget *footer(const PanelState &state);
    QColor riskColor(MemoryRisk risk) const;

    PanelModel &m_model;
    ChartMode m_chart = ChartMode::swap;
    QScrollArea *m_scroll = nullptr;
    QPointer<QWidget> m_footer;
    QVBoxLayout *m_layout = nullptr;
    bool m_rebuilding = false;
};

} // namespace korvane
