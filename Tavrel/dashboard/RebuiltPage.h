#pragma once

#include "Tavrel/kit/Coalesced.h"

#include <QPointer>
#include <QWidget>

namespace korvane {

class AppModel;

// A page or card that builds its content afresh from the model whenever the model
// says it changed. Several changes in one pass of the event loop (a tick
// publishes a few) make one rebuild. The control that had keyboard focus
// gets it back in the new content when it is still there, found by its
// object name, so a reading arriving does not throw the user out of the page.
class RebuiltPage : public QWidget {
    Q_OBJECT

public:
    explicit RebuiltPage(AppModel &model, QWidget *parent = nullptr);

    AppModel &model() const { return m_model; }
    QWidget *content() const { return m_content; }
    // Builds the content now (the model's changes otherwise wait for the event loop).
    void rebuild();

protected:
    // The page's content for the model as it is now.
    virtual QWidget *build() = 0;

private:
    void scheduleRebuild();

    AppModel &m_model;
    QPointer<QWidget> m_content;
    Coalesced m_rebuild{this, [this] { rebuild(); }};
};

} // namespace korvane
