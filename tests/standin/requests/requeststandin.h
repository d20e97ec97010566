#pragma once

// The stand-in's file requests, installed on a running stand-in web service: "/requests/create"
// keeps every request with the fields it was sent ("name", "submit_type", "workspace_id",
// "destination"), refuses an unknown submit type or destination folder, and lists what it keeps
// at "/standin/requests". seedFolderTree() fills both libraries with a few hundred folders whose
// names hold "/", "..", quotes and non-Latin letters.

#include <QList>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>

namespace qvstandin {

class StandinServer;

class RequestStandin
{
public:
    struct CreatedRequest
    {
        QString code;
        QString name;
        QString submitType;
        std::optional<QString> workspaceID;
        std::optional<QString> destination;
        QString url;
    };

    // Installs the routes on the server (call after start()).
    static std::shared_ptr<RequestStandin> install(StandinServer &server);

    QList<CreatedRequest> createdRequests() const;

    struct Tree
    {
        int folders = 0; // how many were made
        QString deepest; // code of a folder five levels down the personal library
    };
    // Adds the folder tree: in the personal library 24 top folders, each with up to 8 children,
    // some of those with grandchildren and a few deeper; in the team library 12 top folders with
    // a few children. Each folder holds fewer than 50 sub-folders, so one listing shows them all.
    static Tree seedFolderTree(StandinServer &server);

private:
    mutable std::mutex m_mutex;
    QList<CreatedRequest> m_created;
};

} // namespace qvstandin
