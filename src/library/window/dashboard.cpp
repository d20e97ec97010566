/*
 * Turns a Dashboard value into the texts the main list needs: its tab title, the role passed to
 * page fetches, the empty-list placeholder and the bottom-bar line. The raw value ties them
 * together, since titles are parsed back by comparing with it and the placeholder's image name is
 * made from it. Nothing here keeps state.
 */
#include "library/window/dashboard.h"

QString dashboardRawValue(Dashboard dashboard)
{
    switch (dashboard) {
    case Dashboard::personal:
        return QStringLiteral("Personal");
    case Dashboard::shared:
        return QStringLiteral("Shared");
    case Dashboard::team:
        return QStringLiteral("Team");
    case Dashboard::favorites:
        return QStringLiteral("Favorites");
    case Dashboard::search:
        return QStringLiteral("Search");
    }
    // Reached only by a value outside the enum. Without a default case the compiler can warn when
    // a new dashboard is not handled.
    return {};
}

std::optional<Dashboard> dashboardFromRawValue(const QString &raw)
{
    // A dashboard left out of this list could not be found by its title. The comparison is
    // case-sensitive.
    for (Dashboard d : {Dashboard::personal, Dashboard::shared, Dashboard::team,
                        Dashboard::favorites, Dashboard::search}) {
        if (dashboardRawValue(d) == raw)
            return d;
    }
    return std::nullopt;
}

std::optional<QString> dashboardRole(Dashboard dashboard)
{
    switch (dashboard) {
    case Dashboard::personal:
        return QStringLiteral("all");
    case Dashboard::shared:
        return QStringLiteral("shared");
    case Dashboard::team:
        return QStringLiteral("team_uploads");
    case Dashboard::favorites:
        return QStringLiteral("favorites");
    case Dashboard::search:
        // Having no role is what stops MainViewController::loadNextPage() from paging through
        // search results.
        return std::nullopt;
    }
    return std::nullopt;
}

QStringList dashboardTabTitles()
{
    // The spelling must match dashboardRawValue(): a clicked tab's title is parsed back with
    // dashboardFromRawValue(), and an unknown title is ignored.
    return {QStringLiteral("Personal"), QStringLiteral("Shared"), QStringLiteral("Team"),
            QStringLiteral("Favorites")};
}

DashboardPlaceholder dashboardPlaceholder(Dashboard dashboard)
{
    DashboardPlaceholder p;
    // Dashboard::team gives "placeholder-team".
    p.imageName = QStringLiteral("placeholder-") + dashboardRawValue(dashboard).toLower();
    switch (dashboard) {
    case Dashboard::personal:
        p.title = QStringLiteral("Nothing uploaded yet");
        p.description = QStringLiteral(
            "Drag files to the Quorvella icon in the panel or use the above tools to start "
            "sharing. This is your private library.");
        break;
    case Dashboard::shared:
        p.title = QStringLiteral("Nobody invited yet");
        p.description = QStringLiteral("Invite team members to your files to share and "
                                       "collaborate with them privately.");
        break;
    case Dashboard::team:
        p.title = QStringLiteral("Teamwork makes the dream work");
        p.description = QStringLiteral("Move your files here to share and collaborate with \nall "
                                       "team members in your workspace.");
        // The other dashboards keep the default, false, and so show no button.
        p.showsButton = true;
        break;
    case Dashboard::favorites:
        p.title = QStringLiteral("No favorite items yet");
        p.description = QStringLiteral("Favorite your items to access them quickly");
        break;
    case Dashboard::search:
        p.title = QStringLiteral("No result found");
        p.description = QStringLiteral("Please update your search and try again");
        break;
    }
    return p;
}

QString dashboardMessageText(Dashboard dashboard, const QString &name)
{
    if (dashboard == Dashboard::favorites)
        return name + QLatin1Char(' ');
    return name + QStringLiteral(" Library");
}
