/*
 * Ties upload-queue messages and user retries to the records of the pending-recording store. Queue
 * messages are filtered as they arrive and handled on the main queue, where a record is marked
 * queued or failed, or is removed once its upload has completed. A replay claims the record,
 * settles which workspace it goes to, completes the journal if the take was cut short, and then
 * adds a row to the upload list. The claim covers the decision and the start; the separate active
 * mark covers the upload that follows. Functions of the environment are optional and are tested
 * before they are called.
 */
#include "upload/streaming/pendingrecordingrecovery.h"

#include "core/datahelper.h"
#include "core/log.h"
#include "core/questionbox.h"
#include "platform/dispatch/dispatchqueue.h"
#include "platform/foundation/notificationcenter.h"
#include "upload/qvlistitem.h"
#include "upload/streaming/pendingrecordingstore.h"
#include "web/apiclient.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>

#include <algorithm>

namespace {

// Goes to the uploading log. logReplay shares the prefix but writes to the recording log, and is
// used where a replay stops or a step of its start fails.
void logUploads(const QString &line)
{
    Logger::log(QStringLiteral("[FailedUploads] ") + line, LogType::Uploading);
}

void logReplay(const QString &line)
{
    Logger::log(QStringLiteral("[FailedUploads] ") + line, LogType::Recording);
}

std::optional<QString> firstOf(const std::optional<QStringList> &files)
{
    // An absent list and an empty one both give none, so callers have a single case to test.
    if (!files || files->isEmpty())
        return std::nullopt;
    return files->first();
}

void activateApplication()
{
    // With no active window in the program activeWindow() is null and nothing happens.
    if (QWidget *window = QApplication::activeWindow())
        window->activateWindow();
}

} // namespace

// ---- Facts -------------------------------------------------------------------------------------

std::optional<UploadItemFacts> UploadItemFacts::of(const QVariant &item)
{
    UploadItemFacts facts;
    // The newer item type is tried first, then the older one. A variant that holds neither yields
    // null pointers, so both branches are passed over and the result is none.
    if (const auto newer = item.value<ListItemPtr>()) {
        const auto files = newer->files();
        facts.name = newer->name();
        facts.path = firstOf(files);
        facts.fileCount = files ? int(files->size()) : 0;
        facts.uploadType = newer->uploadType();
        facts.uploadAction = newer->uploadAction();
        facts.isRecording = newer->isRecording();
        facts.isReplace = newer->isItemForReplaceUpload();
        return facts;
    }
    if (const auto older = item.value<QVListItemPtr>()) {
        const auto files = older->files();
        facts.name = older->name();
        facts.path = firstOf(files);
        facts.fileCount = files ? int(files->size()) : 0;
        facts.uploadType = older->uploadType();
        facts.uploadAction = older->uploadAction();
        // isRecording is not set for an older item and keeps its default.
        facts.isReplace = older->isItemForReplaceUpload();
        return facts;
    }
    return std::nullopt;
}

// ---- Prompter ----------------------------------------------------------------------------------

void NativeFailedUploadPrompter::chooseDestination(
    const QString &title, const QString &message,
    const std::vector<PendingDestinationChoice> &choices,
    std::function<void(PendingDestinationChoice)> chosen)
{
    activateApplication();
    auto *box = new QMessageBox(QMessageBox::Information, QStringLiteral("Quorvella"), title);
    box->setInformativeText(message);
    // buttons runs parallel to choices: the button at position i stands for choices[i]. With the
    // choices {currentWorkspace, cancel}, a click on the second button is found at position 1 and
    // so answers cancel.
    std::vector<QPushButton *> buttons;
    for (const auto choice : choices) {
        const QString text = choice == PendingDestinationChoice::originalWorkspace
            ? QStringLiteral("Upload to Original Workspace")
            : choice == PendingDestinationChoice::currentWorkspace
            ? QStringLiteral("Upload to Current Workspace")
            : QStringLiteral("Cancel");
        buttons.push_back(box->addButton(text, QMessageBox::ActionRole));
    }
    // The first choice becomes the default button, so the order the caller gives matters: replay
    // puts the original workspace first when it is accessible, otherwise the current one.
    if (!buttons.empty())
        box->setDefaultButton(buttons.front());
    QuestionBox::ask(box, nullptr,
                     [buttons, choices, chosen = std::move(chosen)](QAbstractButton *clicked) {
                         // A button that is not in the list, a null one included, counts as
                         // cancel.
                         const auto it = std::find(buttons.begin(), buttons.end(), clicked);
                         chosen(it == buttons.end() ? PendingDestinationChoice::cancel
                                                    : choices[size_t(it - buttons.begin())]);
                     });
}

