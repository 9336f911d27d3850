#pragma once

#include "app/fixflow/ReceiptServices.h"
#include "app/model/AppModel.h"
#include "app/model/RecoveryModel.h"

#include <QWidget>

#include <functional>

namespace korvane {

// The fix that runs now: a progress line while it acts and measures, the
// receipt once a result is known, "Nothing was changed" when it failed. It
// never advances the run; it is rebuilt from each run it is given. Embedded
// in another page it takes that page's width and no padding of its own.
class RunSheet : public QWidget {
    Q_OBJECT

public:
    static constexpr int width = 520;
    static constexpr int padding = 24;

    enum class Block { progress, result, failure };

    struct Actions {
        std::function<void()> dismissRun;
        ReceiptServices receipts;
    };

    RunSheet(const FixRun &run, bool embedded, Actions actions, QWidget *parent = nullptr);

    // Which block a phase shows, and the progress texts.
    static Block block(const FixRun::Phase &phase);
    static QString progressTitle(const FixRun::Phase &phase);
    static QString progressDetail(const FixRun::Phase &phase);
    // Only a receipt that freed something can be shared.
    static bool offersShare(const Receipt &receipt);
};

} // namespace korvane
