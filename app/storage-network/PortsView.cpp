/*
 * Lays out the Network page and ties the port field and button to the network model. Typing writes
 * the query into the model, Return or the button starts the lookup, and each model change brings
 * showModel back to set the field, label and spinner. The model holds the query, so a port set
 * elsewhere, such as by "Check next port", also appears in the field.
 */
#include "app/storage-network/PortsView.h"

#include "app/shared/OutcomePanel.h"
#include "kit/ActionButtonStyle.h"
#include "kit/Card.h"
#include "kit/SectionHeader.h"
#include "kit/Spinner.h"
#include "app/model/AppModel.h"
#include "app/storage-network/NetworkActivityView.h"
#include "app/storage-network/PortResultView.h"


#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace korvane {

PortsView::PortsView(AppModel &model, QWidget *parent) : QWidget(parent), m_model(model)
{
    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(16);

    auto *card = new QWidget;
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(new SectionHeader(QStringLiteral("Check a port"), QString(), nullptr, card));

    auto *entry = new QHBoxLayout;
    entry->setSpacing(8);
    m_field = new QLineEdit(model.networkActivity().portQuery(), card);
    m_field->setObjectName(QStringLiteral("portField"));
    m_field->setPlaceholderText(QStringLiteral("Port"));
    m_field->setAccessibleName(QStringLiteral("Port"));
    m_field->setFixedWidth(fieldWidth);
    m_check = new QPushButton(QStringLiteral("Check port"), card);
    m_check->setObjectName(QStringLiteral("checkPort"));
    primaryButton(m_check);
    m_check->setAutoDefault(false);
    m_spinner = new Spinner(card);
    entry->addWidget(m_field, 0, Qt::AlignVCenter);
    entry->addWidget(m_check, 0, Qt::AlignVCenter);
    entry->addWidget(m_spinner, 0, Qt::AlignVCenter);
    entry->addStretch(1);
    column->addLayout(entry);

    m_result = new PortResultView(model, card);
    column->addWidget(m_result);
    page->addWidget(new Card(card));

    m_connections = new NetworkActivityView(model, this);
    page->addWidget(m_connections);
    page->addWidget(new OutcomePanel(model, this));
    page->addStretch(1);

    NetworkActivityModel &network = model.networkActivity();
    // textEdited fires only for the user's typing, not for setText, so the text showModel writes
    // does not come back here as a new query.
    connect(m_field, &QLineEdit::textEdited, this, [&network](const QString &text) { network.setPortQuery(text); });
    connect(m_field, &QLineEdit::returnPressed, this, &PortsView::check);
    connect(m_check, &QPushButton::clicked, this, &PortsView::check);
    connect(&model, &AppModel::changed, this, &PortsView::showModel);
    showModel();
}

// Passes no port: each edit has already stored the text in the model, which lookupPort works from.
void PortsView::check()
{
    m_model.networkActivity().lookupPort();
}

void PortsView::showModel()
{
    const NetworkActivityModel &network = m_model.networkActivity();
    const bool busy = network.portBusy();
    // setText moves the cursor to the end and drops the selection, so it is skipped when the text
    // already matches, as it does after the user's own typing.
    if (m_field->text() != network.portQuery())
        m_field->setText(network.portQuery());
    // While a lookup runs the field only reads: a disabled field would hand
    // the keyboard to the next control of the page (Refresh of the list).
    m_field->setReadOnly(busy);
    // This must come before the button is disabled below, since Qt moves the focus on from a
    // widget that becomes disabled.
    if (busy && m_check->hasFocus())
        m_field->setFocus(Qt::OtherFocusReason);
    const QString label = busy ? QStringLiteral("Checking\u2026") : QStringLiteral("Check port");
    if (m_check->text() != label) {
        m_check->setText(label);
        m_check->setAccessibleName(label);
    }
    m_check->setEnabled(!busy);
    m_spinner->setVisible(busy);
}

} // namespace korvane
