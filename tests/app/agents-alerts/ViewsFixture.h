#pragma once

// Views on a model with fake readings, and pictures of them in both schemes.

#include "kit/Theme.h"
#include "kit/KitLabel.h"
#include "app/model/AlertFixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QWidget>

#include <utility>

namespace korvane::test {

using ViewsFixture = AlertFixture;

// Every text of a view's current content, shown or folded away; content
// replaced by a rebuild is gone first.
inline QStringList texts(const QWidget *widget)
{
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QStringList found;
    // What is shown: parts a view keeps hidden until the model needs them are not.
    for (const KitLabel *label : widget->findChildren<KitLabel *>())
        if (label->isVisibleTo(widget))
            found.append(label->text());
    return found;
}

// Lays the widget out at a width and the height it asks for, in a scheme.
inline QImage picture(QWidget *widget, ColorScheme scheme, int width = 860)
{
    widget->setPalette(Theme::palette(scheme, Accent::lagoon));
    widget->setAutoFillBackground(true);
    widget->setContentsMargins(24, 24, 24, 24);
    widget->resize(width, 10);
    widget->show();
    QCoreApplication::processEvents();
    widget->adjustSize();
    // As tall as the content needs at this width: wrapped lines included.
    const int wanted = widget->hasHeightForWidth() ? widget->heightForWidth(width) : widget->sizeHint().height();
    widget->resize(width, std::max(wanted, widget->minimumSizeHint().height()));
    QCoreApplication::processEvents();
    return widget->grab().toImage();
}

// Saves under KORVANE_SHOTS_DIR when it is set; tests run anywhere without it.
inline void keep(const QImage &image, const QString &name)
{
    const QString dir = qEnvironmentVariable("KORVANE_SHOTS_DIR");
    if (dir.isEmpty())
        return;
    QDir().mkpath(dir);
    image.save(QDir(dir).filePath(name));
}

} // namespace korvane::test