// Answers true only for a click on the delete button; whatever else is reported counts as no.
void NativeFailedUploadPrompter::confirmDelete(std::function<void(bool remove)> answered)
{
    activateApplication();
    auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Quorvella"),
                                QStringLiteral("Delete Failed Upload?"));
    box->setInformativeText(
        QStringLiteral("This file will be permanently deleted from this computer. "
                       "This action cannot be undone."));
    QPushButton *cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    QPushButton *remove
        = box->addButton(QStringLiteral("Delete Permanently"), QMessageBox::DestructiveRole);
    // Enter therefore lands on Cancel, and deleting takes a deliberate choice.
    box->setDefaultButton(cancel);
    QuestionBox::ask(box, nullptr,
                     [remove, answered = std::move(answered)](QAbstractButton *clicked) {
                         answered(clicked == remove);
                     });
}

// There is no callback, so callers cannot learn when the notice was closed and must not depend on
// it.
void NativeFailedUploadPrompter::notice(const QString &title, const QString &message)
{
    activateApplication();
    auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Quorvella"), title);
    box->setInformativeText(message);
    box->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    QuestionBox::ask(box, nullptr);
}

// ---- Recovery ----------------------------------------------------------------------------------

PendingRecordingRecovery::PendingRecordingRecovery(std::shared_ptr<PendingRecordingStore> store,
                                                   std::shared_ptr<FailedUploadPrompter> prompter,
                                                   PendingRecoveryEnvironment environment)
    : m_store(std::move(store))
    , m_prompter(std::move(prompter))
    , m_environment(std::move(environment))
{
    // receiveMessage filters by the same four names, so a name added here has no effect until it
    // is let through there and handled in handleOnMain.
    setListenTo({QStringLiteral("MSG_UPLOAD_COMPLETED"), QStringLiteral("MSG_FAILED_UPLOAD_ITEM"),
                 QStringLiteral("MSG_LOG_OUT"), QStringLiteral("MSG_ADD_UPLOAD_ITEM")});
}

void PendingRecordingRecovery::receiveMessage(const QVMessagePtr &message)
{
    if (!message)
        return;
    const QString name = message->name();
    // Signing out alters no record; it only tells observers that the list has changed. It needs no
    // item, so it is dealt with before the message's data is looked at.
    if (name == QLatin1String("MSG_LOG_OUT")) {
        qv::DispatchQueue::main().async(
            [] { qv::NotificationCenter::defaultCenter().post(kPendingRecordingsDidChange); });
        return;
    }
    if (name != QLatin1String("MSG_UPLOAD_COMPLETED")
        && name != QLatin1String("MSG_ADD_UPLOAD_ITEM")
        && name != QLatin1String("MSG_FAILED_UPLOAD_ITEM"))
        return;
    // Data that is not an upload item is dropped here, before anything is queued. handleOnMain
    // reads the facts again from the same variant, on the main queue.
    const QVariant item = message->data();
    if (!item.isValid() || !UploadItemFacts::of(item))
        return;
    // The queued call does not keep this object alive; if it is gone by then, the message is
    // dropped. weak_from_this needs the object to be owned by a shared_ptr.
    std::weak_ptr<PendingRecordingRecovery> weak = weak_from_this();
    qv::DispatchQueue::main().async([weak, name, item] {
        if (auto self = weak.lock())
            self->handleOnMain(name, item);
    });
}

