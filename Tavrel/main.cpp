// Korvane: the main application's entry point. It starts the application
// model and shows its window.
#include "Tavrel/model/AppModel.h"
#include "TavrelCore/sampling/Display.h"

#include <QApplication>
#include <QFont>
#include <QFormLayout>
#include <QLabel>
#include <QMainWindow>
#include <QStatusBar>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>

namespace {

using korvane::AppModel;
namespace Display = korvane::Display;

// Qt aborts when it can't reach a display; say why in one line instead.
bool displayAvailable()
{
    // A platform chosen through QT_QPA_PLATFORM counts too, since plugins such as offscreen run
    // without a display. The test looks at the variables only; it doesn't try to connect.
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        || !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
}

// The window's live read-outs, rebuilt from the model on every change.
class MainWindow : public QMainWindow {
public:
    explicit MainWindow(AppModel &model)
        : m_model(model)
    {
        setWindowTitle(QStringLiteral("Korvane"));
        resize(1180, 830);
        setMinimumSize(980, 700);

        auto *central = new QWidget(this);
        auto *layout = new QVBoxLayout(central);
        layout->setContentsMargins(32, 28, 32, 28);
        layout->setSpacing(12);

        QFont titleFont = font();
        // The size is relative to the default font, so 10 points become 16.
        titleFont.setPointSizeF(titleFont.pointSizeF() * 1.6);
        titleFont.setWeight(QFont::DemiBold);
        m_headline.setFont(titleFont);
        m_insight.setWordWrap(true);
        // The labels are members that also become children of the central widget. They are
        // destroyed before the base class deletes its children, and each leaves its parent as it
        // goes, so none is deleted twice.
        layout->addWidget(&m_headline);
        layout->addWidget(&m_insight);

        auto *figures = new QFormLayout;
        figures->setHorizontalSpacing(24);
        figures->setVerticalSpacing(8);
        figures->addRow(QStringLiteral("CPU"), &m_cpu);
        figures->addRow(QStringLiteral("Memory pressure"), &m_pressure);
        figures->addRow(QStringLiteral("Physical memory"), &m_memory);
        figures->addRow(QStringLiteral("Free disk"), &m_disk);
        figures->addRow(QStringLiteral("Processes"), &m_processes);
        figures->addRow(QStringLiteral("Readings kept"), &m_readings);
        layout->addLayout(figures);
        layout->addStretch(1);
        setCentralWidget(central);

        // Having the window as context ends the connection when the window is destroyed. The
        // direct call below fills the labels now, without waiting for the first change.
        QObject::connect(&m_model, &AppModel::changed, this, [this] { showReadings(); });
        showReadings();
    }

private:
    void showReadings()
    {
        m_headline.setText(m_model.headline());
        m_insight.setText(m_model.insight());
        // Until there is a sample, the figures taken from it show the absent mark. The count of
        // readings comes from the history and is a number from the start.
        const std::optional<korvane::Sample> &sample = m_model.sample();
        m_cpu.setText(sample ? Display::percent(sample->cpu) : Display::absent);
        m_pressure.setText(sample ? sample->pressure.title() : Display::absent);
        m_memory.setText(sample ? Display::bytes(sample->physical) : Display::absent);
        m_disk.setText(sample ? Display::diskBytes(sample->freeDisk) : Display::absent);
        m_processes.setText(sample ? QString::number(sample->processCount) : Display::absent);
        m_readings.setText(QString::number(m_model.history().size()));
        if (m_model.toast())
            statusBar()->showMessage(*m_model.toast());
        else
            statusBar()->clearMessage();
    }

    // Held by reference, so the model must outlive the window.
    AppModel &m_model;
    QLabel m_headline;
    QLabel m_insight;
    QLabel m_cpu;
    QLabel m_pressure;
    QLabel m_memory;
    QLabel m_disk;
    QLabel m_processes;
    QLabel m_readings;
};

} // namespace

int main(int argc, char **argv)
{
    // This has to come before QApplication is constructed, because that is where Qt would abort.
    if (!displayAvailable()) {
        std::fputs("Korvane needs a graphical session: no display found (DISPLAY and WAYLAND_DISPLAY are not set).\n",
                   stderr);
        return 1;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Korvane"));
    // The order matters: widgets need the application object, and the window needs the model.
    // Destruction runs the other way, window first.
    AppModel model;
    MainWindow window(model);
    window.show();
    return app.exec();
}
