/*
 * Shows at most four system services with the memory each holds, or a note that the activity is
 * unavailable, or nothing. Each reading goes through setState(), which asks presence() for the
 * state, builds a new inner card when the listed services differ from the last ones, and otherwise
 * writes new amounts into the labels kept in m_amounts. Those labels and m_header belong to the
 * current inner card, so they are replaced together with it.
 */
#include "app/storage-network/SystemServicesCard.h"

#include "kit/Card.h"
#include "kit/HStack.h"
#include "kit/KitLabel.h"
#include "kit/Note.h"
#include "kit/RowIcon.h"
#include "kit/Rows.h"
#include "kit/SectionHeader.h"
#include "kit/TextColumn.h"
#include "kit/Theme.h"
#include "kit/Typo.h"
#include "kit/ValueText.h"
#include "core/sampling/Display.h"

#include <QFontDatabase>
#include <QVBoxLayout>

namespace korvane {

namespace {

// Appends the row's amount label to `amounts`, so setState() can later change the figure without
// building the row again.
QWidget *serviceRow(const SystemService &service, QList<ValueText *> &amounts)
{
    auto *row = new QWidget;
    auto *stack = new HStack(VerticalAlignment::center, 12, row);
    stack->setMinimumHeight(28);
    stack->addFixed(new RowIcon(QStringLiteral("gearshape.2"), Theme::secondary()));

    auto *name = new QWidget;
    auto *names = new HStack(VerticalAlignment::firstTextBaseline, 8, name);
    if (service.title) {
        names->addFixed(new KitLabel(*service.title, Typo::rowTitle(), Theme::primary(), KitLabel::Lines::one));
        // The caption's size in the desktop's fixed-width family.
        QFont mono = Typo::caption();
        mono.setFamily(QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
        mono.setStyleHint(QFont::Monospace);
        names->addFixed(new KitLabel(service.process, mono, Theme::tertiary(), KitLabel::Lines::one));
    } else {
        names->addFixed(new KitLabel(service.process, Typo::rowTitle(), Theme::primary(), KitLabel::Lines::one));
    }
    stack->addFlexible(name);
    stack->addSpacer(12);
    auto *amount = new ValueText(Display::bytes(service.bytes), Theme::primary(), SystemServicesCard::amountWidth);
    amounts.append(amount);
    stack->addFixed(amount);
    return row;
}

} // namespace

SystemServicesCard::SystemServicesCard(const QList<SystemService> &services, bool processesRead, QWidget *parent)
    : QWidget(parent)
{
    // setState() adds the card through layout(), so the layout has to exist first.
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    setState(services, processesRead);
}

void SystemServicesCard::setState(const QList<SystemService> &services, bool processesRead)
{
    const Presence state = presence(services, processesRead);
    if (state == Presence::hidden) {
        // The card and its key are left as they are, so the same services coming back reuse them
        // with fresh amounts.
        hide();
        return;
    }
    const QList<SystemService> rows = state == Presence::listed ? shown(services) : QList<SystemService>{};
    // What the card lists, service by service: a change there is a new card.
    QStringList key{state == Presence::listed ? QStringLiteral("listed") : QStringLiteral("unavailable")};
    for (const SystemService &service : rows)
        key.append(service.process + QChar(0x1f) + service.title.value_or(QString()));
    // Bytes are not part of the key: the same services in the same order only get new amounts,
    // while two that swap places make a new card.
    if (!m_card || key != m_shownKey) {
        if (m_card) {
            // deleteLater() waits for the event loop, so the old card is hidden at once and does
            // not share the layout with the new one meanwhile.
            m_card->hide();
            m_card->deleteLater();
        }
        // These point into the old card and would dangle once it is deleted.
        m_amounts.clear();
        auto *content = new QWidget;
        auto *stack = new QVBoxLayout(content);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(8);
        m_header = new SectionHeader(title, QString());
        stack->addWidget(m_header);
        if (state == Presence::unavailable) {
            stack->addWidget(new Note(QStringLiteral("exclamationmark.circle"), unavailableText));
        } else {
            stack->addWidget(new Rows(rows, [](const SystemService &service) { return service.process; },
                                      [this](const SystemService &service) { return serviceRow(service, m_amounts); }));
        }
        m_card = new Card(content);
        layout()->addWidget(m_card);
        m_shownKey = key;
    }
    // This runs after a rebuild too: the new header starts with an empty detail and gets its
    // advice here.
    if (state == Presence::listed) {
        m_header->textColumn()->setDetail(SystemServices::advice(rows).value_or(QString()));
        for (qsizetype i = 0; i < rows.size() && i < m_amounts.size(); ++i)
            m_amounts[i]->setText(Display::bytes(rows[i].bytes));
    }
    // Never shown before it has a parent: it would become a window.
    if (parentWidget())
        show();
}

SystemServicesCard::Presence SystemServicesCard::presence(const QList<SystemService> &services, bool processesRead)
{
    // The fix model's list is built from the tick's processes: with none read,
    // "nothing large" would be a guess, not a finding.
    if (!processesRead)
        return Presence::unavailable;
    // Asked of the rows the card would list, not of all services, so a fifth one has no say.
    return SystemServices::advice(shown(services)) ? Presence::listed : Presence::hidden;
}

QList<SystemService> SystemServicesCard::shown(const QList<SystemService> &services)
{
    return services.mid(0, maxRows);
}

} // namespace korvane
