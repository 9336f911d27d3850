#pragma once

#include "core/fixes/SlowBook.h"
#include "core/fixes/SlowDownRules.h"
#include "core/sampling/ProcessRecord.h"

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace korvane {

class AppModel;
class SettingsStore;

// The processes the user moved into the background band, the busy processes
// offered for it, and the two operations. Every slowed process goes back to
// normal at quit and at the first reading after a start, so none outlives a
// run of the application.
class SlowDownModel : public QObject {
    Q_OBJECT

public:
    // The older store of slowed processes: a list of identity keys.
    static inline const QString legacyKey = QStringLiteral("backgroundReceipts");

    // The switch into and out of the band and the priority reading; the
    // machine's own unless a test gives others.
    struct Band {
        std::function<int32_t(const SlowedProcess::Identity &, bool slowed)> set = SlowDown::set;
        std::function<std::optional<int32_t>(int32_t pid)> priority = SlowDown::priority;
    };

    explicit SlowDownModel(SettingsStore &defaults, QObject *parent = nullptr);
    ~SlowDownModel() override;

    void setApp(AppModel *app);
    AppModel *app() const;
    void setBand(Band band) { m_band = std::move(band); }

    const SlowBook &book() const { return m_book; }
    const QList<ProcessRecord> &busy() const { return m_busy; }
    const BusyWatch &watch() const { return m_watch; }
    bool recovered() const { return m_recovered; }

    // Once per reading, with the processes just published.
    void observe(const QList<ProcessRecord> &processes);
    void slow(const ProcessRecord &process);
    void restore(const QString &id);

    // The folder the application's programs live in; nothing inside it is slowed.
    static QString ownBundle();
    // Whether this user may slow the process at all.
    static bool eligible(const ProcessRecord &process);
    // The help text of "Slow this down".
    static QString slowHelp();

Q_SIGNALS:
    void changed();

private:
    void restoreAll();
    void recover(const QList<ProcessRecord> &processes);
    // Publishes and stores the book.
    void keep(SlowBook book);
    void toast(const QString &message) const;

    SettingsStore &m_defaults;
    Band m_band;
    SlowBook m_book;
    QList<ProcessRecord> m_busy;
    QPointer<AppModel> m_app;
    BusyWatch m_watch;
    bool m_recovered = false;
    QMetaObject::Connection m_quitObserver;
};

} // namespace korvane
