#include "upload/clipboardhelper.h"

#include "core/datahelper.h"
#include "platform/dispatch/dispatchqueue.h"
#include "platform/foundation/userdefaults.h"
#include "web/model/uploadtype.h"

#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QRegularExpression>
#include <QSaveFile>
#include <QThread>
#include <QUrl>
#include <QUuid>

#include <algorithm>
#include <mutex>

namespace {

std::mutex g_modifierMutex;
std::function<bool()> g_modifierSource;

// The link bits of an action; a stored deletion bit is never taken from the settings.
qint64 linkBitsOf(qint64 action)
{
    switch (action) {
    case 0:
    case 1:
    case 2:
    case 4:
        return action;
    default:
        return 0;
    }
}

// A new dated folder inside the program's temp folder, for one clipboard image: whatever deletes
// it after the upload deletes nothing another upload needs.
QString newScratchFolder()
{
    const QString temp = DataHelper::getTempDirectory();
    for (int attempt = 0; attempt < 4; ++attempt) {
        const QString folder
            = temp + QLatin1Char('/') + DataHelper::datedFolderName(QDateTime::currentDateTime());
        if (QDir().mkdir(folder))
            return folder;
    }
    const QString folder
        = temp + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    return QDir().mkdir(folder) ? folder : QString();
}

bool writeText(const QString &path, const QString &text)
{
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    const QByteArray bytes = text.toUtf8();
    return out.write(bytes) == bytes.size();
}

} // namespace

PasteboardPtr ClipboardHelper::copyOf(const QMimeData *data)
{
    auto out = std::make_shared<QMimeData>();
    if (!data)
        return out;
    for (const QString &format : data->formats())
        out->setData(format, data->data(format));
    if (data->hasImage())
        out->setImageData(data->imageData());
    if (data->hasUrls())
        out->setUrls(data->urls());
    if (data->hasText())
        out->setText(data->text());
    return out;
}

PasteboardPtr ClipboardHelper::generalPasteboard()
{
    return copyOf(QGuiApplication::clipboard()->mimeData());
}

qint64 ClipboardHelper::clipboardUploadAction()
{
    return linkBitsOf(
        qv::UserDefaults::standard().integerForKey(QStringLiteral("secondaryaction")));
}

void ClipboardHelper::setSecondaryModifierSource(std::function<bool()> source)
{
    std::lock_guard lock(g_modifierMutex);
    g_modifierSource = std::move(source);
}

bool ClipboardHelper::isSecondaryModifierDown()
{
    std::function<bool()> source;
    {
        std::lock_guard lock(g_modifierMutex);
        source = g_modifierSource;
    }
    if (source)
        return source();
    // The keyboard state can be asked on the GUI thread only; elsewhere no modifier counts.
    auto *app = QGuiApplication::instance();
    if (!app || QThread::currentThread() != app->thread())
        return false;
    return QGuiApplication::queryKeyboardModifiers().testFlag(Qt::AltModifier);
}

std::optional<QImage> ClipboardHelper::imageFromPboard(const PasteboardPtr &pboard)
{
    if (!pboard || !pboard->hasImage())
        return std::nullopt;
    const QImage image = qvariant_cast<QImage>(pboard->imageData());
    if (image.isNull())
        return std::nullopt;
    return image;
}

std::optional<QVariantMap> ClipboardHelper::readFilesFromPboard(const PasteboardPtr &pboard)
{
    if (!pboard)
        return std::nullopt;
    qint64 action = linkBitsOf(DataHelper::getUploadActionWithSecondary(isSecondaryModifierDown()));
    QStringList userFiles; // the user's own files: never deleted after the upload
    QStringList ownFiles; // files written here
    bool wroteText = false;

    QStringList links;
    if (pboard->hasUrls()) {
        for (const QUrl &url : pboard->urls()) {
            if (url.isLocalFile()) {
                const QString path = url.toLocalFile();
                if (QFileInfo::exists(path))
                    userFiles.append(path);
            } else if (url.isValid() && !url.scheme().isEmpty()) {
                links.append(url.toString());
            }
        }
    }
    QString text = pboard->hasText() ? pboard->text() : QString();
    if (pboard->hasUrls()) {
        // A text that only repeats the item's addresses (or their paths) is not a text of its
        // own: file managers and browsers put both on the clipboard.
        QStringList forms;
        for (const QUrl &url : pboard->urls()) {
            forms << url.toString() << url.toString(QUrl::FullyEncoded);
            if (url.isLocalFile())
                forms << url.toLocalFile();
        }
        const QStringList lines
            = text.split(QRegularExpression(QStringLiteral("[\\r\\n]+")), Qt::SkipEmptyParts);
        if (std::all_of(lines.begin(), lines.end(),
                        [&](const QString &line) { return forms.contains(line.trimmed()); }))
            text.clear();
    }
    const bool hasText = !text.trimmed().isEmpty();

    // Choosing a free name and writing the file is one step: two readers on two threads in
    // the same second never get the same name.
    static std::mutex writeMutex;
    std::lock_guard writeLock(writeMutex);
    if (userFiles.isEmpty()) {
        if (hasText) {
            // The text stands for the item (a copied link comes with its address as text too).
            const QString path = DataHelper::getTextPath();
            if (writeText(path, text)) {
                ownFiles.append(path);
                wroteText = true;
            }
        } else if (!links.isEmpty()) {
            // A web address alone becomes a link upload: a text file holding the address.
            for (const QString &link : links) {
                const QString path = DataHelper::getTextPath();
                if (writeText(path, link)) {
                    ownFiles.append(path);
                    wroteText = true;
                }
            }
        } else if (auto image = imageFromPboard(pboard)) {
            const QString folder = newScratchFolder();
            const QString path = folder + QLatin1Char('/')
                + QFileInfo(DataHelper::getTempFilePathWithTitle(QStringLiteral("Image"),
                                                                 QStringLiteral("png")))
                      .fileName();
            QSaveFile out(path);
            if (!folder.isEmpty() && out.open(QIODevice::WriteOnly) && image->save(&out, "PNG")
                && out.commit())
                ownFiles.append(path);
            else if (!folder.isEmpty())
                QDir(folder).removeRecursively();
        }
    }

    const QStringList files = userFiles + ownFiles;
    if (files.isEmpty())
        return std::nullopt;
    // Texts are deleted after their upload, but only when every file of the request is ours.
    if (wroteText && userFiles.isEmpty())
        action |= deleteFileAfterUpload;
    QVariantMap request{{QStringLiteral("files"), files}, {QStringLiteral("uploadaction"), action}};
    // Content written here exists nowhere else: as a clipboard upload it is kept for a replay
    // when its upload fails. The user's own files keep their place and carry no type.
    if (userFiles.isEmpty())
        request.insert(QStringLiteral("uploadtype"), uploadTypeCode(UploadType::clipboard));
    return request;
}

void ClipboardHelper::createFileWithPboard(
    const PasteboardPtr &pboard, const std::function<void(const QVariantMap &)> &completed)
{
    const std::optional<QVariantMap> result = readFilesFromPboard(pboard);
    if (!result || !completed)
        return;
    qv::DispatchQueue::main().async([completed, result = *result] { completed(result); });
}
