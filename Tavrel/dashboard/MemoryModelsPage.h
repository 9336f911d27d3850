#pragma once

#include "Tavrel/dashboard/RebuiltPage.h"
#include "Tavrel/kit/ThemeColor.h"
#include "TavrelCore/companion/OllamaClient.h"
#include "TavrelCore/sampling/Sample.h"
#include "TavrelCore/sampling/Workload.h"

#include <QList>
#include <QUrl>

#include <optional>

namespace korvane {

// "Memory & models": how tight memory is, which developer tools hold the
// most of it, which models the local model server keeps loaded, a short
// explanation of the readings and tips. Its buttons hand over to the model's
// actions and other pages; it changes nothing itself.
class MemoryModelsPage : public RebuiltPage {
    Q_OBJECT

public:
    static constexpr int toolsShown = 4;

    explicit MemoryModelsPage(AppModel &model, QWidget *parent = nullptr);

    struct Summary {
        QString title;
        QString detail;
        ThemeColor tint;
    };
    static Summary summary(const std::optional<Sample> &sample);
    // The developer workloads in the model's order (largest memory first), at most four.
    static QList<Workload> developerTools(const QList<Workload> &workloads);
    // "1 process", "3 processes".
    static QString processCount(qsizetype count);
    // "4.7 GB · 4.7 GB on the graphics chip".
    static QString modelDetail(const OllamaLoadedModel &loaded);

    struct Tip {
        QString title;
        QString detail;
        QUrl documentation;
    };
    static const QList<Tip> &tips();

protected:
    QWidget *build() override;

private:
    QWidget *summaryCard();
    QWidget *toolsCard();
    QWidget *modelsCard();
    QWidget *explainCard();
    QWidget *tipsCard();
};

} // namespace korvane
