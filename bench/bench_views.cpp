// Cost of the window's work for one reading, page by page: one monitoring
// tick of the model with the page shown (the model's own pipeline on the main
// thread, then whatever the page does with the reading: updating, laying out,
// painting), next to the same tick with no page shown. The difference is the
// page's cost per reading. Processor time is the main thread's.
#include "Tavrel/model/AppModel.h"
#include "Tavrel/model/Page.h"
#include "Tavrel/dashboard/ProcessorLine.h"
#include "Tavrel/shell/MenuPanel.h"
#include "Tavrel/shell/PageFactory.h"
#include "Tavrel/shell/ShellServices.h"

#include <QApplication>
#include <QPromise>
#include <QScrollArea>
#include <QTemporaryDir>

#include <QCoroFuture>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

using namespace korvane;

QCoro::Task<> sleepUntilTheEnd(std::shared_ptr<QPromise<void>> end)
{
    QFuture<void> ended = end->future();
    co_await ended;
}

void settle()
{
    for (int i = 0; i < 4; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

// The tray's quick panel shown (tray = true) instead of a page.
void pageReading(benchmark::State &state, std::optional<Page> page, bool tray = false)
{
    QTemporaryDir folder;
    Defaults defaults(QStringLiteral("com.korvane.mac"), folder.filePath("config"));
    auto end = std::make_shared<QPromise<void>>();
    end->start();
    AppModel::Environment env;
    env.defaults = &defaults;
    env.productFolder = folder.filePath("data/Korvane");
    env.sleep = [end](double) { return sleepUntilTheEnd(end); };
    env.reveal = [](const QString &) {};
    AppModel model(env);
    // Two ticks first: rates and trends need a previous reading.
    QCoro::waitFor(model.refresh());
    QCoro::waitFor(model.refresh());

    QScrollArea window;
    window.setWidgetResizable(true);
    window.resize(980, 700);
    if (page) {
        model.setPage(*page);
        window.setWidget(makePage(*page, model, nullptr));
    }
    ShellServices services;
    services.processorLine = [](AppModel &m, QWidget *parent) -> QWidget * { return new ProcessorLine(m, parent); };
    if (tray)
        window.setWidget(new MenuPanel(model, services));
    window.show();
    settle();

    for (auto _ : state) {
        QCoro::waitFor(model.refresh());
        settle();
    }
    end->finish();
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::RegisterBenchmark("PageReading/none", [](benchmark::State &state) { pageReading(state, {}); })
        ->Unit(benchmark::kMillisecond)
        ->MinTime(2);
    benchmark::RegisterBenchmark("PageReading/TrayPanel", [](benchmark::State &state) {
        pageReading(state, {}, true);
    })->Unit(benchmark::kMillisecond)->MinTime(2);
    for (Page page : allPages()) {
        if (page == Page::settings || page == Page::focus)
            continue; // Preferences is not a reading's page; focus shows the overview page
        const std::string name = "PageReading/" + rawValue(page).toStdString();
        benchmark::RegisterBenchmark(name.c_str(), [page](benchmark::State &state) { pageReading(state, page); })
            ->Unit(benchmark::kMillisecond)
            ->MinTime(2);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
