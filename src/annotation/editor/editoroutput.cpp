/*
 * Turns an edited image and its title or path into what the user keeps: a name, encoded bytes, a
 * file on disk or clipboard content. The functions are independent steps; encode() yields the
 * bytes that writeFile() and writeImageDataToPasteboard() accept. Failures come back as an empty
 * optional, an error text or false, depending on the step. The one piece of state held here is the
 * replaceable clipboard writer, which lasts for the whole run.
 */
#include "annotation/editor/editoroutput.h"

#include "core/messagebus.h"
#include "platform/foundation/atomicfile.h"
#include "platform/foundation/userdefaults.h"
#include "platform/pasteboard/pasteboard.h"
#include "ui/texthelpers.h"

#include <QBuffer>
#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageWriter>
#include <QMimeData>
#include <QPainter>
#include <QSaveFile>
#include <QUrl>

#include <cstdio>

namespace EditorOutput {

namespace {

// Returned by reference so that setPasteboardWriter() can assign to it; it starts empty, which
// means the system clipboard.
std::function<bool(QMimeData *)> &pasteboardWriter()
{
    static std::function<bool(QMimeData *)> writer;
    return writer;
}

bool writeToSystemClipboard(QMimeData *content)
{
    // The type is read before the hand-over, as the content is not touched after writeObjects().
    // Content without any format counts as not written.
    const QString type = content->formats().value(0);
    qv::pasteboard::writeObjects(content);
    // The clipboard holds what was just written only when the platform took it.
    const QMimeData *now = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    return now && !type.isEmpty() && now->hasFormat(type);
}

} // namespace

FileName fileNameForPath(const std::optional<QString> &path)
{
    const QFileInfo info(path.value_or(QStringLiteral("Screenshot")));
    const QString extension = info.suffix();
    FileName result;
    const bool known = extension == QLatin1String("jpeg") || extension == QLatin1String("jpg")
        || extension == QLatin1String("png");
    // Both branches drop the folders. "shot.final.png" becomes "shot.final", while "shot.PNG" and
    // "notes.txt" keep their endings, because the match is case-sensitive.
    result.name = known ? info.completeBaseName() : info.fileName();
    const auto fallback
        = qv::UserDefaults::standard().integerForKey(QStringLiteral("screenshotformat")) == 2
        ? ScreenShotFormatAction::jpeg
        : ScreenShotFormatAction::png;
    result.format = screenShotFormat(extension, fallback);
    return result;
}

std::optional<QString> fileNameFromTitle(const QString &title, ScreenShotFormatAction format)
{
    static const QString removed = QStringLiteral("/\\:?%*|\"<>");
    QString name;
    for (const QChar c : title)
        if (!removed.contains(c))
            name.append(c);
    const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    // Trimming follows the removal, since a removed character can expose a blank: "* Plan?"
    // becomes " Plan" and then "Plan".
    while (!name.isEmpty() && blank(name.front()))
        name.remove(0, 1);
    while (!name.isEmpty() && blank(name.back()))
        name.chop(1);
    if (name.isEmpty())
        return std::nullopt;
    const QString extension = QLatin1Char('.') + screenShotFormatExtension(format);
    if (!name.endsWith(extension))
        name += extension;
    return name;
}

QString downloadFileName(const QString &name)
{
    QString last = name;
    // Both kinds of separator count on every platform, so "..\a/.b?.png" is cut to ".b?.png" and
    // ends as "b.png". A name ending in a separator, or "..", leaves nothing and gets the default.
    last.replace(QLatin1Char('\\'), QLatin1Char('/'));
    last = last.section(QLatin1Char('/'), -1);
    QString kept;
    for (const QChar c : std::as_const(last))
        if (c.isPrint() && !QStringLiteral(":?%*|\"<>").contains(c))
            kept.append(c);
    // Blanks go first, so that a dot behind them is found by the loop below.
    kept = kept.trimmed();
    while (kept.startsWith(QLatin1Char('.')))
        kept.remove(0, 1);
    return kept.isEmpty() ? QStringLiteral("Screenshot.png") : kept;
}

QString shortenedName(const QString &fileName)
{
    return qv::text::truncated(fileName, 24, qv::text::TruncationPosition::middle,
                               QStringLiteral("\u2026"));
}

std::optional<QByteArray> encode(const QImage &image, ScreenShotFormatAction format)
{
    if (image.isNull())
        return std::nullopt;
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format == ScreenShotFormatAction::jpeg ? "jpeg" : "png");
    // The quality is a fraction, while the writer counts from 0 to 100: 0.95 becomes 95. Without a
    // value the writer's default stays.
    if (const auto quality = screenShotFormatQuality(format))
        writer.setQuality(qRound(*quality * 100));
    QImage source = image;
    // JPEG has no transparency: what is see-through lands on white, not on black.
    if (format == ScreenShotFormatAction::jpeg && source.hasAlphaChannel()) {
        QImage flat(source.size(), QImage::Format_RGB32);
        // Both images need the same pixel ratio before painting starts, or the source would not
        // cover the white sheet exactly: 800 pixels at ratio 2 are 400 units wide on each.
        flat.setDevicePixelRatio(source.devicePixelRatio());
        flat.setDotsPerMeterX(source.dotsPerMeterX());
        flat.setDotsPerMeterY(source.dotsPerMeterY());
        flat.fill(Qt::white);
        QPainter painter(&flat);
        painter.drawImage(QPointF(0, 0), source);
        painter.end();
        source = flat;
    }
    if (!writer.write(source) || data.isEmpty())
        return std::nullopt;
    return data;
}

