/*
 * Holds the data behind the request form and its folder chooser: the fields, the libraries' folder
 * trees, which folders are open, loading or failed, and the submission state. Methods change that
 * data and emit changed, on which views read it again. Listings and folder creations answer later
 * on the main queue, where the session id taken at the start is compared so that answers from
 * before a reset are dropped. A folder picked in the chooser stays in pendingDestination until
 * confirmChooseFolder copies it to destination.
 */
#include "requests/requestformstate.h"

#include "platform/dispatch/dispatchqueue.h"

#include <QPointer>

namespace {

// Used when the creation error's own description is blank.
const QString kFolderCreationFailed
    = QStringLiteral("The folder couldn't be created. Please try again.");

// Depth first, a node before its sub-tree, then its next sibling.
template<typename Match>
std::optional<RequestFolderItem> findNode(const QList<RequestFolderItem> &nodes, const Match &match)
{
    // The match is returned as a copy, so a caller can keep it while the tree is rebuilt, but
    // changing it does not change the tree.
    for (const auto &node : nodes) {
        if (match(node))
            return node;
        if (auto found = findNode(node.children, match))
            return found;
    }
    return std::nullopt;
}

} // namespace

RequestFormState::RequestFormState(std::shared_ptr<RequestFolderDataSource> folderDataSource,
                                   FolderCreator folderCreator, QObject *parent)
    : QObject(parent)
    , m_folderDataSource(std::move(folderDataSource))
    , m_folderCreator(std::move(folderCreator))
{
    reset();
}

// Listings and creations still running are not cancelled; the new session id makes their answers
// go unused. The signal comes last, when all fields agree again.
void RequestFormState::reset()
{
    screen = RequestScreen::createRequest;
    requestType = RequestType::recording;
    requestName.clear();
    destination = RequestDestination::personalRoot();
    pendingDestination = RequestDestination::personalRoot();
    libraries = defaultRequestLibraries();
    selectedLibraryID = libraries.isEmpty() ? QString() : libraries.first().id;
    expandedFolderIDs = {QStringLiteral("personal-library-root")};
    loadingFolderIDs.clear();
    folderLoadingError.reset();
    failedFolderID.reset();
    newFolderName.clear();
    newFolderParentID.reset();
    isCreatingFolder = false;
    folderCreationError.reset();
    folderToRevealID.reset();
    submissionState = RequestSubmissionState::idle();
    m_loadedFolderIDs.clear();
    m_createdUnder.clear();
    m_sessionID = QUuid::createUuid();
    Q_EMIT changed();
}

// The name is trimmed only in the draft, so the field keeps what was typed: " Demo " stays as it
// is and the draft gets "Demo".
RequestDraft RequestFormState::draft() const
{
    return {requestType, requestName.trimmed(), destination};
}

std::optional<QString> RequestFormState::requestNameError() const
{
    const auto &failure = submissionState.failureValue();
    if (submissionState.kind() == RequestSubmissionState::Case::failure && failure
        && failure->placement == RequestSubmissionFailure::Placement::requestName)
        return failure->message;
    return std::nullopt;
}

std::optional<RequestLibrary> RequestFormState::selectedLibrary() const
{
    for (const auto &library : libraries) {
        if (library.id == selectedLibraryID)
            return library;
    }
    return std::nullopt;
}

// True only during a load of a root that has not been listed yet. After a failure the id leaves
// loadingFolderIDs, so this turns false and the root's row can show.
bool RequestFormState::isLoadingLibraryRoot() const
{
    const auto library = selectedLibrary();
    if (!library || library->folders.isEmpty())
        return false;
    const QString &root = library->folders.first().id;
    return loadingFolderIDs.contains(root) && !m_loadedFolderIDs.contains(root);
}

// A submission under way is left alone. No signal is sent here, so callers emit changed
// themselves.
void RequestFormState::clearSubmissionFailure()
{
    if (submissionState.kind() != RequestSubmissionState::Case::submitting)
        submissionState = RequestSubmissionState::idle();
}

