/*
 * Draws a bordered field around a frameless line edit, which holds the only copy of the text.
 * Typing, setText and the clear button all change that line edit, and its textChanged signal then
 * updates the clear button's visibility and is passed on to the page.
 */
#include "kit/SearchField.h"

#include <algorithm>

#include "kit/PlainSymbolButton.h"
#include "kit/SymbolImage.h"
#include "kit/Theme.h"
#include "kit/Typo.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>

namespace korvane {

SearchField::SearchField(const QString &prompt, const QString &text, QWidget *parent) : QWidget(parent)
{
    setFixedHeight(fieldHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(horizontalPadding, 0, horizontalPadding, 0);
    layout->setSpacing(6);

    const int side = Typo::symbolPixels(Typo::bodySize);
    auto *glass = new SymbolImage(QStringLiteral("magnifyingglass"), side, Theme::secondary(), QSize(side, side), this);
    layout->addWidget(glass, 0, Qt::AlignVCenter);

    m_edit = new QLineEdit(this);
    m_edit->setFrame(false);
    m_edit->setFont(Typo::body());
    m_edit->setPlaceholderText(prompt);
    m_edit->setAccessibleName(prompt);
    m_edit->setClearButtonEnabled(false);
    m_edit->setText(text);
    // No background of its own: the field's fill shows through.
    QPalette transparent = m_edit->palette();
    transparent.setColor(QPalette::Base, Qt::transparent);
    m_edit->setPalette(transparent);
    m_edit->setAutoFillBackground(false);
    m_edit->setAttribute(Qt::WA_MacShowFocusRect, false);
    layout->addWidget(m_edit, 1, Qt::AlignVCenter);

    m_clear = new PlainSymbolButton(QStringLiteral("xmark.circle.fill"), side, Theme::secondary(),
                                    QSize(side + 4, side + 4), QStringLiteral("Clear search"), this);
    // The starting text was set before textChanged is connected below, so it emits nothing and the
    // button's first state has to be set here.
    m_clear->setVisible(showsClearButton(text));
    layout->addWidget(m_clear, 0, Qt::AlignVCenter);

    connect(m_clear, &QAbstractButton::clicked, this, [this] { m_edit->setText(QString()); });
    connect(m_edit, &QLineEdit::textChanged, this, [this](const QString &value) {
        m_clear->setVisible(showsClearButton(value));
        Q_EMIT textChanged(value);
    });
    // Giving the field focus puts the cursor in the line edit.
    setFocusProxy(m_edit);
}

QString SearchField::text() const
{
    return m_edit->text();
}

void SearchField::setText(const QString &text)
{
    // Setting equal text would still move the cursor to the end, so a page can hand back the text
    // just reported without disturbing typing.
    if (m_edit->text() != text)
        m_edit->setText(text);
}

QSize SearchField::sizeHint() const
{
    return {std::max(220, minimumSizeHint().width()), fieldHeight};
}

QSize SearchField::minimumSizeHint() const
{
    const int side = Typo::symbolPixels(Typo::bodySize);
    // The line edit's own text margins and cursor room come on top of the prompt.
    const int prompt = m_edit->fontMetrics().horizontalAdvance(m_edit->placeholderText()) + 12;
    // The clear button counts even while hidden, so its appearing does not change the minimum.
    // With side 16 and prompt 112: 16 + 16 + 6 + 112 + 6 + 20 = 176, which sizeHint raises to 220.
    return {2 * horizontalPadding + side + 6 + prompt + 6 + side + 4, fieldHeight};
}

void SearchField::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Theme::line().resolve(palette()), 1));
    painter.setBrush(Theme::fill().resolve(palette()));
    // The 1-wide pen is centred on the path: inset by half, the border covers 0 to 1 instead of
    // losing its outer half at the widget's edge.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius, cornerRadius);
}

} // namespace korvane
