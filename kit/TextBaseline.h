#pragma once

class QWidget;

namespace korvane {

// Where a widget's text lines sit, for stacks that line children up on their
// first or last text baseline. Kit text widgets report their own; any other
// widget is taken to hold one line of its font centred vertically, which is
// where buttons, fields and symbols put theirs.
class TextBaseline {
public:
    virtual ~TextBaseline();
    // From the widget's top to its first line's baseline.
    virtual int firstBaseline() const = 0;
    // From the widget's bottom up to its last line's baseline.
    virtual int lastBaselineFromBottom() const = 0;

    static int firstBaseline(const QWidget *widget, int height);
    static int lastBaseline(const QWidget *widget, int height);
};

} // namespace korvane
