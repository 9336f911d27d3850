#pragma once

#include "kit/ListItem.h"
#include "kit/KeyedRows.h"
#include "kit/LiveView.h"
#include "kit/ThemeColor.h"
#include "core/companion/OllamaClient.h"
#include "core/sampling/Sample.h"
#include "core/sampling/Workload.h"

#include <QList>
#include <QUrl>

#include <memory>

#include <optional>

class QPushButton;

namespace korvane {

// "Memory & models": how tight memory is, which developer tools hold the
// most of it, which models the local model server keeps loaded, a short
// explanation of the readings and tips. Its buttons hand over to the model's
// actions and other pages; it changes nothing itself.
class AppModel;
class KitLabel;
class Row;
class SectionHeader;
class Spinner;

class MemoryModelsPage : public LiveView {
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

    ~MemoryModelsPage() override;
    AppModel &model() const { return m_model; }

protected:
    void refresh() override;

private:
    QWidget *summaryCard();
    QWidget *toolsCard();
    QWidget *modelsCard();
    QWidget *explainCard();
    QWidget *tipsCard();

    class ToolRow;
    class ModelRow;

    AppModel &m_model;
    Row *m_summary = nullptr;
    std::unique_ptr<KeyedRows<QString, ListItem>> m_tools;
    KitLabel *m_noTools = nullptr;
    SectionHeader *m_modelsHeader = nullptr;
    Spinner *m_checking = nullptr;
    QPushButton *m_check = nullptr;
    std::unique_ptr<KeyedRows<QString, ListItem>> m_models;
    KitLabel *m_noModels = nullptr;
    Spinner *m_explaining = nullptr;
    QPushButton *m_explain = nullptr;
    QWidget *m_explanationWell = nullptr;
    KitLabel *m_explanation = nullptr;
};

} // namespace korvane