void PendingRecordingRecovery::handleOnMain(const QString &name, const QVariant &item)
{
    const auto facts = UploadItemFacts::of(item);
    if (!facts || !facts->path)
        return;
    // The first file's path is the only link between an upload and its record. An upload whose
    // file belongs to no record ends here.
    const auto id = m_store->recordID(*facts->path);
    if (!id)
        return;
    const QString directory = m_store->recordFolder(*id);
    if (name == QLatin1String("MSG_ADD_UPLOAD_ITEM")) {
        m_store->markActive(*id);
        m_store->setState(PendingRecordingState::queued, directory, *id);
    } else if (name == QLatin1String("MSG_FAILED_UPLOAD_ITEM")) {
        logUploads(QStringLiteral("upload failed id=") + *id + QStringLiteral("; recording kept"));
        m_store->setState(PendingRecordingState::failed, directory, *id);
    } else {
        // Only MSG_UPLOAD_COMPLETED is left, since receiveMessage lets just three names through to
        // this method.
        uploadCompleted(*id, *facts);
    }
}

void PendingRecordingRecovery::uploadCompleted(const QString &id, const UploadItemFacts &facts)
{
    const auto record = m_store->loadRecord(m_store->recordFolder(id), id);
    if (!record)
        return;
    const auto source = record->sourceFile();
    // Guards the deletion: if the finished upload's file is not the record's source (its first
    // segment, else its single file), the record stays. Both paths are cleaned first, so
    // "a/./b.mp4" and "a/b.mp4" count as the same file.
    if (source && facts.path && QDir::cleanPath(*source) != QDir::cleanPath(*facts.path)) {
        logUploads(QStringLiteral("completion did not match record id=") + id
                   + QStringLiteral("; nothing removed"));
        return;
    }
    logUploads(QStringLiteral("upload completed id=") + id + QStringLiteral("; removing record"));
    // Written before the removal, which may come much later, so that the record does not still
    // read as queued or uploading in the meantime.
    m_store->setState(PendingRecordingState::completed, record->directory, id);
    // The library's copy of the take is made from the record's files, by another listener of the
    // same completion: the record goes once that copy is made.
    auto remove = [store = m_store, id] { store->removeRecord(id); };
    // The removal holds the store and not this object, so it can still run after this object is
    // gone. Without a hook for the library's copy the record is removed at once.
    if (m_environment.afterLibraryCopy && facts.path)
        m_environment.afterLibraryCopy(*facts.path, std::move(remove));
    else
        remove();
}

// Matches by record, not by path: a row counts when its first file maps to this id. When no list
// can be had the answer is false.
bool PendingRecordingRecovery::isInUploadList(const QString &id) const
{
    if (!m_environment.uploadRows)
        return false;
    const auto rows = m_environment.uploadRows();
    if (!rows)
        return false;
    for (const auto &row : *rows) {
        const auto facts = UploadItemFacts::of(row.item);
        if (facts && facts->path && m_store->recordID(*facts->path) == id)
            return true;
    }
    return false;
}

bool PendingRecordingRecovery::isBusy() const
{
    // A capture still running makes the answer true whatever the upload list says.
    if (m_store->hasRecordingInProgress())
        return true;
    if (!m_environment.uploadRows)
        return false;
    const auto rows = m_environment.uploadRows();
    if (!rows)
        return false;
    return std::any_of(rows->begin(), rows->end(), [](const auto &row) {
        // Only rows that hold the newer item type count; a queued row with an older item does not
        // make this busy.
        return row.isUploadingOrQueued && row.item.template value<ListItemPtr>();
    });
}

// Asks only for a manifest and a file to upload from. Whether the journal can be replayed is a
// separate question, which replay has settled before finishReplay calls this.
bool PendingRecordingRecovery::isEligible(const PendingRecording &record) const
{
    return record.manifest && record.sourceFile().has_value();
}

// ---- Replay ------------------------------------------------------------------------------------

