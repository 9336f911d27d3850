#include "Tavrel/storage-network/CleanupButtons.h"

#include "Tavrel/kit/ActionButtonStyle.h"
#include "Tavrel/kit/Theme.h"

#include <QEvent>
#include <QPushButton>

namespace korvane::CleanupButtons {

namespace {

// Keeps a prominent button's fill in its token's colour under every palette.
class Prominent : public QPushButton {
public:
    Prominent(const QString &text, ThemeColor fill) : QPushButton(text), m_fill(std::move(fill)) { apply(); }

protected:
    void changeEvent(QEvent *event) override
    {
        QPushButton::changeEvent(event);
        if (event->type() == QEvent::PaletteChange && !m_applying)
            apply();
    }

private:
    void apply()
    {
        m_applying = true;
        QPalette colours = palette();
        const QColor fill = m_fill.resolve(colours);
        // Light tints (the dark scheme's) need dark text to stay readable.
        const QColor text = fill.lightnessF() > 0.62 ? QColor(0x10, 0x14, 0x18) : QColor(Qt::white);
        colours.setColor(QPalette::Button, fill);
        colours.setColor(QPalette::ButtonText, text);
        QColor faded = fill;
        faded.setAlphaF(0.4);
        QColor fadedText = text;
        fadedText.setAlphaF(0.6);
        colours.setColor(QPalette::Disabled, QPalette::Button, faded);
        colours.setColor(QPalette::Disabled, QPalette::ButtonText, fadedText);
        setPalette(colours);
        m_applying = false;
    }

    ThemeColor m_fill;
    bool m_applying = false;
};

QPushButton *named(QPushButton *button)
{
    button->setAccessibleName(button->text());
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

} // namespace

QPushButton *primary(const QString &text)
{
    return named(new Prominent(text, Theme::accent()));
}

QPushButton *secondary(const QString &text)
{
    return named(new QPushButton(text));
}

QPushButton *destructive(const QString &text)
{
    // The kit's look, painted in full strength while enabled; the style's
    // own button would wash the red out until it reads as disabled.
    auto *button = named(new QPushButton(text));
    destructiveButton(button);
    return button;
}

} // namespace korvane::CleanupButtons
