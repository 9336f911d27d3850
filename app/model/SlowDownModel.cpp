/*
 * Slows processes on request, puts them back, and keeps a book of them in the settings. m_band
 * does the switching; m_book records what has to be undone, so slow books a process only once the
 * switch has held. Each reading goes to observe, which first undoes what an earlier run left
 * behind, then brings the book up to date and works out the busy candidates. Changes to the book
 * or the candidates are announced through changed().
 */
#include "app/model/SlowDownModel.h"

#include "app/model/AppModel.h"
#include "platform/SettingsStore.h"

#include <QCoreApplication>

#include <unistd.h>

namespace korvane {

namespace {

int32_t ownPID()
{
    return int32_t(QCoreApplication::applicationPid());
}

uint32_t currentUID()
{
    return uint32_t(::getuid());
}

} // namespace

SlowDownModel::SlowDownModel(SettingsStore &defaults, QObject *parent)
    : QObject(parent), m_defaults(defaults), m_book(SlowBook::load(defaults))
{
    // Slowed processes go back before the application exits.
    if (QCoreApplication *application = QCoreApplication::instance()) {
        QPointer<SlowDownModel> self(this);
        m_quitObserver = connect(application, &QCoreApplication::aboutToQuit, this, [self] {
            if (self)
                self->restoreAll();
        });
    }
}

SlowDownModel::~SlowDownModel()
{
    // Without an application the connection was never made, and disconnecting an empty one does
    // nothing.
    disconnect(m_quitObserver);
}

void SlowDownModel::setApp(AppModel *app)
{
    m_app = app;
}

AppModel *SlowDownModel::app() const
{
    return m_app;
}

QString SlowDownModel::ownBundle()
{
    return QCoreApplication::applicationDirPath();
}

bool SlowDownModel::eligible(const ProcessRecord &process)
{
    return SlowDown::eligible(process, currentUID(), ownPID(), ownBundle());
}

QString SlowDownModel::slowHelp()
{
    return QStringLiteral("It keeps running and keeps its memory, but only gets processor time other apps don't "
                          "need. Linux may also slow its disk and network use. Lasts until you put it back, it "
                          "quits, or ")
        + QCoreApplication::applicationName() + QStringLiteral(" closes.");
}

void SlowDownModel::observe(const QList<ProcessRecord> &processes)
{
    // Runs on the first reading only. The book loaded in the constructor can still list processes
    // from a run that ended without aboutToQuit.
    if (!m_recovered) {
        m_recovered = true;
        recover(processes);
    }
    m_watch.observe(processes);

    // A table that could not be read says nothing about the slowed processes,
    // so only a reading that lists processes may drop entries.
    if (!processes.isEmpty()) {
        // Updated as a copy, so that comparing whole books shows whether anything changed. A
        // reading that changes nothing writes no settings.
        SlowBook updated = m_book;
        const QList<SlowedProcess> dropped = updated.update(processes);
        for (const SlowedProcess &entry : dropped) {
            // Missing from the table is not proof of an exit: put it back too.
            // The switch re-identifies it, so a process that is gone is left alone.
            m_band.set(entry.process, false);
            for (const SlowedProcess::Identity &child : entry.started)
                m_band.set(child, false);
        }
        if (updated != m_book)
            keep(std::move(updated));
    }

    // Comes after both updates above: it needs the watch with this reading in it and the ids still
    // in the book.
    QList<ProcessRecord> candidates =
        SlowDown::candidates(processes, m_watch, m_book.ids(), currentUID(), ownPID(), ownBundle());
    if (candidates != m_busy) {
        m_busy = std::move(candidates);
        Q_EMIT changed();
    }
}

void SlowDownModel::recover(const QList<ProcessRecord> &processes)
{
    restoreAll();
    const std::optional<SettingsValue::Array> legacy = m_defaults.arrayValue(legacyKey);
    if (!legacy)
        return;
    // The legacy list holds bare ids, while the switch needs an identity, so the ids are matched
    // against the processes of this reading. Values that aren't text are skipped.
    QSet<QString> ids;
    for (const SettingsValue &value : *legacy)
        if (const std::optional<QString> id = value.toText())
            ids.insert(*id);
    for (const ProcessRecord &process : processes)
        if (ids.contains(process.id()))
            m_band.set(SlowedProcess::Identity(process), false);
    m_defaults.remove(legacyKey);
}

// Empties the book whatever the switch returns for each entry. A second call finds no entries and
// so doesn't emit changed().
void SlowDownModel::restoreAll()
{
    SlowBook emptied = m_book;
    const QList<SlowedProcess> removed = emptied.removeAll();
    for (const SlowedProcess &entry : removed) {
        m_band.set(entry.process, false);
        for (const SlowedProcess::Identity &child : entry.started)
            m_band.set(child, false);
    }
    m_book = std::move(emptied);
    m_book.save(m_defaults);
    if (!removed.isEmpty())
        Q_EMIT changed();
}

void SlowDownModel::keep(SlowBook book)
{
    // The book is replaced and saved before the signal, so a listener sees the new state.
    m_book = std::move(book);
    m_book.save(m_defaults);
    Q_EMIT changed();
}

void SlowDownModel::toast(const QString &message) const
{
    if (m_app)
        m_app->toasts().notify(message);
}

void SlowDownModel::slow(const ProcessRecord &process)
{
    const QString name = process.displayName();
    if (!m_app)
        return;
    const QString failure = name + QStringLiteral(" has quit or can't be slowed. Nothing was changed.");
    if (!m_app->readingsAreFresh()) {
        toast(failure);
        return;
    }
    // The record passed in may be older than the table, so its id is looked up again and the
    // checks below use the current record.
    const QList<ProcessRecord> &current = m_app->processes();
    const QString key = process.id();
    const auto found = std::find_if(current.cbegin(), current.cend(),
                                    [&key](const ProcessRecord &record) { return record.id() == key; });
    if (found == current.cend()) {
        toast(failure);
        return;
    }
    const ProcessRecord record = *found;
    if (!eligible(record)) {
        toast(failure);
        return;
    }
    // Checked before the cap, so asking again for a slowed process stays silent even when the book
    // is full.
    if (m_book.ids().contains(key))
        return;
    // Refuses once the book holds cap entries: with a cap of 3, two entries let a third in and
    // three don't.
    if (m_book.items.size() > SlowBook::cap - 1) {
        toast(QStringLiteral("Put something back to normal first."));
        return;
    }
    // A process that is already held back was not slowed here. Booking it would make a later
    // restore undo someone else's setting.
    if (SlowDown::took(m_band.priority(record.pid))) {
        toast(QStringLiteral("Linux is already holding ") + name + QStringLiteral(" back. Nothing was changed."));
        return;
    }
    const SlowedProcess::Identity identity(record);
    if (m_band.set(identity, true) != 0) {
        toast(QStringLiteral("Linux didn't allow ") + name + QStringLiteral(" to be slowed. Nothing was changed."));
        return;
    }
    // A zero result isn't taken as proof: the priority is read back, and the switch is undone if
    // it didn't take.
    if (!SlowDown::took(m_band.priority(record.pid))) {
        m_band.set(identity, false);
        toast(QStringLiteral("Slowing ") + name + QStringLiteral(" had no effect, so it was left as it was."));
        return;
    }
    SlowBook updated = m_book;
    updated.add(record, QDateTime::currentDateTimeUtc());
    keep(std::move(updated));
    m_app->addEvent(QStringLiteral("Slowed down"), name, QStringLiteral("action"));
    toast(name + QStringLiteral(" now gets processor time only when other apps don't need it."));
}

void SlowDownModel::restore(const QString &id)
{
    const auto found = std::find_if(m_book.items.cbegin(), m_book.items.cend(),
                                    [&id](const SlowedProcess &entry) { return entry.id() == id; });
    if (found == m_book.items.cend())
        return;
    // A copy, because keep() replaces m_book, which ends the iterator's validity, and the entry's
    // name is still needed afterwards.
    const SlowedProcess entry = *found;
    const int32_t status = m_band.set(entry.process, false);
    // 0 means put back and 3 is treated as already quit; both go on to drop the entry. Any other
    // status, such as 1, keeps it in the book so the user can try again.
    if (status != 0 && status != 3) {
        toast(QStringLiteral("Linux didn't put ") + entry.name + QStringLiteral(" back. Try again."));
        return;
    }
    // Results for the started processes are ignored; the main process alone decides the outcome.
    for (const SlowedProcess::Identity &child : entry.started)
        m_band.set(child, false);
    SlowBook updated = m_book;
    updated.remove(id);
    keep(std::move(updated));
    if (m_app)
        m_app->addEvent(QStringLiteral("Back to normal"), entry.name, QStringLiteral("action"));
    toast(entry.name
          + (status == 0 ? QStringLiteral(" is back to normal.") : QStringLiteral(" has already quit.")));
}

} // namespace korvane
