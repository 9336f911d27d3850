#pragma once

#include "kit/Coalesced.h"

#include <QWidget>

namespace korvane {

// A page or card that follows a model and updates what it shows in place.
// Its subclass builds its structure once (in its constructor or on the
// first refresh) and, in refresh(), changes texts, values and keyed rows;
// it never replaces its whole content, so open menus, focus, scroll
// position, hover and typed text survive every reading.
//
// Changes arriving while the view is not visible (another page, the window
// closed to the tray) cost nothing but a flag: the view catches up once
// when it is shown again. Several changes in one pass of the event loop
// make one refresh.
class LiveView : public QWidget {
    Q_OBJECT

public:
    explicit LiveView(QWidget *parent = nullptr);

    // Refreshes on every emission of `signal` by `source`.
    template <typename Source, typename Signal>
    void follow(const Source *source, Signal signal)
    {
        connect(source, signal, this, &LiveView::sourceChanged);
    }

    // Brings the view up to date now, visible or not (tests, and a view that
    // must be right before it is first shown).
    void refreshNow();
    // Whether a change is waiting for the view to be shown.
    bool stale() const { return m_stale; }
    // How many times refresh() ran; tests read it to see that hidden views rest.
    quint64 refreshCount() const { return m_refreshes; }

Q_SIGNALS:
    // After each refresh: the content may have changed size.
    void refreshed();

protected:
    // Updates the view from its model. Called with the view visible, or
    // from refreshNow().
    virtual void refresh() = 0;

    void showEvent(QShowEvent *event) override;

private:
    void sourceChanged();

    Coalesced m_pending{this, [this] { refreshNow(); }};
    bool m_stale = false;
    quint64 m_refreshes = 0;
};

} // namespace korvane
