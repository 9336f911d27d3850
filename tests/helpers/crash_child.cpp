// Records its own crash the way the application does: "crash" starts the
// collector and then dies of SIGSEGV; "start" only starts the collector,
// which saves what an earlier crash recorded.
#include "maker/app-info/AppInfo.h"
#include "maker/diagnostics/DiagnosticsCollector.h"

#include <QCoreApplication>

#include <csignal>
#include <cstring>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    korvane::AppInfo::declare(QStringLiteral("CrashChild"), QStringLiteral("com.korvane.test"));
    korvane::DiagnosticsCollector::shared().start();
    if (argc > 1 && std::strcmp(argv[1], "crash") == 0) {
        volatile int *nowhere = nullptr;
        *nowhere = 1;
    }
    return 0;
}
