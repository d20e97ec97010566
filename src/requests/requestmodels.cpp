/*
 * Gives the request window's values their display strings, icon names and comparisons, and edits
 * and fills the folder trees. The tree functions leave their input alone and return a changed
 * copy, so the caller has to store the result in place of the old tree. Listings come in through
 * APIRequestFolderDataSource, which turns the web service's items into childless nodes, ready to
 * be hung under their parent with replacingChildren. The workspace for a listing is looked up
 * again on each call.
 */
#include "requests/requestmodels.h"

#include "account/userinfocontroller.h"
#include "account/userinfoviewmodel.h"
#include "core/datahelper.h"
#include "web/apiclient.h"

QString requestTypeRawValue(RequestType type)
{
    return type == RequestType::recording ? QStringLiteral("recording") : QStringLiteral("files");
}

std::optional<RequestType> requestTypeFromRawValue(const QString &raw)
{
    // The match is exact and case-sensitive; other text, such as "Recording" or "video", gives
    // nullopt.
    if (raw == QLatin1String("recording"))
        return RequestType::recording;
    if (raw == QLatin1String("files"))
        return RequestType::files;
    return std::nullopt;
}

QString requestTypeTitle(RequestType type)
{
    return type == RequestType::recording ? QStringLiteral("Recording") : QStringLiteral("Files");
}

QString requestTypeIconName(RequestType type)
{
    return type == RequestType::recording ? QStringLiteral("request-video")
                                          : QStringLiteral("request-files");
}

QList<RequestType> allRequestTypes()
{
    return {RequestType::recording, RequestType::files};
}

bool operator==(const RequestDestination &a, const RequestDestination &b)
{
    if (a.kind != b.kind)
        return false;
    // Code and name count only for folders: two personal roots are equal whatever those fields
    // hold, while a folder with the same code but a new name is a different destination.
    return a.kind != RequestDestination::Kind::folder || (a.code == b.code && a.name == b.name);
}

QString requestDestinationDisplayName(const RequestDestination &destination)
{
    switch (destination.kind) {
    case RequestDestination::Kind::folder:
        return destination.name;
    case RequestDestination::Kind::personalRoot:
        return QStringLiteral("Personal Library");
    case RequestDestination::Kind::teamRoot:
        return QStringLiteral("Team Library");
    }
    return {};
}

QString requestDestinationIconName(const RequestDestination &destination)
{
    switch (destination.kind) {
    case RequestDestination::Kind::folder:
        return QStringLiteral("request-folder");
    case RequestDestination::Kind::personalRoot:
        return QStringLiteral("request-library");
    case RequestDestination::Kind::teamRoot:
        return QStringLiteral("request-team-library");
    }
    return {};
}

bool operator==(const RequestDraft &a, const RequestDraft &b)
{
    return a.type == b.type && a.name == b.name && a.destination == b.destination;
}

bool RequestFolderItem::operator==(const RequestFolderItem &other) const
{
    // Comparing the children recurses through the whole sub-tree, so the cheap fields come first
    // and end the comparison early.
    return id == other.id && name == other.name && destination == other.destination
        && canExpand == other.canExpand && children == other.children;
}

RequestFolderItem RequestFolderItem::replacingChildren(const RequestFolderItem &tree,
                                                       const QString &id,
                                                       const QList<RequestFolderItem> &children)
{
    RequestFolderItem out = tree;
    if (tree.id == id) {
        out.children = children;
        // An empty listing clears canExpand, so a folder that was offered as expandable before it
        // was listed stops being so once it proves empty.
        out.canExpand = !children.isEmpty();
        return out;
    }
    // Looping by reference detaches the copied list from the input's shared data, so the
    // assignments never reach `tree`.
    for (auto &child : out.children)
        child = replacingChildren(child, id, children);
    return out;
}

RequestFolderItem RequestFolderItem::insertingChild(const RequestFolderItem &tree,
                                                    const RequestFolderItem &child,
                                                    const QString &parentID)
{
    RequestFolderItem out = tree;
    if (tree.id == parentID) {
        out.children.prepend(child);
        // Needed for a folder once listed as empty, whose canExpand replacingChildren had cleared.
        out.canExpand = true;
        return out;
    }
    for (auto &node : out.children)
        node = insertingChild(node, child, parentID);
    return out;
}

const QList<RequestLibrary> &defaultRequestLibraries()
{
    // Built once, on the first call, and shared by reference. The roots start childless but
    // expandable, so they can be opened before they are listed. Tree edits match the node id,
    // "personal-library-root", not the library id "personal-library".
    static const QList<RequestLibrary> libraries{
        {QStringLiteral("personal-library"),
         QStringLiteral("Personal Library"),
         QStringLiteral("request-library"),
         {{QStringLiteral("personal-library-root"),
           QStringLiteral("Personal Library"),
           RequestDestination::personalRoot(),
           true,
           {}}}},
        {QStringLiteral("team-library"),
         QStringLiteral("Team Library"),
         QStringLiteral("request-team-library"),
         {{QStringLiteral("team-library-root"),
           QStringLiteral("Team Library"),
           RequestDestination::teamRoot(),
           true,
           {}}}},
    };
    return libraries;
}

std::optional<QString> requestFolderWorkspaceID()
{
    // A stored but empty id counts as absent and falls through to the signed-in user's workspace.
    if (auto stored = DataHelper::workspaceId(); stored && !stored->isEmpty())
        return stored;
    if (const auto holder = UserInfoController::shared().viewModel()) {
        if (const auto workspace = holder->currentWorkspace();
            workspace && !workspace->id.isEmpty())
            return workspace->id;
    }
    return std::nullopt;
}

void APIRequestFolderDataSource::loadFolders(const RequestDestination &parent,
                                             RequestFolderCompletion completion)
{
    APIClient::requestFolders(
        parent, requestFolderWorkspaceID(),
        [completion = std::move(completion)](const std::variant<QList<ItemModel>, WebError> &r) {
            // Calling an empty std::function would throw, so a missing completion drops the
            // answer.
            if (!completion)
                return;
            if (const auto *error = std::get_if<WebError>(&r)) {
                completion(*error);
                return;
            }
            QList<RequestFolderItem> folders;
            for (const ItemModel &item : std::get<QList<ItemModel>>(r)) {
                // The code becomes both the node's id and its destination, so an item without a
                // code or a name is skipped: three items with one unnamed give two folders. An
                // empty result is still a success.
                if (!item.code || !item.name())
                    continue;
                // Whether the folder has children is unknown until it is listed itself, so it
                // starts out expandable.
                folders.append({*item.code,
                                *item.name(),
                                RequestDestination::folder(*item.code, *item.name()),
                                true,
                                {}});
            }
            completion(folders);
        });
}
