/*
 * Lays out a button, a label with the number of saved reports beside it and a privacy note below.
 * The constructor leaves the control at zero with the button disabled; showEvent then lists the
 * store's folder and sets count, label and button together. A click passes the store, the support
 * address and the reveal callback to DiagnosticsMailer::compose.
 */
#include "maker/diagnostics/SendDiagnosticsButton.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace korvane {

namespace {
QFont captionFont(const QFont &base)
{
    QFont font = base;
    font.setPointSizeF(base.pointSizeF() * 0.85);
    return font;
}
} // namespace

SendDiagnosticsButton::SendDiagnosticsButton(const DiagnosticsStore &store, const QString &supportEmail,
                                             DiagnosticsMailer::Reveal reveal, QWidget *parent)
    : QWidget(parent), m_store(store), m_supportEmail(supportEmail), m_reveal(std::move(reveal)),
      m_button(new QPushButton(QStringLiteral("Send diagnostics\u2026"), this)), m_countLabel(new QLabel(this))
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    row->addWidget(m_button);
    m_countLabel->setFont(captionFont(font()));
    m_countLabel->setForegroundRole(QPalette::PlaceholderText);
    m_countLabel->setTextFormat(Qt::PlainText);
    row->addWidget(m_countLabel);
    row->addStretch(1);
    column->addLayout(row);

    auto *note = new QLabel(DiagnosticsMailer::privacyNote, this);
    note->setFont(captionFont(font()));
    note->setForegroundRole(QPalette::PlaceholderText);
    note->setTextFormat(Qt::PlainText);
    note->setWordWrap(true);
    column->addWidget(note);

    connect(m_button, &QPushButton::clicked, this,
            [this] { DiagnosticsMailer::compose(m_store, m_supportEmail, m_reveal); });
    // The folder is not read during construction, so this state holds until the first show event.
    m_countLabel->setText(countText(0));
    m_button->setEnabled(false);
}

QString SendDiagnosticsButton::countText(int count)
{
    // 0 gives "No reports saved", 1 gives "1 report saved" and 3 gives "3 reports saved".
    if (count == 0)
        return QStringLiteral("No reports saved");
    return QString::number(count) + QStringLiteral(" report") + (count == 1 ? QString() : QStringLiteral("s"))
        + QStringLiteral(" saved");
}

void SendDiagnosticsButton::showEvent(QShowEvent *event)
{
    // Reports saved or deleted while the control stays visible are not counted until the next show
    // event.
    m_count = int(m_store.files().size());
    m_countLabel->setText(countText(m_count));
    m_button->setEnabled(m_count > 0);
    QWidget::showEvent(event);
}

} // namespace korvane
