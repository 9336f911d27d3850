#pragma once

#include <QWidget>

class QLineEdit;

namespace korvane {

class PlainSymbolButton;

// The filter field of the list pages: a magnifying glass, a plain text
// field with the prompt as placeholder, and a clear button while there is
// any text; 28 high on the neutral fill with a 1-point border. The page owns
// the text: `setText` shows it, `textChanged` reports edits.
class SearchField : public QWidget {
    Q_OBJECT

public:
    static constexpr int fieldHeight = 28;
    static constexpr int horizontalPadding = 8;
    static constexpr qreal cornerRadius = 8;

    SearchField(const QString &prompt, const QString &text = {}, QWidget *parent = nullptr);

    QString text() const;
    void setText(const QString &text);

    QLineEdit *lineEdit() const { return m_edit; }
    PlainSymbolButton *clearButton() const { return m_clear; }

    static bool showsClearButton(const QString &text) { return !text.isEmpty(); }

    QSize sizeHint() const override;
    // Room for the whole prompt: a row squeezes the field no narrower.
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    void textChanged(const QString &text);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QLineEdit *m_edit;
    PlainSymbolButton *m_clear;
};

} // namespace korvane
