// The item operations that open pages or change the item on the web service.
#include "core/datahelper.h"
#include "core/messagebus.h"
#include "library/itemviewmodel.h"
#include "library/libraryservices.h"
#include "library/syncmanager.h"
#include "platform/dispatch/dispatchqueue.h"
#include "web/apiclient.h"
#include "web/endpoints.h"

#include <QNetworkReply>

#include <cstdio>

namespace {

// The counterpart of a response that could not be parsed: the transfer failed with a protocol
// error.
bool isUnparsableResponse(const std::optional<WebError> &error)
{
    if (!error)
        return false;
    // Null when the error did not come from the HTTP layer. Kind and code must both match, so a
    // timeout or a refused connection is not mistaken for an unreadable answer.
    const auto *http = error->httpError();
    return http && http->kind == qv::http::HttpError::Kind::SessionTaskFailed
        && http->underlyingCode == static_cast<int>(QNetworkReply::ProtocolFailure);
}

} // namespace

// Maps a menu choice to the method that carries it out. Only embed, rename and selfDestruct read
// the option, and without one they do nothing. The switch has no default, so a compiler that
// checks enum switches can point out an operation added later.
void ItemViewModel::perform(ItemOperation operation, const std::optional<QString> &option)
{
    switch (operation) {
    case ItemOperation::copyLink:
        copyLink(false);
        break;
    case ItemOperation::retry:
        break;
    case ItemOperation::share:
        if (const auto path = m_model.sharePath())
            openPage(siteOrigin() + *path + QStringLiteral("/share"));
        break;
    case ItemOperation::copyImage:
    case ItemOperation::copyVideo:
        copyFile();
        // Hides the window at once, without waiting for copyFile, whose download may still be
        // running.
        Library::hideListWindow();
        break;
    case ItemOperation::copyDirectLink:
        copyLink(true);
        Library::hideListWindow();
        break;
    case ItemOperation::embed:
        if (option) {
            embed(*option);
            Library::hideListWindow();
        }
        break;
    case ItemOperation::findInQuorvella:
        findInApp();
        break;
    case ItemOperation::edit:
        editOrAnnotate(false);
        break;
    case ItemOperation::annotate:
        editOrAnnotate(true);
        break;
    case ItemOperation::rename:
        if (option)
            rename(*option);
        break;
    case ItemOperation::favorite:
    case ItemOperation::unfavorite:
        // Both operations share one method that flips the row's current flag. Which of the two was
        // asked for makes no difference.
        favorite();
        break;
    case ItemOperation::viewStats:
        if (m_model.analyticsURL)
            openPage(*m_model.analyticsURL);
        break;
    // Locking and unlocking happen on the web page, so both open the same one and the row's own
    // flag is not changed here.
    case ItemOperation::lock:
    case ItemOperation::unlock:
        if (const auto path = m_model.sharePath())
            openPage(siteOrigin() + *path + QStringLiteral("/privacy-password"));
        break;
    case ItemOperation::selfDestruct:
        if (option)
            setSelfDestruct(*option);
        break;
    case ItemOperation::stopSelfDestruct:
        stopSelfDestruct();
        break;
    case ItemOperation::download: {
        // The download is queued rather than called directly because startDownload reads the row's
        // fields, which belong to the main thread. The weak pointer lets the row go away before
        // its turn comes.
        std::weak_ptr<ItemViewModel> weak = weak_from_this();
        qv::DispatchQueue::main().async([weak] {
            if (auto self = weak.lock())
                self->startDownload(false);
        });
        break;
    }
    case ItemOperation::versionHistory:
        if (m_model.versionsLink)
            openPage(*m_model.versionsLink);
        break;
    case ItemOperation::viewInBrowser:
        openInBrowser();
        break;
    case ItemOperation::deleteItem:
        // True allows one repeat if the answer cannot be parsed.
        deleteItem(true);
        break;
    }
}

void ItemViewModel::openPage(const QString &target)
{
    // The page is opened signed in, so without a token nothing is opened at all.
    const auto token = DataHelper::accessToken();
    if (!token || token->isEmpty())
        return;
    Library::openSecure(target, *token);
}

void ItemViewModel::findInApp()
{
    if (!m_parent || !m_code)
        return;
    QString target;
    // "root" and "team" are reserved parent values; anything else is taken as a folder code. For
    // the item "abc" the three forms are "?find=abc", "team?find=abc" and, in folder "f1",
    // "b/f1?find=abc".
    if (*m_parent == QLatin1String("root"))
        target = QStringLiteral("?find=") + *m_code;
    else if (*m_parent == QLatin1String("team"))
        target = QStringLiteral("team?find=") + *m_code;
    else
        target = QStringLiteral("b/") + *m_parent + QStringLiteral("?find=") + *m_code;
    openPage(target);
}

