#pragma once

#include "kit/Card.h"
#include "kit/KeyedRows.h"
#include "core/stability/SystemWork.h"

#include <QList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace korvane {

// "Linux activity": the busy system services, what each does and when its
// load is normal, its processor use and problem reports, and the settings
// page that deals with it where there is one.
class SystemWorkCard {
public:
    static constexpr qsizetype activitiesShown = 4;
    static constexpr int warningReports = 5;

    class View;
    // Null without an activity.
    static View *make(const QList<SystemActivity> &activities, std::function<void(const QString &url)> open,
                         QWidget *parent = nullptr);

    // "45% CPU now · 2 problem reports this week"; absent without figures.
    static std::optional<QString> figures(const SystemActivity &activity);
    // The settings link when it parses as an address.
    static std::optional<QString> settingsLink(const SystemActivity &activity);
};

// The card as shown, kept across readings: one row per activity, kept by
// its id, its figures changed in place. Its owner hides it without an
// activity.
class SystemWorkCard::View : public Card {
public:
    explicit View(std::function<void(const QString &url)> open, QWidget *parent = nullptr);
    ~View() override;
    void setState(const QList<SystemActivity> &activities);
    QWidget *row(const QString &id) const;

private:
    class ActivityRow;
    std::function<void(const QString &url)> m_open;
    std::unique_ptr<KeyedRows<QString, QWidget>> m_rows;
};

} // namespace korvane
