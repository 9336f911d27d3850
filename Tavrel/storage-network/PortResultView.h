#pragma once

#include "Tavrel/dashboard/RebuiltPage.h"
#include "Tavrel/model/NetworkActivityModel.h"

#include <optional>

namespace korvane {

// The lower part of the "Check a port" card: the lookup's error, or its
// listeners with their names, browser and stop controls, and the footer.
class PortResultView : public RebuiltPage {
    Q_OBJECT

public:
    static constexpr int rowHeight = 28;

    explicit PortResultView(AppModel &model, QWidget *parent = nullptr);

    // "Port 3000 is in use" or "Nothing found on port 3000".
    static QString headerTitle(const PortResult &result);
    // The listener's title: its process's name when confirmed, else the reported one.
    static QString listenerTitle(const PortResult &result, const PortListener &listener);
    // The workload holding the confirmed process; none otherwise.
    static std::optional<QString> listenerProject(const AppModel &model, const PortResult &result,
                                                  const PortListener &listener);
    // The current record the stop control acts on; none when it may not be stopped here.
    static std::optional<ProcessRecord> stoppable(const AppModel &model, const PortResult &result,
                                                  const PortListener &listener);

protected:
    QWidget *build() override;

private:
    QWidget *listenerRow(const PortResult &result, const PortListener &listener);
};

} // namespace korvane