void ItemViewModel::editOrAnnotate(bool annotate)
{
    if (!m_code || !m_model.downloadURL)
        return;
    // Both messages carry the same three values, so the map is built once before the kind of item
    // is examined.
    const QVariantMap data{{QStringLiteral("name"), m_nameWithExt},
                           {QStringLiteral("path"), *m_model.downloadURL},
                           {QStringLiteral("code"), *m_code}};
    const QString ext = m_fileExtension.value_or(QString());
    if (annotate) {
        if (m_fileType != FileType::image)
            return;
        QVMessageManager::sharedManager().send(QStringLiteral("MSG_ANNOTATE_IMAGE"), data);
        return;
    }
    // Text can be edited whatever its extension, code only as "snippet", documents only as
    // Markdown. A "pdf" document therefore sends nothing. Extensions are compared
    // case-sensitively.
    const bool editable = m_fileType == FileType::text
        || (m_fileType == FileType::code && ext == QLatin1String("snippet"))
        || (m_fileType == FileType::document
            && (ext == QLatin1String("md") || ext == QLatin1String("markdown")));
    if (!editable)
        return;
    QVMessageManager::sharedManager().send(QStringLiteral("MSG_EDIT_NOTE"), data);
}

void ItemViewModel::sendItemsUpdated(const QString &state, const std::optional<QString> &newName)
{
    // The event names both the item and its parent, so an item lacking either changes locally
    // without an event being sent.
    if (!m_code || !m_parent)
        return;
    QVariantMap change{{QStringLiteral("code"), *m_code},
                       {QStringLiteral("parent"), *m_parent},
                       {QStringLiteral("state"), state},
                       {QStringLiteral("type"), itemTypeRaw(m_type)}};
    // The key is present only for a rename; receivers must not expect it with "updated" or
    // "deleted".
    if (newName)
        change.insert(QStringLiteral("name"), *newName);
    // The event takes a list of changes, hence the list around a single one.
    Library::sendSocketEvent(QStringLiteral("items_updated"), QVariantList{change});
}

void ItemViewModel::rename(const QString &newName)
{
    if (!m_code || !m_name)
        return;
    ItemsStateParams params;
    params.code = m_code;
    params.type = m_type;
    params.newName = newName;
    // Kept because setName overwrites the field before the sync manager is told, and the sync
    // manager needs the old name to find its entry.
    const QString oldName = *m_name;
    std::weak_ptr<ItemViewModel> weak = weak_from_this();
    APIClient::rename(params,
                      [weak, newName, oldName](auto, std::optional<WebError> error, auto, int) {
                          if (error)
                              return;
                          // The answer is handled on the main queue, where the row's fields may be
                          // changed.
                          qv::DispatchQueue::main().async([weak, newName, oldName] {
                              auto self = weak.lock();
                              if (!self)
                                  return;
                              // The name is set first so that a didUpdate listener already reads
                              // the new one. Renaming "a" to "b" then passes "a" as the old and
                              // "b" as the new name to the sync manager.
                              self->setName(newName);
                              self->notifyDidUpdate(QStringLiteral("renamed"));
                              // The code is tested again because a record applied while the
                              // request was running may have replaced it.
                              if (self->m_code)
                                  QVSyncManager::shared().update(oldName, *self->m_code,
                                                                 self->m_fileExtension, newName);
                              self->sendItemsUpdated(QStringLiteral("renamed"), newName);
                          });
                      });
}

void ItemViewModel::favorite()
{
    if (!m_code)
        return;
    // The wanted state is fixed before the request and the same value is applied afterwards.
    // Flipping the flag on arrival instead could give the wrong result if a new record had changed
    // it meanwhile.
    const bool newState = !m_isFavorite;
    // Captured by the callback, because the text is taken back by posting it again with false.
    // Building it anew from the flag could name the other text.
    const QString text = m_isFavorite ? QStringLiteral("Unfavoriting item\u2026")
                                      : QStringLiteral("Favoriting item\u2026");
    Library::postBottombar(text, true);
    ItemsStateParams params;
    params.code = m_code;
    params.type = m_type;
    params.favorite = newState;
    std::weak_ptr<ItemViewModel> weak = weak_from_this();
    APIClient::setFavorite(params,
                           [weak, text, newState](auto, std::optional<WebError> error, auto, int) {
                               // Comes before the error test, so a failed request does not leave
                               // the text standing.
                               Library::postBottombar(text, false);
                               if (error)
                                   return;
                               qv::DispatchQueue::main().async([weak, newState] {
                                   auto self = weak.lock();
                                   if (!self)
                                       return;
                                   self->setIsFavorite(newState);
                                   // Sent for both directions; a listener reads isFavorite() to
                                   // learn which one it was.
                                   self->notifyDidUpdate(QStringLiteral("favorited"));
                                   self->sendItemsUpdated(QStringLiteral("updated"), std::nullopt);
                               });
                           });
}

