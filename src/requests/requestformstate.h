#pragma once

// The single source of truth of the "Create a Request" window: the screen shown, the form's
// values, the destination being picked, the two libraries' folder trees as far as listed, the
// inline new-folder row and the outcome of the last submission. Main thread only; every change
// emits changed(), on which the views redraw. Answers of the web service remember the session
// they were asked in and are dropped once the window was closed (reset()).

#include "requests/requestmodels.h"
#include "requests/requestsubmission.h"
#include "web/apiclient.h"
#include "web/requestrecords.h"

#include <QMap>
#include <QObject>
#include <QSet>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

class RequestFormState : public QObject
{
    Q_OBJECT

public:
    using FolderCreatorResult = std::variant<RequestCreatedFolder, WebError>;
    using FolderCreator = std::function<void(const CreateFolderAPIParams &,
                                             std::function<void(const FolderCreatorResult &)>)>;

    RequestFormState(std::shared_ptr<RequestFolderDataSource> folderDataSource,
                     FolderCreator folderCreator, QObject *parent = nullptr);

    // ---- Published values -------------------------------------------------------------------
    RequestScreen screen = RequestScreen::createRequest;
    RequestType requestType = RequestType::recording;
    QString requestName;
    RequestDestination destination = RequestDestination::personalRoot();
    RequestDestination pendingDestination = RequestDestination::personalRoot();
    QString selectedLibraryID;
    QSet<QString> expandedFolderIDs;
    QSet<QString> loadingFolderIDs;
    std::optional<QString> folderLoadingError;
    std::optional<QString> failedFolderID;
    QString newFolderName;
    std::optional<QString> newFolderParentID;
    bool isCreatingFolder = false;
    std::optional<QString> folderCreationError;
    std::optional<QString> folderToRevealID;
    RequestSubmissionState submissionState = RequestSubmissionState::idle();
    QList<RequestLibrary> libraries;

    // Views that write a value directly call this afterwards.
    void notifyChanged() { Q_EMIT changed(); }

    // ---- Computed values --------------------------------------------------------------------
    RequestDraft draft() const;
    std::optional<QString> requestNameError() const;
    std::optional<RequestLibrary> selectedLibrary() const;
    bool isLoadingLibraryRoot() const;
    const QSet<QString> &loadedFolderIDs() const { return m_loadedFolderIDs; }
    QUuid sessionID() const { return m_sessionID; }

    // ---- Operations -------------------------------------------------------------------------
    void reset();
    std::optional<RequestDraft> validate();
    void openChooseFolder();
    void cancelChooseFolder();
    void confirmChooseFolder();
    void selectLibrary(const RequestLibrary &library);
    void loadChildren(const RequestFolderItem &folder);
    // Lists the folder again after a failure (the browser's retry): forgets that it was listed.
    void retryFailedFolder();
    void appendVisibleRows(const QList<RequestFolderItem> &nodes, int depth,
                           QList<RequestFolderRow> &into) const;
    // The visible rows of the selected library (none while its root loads for the first time).
    QList<RequestFolderRow> visibleRows() const;
    std::optional<RequestFolderItem> folderWithID(const QString &id) const;
    std::optional<RequestFolderItem> folderFor(const RequestDestination &destination) const;
    void beginNewFolder();
    void cancelNewFolder();
    void clearNewFolder();
    void createFolder();
    void clearFolderToReveal(const QString &id);
    // The name field's and type buttons' edits: they drop a shown failure (not a running call).
    void setRequestName(const QString &name);
    void selectType(RequestType type);
    void setNewFolderName(const QString &name);
    // Picks a row of the browser: closes the new-folder row, highlights the folder.
    void selectFolder(const RequestFolderItem &folder);
    // Opens or closes a row of the browser (listing its children the first time).
    void toggleFolder(const RequestFolderItem &folder);

Q_SIGNALS:
    void changed();

private:
    void clearSubmissionFailure();
    void replaceChildren(const QString &id, const QList<RequestFolderItem> &children);
    void insertCreatedFolder(const RequestFolderItem &folder, const QString &parentID);

    std::shared_ptr<RequestFolderDataSource> m_folderDataSource;
    FolderCreator m_folderCreator;
    QSet<QString> m_loadedFolderIDs;
    // Folders made during this showing under a parent that was not listed yet: kept in front of
    // the parent's listed children when its listing arrives.
    QMap<QString, QList<RequestFolderItem>> m_createdUnder;
    QUuid m_sessionID;
};