// Hands out a draft and marks the form as submitting in one step; a busy form gives nothing and
// stays as it is. A name of spaces only trims to empty and counts as missing.
std::optional<RequestDraft> RequestFormState::validate()
{
    if (submissionState.isBusy())
        return std::nullopt;
    const RequestDraft made = draft();
    if (made.name.isEmpty()) {
        submissionState = RequestSubmissionState::failure(RequestSubmissionFailure::missingName());
        Q_EMIT changed();
        return std::nullopt;
    }
    submissionState = RequestSubmissionState::submitting();
    Q_EMIT changed();
    return made;
}

// The chooser starts from the confirmed destination. The root's listing is requested on opening,
// and loadChildren ignores the request if it was already listed or is loading.
void RequestFormState::openChooseFolder()
{
    clearSubmissionFailure();
    pendingDestination = destination;
    screen = RequestScreen::chooseFolder;
    Q_EMIT changed();
    if (const auto library = selectedLibrary(); library && !library->folders.isEmpty())
        loadChildren(library->folders.first());
}

void RequestFormState::cancelChooseFolder()
{
    clearSubmissionFailure();
    // Must come before the next line: it moves pendingDestination to the new folder's parent,
    // which would otherwise override the return to the confirmed destination.
    cancelNewFolder();
    pendingDestination = destination;
    screen = RequestScreen::createRequest;
    Q_EMIT changed();
}

void RequestFormState::confirmChooseFolder()
{
    clearSubmissionFailure();
    destination = pendingDestination;
    screen = RequestScreen::createRequest;
    Q_EMIT changed();
}

// An open new-folder row belongs to the library being left, so it is closed first. The library's
// first folder counts as its root and becomes the pending pick; without folders the pick stays
// unchanged.
void RequestFormState::selectLibrary(const RequestLibrary &library)
{
    clearNewFolder();
    selectedLibraryID = library.id;
    if (!library.folders.isEmpty()) {
        const RequestFolderItem &root = library.folders.first();
        pendingDestination = root.destination;
        expandedFolderIDs.insert(root.id);
        Q_EMIT changed();
        loadChildren(root);
        return;
    }
    Q_EMIT changed();
}

void RequestFormState::loadChildren(const RequestFolderItem &folder)
{
    const QString id = folder.id;
    // A folder is requested once: neither a finished nor a running listing starts another.
    if (m_loadedFolderIDs.contains(id) || loadingFolderIDs.contains(id))
        return;
    loadingFolderIDs.insert(id);
    // Only one failure is remembered, so a new load also clears the mark of another folder. That
    // folder was not recorded as loaded and can still be requested later.
    folderLoadingError.reset();
    failedFolderID.reset();
    Q_EMIT changed();
    if (!m_folderDataSource)
        return;
    const QUuid session = m_sessionID;
    QPointer<RequestFormState> self(this);
    m_folderDataSource->loadFolders(
        folder.destination, [self, session, id](const RequestFolderResult &result) {
            // Moves the answer to the main queue, so the state is changed there whichever thread
            // the data source calls back on.
            qv::DispatchQueue::main().async([self, session, id, result] {
                if (!self || self->m_sessionID != session)
                    return;
                self->loadingFolderIDs.remove(id);
                if (const auto *error = std::get_if<WebError>(&result)) {
                    self->folderLoadingError = error->description();
                    // The id is not added to m_loadedFolderIDs, which leaves the way open for
                    // retryFailedFolder.
                    self->failedFolderID = id;
                } else {
                    self->m_loadedFolderIDs.insert(id);
                    self->replaceChildren(id, std::get<QList<RequestFolderItem>>(result));
                }
                Q_EMIT self->changed();
            });
        });
}

