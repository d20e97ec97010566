#include "companions/share/sharehandoff.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qv::share {

namespace {

// Creates `path` only when nothing is there yet: the name is then ours alone. -1 when taken
// (errno EEXIST) or when it cannot be created.
int createExclusively(const QString &path)
{
    return ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                  S_IRUSR | S_IWUSR);
}

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

bool writeAll(int fd, const char *data, qint64 size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size_t(size));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}

Attachment attachmentForText(const QString &text)
{
    Attachment item;
    item.given = text;
    const QUrl url(text, QUrl::StrictMode);
    if (url.isValid() && url.scheme().size() > 1) { // "C:" style and plain paths are no links
        if (url.isLocalFile()) {
            item.kind = Attachment::Kind::file;
            item.path = url.toLocalFile();
        } else {
            item.kind = Attachment::Kind::link;
            item.link = url;
        }
        return item;
    }
    if (!text.isEmpty() && QFileInfo::exists(text)) {
        item.kind = Attachment::Kind::file;
        item.path = QFileInfo(text).absoluteFilePath();
    }
    return item;
}

QList<Attachment> attachmentsOfInput(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    if (QImageReader(&buffer).canRead()) {
        Attachment item;
        item.kind = Attachment::Kind::image;
        item.picture = bytes;
        item.given = QStringLiteral("the picture on standard input");
        return {item};
    }
    QList<Attachment> items;
    for (QByteArray line : bytes.split('\n')) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        Attachment item = attachmentForText(QString::fromUtf8(line));
        // A list of URIs names files by URL only; a bare word is text, not a path.
        if (item.kind == Attachment::Kind::file && !line.startsWith("file:"))
            item = Attachment{Attachment::Kind::unusable, {}, {}, {}, item.given};
        items.append(item);
    }
    if (items.isEmpty())
        items.append(
            Attachment{Attachment::Kind::unusable, {}, {}, {}, QStringLiteral("standard input")});
    return items;
}

} // namespace

QString nextFreeName(const QString &name, int attempt)
{
    // The extension is what follows the last dot, unless that dot starts the name.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const bool hasDot = dot > 0;
    const QString stem = hasDot ? name.left(dot) : name;
    const QString extension = hasDot ? name.mid(dot + 1) : QString();
    return QStringLiteral("%1-%2.%3").arg(stem).arg(attempt).arg(extension);
}

QString imageFileName(const QDateTime &moment, const QLocale &locale, int attempt)
{
    const QString date = locale.toString(moment.date(), QStringLiteral("yyyy-MM-dd"));
    const QString time = locale.toString(moment.time(), QStringLiteral("h.mm.ss AP"));
    if (attempt == 0)
        return QStringLiteral("Image %1 at %2.png").arg(date, time);
    return QStringLiteral("Image %1 at %2-%3.png").arg(date, time).arg(attempt);
}

QList<Attachment> attachmentsFromArguments(const QStringList &arguments,
                                           const std::function<QByteArray()> &readInput)
{
    QList<Attachment> items;
    bool inputRead = false;
    for (const QString &argument : arguments) {
        if (argument == QLatin1String("-")) {
            if (!inputRead && readInput)
                items += attachmentsOfInput(readInput());
            inputRead = true;
            continue;
        }
        items.append(attachmentForText(argument));
    }
    return items;
}

ShareHandoff::ShareHandoff(AppGroupMessenger &messenger)
    : m_messenger(messenger)
    , m_clock([] { return QDateTime::currentDateTime(); })
{ }

