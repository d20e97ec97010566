#pragma once

// The plain values of the "Create a Request" window: what is asked for, where uploads land, which
// screen shows, the two libraries with their folder trees, and the folder lister. Every type is a
// value: copying one copies its whole sub-tree.

#include "web/apierror.h"
#include "web/filerequesttypes.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

// ---- RequestType
// ---------------------------------------------------------------------------------

// "recording" or "files" (the type's identity; the create call sends "video" for recording).
QString requestTypeRawValue(RequestType type);
std::optional<RequestType> requestTypeFromRawValue(const QString &raw);
QString requestTypeTitle(RequestType type); // "Recording", "Files"
QString requestTypeIconName(RequestType type); // "request-video", "request-files"
// Both types, in the order of the form's choice buttons.
QList<RequestType> allRequestTypes();

// ---- RequestDestination
// --------------------------------------------------------------------------

bool operator==(const RequestDestination &a, const RequestDestination &b);
QString requestDestinationDisplayName(const RequestDestination &destination);
QString requestDestinationIconName(const RequestDestination &destination);

// ---- Screens, drafts, folders ----------------------------------------------------------------

enum class RequestScreen { createRequest, chooseFolder };

bool operator==(const RequestDraft &a, const RequestDraft &b);

struct RequestFolderItem
{
    QString id;
    QString name;
    RequestDestination destination;
    bool canExpand = true;
    QList<RequestFolderItem> children;

    bool operator==(const RequestFolderItem &other) const;
    bool isExpandable() const { return canExpand || !children.isEmpty(); }

    // A copy of the tree in which every node with the id has exactly `children` as its children
    // and canExpand = !children.isEmpty(). A matching node's sub-tree is not searched further.
    static RequestFolderItem replacingChildren(const RequestFolderItem &tree, const QString &id,
                                               const QList<RequestFolderItem> &children);
    // A copy of the tree in which every node with the parent id gets `child` in front of its
    // children and canExpand set.
    static RequestFolderItem insertingChild(const RequestFolderItem &tree,
                                            const RequestFolderItem &child,
                                            const QString &parentID);
};

struct RequestLibrary
{
    QString id;
    QString name;
    QString iconName;
    QList<RequestFolderItem> folders; // the root node

    bool operator==(const RequestLibrary &other) const = default;
};

// "personal-library" and "team-library", each with its one unlisted root node.
const QList<RequestLibrary> &defaultRequestLibraries();

// One visible line of the folder tree.
struct RequestFolderRow
{
    RequestFolderItem folder;
    int depth = 0;
};

// ---- Folder listing --------------------------------------------------------------------------

using RequestFolderResult = std::variant<QList<RequestFolderItem>, WebError>;
using RequestFolderCompletion = std::function<void(const RequestFolderResult &)>;

class RequestFolderDataSource
{
public:
    virtual ~RequestFolderDataSource() = default;
    // Lists the folders directly inside the parent; the completion runs once, on any thread.
    virtual void loadFolders(const RequestDestination &parent, RequestFolderCompletion completion)
        = 0;
};

// Lists through the web service (the API client's "/items/list" with list_type "folders").
class APIRequestFolderDataSource : public RequestFolderDataSource
{
public:
    void loadFolders(const RequestDestination &parent, RequestFolderCompletion completion) override;
};

// The workspace a folder listing or creation is made in: the stored workspace id, else the
// signed-in user's current workspace; none when neither is there or the id is empty.
std::optional<QString> requestFolderWorkspaceID();