// Looks only in the selected library, so a failure left in another library is not retried from
// here.
void RequestFormState::retryFailedFolder()
{
    if (!failedFolderID)
        return;
    const auto folder = folderWithID(*failedFolderID);
    if (!folder)
        return;
    m_loadedFolderIDs.remove(folder->id);
    loadChildren(*folder);
}

void RequestFormState::replaceChildren(const QString &id, const QList<RequestFolderItem> &listed)
{
    // Folders made here before the listing came stay first, each once.
    QList<RequestFolderItem> children = m_createdUnder.take(id);
    QSet<QString> made;
    for (const auto &node : children)
        made.insert(node.id);
    // With X made here and A, X, B listed, the result is X, A, B.
    for (const auto &node : listed) {
        if (!made.contains(node.id))
            children.append(node);
    }
    // Goes through all libraries because the selection may have changed while the listing ran.
    for (auto &library : libraries) {
        for (auto &root : library.folders)
            root = RequestFolderItem::replacingChildren(root, id, children);
    }
}

// An open root with an open child A holding A1, then B, gives root 0, A 1, A1 2, B 1. Children of
// a closed folder stay in the tree but produce no rows.
void RequestFormState::appendVisibleRows(const QList<RequestFolderItem> &nodes, int depth,
                                         QList<RequestFolderRow> &into) const
{
    for (const auto &node : nodes) {
        into.append({node, depth});
        if (node.isExpandable() && expandedFolderIDs.contains(node.id))
            appendVisibleRows(node.children, depth + 1, into);
    }
}

QList<RequestFolderRow> RequestFormState::visibleRows() const
{
    QList<RequestFolderRow> rows;
    if (isLoadingLibraryRoot())
        return rows;
    if (const auto library = selectedLibrary())
        appendVisibleRows(library->folders, 0, rows);
    return rows;
}

std::optional<RequestFolderItem> RequestFormState::folderWithID(const QString &id) const
{
    const auto library = selectedLibrary();
    if (!library)
        return std::nullopt;
    return findNode(library->folders, [&id](const RequestFolderItem &n) { return n.id == id; });
}

std::optional<RequestFolderItem> RequestFormState::folderFor(const RequestDestination &wanted) const
{
    const auto library = selectedLibrary();
    if (!library)
        return std::nullopt;
    return findNode(library->folders,
                    [&wanted](const RequestFolderItem &n) { return n.destination == wanted; });
}

// The new folder goes under the pending pick. If that destination is not in the selected library's
// tree as known so far, nothing happens.
void RequestFormState::beginNewFolder()
{
    if (isCreatingFolder)
        return;
    const auto parent = folderFor(pendingDestination);
    if (!parent)
        return;
    newFolderName.clear();
    folderCreationError.reset();
    newFolderParentID = parent->id;
    expandedFolderIDs.insert(parent->id);
    pendingDestination = parent->destination;
    Q_EMIT changed();
}

// Puts the pick back on the parent, which must be looked up before clearNewFolder drops its id.
void RequestFormState::cancelNewFolder()
{
    if (newFolderParentID) {
        if (const auto parent = folderWithID(*newFolderParentID))
            pendingDestination = parent->destination;
    }
    clearNewFolder();
}

// Also makes a creation answer still on its way go unused, since createFolder's callback checks
// both the parent id and isCreatingFolder. The request itself is not stopped.
void RequestFormState::clearNewFolder()
{
    newFolderName.clear();
    newFolderParentID.reset();
    isCreatingFolder = false;
    folderCreationError.reset();
    Q_EMIT changed();
}

