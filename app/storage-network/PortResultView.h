#pragma once

#include "kit/LiveView.h"
#include "app/model/NetworkActivityModel.h"

#include <memory>
#include <optional>

class QPushButton;

namespace korvane {

class AppModel;
class KitLabel;
class ListenerRow;
class Note;
class SectionHeader;
template <typename Key, typename Row> class KeyedRows;

// The lower part of the "Check a port" card: the lookup's error, or its
// listeners with their names, browser and stop controls, and the footer.
// A listener keeps its row while the result lists it.
class PortResultView : public LiveView {
    Q_OBJECT

public:
    static constexpr int rowHeight = 28;

    explicit PortResultView(AppModel &model, QWidget *parent = nullptr);
    ~PortResultView() override;

    // "Port 3000 is in use" or "Nothing found on port 3000".
    static QString headerTitle(const PortResult &result);
    // The listener's title: its process's name when confirmed, else the reported one.
    static QString listenerTitle(const PortResult &result, const PortListener &listener);
    // Every listener's title in order, each told apart from the other
    // processes listed under the same title (AlikeNames::together).
    static QStringList listenerTitles(const PortResult &result);
    // The workload holding the confirmed process; none otherwise.
    static std::optional<QString> listenerProject(const AppModel &model, const PortResult &result,
                                                  const PortListener &listener);
    // The current record the stop control acts on; none when it may not be stopped here.
    static std::optional<ProcessRecord> stoppable(const AppModel &model, const PortResult &result,
                                                  const PortListener &listener);

protected:
    void refresh() override;

private:
    AppModel &m_model;
    QWidget *m_content;
    Note *m_error;
    QWidget *m_result;
    SectionHeader *m_header;
    KitLabel *m_time;
    std::unique_ptr<KeyedRows<QString, ListenerRow>> m_rows;
    KitLabel *m_capped;
    QPushButton *m_next;
    uint16_t m_port = 0;
};

} // namespace korvane
