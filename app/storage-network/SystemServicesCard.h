#pragma once

#include "core/diagnosis/SystemServices.h"

#include <QList>
#include <QWidget>

namespace korvane {

class SectionHeader;
class ValueText;

// Which of the system's own services hold much memory now, and that a
// restart clears them. No actions. It takes no space when no service
// qualifies, but says the activity is unavailable when the process list of
// the latest reading was empty: an empty list then proves nothing.
class SystemServicesCard : public QWidget {
    Q_OBJECT

public:
    enum class Presence { hidden, unavailable, listed };

    static constexpr qsizetype maxRows = 4;
    static constexpr int amountWidth = 88;
    static inline const QString title = QStringLiteral("Linux services");
    static inline const QString unavailableText =
        QStringLiteral("Activity unavailable: the latest reading listed no processes.");

    // `services` as the fix model keeps them; `processesRead` is false when
    // a reading exists but its process list is empty.
    SystemServicesCard(const QList<SystemService> &services, bool processesRead, QWidget *parent = nullptr);

    // A reading changes the amounts in place; the rows are made again only
    // when other services are listed.
    void setState(const QList<SystemService> &services, bool processesRead);

    static Presence presence(const QList<SystemService> &services, bool processesRead);
    // The first four.
    static QList<SystemService> shown(const QList<SystemService> &services);

private:
    QWidget *m_card = nullptr;
    QStringList m_shownKey;
    SectionHeader *m_header = nullptr;
    QList<ValueText *> m_amounts;
};

} // namespace korvane