void RequestFormState::createFolder()
{
    if (isCreatingFolder || !newFolderParentID)
        return;
    const auto parent = folderWithID(*newFolderParentID);
    if (!parent)
        return;
    const QString name = newFolderName.trimmed();
    if (name.isEmpty()) {
        folderCreationError = QStringLiteral("Please enter a folder name.");
        Q_EMIT changed();
        return;
    }
    isCreatingFolder = true;
    folderCreationError.reset();
    Q_EMIT changed();
    if (!m_folderCreator)
        return;
    const QUuid session = m_sessionID;
    const QString parentID = parent->id;
    QPointer<RequestFormState> self(this);
    m_folderCreator(
        CreateFolderAPIParams(name, parent->destination, requestFolderWorkspaceID()),
        [self, session, parentID](const FolderCreatorResult &result) {
            qv::DispatchQueue::main().async([self, session, parentID, result] {
                // The answer counts only if the same row is still open and waiting; it may have
                // been closed or opened under another parent meanwhile.
                if (!self || self->m_sessionID != session || !self->newFolderParentID
                    || *self->newFolderParentID != parentID || !self->isCreatingFolder)
                    return;
                self->isCreatingFolder = false;
                if (const auto *error = std::get_if<WebError>(&result)) {
                    const QString text = error->description().trimmed();
                    self->folderCreationError = text.isEmpty() ? kFolderCreationFailed : text;
                    Q_EMIT self->changed();
                    return;
                }
                const auto &made = std::get<RequestCreatedFolder>(result);
                const RequestFolderItem node{made.code,
                                             made.name,
                                             RequestDestination::folder(made.code, made.name),
                                             true,
                                             {}};
                // The folder enters the tree before it is picked and revealed, so its row can be
                // found. clearNewFolder closes the row and emits changed; cancelNewFolder would
                // move the pick back to the parent.
                self->insertCreatedFolder(node, parentID);
                self->expandedFolderIDs.insert(parentID);
                self->pendingDestination = node.destination;
                self->folderToRevealID = made.code;
                self->clearNewFolder();
            });
        });
}

void RequestFormState::insertCreatedFolder(const RequestFolderItem &folder, const QString &parentID)
{
    for (auto &library : libraries) {
        if (library.id != selectedLibraryID)
            continue;
        for (auto &root : library.folders)
            root = RequestFolderItem::insertingChild(root, folder, parentID);
    }
    // A parent whose children were never listed is listed now, so its other folders show too;
    // the new folder stays first.
    if (!m_loadedFolderIDs.contains(parentID)) {
        // Kept aside because the coming listing replaces the parent's children; replaceChildren
        // puts these back in front. If a listing is already running, loadChildren starts no second
        // one and the running one merges them.
        m_createdUnder[parentID].prepend(folder);
        if (const auto parent = folderWithID(parentID))
            loadChildren(*parent);
    }
}

// The id is compared so that finishing an older reveal does not wipe a newer request.
void RequestFormState::clearFolderToReveal(const QString &id)
{
    if (folderToRevealID && *folderToRevealID == id) {
        folderToRevealID.reset();
        Q_EMIT changed();
    }
}

void RequestFormState::setRequestName(const QString &name)
{
    requestName = name;
    clearSubmissionFailure();
    Q_EMIT changed();
}

void RequestFormState::selectType(RequestType type)
{
    clearSubmissionFailure();
    requestType = type;
    Q_EMIT changed();
}

void RequestFormState::setNewFolderName(const QString &name)
{
    newFolderName = name;
    folderCreationError.reset();
    Q_EMIT changed();
}

// clearNewFolder emits changed before the folder is read, so the argument must not refer to data
// that listeners replace.
void RequestFormState::selectFolder(const RequestFolderItem &folder)
{
    clearNewFolder();
    pendingDestination = folder.destination;
    Q_EMIT changed();
}

void RequestFormState::toggleFolder(const RequestFolderItem &folder)
{
    if (!folder.isExpandable())
        return;
    // Closing keeps the children and does not stop a running load, so opening again shows them
    // without a new request.
    if (expandedFolderIDs.contains(folder.id)) {
        expandedFolderIDs.remove(folder.id);
        Q_EMIT changed();
        return;
    }
    expandedFolderIDs.insert(folder.id);
    Q_EMIT changed();
    loadChildren(folder);
}