QStringList ShareHandoff::collect(const QList<Attachment> &attachments, QStringList *problems)
{
    QStringList urls;
    QString containerProblem;
    const bool container = m_messenger.makeContainer(&containerProblem);
    for (const Attachment &item : attachments) {
        QString problem;
        switch (item.kind) {
        case Attachment::Kind::link:
            urls.append(item.link.toString(QUrl::FullyEncoded));
            continue;
        case Attachment::Kind::file:
            if (container) {
                const QString copy = copyFile(item.path, &problem);
                if (!copy.isEmpty()) {
                    urls.append(QUrl::fromLocalFile(copy).toString(QUrl::FullyEncoded));
                    continue;
                }
            }
            break;
        case Attachment::Kind::image:
            if (container) {
                const QString written = writePicture(item.picture, &problem);
                if (!written.isEmpty()) {
                    urls.append(QUrl::fromLocalFile(written).toString(QUrl::FullyEncoded));
                    continue;
                }
            }
            break;
        case Attachment::Kind::unusable:
            problem = QStringLiteral("neither a file, a picture nor a link");
            break;
        }
        if (problems)
            problems->append(item.given + QStringLiteral(": ")
                             + (problem.isEmpty() ? containerProblem : problem));
    }
    return urls;
}

bool ShareHandoff::send(const QStringList &urls, const QDBusConnection &bus, QString *error)
{
    return m_messenger.passMessage({{QStringLiteral("data"), QVariant(urls).toList()}},
                                   QString::fromLatin1(kMessageIdentifier), bus, error);
}

QString ShareHandoff::copyFile(const QString &source, QString *problem)
{
    QFile input(source);
    if (!QFileInfo(source).isFile()) {
        *problem = QStringLiteral("not a file");
        return {};
    }
    if (!input.open(QIODevice::ReadOnly)) {
        *problem = input.errorString();
        return {};
    }
    const QDir container(m_messenger.containerPath());
    QString name = QFileInfo(source).fileName();
    QString destination = container.filePath(name);
    int fd = -1;
    for (int attempt = 1; (fd = createExclusively(destination)) < 0; ++attempt) {
        if (errno != EEXIST) {
            *problem = systemError();
            return {};
        }
        name = nextFreeName(name, attempt);
        destination = container.filePath(name);
    }
    bool copied = true;
    QByteArray chunk;
    while (copied && !(chunk = input.read(1 << 20)).isEmpty())
        copied = writeAll(fd, chunk.constData(), chunk.size());
    if (copied && input.error() != QFileDevice::NoError) {
        copied = false;
        errno = EIO;
    }
    if (copied && ::fsync(fd) != 0)
        copied = false;
    const QString failure = copied ? QString() : systemError();
    if (::close(fd) != 0 && copied) {
        copied = false;
        *problem = systemError();
    }
    if (!copied) {
        if (problem->isEmpty())
            *problem = input.error() != QFileDevice::NoError ? input.errorString() : failure;
        QFile::remove(destination); // a part copy is never sent
        return {};
    }
    return destination;
}

QString ShareHandoff::writePicture(const QByteArray &encoded, QString *problem)
{
    QImage picture;
    if (!picture.loadFromData(encoded)) {
        *problem = QStringLiteral("the picture cannot be read");
        return {};
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!picture.save(&buffer, "PNG")) {
        *problem = QStringLiteral("the picture cannot be written as PNG");
        return {};
    }
    const QDir container(m_messenger.containerPath());
    const QDateTime moment = m_clock();
    const QLocale locale = QLocale::system();
    QString destination = container.filePath(imageFileName(moment, locale));
    int fd = -1;
    for (int attempt = 1; (fd = createExclusively(destination)) < 0; ++attempt) {
        if (errno != EEXIST) {
            *problem = systemError();
            return {};
        }
        destination = container.filePath(imageFileName(moment, locale, attempt));
    }
    bool written = writeAll(fd, png.constData(), png.size()) && ::fsync(fd) == 0;
    const QString failure = written ? QString() : systemError();
    written = (::close(fd) == 0) && written;
    if (!written) {
        *problem = failure.isEmpty() ? systemError() : failure;
        QFile::remove(destination);
        return {};
    }
    return destination;
}

} // namespace qv::share
