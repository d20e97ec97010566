/*
 * Sorts what a user shares into links, files, pictures and unusable items, puts copies of the
 * files and pictures into the application group's container, and passes the resulting URLs on as
 * one message. Sorting is a light look at the text or bytes; whether a file can be copied or a
 * picture decoded shows only in collect, which gives a reason for each item it drops. The list
 * that collect returns is what send expects, so collect runs first. Both writers claim a name by
 * creating the file and read EEXIST in errno as "try the next name", so errno has to survive from
 * the failing call to the check.
 */
#include "companions/share/sharehandoff.h"

#include "core/accesstokenstore.h"
#include "platform/foundation/atomicfile.h"
#include "platform/foundation/userdefaults.h"
#include "platform/keychain/keychain.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QStringDecoder>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace qv::share {

namespace {

// Creates `path` only when nothing is there yet: the name is then ours alone. -1 when taken
// (errno EEXIST) or when it cannot be created.
int createExclusively(const QString &path)
{
    // O_EXCL makes the check and the creation one step, so two shares running at once cannot both
    // get the name. The mode lets only the owner read and write the picture.
    return ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                  S_IRUSR | S_IWUSR);
}

QString systemError()
{
    // Reads errno as it is now, so call it before anything else that may change errno.
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Tries the text as a URL first and as a path second; what is neither keeps the default kind,
// unusable, with `given` still set for the message.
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
    // A directory passes this test too and is turned down later by copyFile. The path is made
    // absolute, so it no longer depends on the working directory.
    if (!text.isEmpty() && QFileInfo::exists(text)) {
        item.kind = Attachment::Kind::file;
        item.path = QFileInfo(text).absoluteFilePath();
    }
    return item;
}

// Text that a list of URIs may be: UTF-8 with no control characters but line ends and tabs.
bool isListText(const QByteArray &bytes)
{
    // Stateless makes a sequence cut off at the end of the bytes an error instead of a state kept
    // for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return false;
    return std::none_of(text.cbegin(), text.cend(), [](QChar c) {
        return c.category() == QChar::Other_Control && c != QLatin1Char('\n')
            && c != QLatin1Char('\r') && c != QLatin1Char('\t');
    });
}

// The picture test comes first, because a picture's bytes would mostly fail as text and end up
// unusable.
QList<Attachment> attachmentsOfInput(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    // canRead looks at the start of the data and does not decode it; a damaged picture can pass
    // here and fail in writePicture.
    if (QImageReader(&buffer).canRead()) {
        Attachment item;
        item.kind = Attachment::Kind::image;
        item.picture = bytes;
        item.given = QStringLiteral("the picture on standard input");
        return {item};
    }
    if (!isListText(bytes))
        return {Attachment{Attachment::Kind::unusable,
                           {},
                           {},
                           {},
                           QStringLiteral("standard input (%1 bytes)").arg(bytes.size())}};
    QList<Attachment> items;
    for (QByteArray line : bytes.split('\n')) {
        // Also takes off the carriage return of lines that end in CR LF.
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        Attachment item = attachmentForText(QString::fromUtf8(line));
        // A list of URIs names files by URL only; a bare word is text, not a path.
        if (item.kind == Attachment::Kind::file && !line.startsWith("file:"))
            item = Attachment{Attachment::Kind::unusable, {}, {}, {}, item.given};
        items.append(item);
    }
    // Empty input, or a list of blank and "#" lines only, still counts as one item, so the user
    // hears that nothing came of it.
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
    // A dot at position 0 does not count: ".profile" is all stem and becomes ".profile-1.", while
    // "a.tar.gz" becomes "a.tar-1.gz".
    const bool hasDot = dot > 0;
    const QString stem = hasDot ? name.left(dot) : name;
    const QString extension = hasDot ? name.mid(dot + 1) : QString();
    return QStringLiteral("%1-%2.%3").arg(stem).arg(attempt).arg(extension);
}

QString imageFileName(const QDateTime &moment, const QLocale &locale, int attempt)
{
    const QString date = locale.toString(moment.date(), QStringLiteral("yyyy-MM-dd"));
    // With AP in the format, h counts in twelve hours: 15:04:09 gives "3.04.09 PM" where the
    // locale writes PM so.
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
            // Standard input can be read to its end only once, so a second "-" adds nothing.
            inputRead = true;
            continue;
        }
        items.append(attachmentForText(argument));
    }
    return items;
}

