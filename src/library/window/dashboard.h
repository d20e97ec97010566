#pragma once

// The five dashboards of the main list, their page roles, placeholders and bottom-bar texts.

#include <QString>
#include <QStringList>

#include <optional>

enum class Dashboard { personal = 0, shared, team, favorites, search };

QString
dashboardRawValue(Dashboard dashboard); // "Personal", "Shared", "Team", "Favorites", "Search"
std::optional<Dashboard> dashboardFromRawValue(const QString &raw); // exact
// The page role: "all", "shared", "team_uploads", "favorites"; none for search.
std::optional<QString> dashboardRole(Dashboard dashboard);
// The tab titles, in order: every dashboard but search.
QStringList dashboardTabTitles();

struct DashboardPlaceholder
{
    QString title;
    QString description;
    QString imageName; // "placeholder-<raw value in lower case>"
    bool showsButton = false;
};
DashboardPlaceholder dashboardPlaceholder(Dashboard dashboard);
// "<name> Library"; for favorites "<name> " (the name and one blank).
QString dashboardMessageText(Dashboard dashboard, const QString &name);