bool PendingRecordingRecovery::assignCurrent(const PendingRecording &record,
                                             const std::optional<QString> &email,
                                             const PendingRecoveryEnvironment::Workspace &current)
{
    // The owner is stored trimmed and in lower case, so " AbC " becomes "abc"; a blank address is
    // stored as none.
    std::optional<QString> owner;
    if (email && !email->trimmed().isEmpty())
        owner = email->trimmed().toLower();
    // Only the stored record is changed; the one passed in keeps its old destination. Callers
    // therefore hand the new workspace id to finishReplay themselves, and on false must end the
    // replay.
    if (m_store->assignDestination(record.directory, owner, current.id, current.name, record.id))
        return true;
    logReplay(QStringLiteral("could not persist destination id=") + record.id);
    m_prompter->notice(QStringLiteral("Recording Not Uploaded"),
                       QStringLiteral("The recording could not be prepared for upload. It is "
                                      "still saved on this computer."));
    return false;
}

// Must run on the main thread. Once the claim is won, each way out either releases it or passes it
// on to finishReplay or to the callback of the destination question.
void PendingRecordingRecovery::replay(const QString &id, std::function<void()> ended)
{
    Q_ASSERT(qv::DispatchQueue::isMainThread());
    // A refused claim means the record is already being dealt with, so nothing is released and
    // ended is not called.
    if (!m_store->claim(id))
        return;
    // Holds references to this call's arguments, so it must not outlive the call. The callback of
    // the question below calls endReplay with its own copies instead.
    const auto release = [this, &id, &ended] { endReplay(id, ended); };
    auto record = m_store->loadRecord(m_store->recordFolder(id), id);
    if (!record || !record->manifest || !record->replayability.isReplayable()
        || !record->hasRecordingFiles)
        return release();
    const auto email = m_environment.currentEmail ? m_environment.currentEmail() : std::nullopt;
    // The replay is not resumed after the login; it has to be started again.
    if (!email) {
        if (m_environment.showLogin)
            m_environment.showLogin();
        return release();
    }
    const auto &manifest = *record->manifest;
    // A record owned by another account is left as it is, without a notice.
    if (manifest.ownerEmail && *manifest.ownerEmail != *email)
        return release();
    // The item an earlier, interrupted upload of the take had begun at the service, and the
    // workspace it was made in (the destination may change below).
    Abandoned abandoned{manifest.serviceItemCode, manifest.workspaceId.value_or(QString())};
    // startReplay resets the streaming session and feeds chunks into it through calls that name no
    // upload, so a replay must not start beside another recording or upload.
    if (isBusy()) {
        m_prompter->notice(QStringLiteral("Another Upload Is in Progress"),
                           QStringLiteral("This recording can be uploaded when the current "
                                          "recording or upload finishes."));
        return release();
    }
    const auto current
        = m_environment.currentWorkspace ? m_environment.currentWorkspace() : std::nullopt;
    if (!current) {
        m_prompter->notice(QStringLiteral("Workspace Unavailable"),
                           QStringLiteral("Your workspace could not be determined. Try again in a "
                                          "moment."));
        return release();
    }
    // Three cases follow. A record made in W1 while W1 is selected goes straight on; one lacking
    // an owner or a workspace is assigned to the selected workspace without asking; one made in W1
    // while W2 is selected leads to the question below.
    if (manifest.ownerEmail && manifest.workspaceId && *manifest.workspaceId == current->id)
        return finishReplay(id, std::move(*record), current->id, abandoned, ended);
    if (!manifest.ownerEmail || !manifest.workspaceId) {
        if (!assignCurrent(*record, email, *current))
            return release();
        return finishReplay(id, std::move(*record), current->id, abandoned, ended);
    }
    // When the accessible workspaces cannot be asked for, the original one counts as unavailable
    // and is not offered.
    const bool accessible = m_environment.accessibleWorkspaceIDs
        && m_environment.accessibleWorkspaceIDs().count(*manifest.workspaceId);
    const QString original
        = manifest.workspaceName.value_or(QStringLiteral("its original workspace"));
    QString title;
    QString message;
    std::vector<PendingDestinationChoice> choices;
    if (accessible) {
        title = QStringLiteral("Where should this be uploaded?");
        message = QStringLiteral("This recording was originally created in ") + original
            + QStringLiteral(".\n\nCurrently selected: ") + current->name + QLatin1Char('.');
        choices = {PendingDestinationChoice::originalWorkspace,
                   PendingDestinationChoice::currentWorkspace, PendingDestinationChoice::cancel};
    } else {
        title = QStringLiteral("Original Workspace Unavailable");
        message = QStringLiteral("This recording was originally created in ") + original
            + QStringLiteral(", which is no longer available to your account.\n\nIt "
                             "can be uploaded to your currently selected workspace: ")
            + current->name + QLatin1Char('.');
        choices = {PendingDestinationChoice::currentWorkspace, PendingDestinationChoice::cancel};
    }
    // The record stays claimed while the user chooses; nothing else waits for the answer.
    std::weak_ptr<PendingRecordingRecovery> weak = weak_from_this();
    // The callback owns copies of all it needs, as the answer may come after this call has
    // returned. It is mutable so that the record can be moved on into finishReplay.
    m_prompter->chooseDestination(
        title, message, choices,
        [weak, store = m_store, id, record = std::move(*record), email, current = *current,
         abandoned, ended](PendingDestinationChoice choice) mutable {
            // The store is captured on its own so that the claim can be given back even when this
            // object no longer exists; ended is not called in that case.
            const auto self = weak.lock();
            if (!self) {
                store->releaseClaim(id);
                return;
            }
            const QString original = record.manifest->workspaceId.value_or(QString());
            switch (choice) {
            case PendingDestinationChoice::cancel:
                return self->endReplay(id, ended);
            case PendingDestinationChoice::originalWorkspace:
                // The upload runs in the workspace selected at the time, so going to the original
                // one means switching first. finishReplay then checks that the switch has taken
                // hold.
                if (!self->m_environment.switchWorkspace
                    || !self->m_environment.switchWorkspace(original)) {
                    logReplay(QStringLiteral("workspace switch did not complete id=") + id);
                    self->m_prompter->notice(QStringLiteral("Workspace Not Switched"),
                                             QStringLiteral("The recording was not uploaded."));
                    return self->endReplay(id, ended);
                }
                return self->finishReplay(id, std::move(record), original, abandoned, ended);
            case PendingDestinationChoice::currentWorkspace:
                // The new destination is saved before the upload starts; if that fails,
                // assignCurrent has already told the user.
                if (!self->assignCurrent(record, email, current))
                    return self->endReplay(id, ended);
                return self->finishReplay(id, std::move(record), current.id, abandoned, ended);
            }
        });
}

