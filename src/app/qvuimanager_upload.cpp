// The upload entry of the dispatcher and what it does when an upload item's server item exists,
// completes, is deleted or fails.

#include "app/itemaccess.h"
#include "app/queueditem.h"
#include "app/qvnotifier.h"
#include "app/qvuimanager.h"
#include "core/datahelper.h"
#include "core/displaytext.h"
#include "core/log.h"
#include "core/questionbox.h"
#include "platform/foundation/paths.h"
#include "platform/foundation/userdefaults.h"
#include "platform/workspace/workspace.h"
#include "upload/newer/listitem.h"
#include "upload/qvlistitem.h"
#include "upload/qvuploaditem.h"
#include "upload/uploadinputcheck.h"

#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QUuid>

namespace {

const QString kLinkCopiedMessage = QStringLiteral("Link copied to clipboard (use Ctrl+V to paste)");

bool isDesktopType(qint64 type, bool newerRoad)
{
    return (type >= 4 && type <= 9) || (newerRoad && type == 56);
}

QString canonicalOrClean(const QString &path)
{
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

// A folder made for one upload or one capture: a dated (or UUID-named) folder directly inside the
// program's temp folder or its private temporary folder. Shared folders (Temp itself, TempCache)
// never are.
bool isScratchFolder(const QString &folder)
{
    const QFileInfo info(folder);
    const QString parent = canonicalOrClean(info.absolutePath());
    bool inRoot = false;
    for (const QString &root :
         {DataHelper::getTempDirectory(), qv::Paths::userTemporaryDirectory()})
        inRoot = inRoot || canonicalOrClean(root) == parent;
    if (!inRoot || !info.isDir() || info.isSymLink())
        return false;
    static const QRegularExpression dated(QStringLiteral("^[0-9]{17}$"));
    const QString name = info.fileName();
    return dated.match(name).hasMatch() || !QUuid::fromString(name).isNull();
}

// The paths of the post-upload messages: the uploaded file (bit 8) when it lies inside the
// program's own temporary folders, and its folder (bit 16) only when that folder is a scratch
// folder made for this upload.
QList<QVMessagePtr> postUploadMessages(const QString &firstPath, qint64 action)
{
    QList<QVMessagePtr> messages;
    if (action & 8) {
        if (QVUIManager::isOwnTemporaryPath(firstPath))
            messages.append(makeMessage(QStringLiteral("MSG_DELETE_TEMP_FILE"), firstPath));
        else
            Logger::log(QStringLiteral("Upload leaves the user's own file in place: ") + firstPath,
                        LogType::Uploading);
    }
    if (action & 16) {
        const QString folder = QFileInfo(firstPath).path();
        if (isScratchFolder(folder))
            messages.append(makeMessage(QStringLiteral("MSG_DELETE_TEMP_FILE"), folder));
        else
            Logger::log(QStringLiteral("Upload leaves a folder it did not make in place: ")
                            + folder,
                        LogType::Uploading);
    }
    return messages;
}

// The link copyLink() copies for the item's upload action (the page to open needs the code).
QString linkToCopy(const UploadItemAccess &access, const QVariant &item)
{
    const QString direct = access.directURL(item);
    return !(access.uploadAction(item) & 1) && !direct.isEmpty() ? direct : access.shareURL(item);
}

// What tells one upload's announcement from another's: its item code, else its link.
QString announcedKey(const UploadItemAccess &access, const QVariant &item)
{
    const QString code = access.code(item);
    return code.isEmpty() ? linkToCopy(access, item) : code;
}

// Only regular files the user can read (and folders) go on: anything else gets one notice that
// names it and says why, and no request is ever made for it.
QStringList withoutRefused(QVUIManager &ui, const QStringList &files)
{
    const UploadInputCheck::Split split = UploadInputCheck::split(files);
    for (const auto &[path, why] : split.refused) {
        Logger::log(
            QStringLiteral("Not uploading %1: %2").arg(DisplayText::shortened(path, 300), why),
            LogType::Uploading);
        ui.showNotification(
            {{QStringLiteral("title"), UploadInputCheck::noticeTitle(path)},
             {QStringLiteral("message"),
              QString(QStringLiteral("The upload was refused: ") + why + QLatin1Char('.'))}});
    }
    return split.accepted;
}

} // namespace

bool QVUIManager::isOwnTemporaryPath(const QString &path)
{
    if (path.isEmpty())
        return false;
    const QString target = canonicalOrClean(path);
    for (const QString &root :
         {DataHelper::getCacheDirectory(), qv::Paths::userTemporaryDirectory()}) {
        const QString base = canonicalOrClean(root);
        if (!base.isEmpty() && target.startsWith(base + QLatin1Char('/')))
            return true;
    }
    return false;
}

void QVUIManager::fileReceived(const QVariantMap &input)
{
    QVariantMap request = input;
    const QStringList given = request.value(QStringLiteral("files")).toStringList();
    QStringList files = withoutRefused(*this, given);
    if (files.isEmpty() && !given.isEmpty())
        return;
    request.insert(QStringLiteral("files"), files);
    if (files.isEmpty()) {
        // A link on its own has no upload of its own, signed in or not: the user hears that it
        // was not taken.
        const QString link = request.value(QStringLiteral("url")).toString();
        if (!link.isEmpty()) {
            const QString shown = DisplayText::shortened(link, 200);
            Logger::log(QStringLiteral("Link not uploaded (a link on its own is not uploaded): ")
                            + shown,
                        LogType::Uploading);
            showNotification({{QStringLiteral("title"), QStringLiteral("Link not uploaded")},
                              {QStringLiteral("message"), shown}});
        }
        return;
    }
    auto &core = QVCoreManager::shared();
    if (!core.isConnected()) {
        showNotification(
            {{QStringLiteral("title"), QStringLiteral("Network communication problem")},
             {QStringLiteral("message"), QStringLiteral("Quorvella is unreachable")}});
        return;
    }
    // The journal's entry of a hand-over that was to wait but found the sign-in done: it goes
    // once this upload has an entry of its own.
    QString heldId;
    if (!core.isLoggedIn()) {
        // A stored sign-in still being read or checked (the program has just started, or the
        // service cannot be reached yet): the upload waits for it rather than being lost, kept
        // on disk meanwhile, and the user hears that it waits.
        if (!DataHelper::isLoggedIn() && !DataHelper::isAccessTokenBeingRead()) {
            sayNotSignedIn(files);
            return;
        }
        if (m_components.uploadHeld)
            heldId = m_components.uploadHeld(request);
        bool held = false;
        {
            std::lock_guard lock(m_mutex);
            // The sign-in completes on another thread, which marks the state signed in before it
            // takes this lock to release what waits: asked again under the lock, an upload either
            // waits in time to be released or sees the sign-in and goes on now.
            if (!core.isLoggedIn()) {
                m_heldForSignIn.append({request, heldId});
                held = true;
            }
        }
        if (held) {
            Logger::log(QStringLiteral("Upload waits for the sign-in: ")
                            + DisplayText::shortened(files.join(QStringLiteral(", ")), 300),
                        LogType::Uploading);
            showNotification(
                {{QStringLiteral("title"), QStringLiteral("Upload waiting")},
                 {QStringLiteral("message"),
                  QStringLiteral("%1 will be uploaded once Quorvella has checked your sign-in. "
                                 "It is kept until then, also if Quorvella quits.")
                      .arg(shownFiles(files))}});
            return;
        }
    }
    const QString replaceCode = request.value(QStringLiteral("replaceitemcode")).toString();
    const bool hasType = request.contains(QStringLiteral("uploadtype"));
    const int requestType = request.value(QStringLiteral("uploadtype")).toInt();
    const qint64 action = request.value(QStringLiteral("uploadaction")).toLongLong();
    if (files.size() == 1 && replaceCode.isEmpty() && hasType && m_components.pathForUpload) {
        const QString answered
            = m_components.pathForUpload(files.first(), requestType, int(action));
        if (!answered.isEmpty() && answered != files.first()) {
            files = QStringList{answered};
            request.insert(QStringLiteral("files"), files);
        }
    }
    auto item = QVListItem::create();
    // A replacement is for one path only.
    const QString code = files.size() < 2 ? replaceCode : QString();
    const QVUploadItemPtr tree = fillQueuedItem(*item, files, action, code,
                                                request.value(QStringLiteral("parent")).toString());
    tree->isRecording = requestType == 5;
    if (!code.isEmpty())
        m_components.mainList->removeReplaceWithCode(code, QStringLiteral("file"));
    if (hasType && code.isEmpty()) {
        item->setUploadType(requestType);
        if (isDesktopType(requestType, false)
            && qv::UserDefaults::standard().boolForKey(QStringLiteral("uploadScreenshotDesktop")))
            item->setUploadRole(QStringLiteral("desktop_upload"));
    }
    for (const auto &message : postUploadMessages(files.first(), action))
        item->addPostUploadMsg(message);
    if (m_components.uploadTaken)
        m_components.uploadTaken(QVariant::fromValue(item), request);
    if (!heldId.isEmpty() && m_components.heldUploadReleased)
        m_components.heldUploadReleased(heldId);
    post(QStringLiteral("MSG_ADD_UPLOAD_ITEM"), QVariant::fromValue(item));
}

void QVUIManager::releaseHeldUploads(bool signedIn)
{
    QList<std::pair<QVariantMap, QString>> held;
    {
        std::lock_guard lock(m_mutex);
        held.swap(m_heldForSignIn);
    }
    // Each one's journal entry goes once it has gone on (with an entry of its own) or the user
    // has heard that it was not uploaded.
    const auto release = [this](const QString &id) {
        if (!id.isEmpty() && m_components.heldUploadReleased)
            m_components.heldUploadReleased(id);
    };
    if (signedIn) {
        for (const auto &[request, id] : std::as_const(held)) {
            fileReceived(request);
            release(id);
        }
        return;
    }
    QStringList files;
    for (const auto &[request, id] : std::as_const(held))
        files += request.value(QStringLiteral("files")).toStringList();
    if (!files.isEmpty())
        sayNotSignedIn(files);
    for (const auto &entry : std::as_const(held))
        release(entry.second);
}

QString QVUIManager::shownFiles(const QStringList &files)
{
    return files.size() == 1 ? QStringLiteral("'%1'").arg(
               DisplayText::shortened(QFileInfo(files.first()).fileName(), 40))
                             : QStringLiteral("%1 files").arg(files.size());
}

void QVUIManager::sayNotSignedIn(const QStringList &files)
{
    const QString shown = shownFiles(files);
    Logger::log(QStringLiteral("Not uploading, not signed in: ")
                    + DisplayText::shortened(files.join(QStringLiteral(", ")), 300),
                LogType::Uploading);
    showNotification(
        {{QStringLiteral("title"), QStringLiteral("Not signed in")},
         {QStringLiteral("message"),
          QStringLiteral("%1 was not uploaded. Sign in to Quorvella and try again.").arg(shown)}});
}

void QVUIManager::fileMultipleReceived(const QVariantMap &input)
{
    const QStringList files
        = withoutRefused(*this, input.value(QStringLiteral("files")).toStringList());
    if (files.isEmpty())
        return;
    auto &core = QVCoreManager::shared();
    if (!core.isConnected()) {
        showNotification(
            {{QStringLiteral("title"), QStringLiteral("Network communication problem")},
             {QStringLiteral("message"), QStringLiteral("Quorvella is unreachable")}});
        return;
    }
    if (!core.isLoggedIn())
        return;
    if (!m_components.makeNewerListItem) {
        Logger::log(QStringLiteral("The newer upload road is not available yet"),
                    LogType::Uploading);
        return;
    }
    const qint64 action = input.value(QStringLiteral("uploadaction")).toLongLong();
    const bool hasType = input.contains(QStringLiteral("uploadtype"));
    const int requestType = input.value(QStringLiteral("uploadtype")).toInt();
    const QString replaceCode
        = files.size() < 2 ? input.value(QStringLiteral("replaceitemcode")).toString() : QString();
    QVariantMap fields{{QStringLiteral("files"), files},
                       {QStringLiteral("uploadaction"), action},
                       {QStringLiteral("isRecording"), requestType == 56}};
    if (files.size() < 2) {
        fields.insert(QStringLiteral("replaceitemcode"), replaceCode);
        fields.insert(QStringLiteral("parent"), input.value(QStringLiteral("parent")).toString());
    }
    if (!replaceCode.isEmpty())
        m_components.mainList->removeReplaceWithCode(replaceCode, QStringLiteral("file"));
    if (hasType && replaceCode.isEmpty()) {
        fields.insert(QStringLiteral("uploadtype"), requestType);
        if (isDesktopType(requestType, true)
            && qv::UserDefaults::standard().boolForKey(QStringLiteral("uploadScreenshotDesktop")))
            fields.insert(QStringLiteral("uploadRole"), QStringLiteral("desktop_upload"));
    }
    QVariantList messages;
    for (const auto &message : postUploadMessages(files.first(), action))
        messages.append(QVariant::fromValue(message));
    fields.insert(QStringLiteral("postUploadMsgs"), messages);
    const QVariant item = m_components.makeNewerListItem(fields);
    if (!item.isValid())
        return;
    if (hasType && requestType == 56) {
        std::shared_ptr<ScreencastPort> screencast;
        {
            std::lock_guard lock(m_mutex);
            screencast = m_screencast;
        }
        if (screencast)
            screencast->setupListItem(item);
    }
    post(QStringLiteral("MSG_ADD_UPLOAD_ITEM"), item);
}

void QVUIManager::copyLink(const QVariant &item, bool isDirect)
{
    const UploadItemAccess *access = UploadItemAccess::forItem(item);
    if (!access)
        return;
    const QString share = access->shareURL(item);
    const QString direct = access->directURL(item);
    const QString link = isDirect && !direct.isEmpty() ? direct : share;
    // A streamed screen recording is listed by its bare name (a playlist's extension is never
    // shown): its notice names it the same way, not by the file it was recorded into.
    const QString name
        = access->uploadType(item) == 56 ? access->name(item) : access->fullName(item);
    const QString title
        = QStringLiteral("'%1' copied")
              .arg(DisplayText::shortened(name, 41 - int(QStringLiteral("copied").size())));
    QVariantMap notice{{QStringLiteral("title"), title},
                       {QStringLiteral("message"), kLinkCopiedMessage}};
    if (!share.isEmpty())
        notice.insert(QStringLiteral("link"), share);
    if (link.isEmpty()) {
        // The service has not given the item its link yet: nothing is copied, nothing said.
        Logger::log(QStringLiteral("No link to copy yet for ") + access->fullName(item),
                    LogType::Uploading);
        return;
    }
    std::weak_ptr<QVUIManager> weak = weak_from_this();
    qv::DispatchQueue::main().async([weak, link, notice] {
        QClipboard *clipboard = QGuiApplication::clipboard();
        clipboard->setText(link);
        // Announced only once the link is really on the clipboard.
        if (clipboard->text() != link) {
            Logger::log(QStringLiteral("The link could not be put on the clipboard"),
                        LogType::Uploading);
            return;
        }
        if (auto self = weak.lock())
            self->showNotification(notice);
    });
}

void QVUIManager::showNotification(const QVariantMap &notice)
{
    const QString title = notice.value(QStringLiteral("title")).toString();
    const QString message = notice.value(QStringLiteral("message")).toString();
    auto &defaults = qv::UserDefaults::standard();
    if (title == QLatin1String("Upload complete")
        && !defaults.boolForKey(QStringLiteral("UploadCompleteNotification")))
        return;
    if (message == kLinkCopiedMessage
        && !defaults.boolForKey(QStringLiteral("LinkCopiedNotification")))
        return;
    auto &notifier = QVNotifier::sharedManager();
    if (notice.contains(QStringLiteral("link")))
        notifier.showMessageWithUrl(message, title, notice.value(QStringLiteral("link")).toString(),
                                    notice.value(QStringLiteral("sourceWindow")).toString(),
                                    notice.value(QStringLiteral("hideSource")).toBool());
    else if (notice.contains(QStringLiteral("path")))
        notifier.showMessageWithPath(message, title,
                                     notice.value(QStringLiteral("path")).toString());
    else if (notice.contains(QStringLiteral("action")))
        notifier.showMessageWithAction(message, title,
                                       notice.value(QStringLiteral("action")).toString());
    else
        notifier.showMessage(message, title);
}

void QVUIManager::uploadFromOpenPanel(bool folder)
{
    const auto upload = [](QVUIManager &self, const QStringList &chosen) {
        if (chosen.isEmpty())
            return;
        self.fileReceived(
            {{QStringLiteral("files"), chosen},
             {QStringLiteral("uploadaction"), DataHelper::getUploadActionWithSecondary(false)}});
    };
    if (m_components.chooseFilesToUpload) {
        upload(*this, m_components.chooseFilesToUpload(folder));
        return;
    }
    auto *dialog = new QFileDialog(nullptr,
                                   folder ? QStringLiteral("Quorvella - Select a folder to upload")
                                          : QStringLiteral("Quorvella - Select files to upload"));
    dialog->setFileMode(folder ? QFileDialog::Directory : QFileDialog::ExistingFiles);
    dialog->setOption(QFileDialog::ShowDirsOnly, folder);
    std::weak_ptr<QVUIManager> weak = weak_from_this();
    QuestionBox::open(dialog, nullptr, [weak, dialog, upload](int result) {
        const auto self = weak.lock();
        if (self && result == QDialog::Accepted)
            upload(*self, dialog->selectedFiles());
    });
}

void QVUIManager::linkActions(const QVariant &item)
{
    const UploadItemAccess *access = UploadItemAccess::forItem(item);
    if (!access)
        return;
    if (m_components.uploadItemCreated)
        m_components.uploadItemCreated(item);
    if (const auto newer = item.value<ListItemPtr>(); newer && newer->isLinkHeld()) {
        Logger::log(QStringLiteral("The link waits for the completion of ")
                        + access->fullName(item),
                    LogType::Uploading);
        return;
    }
    announceLink(item);
}

void QVUIManager::announceLink(const QVariant &item)
{
    const UploadItemAccess *access = UploadItemAccess::forItem(item);
    const qint64 action = access->uploadAction(item);
    const QString kind = access->type(item) == 1 ? QStringLiteral("v") : QStringLiteral("b");
    const QString code = access->code(item);
    const QString link = linkToCopy(*access, item);
    if (((action & (1 | 4)) && link.isEmpty()) || (!(action & (1 | 4)) && code.isEmpty())) {
        // The service has not given the item its link yet: the completion announces it.
        Logger::log(QStringLiteral("No link to announce yet for ") + access->fullName(item),
                    LogType::Uploading);
        return;
    }
    {
        // Once per upload, whether its link came with the item or only at its completion.
        std::lock_guard lock(m_mutex);
        if (!m_linksAnnounced.insert(announcedKey(*access, item)).second)
            return;
    }
    if (action & 1) {
        copyLink(item, false);
    } else if (action & 2) {
        const QString address = QStringLiteral("%1/%2/share").arg(kind, code);
        qv::DispatchQueue::main().async([address] { DataHelper::openSecure(address); });
    } else if (action & 4) {
        copyLink(item, true);
    }
    if (!(action & 2) && qv::UserDefaults::standard().boolForKey(QStringLiteral("openafterupload")))
        DataHelper::openSecure(QStringLiteral("%1/%2").arg(kind, code));
}

void QVUIManager::receiveUploadCompleted(const QVariant &item)
{
    const UploadItemAccess *access = UploadItemAccess::forItem(item);
    if (!access)
        return;
    // An upload whose link never reached the user (the service made its item late, or the take
    // ended without its last segment) announces it now, however late.
    announceLink(item);
    bool announced = false;
    {
        std::lock_guard lock(m_mutex);
        // Kept after the completion: the item's own announcement can still be on its way (a
        // small file completes before its item reaches this thread) and must not copy again.
        announced = m_linksAnnounced.count(announcedKey(*access, item)) > 0;
    }
    // A link copied with its notice told of this upload: its completion adds no second notice.
    // Without that notice (the share page opened, link notices turned off) the completion's is
    // the one.
    const bool linkNoticed = announced && (access->uploadAction(item) & (1 | 4))
        && qv::UserDefaults::standard().boolForKey(QStringLiteral("LinkCopiedNotification"));
    if (m_components.uploadEnded)
        m_components.uploadEnded(item);
    m_components.mainList->uploaded(item);
    AppStateManager::shared().updateComponent(std::make_shared<UploadingState>(UploadStatus::Done));
    std::weak_ptr<QVUIManager> weak = weak_from_this();
    qv::DispatchQueue::global().async([weak] {
        if (auto self = weak.lock())
            self->getUserInfo();
    });
    QString message;
    switch (access->uploadType(item)) {
    case 1:
        message = QStringLiteral("Your %1 has uploaded successfully").arg(QStringLiteral("file"));
        break;
    case 3:
        message = QStringLiteral("Your %1 has uploaded successfully").arg(QStringLiteral("folder"));
        break;
    case 2:
        message = QStringLiteral("Your %1 have uploaded successfully").arg(QStringLiteral("files"));
        break;
    case 6:
    case 9:
        message = QStringLiteral("Your file has been uploaded");
        break;
    case 4:
        message = QStringLiteral("Screenshot has been uploaded");
        break;
    default:
        break;
    }
    if (!message.isEmpty() && !linkNoticed)
        showNotification({{QStringLiteral("title"), QStringLiteral("Upload complete")},
                          {QStringLiteral("message"), message}});
    const QString ext = access->fileExt(item);
    const QString kind = DataHelper::getFileTypeWithExt(ext);
    const QStringList files = access->files(item);
    const QString name = access->name(item);
    if ((kind == QLatin1String("image") || kind == QLatin1String("video")) && files.size() == 1
        && !name.isEmpty() && m_components.cacheLocalFile)
        m_components.cacheLocalFile(files.first(), name, access->code(item), ext);
    if (m_components.uploadFilesDone)
        m_components.uploadFilesDone(files);
    const QList<QVMessagePtr> messages = access->postUploadMsgs(item);
    for (auto it = messages.crbegin(); it != messages.crend(); ++it) {
        m_bus.sendMessage(*it);
        access->removePostUploadMsg(item, *it);
    }
}

void QVUIManager::receiveItemOutcome(const QVariant &item, bool failed)
{
    const UploadItemAccess *access = UploadItemAccess::forItem(item);
    if (!access)
        return;
    if (m_components.uploadEnded)
        m_components.uploadEnded(item);
    if (failed || access->didUploadFail(item)) {
        // A link announced for this upload leads nowhere now: when the upload is taken up again
        // and completes (a retry finishes the same item), its link is copied and told afresh.
        std::lock_guard lock(m_mutex);
        m_linksAnnounced.erase(announcedKey(*access, item));
    }
    auto mainList = m_components.mainList;
    if (access->isNewerRoad && failed) {
        // A streamed take that failed for good is kept: its record goes to Failed Uploads.
        applyItemOutcome(item, QStringLiteral("cancelled"), true);
        qv::DispatchQueue::main().async([mainList, item] { mainList->failUpload(item); });
    } else {
        applyItemOutcome(item, QStringLiteral("deleted"), true);
        qv::DispatchQueue::main().async([mainList, item] { mainList->cancelUpload(item); });
    }
    access->setProgress(item, 0);
}

void QVUIManager::applyItemOutcome(const QVariant &item, const QString &state, bool handOverFailed)
{
    const UploadItemAccess *access = UploadItemAccess::forItem(item);
    AppStateManager::shared().updateComponent(std::make_shared<UploadingState>(), false);
    const bool failed = access->didUploadFail(item);
    if (handOverFailed && failed && m_components.handleFailedUpload)
        m_components.handleFailedUpload(item);
    QString parent = access->parent(item);
    if (parent == QLatin1String("0"))
        parent = access->uploadRole(item) == QLatin1String("team_uploads") ? QStringLiteral("team")
                                                                           : QStringLiteral("root");
    const QVariantMap event{{QStringLiteral("code"), access->code(item)},
                            {QStringLiteral("parent"), parent},
                            {QStringLiteral("state"), state},
                            {QStringLiteral("type"), QStringLiteral("file")}};
    post(QStringLiteral("MSG_SEND_SOCKET_NOTIFICATION"),
         QVariantList{QStringLiteral("items_updated"), QVariantList{event}});
    const bool desktop = isDesktopType(access->uploadType(item), false);
    const QList<QVMessagePtr> messages = access->postUploadMsgs(item);
    std::weak_ptr<QVUIManager> weak = weak_from_this();
    for (auto it = messages.crbegin(); it != messages.crend(); ++it) {
        const QVMessagePtr &message = *it;
        if (failed && message->name() == QLatin1String("MSG_DELETE_TEMP_FILE")) {
            // The file survives for a replay.
            if (desktop) {
                const QString path = message->data().toString();
                qv::DispatchQueue::main().asyncAfter(0.5, [weak, path] {
                    auto self = weak.lock();
                    if (!self)
                        return;
                    if (self->m_components.isKeepingFailedFile
                        && self->m_components.isKeepingFailedFile(path))
                        return;
                    if (self->m_components.showFailedFileAlert) {
                        self->m_components.showFailedFileAlert(path);
                        return;
                    }
                    auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Quorvella"),
                                                QStringLiteral("Your failed upload is safe"));
                    box->setInformativeText(QStringLiteral(
                        "Your file failed to upload so we’ve saved it to a local folder. To "
                        "upload your file again, visit the Failed Uploads folder and drag and "
                        "drop your file to Quorvella."));
                    QPushButton *open
                        = box->addButton(QStringLiteral("Open Folder"), QMessageBox::AcceptRole);
                    box->addButton(QStringLiteral("No, thanks"), QMessageBox::RejectRole);
                    QuestionBox::ask(box, nullptr, [open, path](QAbstractButton *clicked) {
                        if (clicked == open)
                            qv::Workspace::revealFile(path);
                    });
                });
            }
            continue;
        }
        m_bus.sendMessage(message);
        access->removePostUploadMsg(item, message);
    }
}

void QVUIManager::deleteTempFiles(const QVariant &data)
{
    QStringList paths;
    if (data.metaType().id() == QMetaType::QString)
        paths = {data.toString()};
    else if (data.metaType().id() == QMetaType::QVariantList
             || data.metaType().id() == QMetaType::QStringList)
        paths = data.toStringList();
    for (const QString &path : paths) {
        if (!isOwnTemporaryPath(path)) {
            Logger::log(QStringLiteral("Not deleting a file outside the program's temporary "
                                       "folders: ")
                            + path,
                        LogType::General);
            continue;
        }
        const QFileInfo info(path);
        if (info.isDir() && !info.isSymLink())
            QDir(path).removeRecursively();
        else
            QFile::remove(path);
    }
}
