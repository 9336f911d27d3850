#pragma once

#include <QObject>

namespace korvane {

// Where the desktop's light/dark preference comes from. The real one reads
// the settings portal over the session bus; tests give the Theme a fake.
class ColorSchemeSource : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    ~ColorSchemeSource() override;

    // Begins reading; the answer arrives later through the signal, never
    // while the caller waits.
    virtual void start() = 0;

Q_SIGNALS:
    // The portal's "color-scheme" value: 0 no preference, 1 prefers dark,
    // 2 prefers light; -1 when it cannot be read.
    void colorSchemeChanged(int value);
};

} // namespace korvane
