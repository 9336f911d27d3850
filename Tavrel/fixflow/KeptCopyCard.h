#pragma once

#include "platform/KeptCopy.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <functional>

namespace korvane {

// Tells that a damaged file of ours was set aside this session and where its
// content was kept, with a way to see the kept copy and to put the notice away.
class KeptCopyCard {
public:
    struct Actions {
        std::function<void(const QString &path)> reveal;
        std::function<void()> dismiss;
    };

    // Null when nothing was set aside.
    static QWidget *make(const QList<KeptCopy> &kept, const Actions &actions, QWidget *parent = nullptr);

    static QString title(const QList<KeptCopy> &kept);
    // One sentence a file, in the order found.
    static QString detail(const QList<KeptCopy> &kept);
};

} // namespace korvane
