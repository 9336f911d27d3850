#pragma once

#include "KorvaneWatch/PanelState.h"

#include <QAbstractButton>
#include <QColor>
#include <QIcon>
#include <QLabel>
#include <QList>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>

// The small views of the watcher's panel. They take plain values (colours
// already resolved against the panel's palette) and know nothing of the
// watcher; their only effect is to call the action they are given.
namespace korvane::panel {

// A label in one font and colour.
QLabel *textLabel(const QString &text, const QFont &font, const QColor &color, QWidget *parent = nullptr);

// A byte amount in the value font, right-aligned in a column 56 wide, or as
// wide as a three-digit figure or its own text takes in that font at this
// scale (fonts round up at 2x), so no digit is ever cut.
QLabel *amountLabel(const QString &text, const QColor &color, QWidget *parent = nullptr);

// One line of text that ends in an ellipsis ("…"), or is cut in its middle,
// when it does not fit, rather than being clipped mid-word.
class ElidedLabel : public QWidget {
    Q_OBJECT
    // What is drawn, as a label's text reads.
    Q_PROPERTY(QString text READ shown)
public:
    ElidedLabel(QString text, const QFont &font, const QColor &color, Qt::TextElideMode mode,
                QWidget *parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // The text as drawn at the current width.
    QString shown() const;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QString m_text;
    QColor m_color;
    Qt::TextElideMode m_mode;
};

class SectionTitle : public QLabel {
    Q_OBJECT
public:
    SectionTitle(const QString &text, const QColor &secondary, QWidget *parent = nullptr);
};

// A ring of used share with its percentage in the middle.
class Ring : public QWidget {
    Q_OBJECT
public:
    Ring(double fraction, const QColor &color, const QColor &track, const QColor &text, QWidget *parent = nullptr);
    // The share of the circle the arc covers: at least 2 %, at most all.
    static double arcShare(double fraction);
    // The fraction as a whole percentage, halves away from zero.
    static QString label(double fraction);

protected:
    void paintEvent(QPaintEvent *) override;

private:
    double m_fraction;
    QColor m_color, m_track, m_text;
};

// A tile with one figure of the week.
class Stat : public QWidget {
    Q_OBJECT
public:
    Stat(const QString &symbol, const QString &value, const QString &label, const QColor &tint,
         const QColor &fill, const QColor &primary, const QColor &secondary, QWidget *parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    // The caption's font for a width: a little smaller where that keeps it
    // on one line, else the caption's own size wrapped onto a second line.
    QFont captionFont(double width) const;
    int captionHeight(double width) const;

    QString m_symbol, m_value, m_caption;
    QColor m_tint, m_fill, m_primary, m_secondary;
};

// A filled line chart of a short history, or a placeholder below two points.
class TrendChart : public QWidget {
    Q_OBJECT
public:
    struct Range {
        double bottom = 0;
        double top = 1;
        // Where the dashed "set aside" rule stands, when it is shown.
        std::optional<double> rule;
    };

    TrendChart(PanelSeries series, double ceiling, QString unit, const QColor &color,
               std::optional<double> fixedTop, const QPalette &palette, QWidget *parent = nullptr);

    static bool placeholder(const PanelSeries &series) { return series.size() < 2; }
    static Range range(const PanelSeries &series, double ceiling, std::optional<double> fixedTop);
    // An axis value truncated to a whole number, with its unit.
    static QString axisLabel(double value, const QString &unit);
    // About two round values inside the range, for the trailing axis.
    static QList<double> axisValues(const Range &range);

protected:
    void paintEvent(QPaintEvent *) override;

private:
    PanelSeries m_series;
    double m_ceiling;
    QString m_unit;
    QColor m_color, m_fill, m_primary, m_tertiary, m_secondary;
    std::optional<double> m_fixedTop;
};

// A small line without axes; a faint capsule below two values.
class Sparkline : public QWidget {
    Q_OBJECT
public:
    Sparkline(QList<double> values, const QColor &color, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QList<double> m_values;
    QColor m_color;
};

// A coloured dot and its caption.
class Legend : public QWidget {
    Q_OBJECT
public:
    Legend(const QColor &color, const QString &text, const QColor &secondary, QWidget *parent = nullptr);
};

// An icon-only button whose look follows the pointer (and the focus).
class HoverButton : public QAbstractButton {
    Q_OBJECT
public:
    HoverButton(const QString &symbol, const QString &help, QWidget *parent);
    QString symbol() const { return m_symbol; }
    bool hover() const { return m_hover; }

protected:
    void enterEvent(QEnterEvent *) override;
    void leaveEvent(QEvent *) override;

    QString m_symbol;
    bool m_hover = false;
};

// A small round icon-only button (the row buttons of the agents list).
class RoundButton : public HoverButton {
    Q_OBJECT
public:
    RoundButton(const QString &symbol, const QString &help, const QColor &primary, QWidget *parent = nullptr);
    QSize sizeHint() const override { return {24, 22}; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QColor m_primary;
};

// A process tree that can be held, or one that is held.
class AgentRow : public QWidget {
    Q_OBJECT
public:
    AgentRow(const QString &symbol, const QString &name, uint64_t bytes, const QString &status,
             const QColor &statusTint, const QString &button, const QString &buttonHelp,
             std::function<void()> action, const QPalette &palette, QWidget *parent = nullptr);
    RoundButton *button() const { return m_button; }
    bool hover() const { return m_button->hover(); }

private:
    RoundButton *m_button;
};

// A stability issue's line; the panel makes it clickable.
class Banner : public QWidget {
    Q_OBJECT
public:
    Banner(const QString &symbol, const QString &text, const QColor &tint, const QPalette &palette,
           QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QColor m_tint;
};

// An application's icon, or a symbol in a colour when there is none.
class AppGlyph : public QWidget {
    Q_OBJECT
public:
    AppGlyph(const QIcon &icon, const QString &symbol, const QColor &tint, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QIcon m_icon;
    QString m_symbol;
    QColor m_tint;
};

// A capsule with a glyph and a short text.
class ChipLabel : public QWidget {
    Q_OBJECT
public:
    ChipLabel(const QIcon &icon, const QString &symbol, const QString &text, const QColor &tint,
              const QPalette &palette, QWidget *parent = nullptr);
    // The glyph is drawn in the secondary colour when the chip is in the
    // primary colour, else in the chip's colour.
    static QColor glyphColor(const QColor &tint, const QPalette &palette);
    void setHover(bool hover);
    bool hover() const { return m_hover; }
    QString text() const { return m_text; }

protected:
    void paintEvent(QPaintEvent *) override;
    void enterEvent(QEnterEvent *) override;
    void leaveEvent(QEvent *) override;

private:
    QString m_text;
    QColor m_primary;
    bool m_hover = false;
};

// The panel's icon-only buttons (the footer).
class IconButton : public HoverButton {
    Q_OBJECT
public:
    IconButton(const QString &symbol, const QString &help, std::function<void()> action,
               const QPalette &palette, QWidget *parent = nullptr);
    QSize sizeHint() const override { return {28, 26}; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QColor m_primary, m_secondary;
};

// A borderless button around any content (chips, rows, banners): the whole
// area takes clicks and the content is drawn as it is.
class PlainButton : public QAbstractButton {
    Q_OBJECT
public:
    PlainButton(QWidget *content, const QString &help, std::function<void()> action, QWidget *parent = nullptr);
    QWidget *content() const { return m_content; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;
    void enterEvent(QEnterEvent *) override;
    void leaveEvent(QEvent *) override;

private:
    QWidget *m_content;
};

} // namespace korvane::panel