void PendingRecordingRecovery::endReplay(const QString &id, const std::function<void()> &ended)
{
    // The claim is released before ended runs, so ended may itself start another replay, even of
    // this record.
    m_store->releaseClaim(id);
    if (ended)
        ended();
}

// Expects the claim to be held and releases it on each way out, calling ended once.
void PendingRecordingRecovery::finishReplay(const QString &id, PendingRecording record,
                                            const QString &target, const Abandoned &abandoned,
                                            const std::function<void()> &ended)
{
    const auto release = [this, &id, &ended] { endReplay(id, ended); };
    // The workspace is asked for again because it may have changed while the user was choosing; a
    // mismatch would send the take to the wrong place.
    const auto now
        = m_environment.currentWorkspace ? m_environment.currentWorkspace() : std::nullopt;
    if (!now || now->id != target) {
        logReplay(QStringLiteral("workspace mismatch at start id=") + id);
        return release();
    }
    if (!isEligible(record)) {
        logReplay(QStringLiteral("not eligible id=") + id + QStringLiteral("; kept"));
        return release();
    }
    // A take cut short has no chunk marked as last: with chunks 0, 1 and 2 journalled, 2 has
    // isLast false. The journal is completed on disk and read again, so that the chunks sent carry
    // the final mark. A single-file record has no chunks and skips this.
    if (!record.chunks.empty() && !record.chunks.back().isLast) {
        const bool finalized = m_store->finalizeJournal(record.directory, id);
        auto reloaded = m_store->loadRecord(record.directory, id);
        if (!finalized || !reloaded || !reloaded->replayability.isReplayable()
            || (!reloaded->chunks.empty() && !reloaded->chunks.back().isLast)) {
            logReplay(QStringLiteral("could not finalize the journal id=") + id
                      + QStringLiteral("; kept"));
            return release();
        }
        record = std::move(*reloaded);
    }
    // Must come before startReplay, which stops feeding chunks once the record is not active, as
    // poll does. It is taken back if the start fails.
    m_store->markActive(id);
    if (!startReplay(record)) {
        m_store->markInactive(id);
        logReplay(QStringLiteral("the upload queue did not accept id=") + id
                  + QStringLiteral("; kept"));
        m_prompter->notice(QStringLiteral("Upload Not Started"),
                           QStringLiteral("The upload could not be started. The item is still "
                                          "saved here; try again in a moment."));
        return release();
    }
    // The upload is already in the list by now, so a state that cannot be saved is logged and does
    // not stop it.
    if (!m_store->setState(PendingRecordingState::queued, record.directory, id))
        logReplay(QStringLiteral("could not persist queued state id=") + id);
    // Done only after the new upload was accepted, so a start that failed leaves the earlier item
    // at the service alone.
    if (abandoned.item && !abandoned.item->isEmpty())
        cancelAbandonedItem(id, *abandoned.item, abandoned.workspace);
    release();
}

