/*
 * Turns one item record into the values a list row displays and carries out the row's link,
 * download and browser actions. Each record, first or later, goes through setup() to applyRecord()
 * on the main thread, which fills the fields, derives the full name, kind, date text and
 * thumbnail, and signals each change by key. The setters also write edits back to the stored
 * record once the first one has been applied. The actions read that stored record, so it has to
 * stay current.
 */
#include "library/itemviewmodel.h"

#include "core/datahelper.h"
#include "library/libraryservices.h"
#include "library/syncmanager.h"
#include "platform/dispatch/dispatchqueue.h"
#include "platform/http/httpsession.h"
#include "web/endpoints.h"

#include <QFile>
#include <QMimeData>

#include <cstdio>

ItemViewModel::ItemViewModel() = default;
ItemViewModel::~ItemViewModel() = default;

ItemViewModelPtr ItemViewModel::create(const ItemModel &model, bool isPersonal)
{
    // A shared pointer must own the row before setup() runs, because weak_from_this() yields
    // nothing for an unowned object and the queued work and thumbnail callback would then do
    // nothing.
    ItemViewModelPtr row(new ItemViewModel());
    // Off the main thread setup() merely queues its work, so the record is stored here to let
    // shareLink() and the like answer straight away.
    row->m_model = model;
    row->setup(model, isPersonal);
    return row;
}

void ItemViewModel::changed(const QString &key)
{
    Q_EMIT valueChanged(key);
}

void ItemViewModel::notifyDidUpdate(const QString &key)
{
    if (didUpdate)
        didUpdate(key);
}

void ItemViewModel::setup(const ItemModel &model, bool isPersonal)
{
    // Off the main thread this returns before any field has changed. The weak reference lets a row
    // released meanwhile skip the update.
    if (!qv::DispatchQueue::isMainThread()) {
        std::weak_ptr<ItemViewModel> weak = weak_from_this();
        qv::DispatchQueue::main().async([weak, model, isPersonal] {
            if (auto self = weak.lock())
                self->applyRecord(model, isPersonal);
        });
        return;
    }
    applyRecord(model, isPersonal);
}

void ItemViewModel::applyRecord(const ItemModel &model, bool isPersonal)
{
    m_model = model;
    m_code = model.code;
    m_parent = model.parent;
    // A new name of a cached item renames its cache entry (never on the first record).
    if (m_name && model.name() && *model.name() != *m_name && m_code && m_fileExtension)
        QVSyncManager::shared().update(*m_name, *m_code, m_fileExtension, *model.name());
    // This has to follow the rename above, which compares the new name with the old one still in
    // m_name.
    setName(model.name());
    setDuration(model.duration);
    m_views = model.views.value_or(0);
    changed(QStringLiteral("views"));
    // The original extension is the one displayed and must be set before buildThumb(), which
    // passes it on. Without either extension, m_fileType keeps its earlier value.
    setFileExtension(model.originalFileExt ? model.originalFileExt : model.fileExtension());
    if (m_fileExtension) {
        // The kind comes from "file_ext"; a record with only "original_file_ext" uses that.
        const auto lookup = model.fileExtension() ? model.fileExtension() : m_fileExtension;
        m_fileType = fileTypeFromExtension(*lookup);
    }
    updateNameWithExt();
    m_modifiedDate = model.modifiedDate;
    updateModifiedDesc();
    setIsFavorite(model.isFavorite.value_or(false));
    setIsLocked(model.states && model.states->isLocked);
    setIsDestruct(model.states && model.states->willDestruct);
    buildThumb(model);
    // Rows of a personal list carry no owner, even when the record names one.
    if (!model.owner || isPersonal)
        m_owner.reset();
    else
        m_owner = model.owner;
    changed(QStringLiteral("owner"));
    m_directURL = model.directURL;
    m_type = model.isFolder() ? ItemType::folder : ItemType::file;
    // On the first record the date text was made while this flag was false and reads "Just now".
    // Setting the flag and running updateModifiedDesc() again replaces it with the real time,
    // provided the record has a date.
    m_didSetup = true;
    m_modifiedDate = model.modifiedDate;
    updateModifiedDesc();
}