void ItemViewModel::setSelfDestruct(const QString &period)
{
    if (!m_code)
        return;
    ItemsStateParams params;
    params.code = m_code;
    params.type = m_type;
    // The period goes to the service as it was given; the row does not check it and keeps only the
    // fact that a timer is set.
    params.destructDuration = period;
    std::weak_ptr<ItemViewModel> weak = weak_from_this();
    APIClient::expire(params, [weak](auto, std::optional<WebError> error, auto, int) {
        if (error)
            return;
        qv::DispatchQueue::main().async([weak] {
            auto self = weak.lock();
            if (!self)
                return;
            // Set only after the service has accepted the timer, so a failed request leaves the
            // row as it was.
            self->setIsDestruct(true);
            self->notifyDidUpdate(QStringLiteral("destruct"));
            self->sendItemsUpdated(QStringLiteral("updated"), std::nullopt);
        });
    });
}

void ItemViewModel::stopSelfDestruct()
{
    if (!m_code)
        return;
    ItemsStateParams params;
    params.code = m_code;
    params.type = m_type;
    std::weak_ptr<ItemViewModel> weak = weak_from_this();
    // No duration is sent here; the code and type alone identify the item whose timer is stopped.
    APIClient::defuse(params, [weak](auto, std::optional<WebError> error, auto, int) {
        if (error)
            return;
        qv::DispatchQueue::main().async([weak] {
            auto self = weak.lock();
            if (!self)
                return;
            self->setIsDestruct(false);
            // The same key as when a timer is set, so listeners tell the two apart through
            // isDestruct().
            self->notifyDidUpdate(QStringLiteral("destruct"));
            self->sendItemsUpdated(QStringLiteral("updated"), std::nullopt);
        });
    });
}

void ItemViewModel::deleteItem(bool retryOnParseFailure)
{
    if (!m_code)
        return;
    Library::postBottombar(QStringLiteral("Deleting item\u2026"), true);
    ItemsDeleteParams params;
    // The service takes folders and files in separate lists. The code goes into exactly one of
    // them, chosen by the row's type.
    if (m_type == ItemType::folder)
        params.folders = QStringList{*m_code};
    else
        params.files = QStringList{*m_code};
    std::weak_ptr<ItemViewModel> weak = weak_from_this();
    APIClient::deleteItems(
        params, [weak, retryOnParseFailure](auto, std::optional<WebError> error, auto, int) {
            // The first call comes with true and the repeat with false, so at most two requests
            // are sent. If the second answer cannot be parsed either, it falls through and ends as
            // an ordinary error.
            if (retryOnParseFailure && isUnparsableResponse(error)) {
                // The progress text is left up for the repeat, which takes it back when its own
                // answer arrives. If the row is gone there is no repeat, so the text is taken back
                // here.
                qv::DispatchQueue::main().async([weak] {
                    if (auto self = weak.lock())
                        self->deleteItem(false);
                    else
                        Library::postBottombar(QStringLiteral("Deleting item\u2026"), false);
                });
                return;
            }
            Library::postBottombar(QStringLiteral("Deleting item\u2026"), false);
            if (error)
                return;
            qv::DispatchQueue::main().async([weak] {
                auto self = weak.lock();
                if (!self)
                    return;
                // A listener may drop its reference to the row on "deleted". The local shared
                // pointer keeps the row alive for the steps that follow, which still read its
                // fields.
                self->notifyDidUpdate(QStringLiteral("deleted"));
                self->sendItemsUpdated(QStringLiteral("deleted"), std::nullopt);
                // The sync manager's entry is removed only after the service has confirmed the
                // deletion, so a failed request keeps it.
                if (self->m_name && self->m_code)
                    QVSyncManager::shared().remove(*self->m_name, *self->m_code,
                                                   self->m_fileExtension);
            });
        });
}