void PendingRecordingRecovery::endEmptyTakes()
{
    for (const auto &record : m_store->allRecords()) {
        // The claim must stay the last condition: were it taken earlier, a record skipped by a
        // later test would remain claimed.
        if (!record.manifest || record.manifest->singleFile
            || record.replayability.unrecoverableReason != PendingReason::nothingRecorded
            || !m_store->claim(record.id))
            continue;
        const QString id = record.id;
        const std::optional<QString> code = record.manifest->serviceItemCode;
        if (!code || code->isEmpty()) {
            // The service never named an item for it: there is nothing to end there.
            logUploads(QStringLiteral("removing a take that recorded nothing id=") + id);
            m_store->releaseClaim(id);
            m_store->removeRecord(id);
            continue;
        }
        logUploads(QStringLiteral("ending the upload of a take that recorded nothing id=") + id
                   + QStringLiteral(" item=") + *code);
        const QString workspace = record.manifest->workspaceId.value_or(QString());
        std::weak_ptr<PendingRecordingRecovery> weak = weak_from_this();
        // The claim is held until the reply, so replay cannot take the record meanwhile. A record
        // without a workspace falls back to the one DataHelper names.
        APIClient::cancelStreamingUpload(
            *code, workspace.isEmpty() ? DataHelper::workspaceId().value_or(QString()) : workspace,
            [weak, id, code = *code](std::optional<EmptyResponse>, std::optional<WebError> error,
                                     std::optional<Headers>, int status) {
                // The reply is handed to the main queue before the store is touched, as with the
                // queue's messages.
                qv::DispatchQueue::main().async([weak, id, code, error, status] {
                    auto self = weak.lock();
                    if (!self)
                        return;
                    self->m_store->releaseClaim(id);
                    // An upload the service does not know is ended as well.
                    if (error && status != 404) {
                        // The record stays with its item code, so a later call of endEmptyTakes
                        // can ask again.
                        logUploads(QStringLiteral("the empty take's upload could not be ended id=")
                                   + id + QStringLiteral(": ") + error->description()
                                   + QStringLiteral("; kept"));
                        return;
                    }
                    logUploads(QStringLiteral("the empty take's upload was ended id=") + id
                               + QStringLiteral(" item=") + code);
                    self->m_store->removeRecord(id);
                    if (self->m_environment.removeLibraryItem)
                        self->m_environment.removeLibraryItem(code);
                });
            });
    }
}

// Touches no record, whatever the outcome, and its reply handler captures only strings, so the
// reply may arrive after this object is gone.
void PendingRecordingRecovery::cancelAbandonedItem(const QString &id, const QString &code,
                                                   const QString &workspaceID)
{
    // The take goes again in an upload of its own; the one it had begun would stay in the
    // library unfinished. A failed cancel is only logged: the next replay asks again.
    logUploads(QStringLiteral("cancelling the interrupted upload id=") + id
               + QStringLiteral(" item=") + code);
    APIClient::cancelStreamingUpload(
        code, workspaceID.isEmpty() ? DataHelper::workspaceId().value_or(QString()) : workspaceID,
        [id, code](std::optional<EmptyResponse>, std::optional<WebError> error,
                   std::optional<Headers>, int) {
            const QString what = QStringLiteral(" id=") + id + QStringLiteral(" item=") + code;
            if (error)
                logUploads(QStringLiteral("the interrupted upload could not be cancelled") + what
                           + QStringLiteral(": ") + error->description());
            else
                logUploads(QStringLiteral("the interrupted upload was cancelled") + what);
        });
}

