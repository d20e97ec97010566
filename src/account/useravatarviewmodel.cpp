/*
 * Builds an avatar's initial and colour at once and fetches its two pictures in the background.
 * create() starts both downloads; each goes from the background queue through the HTTP session to
 * the main queue, where the body is decoded and handed to store(). The download steps hold the
 * view model weakly, so a running request does not keep it alive. One mutex guards the fields, and
 * the getters return copies taken under it. UserInfoViewModel::apply() compares the noted
 * addresses to decide whether an avatar can be kept.
 */
#include "account/useravatarviewmodel.h"

#include "account/accountsupport.h"
#include "platform/dispatch/dispatchqueue.h"
#include "platform/foundation/notificationcenter.h"
#include "platform/http/httpsession.h"

#include <QBuffer>
#include <QImageReader>
#include <QTextBoundaryFinder>

namespace {

// The picture's format as its first bytes tell it, or none.
const char *pictureFormat(const QByteArray &data)
{
    if (data.startsWith("\x89PNG\r\n\x1a\n"))
        return "png";
    if (data.startsWith("\xff\xd8\xff"))
        return "jpeg";
    if (data.startsWith("GIF87a") || data.startsWith("GIF89a"))
        return "gif";
    // A RIFF file has a four-byte size after its first tag, so the WEBP tag sits at offset 8. For
    // shorter data mid() gives fewer bytes or none, and the comparison fails.
    if (data.startsWith("RIFF") && data.mid(8, 4) == "WEBP")
        return "webp";
    return nullptr;
}

// Left to find the format itself, Qt loads the reader of every picture format it has (even when
// told one it reads without them, such as PNG), and an idle program would keep them all loaded
// for its avatar: a picture whose first bytes name its format is read by that format's reader
// alone.
QImage readPicture(const QByteArray &data)
{
    if (const char *format = pictureFormat(data)) {
        QBuffer buffer;
        buffer.setData(data);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, format);
        reader.setAutoDetectImageFormat(false);
        const QImage image = reader.read();
        // When the chosen reader fails, for instance because it is not installed, the data falls
        // through to Qt's own detection below.
        if (!image.isNull())
            return image;
    }
    return QImage::fromData(data);
}

} // namespace

UserAvatarViewModelPtr UserAvatarViewModel::create(const UserAvatarModel &model)
{
    // The object must be owned by a shared_ptr, since store() calls shared_from_this().
    auto vm = std::make_shared<UserAvatarViewModel>(Token{}, model);
    download(vm, model.avatarURL, Target::thumb);
    download(vm, model.avatarFullURL, Target::full);
    return vm;
}

UserAvatarViewModel::UserAvatarViewModel(Token, const UserAvatarModel &model)
    : m_text(initial(model.name))
    , m_color(model.color)
{ }

QString UserAvatarViewModel::initial(const std::optional<QString> &name)
{
    if (!name)
        return QString();
    QString letters;
    // Going by code points keeps a letter outside the 16-bit range whole. Marks are kept so that
    // an accent stored as its own code point stays with its letter: "7 élan" leaves "élan", whose
    // first grapheme "é" becomes "É".
    for (const char32_t c : name->toUcs4()) {
        const auto category = QChar::category(c);
        const bool letter = category >= QChar::Letter_Uppercase && category <= QChar::Letter_Other;
        const bool mark = category >= QChar::Mark_NonSpacing && category <= QChar::Mark_Enclosing;
        if (letter || mark)
            letters.append(QString::fromUcs4(&c, 1));
    }
    if (letters.isEmpty())
        return QString();
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, letters);
    const qsizetype end = finder.toNextBoundary();
    return letters.left(end > 0 ? end : letters.size()).toUpper();
}

QString UserAvatarViewModel::text() const
{
    std::lock_guard lock(m_mutex);
    return m_text;
}

std::optional<QColor> UserAvatarViewModel::color() const
{
    std::lock_guard lock(m_mutex);
    return m_color;
}

QImage UserAvatarViewModel::thumb() const
{
    std::lock_guard lock(m_mutex);
    return m_thumb;
}

QImage UserAvatarViewModel::full() const
{
    std::lock_guard lock(m_mutex);
    return m_full;
}

std::optional<QString> UserAvatarViewModel::downloadPath() const
{
    std::lock_guard lock(m_mutex);
    return m_downloadPath;
}

std::optional<QString> UserAvatarViewModel::fullDownloadPath() const
{
    std::lock_guard lock(m_mutex);
    return m_fullDownloadPath;
}

void UserAvatarViewModel::download(const std::weak_ptr<UserAvatarViewModel> &weak,
                                   const std::optional<QUrl> &url, Target target)
{
    qv::DispatchQueue::global(qv::QualityOfService::Background).async([weak, url, target] {
        // Without an address the noted path stays unset. That equals the unset address in
        // UserInfoViewModel::apply(), so a missing picture does not by itself cause a new avatar.
        if (!url)
            return;
        qv::http::HttpRequest request;
        request.url = url->toString(QUrl::FullyEncoded);
        request.method = "GET";
        request.timeoutMs = downloadTimeoutMs;
        request.maxBodyBytes = qv::http::HttpRequest::kPictureBodyLimit;
        // This must be the same text form as UserInfoViewModel::addressText() gives, because the
        // two are compared as strings.
        const QString path = url->toString(QUrl::FullyEncoded);
        qv::http::HttpSession::shared().start(
            std::move(request),
            {{qv::http::queueRef(qv::DispatchQueue::main()),
              [weak, target, path](const qv::http::HttpReply &reply) {
                  // No answer at all (connection error, time-out, cancel): nothing changes.
                  if (!reply.response)
                      return;
                  // Any answer counts, whatever its status; without a body there is nothing.
                  if (!reply.data || reply.data->isEmpty())
                      return;
                  const QImage image = readPicture(*reply.data);
                  if (const auto vm = weak.lock())
                      vm->store(target, image, path);
              }}});
    });
}

void UserAvatarViewModel::store(Target target, const QImage &image, const QString &path)
{
    {
        // The lock ends before the post: an observer calling thumb() or full() on this thread
        // during the post would otherwise wait for a mutex the thread already holds.
        std::lock_guard lock(m_mutex);
        (target == Target::thumb ? m_thumb : m_full) = image;
    }
    qv::NotificationCenter::defaultCenter().post(QVNotificationName::userAvatarImageUpdated(),
                                                 QVariant::fromValue(shared_from_this()));
    std::lock_guard lock(m_mutex);
    (target == Target::thumb ? m_downloadPath : m_fullDownloadPath) = path;
}
