#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QWidget>

#include <functional>

class QPushButton;
class QVBoxLayout;

namespace korvane {

class DisclosureChevron;
class KitLabel;

// Small pieces the agents, alerts and investigation views share.
namespace Parts {

// A column of widgets, leading-aligned, `spacing` apart, without margins.
QWidget *column(const QList<QWidget *> &widgets, int spacing, QWidget *parent = nullptr);
QVBoxLayout *columnLayout(QWidget *owner, int spacing);
// Buttons in the kit's looks, named so focus finds them again after a rebuild.
QPushButton *secondary(const QString &title, const QString &name, std::function<void()> action);
QPushButton *quiet(const QString &title, const QString &name, std::function<void()> action);
QPushButton *dismiss(const QString &title, const QString &name, std::function<void()> action);
// The time of day in the locale's short form ("3:07 PM"), in local time.
QString shortTime(const QDateTime &date);

} // namespace Parts

// A label with a chevron that shows or hides its content below it. It keeps
// whether it is open across readings; the owner hears of every change.
class DisclosureGroup : public QWidget {
    Q_OBJECT

public:
    DisclosureGroup(const QString &label, const QFont &font, QWidget *content, bool open,
                    QWidget *parent = nullptr);
    bool isOpen() const;
    QWidget *content() const { return m_content; }
    // The same list under a new name (a reading renamed what it lists).
    void setLabel(const QString &label);
    void setOpen(bool open);

Q_SIGNALS:
    void toggled(bool open);

protected:
    void mousePressEvent(QMouseEvent *event) override;

private:
    DisclosureChevron *m_chevron;
    KitLabel *m_label;
    QWidget *m_header;
    QWidget *m_content;
};

} // namespace korvane
