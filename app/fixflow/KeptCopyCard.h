#pragma once

#include "platform/KeptCopy.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <functional>

namespace korvane {

class Row;

// Tells that a damaged file of ours was set aside this session and where its
// content was kept, with a way to see the kept copy and to put the notice away.
class KeptCopyCard {
public:
    struct Actions {
        std::function<void(const QString &path)> reveal;
        std::function<void()> dismiss;
    };

    class View;
    // Null when nothing was set aside.
    static QWidget *make(const QList<KeptCopy> &kept, const Actions &actions, QWidget *parent = nullptr);

    static QString title(const QList<KeptCopy> &kept);
    // One sentence a file, in the order found.
    static QString detail(const QList<KeptCopy> &kept);
};

// The card as shown, kept across readings: its texts change in place.
class KeptCopyCard::View : public QWidget {
    Q_OBJECT

public:
    explicit View(Actions actions, QWidget *parent = nullptr);
    void setState(const QList<KeptCopy> &kept);

private:
    Actions m_actions;
    QString m_newest;
    Row *m_row;
};

} // namespace korvane