void ItemViewModel::buildThumb(const ItemModel &model)
{
    // Three choices in order: the first thumbnail with an address, else the first that isn't of
    // type "folder" (no type qualifies too), else the first entry. Given a folder entry without an
    // address and then an image entry without one, the second is taken. It stays null when there
    // are no thumbnails.
    std::shared_ptr<ThumbModel> chosen;
    if (model.thumbs) {
        for (const auto &t : *model.thumbs) {
            if (t && t->url) {
                chosen = t;
                break;
            }
        }
        if (!chosen) {
            for (const auto &t : *model.thumbs) {
                if (t && (!t->type || *t->type != QLatin1String("folder"))) {
                    chosen = t;
                    break;
                }
            }
        }
        if (!chosen && !model.thumbs->isEmpty())
            chosen = model.thumbs->first();
    }
    auto thumb = ThumbViewModel::create(chosen, m_fileExtension, model.isFolder());
    std::weak_ptr<ItemViewModel> weak = weak_from_this();
    // The row holds the thumbnail and the thumbnail holds this callback, so capturing the row
    // strongly would keep it alive through its own member.
    thumb->didUpdateImage = [weak](const std::optional<QImage> &) {
        if (auto self = weak.lock()) {
            self->changed(QStringLiteral("thumb"));
            self->notifyDidUpdate(QStringLiteral("thumb"));
        }
    };
    m_thumb = thumb;
    // Announced now for the new thumbnail object, and again by the callback above each time its
    // image is updated.
    changed(QStringLiteral("thumb"));
    notifyDidUpdate(QStringLiteral("thumb"));
}

void ItemViewModel::updateNameWithExt()
{
    if (!qv::DispatchQueue::isMainThread()) {
        std::weak_ptr<ItemViewModel> weak = weak_from_this();
        qv::DispatchQueue::main().async([weak] {
            if (auto self = weak.lock())
                self->updateNameWithExt();
        });
        return;
    }
    QString text;
    if (m_name) {
        text = *m_name;
        // "clip" with "mp4" becomes "clip.mp4", but with "m3u8" or "mpd" it stays "clip". An item
        // without a name gets an empty text, whatever its extension.
        if (m_fileExtension && !m_fileExtension->isEmpty()
            && *m_fileExtension != QLatin1String("m3u8")
            && *m_fileExtension != QLatin1String("mpd"))
            text += QLatin1Char('.') + *m_fileExtension;
    }
    m_nameWithExt = text;
    changed(QStringLiteral("nameWithExt"));
}

void ItemViewModel::updateModifiedDesc()
{
    // Without a date the previous text stays and no change is signalled.
    if (!m_modifiedDate)
        return;
    m_modifiedDesc
        = m_didSetup ? DataHelper::timeStringFrom(*m_modifiedDate, 0) : QStringLiteral("Just now");
    changed(QStringLiteral("modifiedDesc"));
}

void ItemViewModel::setName(const std::optional<QString> &value)
{
    m_name = value;
    updateNameWithExt();
    // Until the first record has been applied, m_model already holds these values; from then on an
    // edit must be written back to it.
    if (m_didSetup)
        m_model.setName(value);
    changed(QStringLiteral("name"));
}

void ItemViewModel::setFileExtension(const std::optional<QString> &value)
{
    m_fileExtension = value;
    updateNameWithExt();
    if (m_didSetup)
        m_model.setFileExtension(value);
    changed(QStringLiteral("fileExtension"));
}

void ItemViewModel::setDuration(const std::optional<QString> &value)
{
    m_duration = value;
    m_model.duration = value;
    changed(QStringLiteral("duration"));
}

void ItemViewModel::setIsFavorite(bool value)
{
    m_isFavorite = value;
    if (m_didSetup)
        m_model.isFavorite = value;
    changed(QStringLiteral("isFavorite"));
}

void ItemViewModel::setIsLocked(bool value)
{
    m_isLocked = value;
    changed(QStringLiteral("isLocked"));
}

void ItemViewModel::setIsDestruct(bool value)
{
    m_isDestruct = value;
    // The flag is written back only into states the record already has; none are created for it.
    if (m_didSetup && m_model.states)
        m_model.states->willDestruct = value;
    changed(QStringLiteral("isDestruct"));
}

