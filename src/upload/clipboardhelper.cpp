#include "upload/clipboardhelper.h"

#include "app/core/datahelper.h"
#include "platform/foundation/userdefaults.h"

#include <QClipboard>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QUrl>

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
    const qint64 action
        = qv::UserDefaults::standard().integerForKey(QStringLiteral("secondaryaction"));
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

void ClipboardHelper::createFileWithPboard(
    const PasteboardPtr &pboard, const std::function<void(const QVariantMap &)> &completed)
{
    if (!pboard)
        return;
    QStringList files;
    if (pboard->hasUrls()) {
        for (const QUrl &url : pboard->urls()) {
            if (!url.isLocalFile())
                continue;
            const QString path = url.toLocalFile();
            if (QFileInfo::exists(path))
                files.append(path);
        }
    }
    if (files.isEmpty() && pboard->hasImage()) {
        const QImage image = qvariant_cast<QImage>(pboard->imageData());
        if (!image.isNull()) {
            const QString path = DataHelper::getTempFilePathWithTitle(
                QStringLiteral("Clipboard Image"), QStringLiteral("png"));
            if (image.save(path, "PNG"))
                files.append(path);
        }
    }
    if (files.isEmpty() && pboard->hasText() && !pboard->text().isEmpty()) {
        const QString path = DataHelper::getTempFilePathWithTitle(QStringLiteral("Clipboard Text"),
                                                                  QStringLiteral("txt"));
        QFile out(path);
        if (out.open(QIODevice::WriteOnly) && out.write(pboard->text().toUtf8()) >= 0)
            files.append(path);
    }
    if (files.isEmpty())
        return;
    if (completed)
        completed(QVariantMap{{QStringLiteral("files"), files},
                              {QStringLiteral("uploadaction"), clipboardUploadAction()}});
}
