/*
 * Shows plain text in a theme colour, either wrapped or on one line cut with an ellipsis, and
 * reports the sizes and baselines a layout needs. Wrapped text is measured and painted by QLabel,
 * with a floor of one line; one-line text is sized and painted here. Width and line metrics are
 * cached because layouts ask for them often, and changeEvent() refreshes the colour and drops the
 * line metrics when palette or font changes.
 */
#include "kit/KitLabel.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace korvane {

KitLabel::KitLabel(const QString &text, const QFont &font, ThemeColor color, Lines lines,
                   QWidget *parent)
    : QLabel(parent), m_color(std::move(color)), m_lines(lines)
{
    setTextFormat(Qt::PlainText);
    setFont(font);
    setText(text);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setWordWrap(lines == Lines::wrap);
    if (lines == Lines::one)
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    else
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    applyColor();
}

void KitLabel::setColor(const ThemeColor &color)
{
    if (m_color == color)
        return;
    m_color = color;
    applyColor();
}

void KitLabel::applyColor()
{
    // Resolved against the surroundings' palette, not our own: our own holds
    // the colour we set last.
    const QPalette source = parentWidget() ? parentWidget()->palette() : QApplication::palette();
    const QColor resolved = m_color.resolve(source);
    // setPalette() below sends a PaletteChange that leads back here, and this test ends the loop.
    // The mask bit tells a colour set on this label from one merely inherited: an inherited match
    // must still be set, or it would follow the parent's later changes.
    if (palette().color(QPalette::WindowText) == resolved
        && palette().resolveMask() & (quint64(1) << QPalette::WindowText))
        return;
    QPalette p = palette();
    p.setColor(QPalette::WindowText, resolved);
    p.setColor(QPalette::Text, resolved);
    // Inside a button a label draws with the button's text role.
    p.setColor(QPalette::ButtonText, resolved);
    setPalette(p);
}

void KitLabel::changeEvent(QEvent *event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        applyColor();
    if (event->type() == QEvent::FontChange)
        m_lineMetrics.reset();
}

int KitLabel::naturalWidth() const
{
    // Measured again only when text or font differs from the last measurement; a negative width
    // means none was made yet.
    if (m_measuredWidth < 0 || m_measuredText != text() || m_measuredFont != font()) {
        const QFontMetrics metrics(font());
        // The huge rectangle keeps lines from being broken, so the result is the widest line
        // between explicit line breaks.
        m_measuredWidth = metrics
                              .boundingRect(QRect(0, 0, QWIDGETSIZE_MAX / 2, QWIDGETSIZE_MAX / 2),
                                            Qt::AlignLeft | Qt::TextExpandTabs, text())
                              .width();
        m_measuredText = text();
        m_measuredFont = font();
    }
    // A measured 50 with side margins of 4 each and a margin() of 1 gives 50 + 2 + 4 + 4 + 2 = 62.
    const QMargins m = contentsMargins();
    // A pixel of slack: the text layouts round differently from the metrics.
    return m_measuredWidth + 2 + m.left() + m.right() + 2 * margin();
}

const KitLabel::LineMetrics &KitLabel::lineMetrics() const
{
    if (!m_lineMetrics) {
        const QFontMetrics metrics(font());
        // Room for an underscore, which some fonts draw below their descent.
        const int height = std::max(metrics.height(),
                                    metrics.ascent() + metrics.underlinePos() + metrics.lineWidth() + 1);
        // With height 16, ascent 12, underline position 3 and line width 1, the second sum is 17
        // and wins.
        m_lineMetrics = LineMetrics{height, metrics.ascent(), metrics.descent()};
    }
    return *m_lineMetrics;
}

int KitLabel::oneLineHeight() const
{
    const QMargins m = contentsMargins();
    return lineMetrics().height + m.top() + m.bottom() + 2 * margin();
}

QSize KitLabel::sizeHint() const
{
    const int width = naturalWidth();
    if (m_lines == Lines::one)
        return {width, oneLineHeight()};
    return {width, std::max(heightForWidth(width), oneLineHeight())};
}

QSize KitLabel::minimumSizeHint() const
{
    // A width of 0 lets a layout squeeze the label as far as it likes; shownText() then shortens
    // the text to fit.
    if (m_lines == Lines::one)
        return {0, oneLineHeight()};
    return QLabel::minimumSizeHint();
}

bool KitLabel::hasHeightForWidth() const
{
    return m_lines == Lines::wrap;
}

int KitLabel::heightForWidth(int width) const
{
    if (m_lines == Lines::one)
        return oneLineHeight();
    // An empty label keeps the height of one line, so its row does not jump when text arrives.
    if (text().isEmpty())
        return oneLineHeight();
    // Layouts may ask at a width beyond our maximum; we are drawn at most that wide.
    return QLabel::heightForWidth(std::min(width, maximumWidth()));
}

int KitLabel::firstBaseline() const
{
    // Measured down from the top edge, while lastBaselineFromBottom() measures up from the bottom
    // edge.
    return contentsMargins().top() + margin() + lineMetrics().ascent;
}

int KitLabel::lastBaselineFromBottom() const
{
    return contentsMargins().bottom() + margin() + lineMetrics().descent;
}

QString KitLabel::shownText() const
{
    if (m_lines == Lines::wrap)
        return text();
    // Uses the same width as the area in paintEvent(): a contents width of 100 with a margin() of
    // 2 leaves 96.
    return QFontMetrics(font()).elidedText(text(), Qt::ElideRight, contentsRect().width() - 2 * margin());
}

void KitLabel::paintEvent(QPaintEvent *event)
{
    if (m_lines == Lines::wrap) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    painter.setFont(font());
    // Takes the Active group even in an inactive window, so the text does not change colour when
    // the window loses focus.
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    const QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    const Qt::Alignment horizontal = alignment() & Qt::AlignHorizontal_Mask;
    // Some fonts draw the underscore below their descent: let it show.
    painter.drawText(area, int(horizontal | Qt::AlignVCenter | Qt::TextDontClip), shownText());
}

} // namespace korvane