std::optional<QString> ItemViewModel::shareLink() const
{
    // The record holds just a path, so the site's origin goes in front. Without a path there is no
    // link, and linkPasteboardItem() then returns null too.
    const auto path = m_model.sharePath();
    if (!path)
        return std::nullopt;
    return siteOrigin() + *path;
}

QString ItemViewModel::linkCardHTML(const QString &shareLink, const QString &name,
                                    const QString &thumbURL)
{
    return QStringLiteral("<html>\n<body>\n<a id=\"textcopy\" href=\"") + shareLink
        + QStringLiteral(
               "\" style=\"box-sizing:border-box;background:transparent;color:rgb(16,16,16);"
               "text-decoration-line:none;font-family:&quot;Cerebri "
               "Sans&quot;,Arial,sans-serif;font-size:14.5px\" >\n        <p "
               "style=\"box-sizing:border-box;margin:0px\">")
        + name + QStringLiteral("</p>\n        <img src=\"") + thumbURL
        + QStringLiteral("\" style=\"box-sizing: border-box; text-size-adjust: none; border: "
                         "0px;vertical-align: middle;max-width:400px;\">\n</a>\n</body>\n</html>");
}

QMimeData *ItemViewModel::linkPasteboardItem() const
{
    const auto link = shareLink();
    // All parts are checked before anything is allocated, so an incomplete item gives null and not
    // a half-filled clipboard entry. The result has no parent: the caller takes ownership.
    if (!m_name || !link || !m_model.embed || !m_model.embed->thumb)
        return nullptr;
    auto *data = new QMimeData();
    // Both forms are offered: plain text gets the bare link, and targets that accept HTML get the
    // card with name and picture.
    data->setText(*link);
    data->setHtml(linkCardHTML(*link, *m_name, m_model.embed->thumb->url));
    return data;
}

void ItemViewModel::download(const QString &destination,
                             std::function<void(std::optional<QString>)> completion)
{
    const auto url = m_model.downloadURL;
    if (!url) {
        // Nothing to fetch: say so, so that a waiting caller (a drag) can end.
        if (completion)
            qv::DispatchQueue::main().async([completion] { completion(std::nullopt); });
        return;
    }
    Library::sendNotice({{QStringLiteral("title"), QStringLiteral("Downloading\u2026")},
                         {QStringLiteral("message"), m_nameWithExt}});
    // The answer handler posts the same text with false on success and failure alike, so each
    // message shown is matched by one withdrawal.
    Library::postBottombar(QStringLiteral("Downloading file\u2026"), true);
    qv::http::HttpRequest request;
    request.url = *url;
    request.headers = Library::headersForURL(*url);
    request.followWithoutCredentials = true;
    request.downloadFilePath = destination;
    request.acceptableStatus = std::make_pair(200, 299);
    qv::http::HttpSession::shared().start(
        request,
        {{qv::http::queueRef(qv::DispatchQueue::main()),
          [completion](const qv::http::HttpReply &reply) {
              Library::postBottombar(QStringLiteral("Downloading file\u2026"), false);
              if (!reply.error && !reply.downloadedFilePath.isEmpty()) {
                  std::fprintf(stdout, "File Downloaded to: %s\n",
                               qPrintable(reply.downloadedFilePath));
                  if (completion)
                      completion(reply.downloadedFilePath);
              } else {
                  std::fprintf(stdout, "Error Downloading\n");
                  if (completion)
                      completion(std::nullopt);
              }
          }}});
}

void ItemViewModel::openInBrowser()
{
    // An item without a share path opens nothing, not even its copy link.
    const auto path = m_model.sharePath();
    if (!path)
        return;
    const auto token = DataHelper::accessToken();
    // Signed in, the share path opens with the token and the list window is hidden. With no token
    // or an empty one, the plain copy link opens, if there is one, and the window stays.
    if (token && !token->isEmpty()) {
        Library::openSecure(*path, *token);
        Library::hideListWindow();
        return;
    }
    if (m_model.copyLink)
        Library::openURL(*m_model.copyLink);
}