namespace {

// Compares the item pointers themselves, not names or codes. This is how both start methods find
// out whether addUploadRow really took the item.
bool rowHoldsItem(const PendingRecoveryEnvironment &environment, const ListItemPtr &item)
{
    const auto rows = environment.uploadRows ? environment.uploadRows() : std::nullopt;
    if (!rows)
        return false;
    return std::any_of(rows->begin(), rows->end(), [&](const auto &row) {
        return row.item.template value<ListItemPtr>() == item;
    });
}

} // namespace

// Sends the first chunk only and holds back the others until the item's code differs from the one
// it was created with, at once if it already does, else through poll. True means the row was
// accepted, not that everything was sent.
bool PendingRecordingRecovery::startReplay(const PendingRecording &record)
{
    if (!record.manifest)
        return false;
    if (record.manifest->singleFile)
        return startSingleFileReplay(record);
    const auto first = record.firstSegmentURL();
    const auto &env = m_environment;
    // The upload list must be readable beforehand, because rowHoldsItem later relies on it to
    // confirm the new row.
    if (!first || !env.uploadRows || !env.uploadRows() || !env.makeListItem || !env.addUploadRow)
        return false;
    const std::vector<ChunkData> segments = record.makeChunkData();
    // The chunk of index 0 goes ahead alone, so a list that starts elsewhere cannot be sent.
    if (segments.empty() || segments.front().index != 0)
        return false;
    Logger::log(QStringLiteral("[StreamUpload] beginStreamingRecordingSession"),
                LogType::Uploading);
    if (env.resetStreamingSession)
        env.resetStreamingSession();
    QVariantMap fields{{QStringLiteral("files"), QStringList{*first}},
                       {QStringLiteral("uploadaction"), record.manifest->uploadAction},
                       {QStringLiteral("uploadtype"), 56},
                       {QStringLiteral("isRecording"), true}};
    if (env.uploadToDesktop && env.uploadToDesktop())
        fields.insert(QStringLiteral("uploadRole"), QStringLiteral("desktop_upload"));
    const ListItemPtr item = env.makeListItem(fields);
    if (!item)
        return false;
    item->setName(record.manifest->recordingName);
    item->setFileExt(QStringLiteral("mp4"));
    item->setType(1);
    item->setState(16);
    item->setProgress(0);
    item->setFileTypeD(1);
    // Taken before the item reaches the session or the list, since its code may change from then
    // on; the difference is the signal to send the rest.
    const QString code0 = item->code();
    logUploads(QStringLiteral("replay id=") + record.id + QStringLiteral(" name=")
               + record.manifest->recordingName + QStringLiteral(" chunks=")
               + QString::number(segments.size()));
    if (env.attachStreamingListItem)
        env.attachStreamingListItem(item);
    env.addUploadRow(item);
    // The session was already given this item, so when the list did not take it the session is
    // reset again.
    if (!rowHoldsItem(env, item)) {
        if (env.resetStreamingSession)
            env.resetStreamingSession();
        return false;
    }
    if (env.ingestStreamingChunk)
        env.ingestStreamingChunk(segments.front());
    // Chunks 0, 1 and 2 leave 1 and 2 here. A single chunk leaves an empty list, for which
    // feedRest merely reports the end of the recording.
    const std::vector<ChunkData> rest(segments.begin() + 1, segments.end());
    // The record may have stopped being active during the calls above. The row was accepted all
    // the same, so this is no failed start and finishReplay must not report one.
    if (!m_store->isActive(record.id))
        return true;
    if (item->code() != code0) {
        feedRest(record.id, rest);
        return true;
    }
    std::weak_ptr<PendingRecordingRecovery> weak = weak_from_this();
    // The item is held by the waiting call and so stays alive until the next look; this object is
    // held only weakly.
    qv::DispatchQueue::main().asyncAfter(pollInterval, [weak, item, code0, id = record.id, rest] {
        if (auto self = weak.lock())
            self->poll(0, item, code0, id, rest);
    });
    return true;
}