std::optional<QString> writeFile(const QString &path, const QByteArray &data)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    // Everything reaches the disk before the old file is replaced: a small image stays in the
    // write buffer, and a flush that fails there (a full disk) would still let commit() put an
    // empty file in the old one's place.
    if (file.write(data) != data.size() || !file.flush()) {
        // The error text is taken before the write is cancelled, which discards the temporary file
        // and leaves the old one in place.
        const QString error = file.errorString();
        file.cancelWriting();
        return error;
    }
    if (!file.commit())
        return file.errorString();
    // The picture is only saved once its name outlasts a power cut: its folder is synced too.
    QString error;
    // An error from here on differs from the earlier ones: the new file already stands under the
    // name, and only the folder's sync failed.
    if (!qv::syncParentFolder(path, &error))
        return error;
    return std::nullopt;
}

bool writeImageDataToPasteboard(const QByteArray &data, ScreenShotFormatAction format,
                                const std::optional<QString> &filePath)
{
    auto *content = new QMimeData;
    const bool jpeg = format == ScreenShotFormatAction::jpeg;
    content->setData(jpeg ? QStringLiteral("image/jpeg") : QStringLiteral("image/png"), data);
    // The TIFF is made from the encoded bytes, so it shows the same picture, JPEG losses included.
    // Bytes that cannot be decoded still go out, just without a TIFF.
    const QImage decoded = QImage::fromData(data);
    if (!decoded.isNull() && QImageWriter::supportedImageFormats().contains("tiff")) {
        QByteArray tiff;
        QBuffer buffer(&tiff);
        buffer.open(QIODevice::WriteOnly);
        if (decoded.save(&buffer, "tiff"))
            content->setData(QStringLiteral("image/tiff"), tiff);
    }
    if (filePath)
        content->setUrls({QUrl::fromLocalFile(*filePath)});
    const auto &writer = pasteboardWriter();
    const bool written = writer ? writer(content) : writeToSystemClipboard(content);
    // A replacement writer only borrows the content and must not delete or keep it. On the system
    // path the content is handed over, so it is not deleted here.
    if (writer)
        delete content;
    std::printf("Image data (%s) copied to clipboard: %s\n", jpeg ? "JPEG" : "PNG",
                written ? "true" : "false");
    std::fflush(stdout);
    return written;
}

void setPasteboardWriter(std::function<bool(QMimeData *content)> writer)
{
    pasteboardWriter() = std::move(writer);
}

void postNotice(const QVariantMap &notice)
{
    QVMessageManager::sharedManager().send(QStringLiteral("MSG_SHOW_NOTIFICATION"), notice);
}

} // namespace EditorOutput
