#pragma once

#include "app/fixflow/ViewParts.h"
#include "kit/Card.h"
#include "kit/KeyedRows.h"
#include "core/alerts/MemoryForecast.h"
#include "core/fixes/HoldBook.h"
#include "core/fixes/HoldCandidates.h"

#include <QDateTime>
#include <QList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QPushButton;

namespace korvane {

class KitLabel;
class Row;

// Freezing an agent or a build for 20 minutes while memory runs out, and
// what is frozen now with the time left and a way to resume it early.
class HoldCard {
public:
    static constexpr qsizetype candidatesShown = 3;

    struct Actions {
        std::function<void(const HoldCandidate &)> hold;
        std::function<void(const QString &id)> resume;
        std::function<void()> resumeAll;
    };

    class View;
    // Null with nothing held and nothing to offer.
    static View *make(const QList<HeldItem> &held, const QList<HoldCandidate> &candidates,
                         const std::optional<MemoryForecast> &forecast, std::function<QDateTime()> now, Actions actions,
                         QWidget *parent = nullptr);

    // Candidates are offered only while memory is at risk.
    static QList<HoldCandidate> offered(const QList<HoldCandidate> &candidates,
                                        const std::optional<MemoryForecast> &forecast);
    // "resumes in 12 minutes"
    static QString resumes(const QDateTime &until, const QDateTime &now);
    static QString holdHelp(const HoldCandidate &candidate);
};

// The card as shown, kept across readings: rows are kept per held item and
// per candidate and change their figures in place. Its owner hides it when
// it shows nothing (shows()).
class HoldCard::View : public Card {
public:
    View(std::function<QDateTime()> now, Actions actions, QWidget *parent = nullptr);
    ~View() override;
    // `problem`: why the last hold or resume asked for here failed; empty when none did.
    void setState(const QList<HeldItem> &held, const QList<HoldCandidate> &candidates,
                  const std::optional<MemoryForecast> &forecast, const QString &problem = {});
    // Whether it shows anything.
    static bool shows(const QList<HeldItem> &held, const QList<HoldCandidate> &offers,
                      const QString &problem = {});
    QString problemText() const;
    QWidget *heldRow(const QString &id) const;
    QWidget *offerRow(const QString &id) const;

private:
    class HeldRow;
    class OfferRow;
    std::function<QDateTime()> m_now;
    Actions m_actions;
    Row *m_header;
    QPushButton *m_resumeAll;
    std::unique_ptr<KeyedRows<QString, QWidget>> m_held;
    std::unique_ptr<KeyedRows<QString, QWidget>> m_offers;
    QWidget *m_heldBox;
    QWidget *m_between;
    QWidget *m_offersBox;
    QWidget *m_caption;
    KitLabel *m_problem;
    QWidget *m_problemBox;
    QWidget *m_topDivider;
};

} // namespace korvane