std::optional<QByteArray> readAtMost(QIODevice &input, qint64 limit)
{
    QByteArray bytes;
    for (;;) {
        // Asks for at most 1 MiB, and never past one byte over the limit. With a limit of 10 the
        // first read asks for 11 bytes: getting 11 proves the input too large, getting 10 leaves
        // one more to ask for. The request is thus at least 1, and an empty chunk never comes from
        // asking for nothing.
        const QByteArray chunk = input.read(std::min<qint64>(1 << 20, limit + 1 - bytes.size()));
        if (chunk.isEmpty()) // its end (reads wait for the writer)
            return bytes;
        bytes += chunk;
        if (bytes.size() > limit)
            return std::nullopt;
    }
}

QString printable(const QString &text, qsizetype length)
{
    QString out;
    const QString cut = text.size() > length ? text.left(length) : text;
    for (const QChar c : cut) {
        const QChar::Category category = c.category();
        if (category == QChar::Other_Control || category == QChar::Other_Format
            || category == QChar::Separator_Line || category == QChar::Separator_Paragraph)
            out += c.unicode() < 0x100
                ? QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'))
                : QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else
            out += c;
    }
    if (cut.size() < text.size())
        out += QStringLiteral("...");
    return out;
}

std::optional<bool> signedIn()
{
    UserDefaults &defaults = UserDefaults::standard();
    if (!defaults.boolForKey(QStringLiteral("defaultscleaned")))
        return false; // the next start wipes what is stored
    // The old setting is asked before the keyring, so a token found here gives an answer even when
    // the keyring is locked.
    if (!defaults.stringForKey(QString::fromLatin1(UserDefaultsLegacyAccessTokenStore::key))
             .isEmpty())
        return true;
    const KeychainMatch match = Keychain::defaultBackend()->copyMatching(
        QString::fromLatin1(KeychainAccessTokenStore::defaultService),
        QString::fromLatin1(KeychainAccessTokenStore::defaultAccount));
    if (match.status == KeychainStatus::Success)
        return !match.data.isEmpty();
    if (match.status == KeychainStatus::ItemNotFound)
        return false;
    // Callers must keep this apart from false: the share program compares with false, so an
    // unknown state does not give its "no user" exit status.
    return std::nullopt;
}

// The messenger is held by reference and must outlive this object.
ShareHandoff::ShareHandoff(AppGroupMessenger &messenger)
    : m_messenger(messenger)
    , m_clock([] { return QDateTime::currentDateTime(); })
{ }

// In the switch, `continue` means the item is done and `break` leads to the problem report below.
// Links need no container, so they go through even when it cannot be made.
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
        // An empty `problem` here means that the copy was never tried because there is no
        // container, so the container's own reason is told.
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
    // isFile follows symbolic links, so a link to a file is copied as that file, and directories
    // stop here.
    if (!QFileInfo(source).isFile()) {
        *problem = QStringLiteral("not a file");
        return {};
    }
    const QDir container(m_messenger.containerPath());
    QString name = QFileInfo(source).fileName();
    QString destination = container.filePath(name);
    // The program's one durable copy: a new file of this share's own, synced, and gone again
    // when any of it fails (a part copy is never sent). A name that is taken gets the next one.
    for (int attempt = 1;; ++attempt) {
        QString why;
        if (qv::copyFileDurably(source, destination, &why))
            return destination;
        if (errno != EEXIST) {
            *problem = why;
            return {};
        }
        // Keeps the new name as the base of the next try, which is why the counters pile up.
        name = nextFreeName(name, attempt);
        destination = container.filePath(name);
    }
}

QString ShareHandoff::writePicture(const QByteArray &encoded, QString *problem)
{
    QImage picture;
    if (!picture.loadFromData(encoded)) {
        *problem = QStringLiteral("the picture cannot be read");
        return {};
    }
    // Encoding in memory first means that a picture that cannot be encoded leaves no file behind.
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!picture.save(&buffer, "PNG")) {
        *problem = QStringLiteral("the picture cannot be written as PNG");
        return {};
    }
    const QDir container(m_messenger.containerPath());
    // The moment is taken once, so all tries share one time and differ only in the counter.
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
    bool written = qv::writeAll(fd, png.constData(), png.size()) && ::fsync(fd) == 0;
    // The reason is saved before close, which may overwrite errno.
    const QString failure = written ? QString() : systemError();
    // close stands first in the condition so that it runs even after a failed write; its own
    // failure also counts as a failed picture.
    written = (::close(fd) == 0) && written;
    // An empty `failure` means that the write and sync went well and close failed, so errno is
    // read for close.
    if (!written) {
        *problem = failure.isEmpty() ? systemError() : failure;
        QFile::remove(destination);
        return {};
    }
    return destination;
}

} // namespace qv::share
