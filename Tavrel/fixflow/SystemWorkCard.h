#pragma once

#include "TavrelCore/stability/SystemWork.h"

#include <QList>
#include <QWidget>

#include <functional>
#include <optional>

namespace korvane {

// "Linux activity": the busy system services, what each does and when its
// load is normal, its processor use and problem reports, and the settings
// page that deals with it where there is one.
class SystemWorkCard {
public:
    static constexpr qsizetype activitiesShown = 4;
    static constexpr int warningReports = 5;

    // Null without an activity.
    static QWidget *make(const QList<SystemActivity> &activities, std::function<void(const QString &url)> open,
                         QWidget *parent = nullptr);

    // "45% CPU now · 2 problem reports this week"; absent without figures.
    static std::optional<QString> figures(const SystemActivity &activity);
    // The settings link when it parses as an address.
    static std::optional<QString> settingsLink(const SystemActivity &activity);
};

} // namespace korvane