void PendingRecordingRecovery::poll(int attempt, const ListItemPtr &item, const QString &code0,
                                    const QString &id, const std::vector<ChunkData> &rest)
{
    // attempt starts at 0, and the look that makes next equal to the limit is the last. With a
    // limit of 3, attempts 0 and 1 schedule another and attempt 2 gives up, which makes three
    // looks in all.
    const int next = attempt + 1;
    // Tested before the code, so a record that is no longer active gets no further chunks even if
    // its code has arrived.
    if (!m_store->isActive(id))
        return;
    if (item->code() != code0) {
        feedRest(id, rest);
        return;
    }
    if (next < maxPollAttempts) {
        std::weak_ptr<PendingRecordingRecovery> weak = weak_from_this();
        qv::DispatchQueue::main().asyncAfter(pollInterval, [weak, next, item, code0, id, rest] {
            if (auto self = weak.lock())
                self->poll(next, item, code0, id, rest);
        });
        return;
    }
    // The time in this text is fixed, so a change to pollInterval or maxPollAttempts has to be
    // carried over here by hand.
    logUploads(QStringLiteral("no server code after 3 minutes id=") + id
               + QStringLiteral("; kept"));
    // The record would otherwise stay "in use" for the rest of the run, so it could be neither
    // deleted nor uploaded again: it is listed as failed at once.
    m_store->setState(PendingRecordingState::failed, m_store->recordFolder(id), id);
    m_store->markInactive(id);
}

void PendingRecordingRecovery::feedRest(const QString &id, const std::vector<ChunkData> &rest)
{
    m_store->setState(PendingRecordingState::uploading, m_store->recordFolder(id), id);
    // The chunks go in journal order, straight after the first one that startReplay sent.
    for (const auto &chunk : rest) {
        if (m_environment.ingestStreamingChunk)
            m_environment.ingestStreamingChunk(chunk);
    }
    // Comes after the last chunk, because it announces the end of the recording; sent earlier, it
    // would cut off chunks still to come.
    if (m_environment.markStreamingRecordingStopped)
        m_environment.markStreamingRecordingStopped();
}

// The item carries the whole file, so this needs no streaming session, no chunks and no waiting
// for a code.
bool PendingRecordingRecovery::startSingleFileReplay(const PendingRecording &record)
{
    const auto &env = m_environment;
    if (!record.manifest || !record.manifest->singleFile)
        return false;
    // The name comes from the manifest on disk; a path that would lead out of the record folder
    // gives none and the start fails.
    const auto file = pendingResolvedPath(record.directory, *record.manifest->singleFile);
    if (!file || !env.uploadRows || !env.uploadRows() || !env.makeListItem || !env.addUploadRow)
        return false;
    const int uploadType = record.manifest->uploadType.value_or(1);
    QVariantMap fields{{QStringLiteral("files"), QStringList{*file}},
                       {QStringLiteral("uploadaction"), record.manifest->uploadAction},
                       {QStringLiteral("uploadtype"), uploadType}};
    // Both ends are included: types 4 and 9 can get the role, 3 and 10 cannot.
    if (uploadType >= 4 && uploadType <= 9 && env.uploadToDesktop && env.uploadToDesktop())
        fields.insert(QStringLiteral("uploadRole"), QStringLiteral("desktop_upload"));
    const ListItemPtr item = env.makeListItem(fields);
    if (!item)
        return false;
    item->setName(record.manifest->recordingName);
    // suffix() takes what follows the last dot, so "take.final.mp4" gives "mp4".
    item->setFileExt(QFileInfo(*file).suffix());
    item->setType(1);
    item->setState(16);
    item->setProgress(0);
    logUploads(QStringLiteral("replay file id=") + record.id + QStringLiteral(" name=")
               + record.manifest->recordingName);
    env.addUploadRow(item);
    // On false, finishReplay takes back the active mark and tells the user that the upload did not
    // start.
    return rowHoldsItem(env, item);
}
