/*
 * Builds a signed program update and serves it as a JSON feed plus a gzipped tar archive.
 * install() makes the key pair and the routes; offer() packs the members, hashes the archive,
 * signs a manifest with that hash, applies the requested damage and then publishes feed and
 * archive together under the mutex. The routes read that published state under the same mutex for
 * each request. Oversized bodies are produced chunk by chunk, so they never sit in memory whole.
 */
#include "updatestandin.h"

#include "standinserver.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace qvstandin {

namespace {

// Write callback for libarchive: `data` is the QByteArray passed to archive_write_open, and
// returning the full length reports that everything was taken.
la_ssize_t appendToArray(struct archive *, void *data, const void *buffer, size_t length)
{
    static_cast<QByteArray *>(data)->append(static_cast<const char *>(buffer), qsizetype(length));
    return la_ssize_t(length);
}

// `length` zero bytes after `head`.
std::function<QByteArray()> paddedBody(const QByteArray &head, qint64 length)
{
    // Progress sits behind shared pointers because a const lambda cannot change its own captures;
    // copies of the returned function therefore continue one sequence.
    auto left = std::make_shared<qint64>(length);
    auto sentHead = std::make_shared<bool>(false);
    return [head, left, sentHead] {
        if (!*sentHead) {
            *sentHead = true;
            if (!head.isEmpty())
                return head;
        }
        // For 100000 bytes of padding the chunks are 65536 and 34464, and from then on empty.
        const qint64 size = std::min<qint64>(*left, 64 * 1024);
        *left -= size;
        return QByteArray(size, '\0');
    };
}

std::function<QByteArray()> endlessBody(const std::shared_ptr<std::atomic<qint64>> &counter,
                                        const QByteArray &head, char fill)
{
    auto sentHead = std::make_shared<bool>(false);
    return [counter, head, fill, sentHead] {
        if (!*sentHead) {
            *sentHead = true;
            if (!head.isEmpty())
                return head;
        }
        QByteArray chunk(64 * 1024, fill);
        *counter += chunk.size();
        return chunk;
    };
}

} // namespace

QByteArray UpdateStandin::makeArchive(const QList<Member> &members)
{
    QByteArray bytes;
    struct archive *writer = archive_write_new();
    archive_write_add_filter_gzip(writer);
    archive_write_set_format_pax_restricted(writer);
    if (archive_write_open(writer, &bytes, nullptr, &appendToArray, nullptr) != ARCHIVE_OK) {
        archive_write_free(writer);
        return {};
    }
    for (const Member &m : members) {
        struct archive_entry *entry = archive_entry_new();
        archive_entry_set_pathname(entry, QFile::encodeName(m.path).constData());
        archive_entry_set_perm(entry, mode_t(m.mode));
        // A fixed time keeps the clock out of the entries.
        archive_entry_set_mtime(entry, 1700000000, 0);
        switch (m.kind) {
        case Member::Kind::File:
            archive_entry_set_filetype(entry, AE_IFREG);
            // A tar header comes before its data and states the length, so the size has to be set
            // before the header is written.
            archive_entry_set_size(entry, m.content.size());
            break;
        case Member::Kind::Folder:
            archive_entry_set_filetype(entry, AE_IFDIR);
            break;
        case Member::Kind::Symlink:
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, QFile::encodeName(m.target).constData());
            break;
        case Member::Kind::Hardlink:
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_hardlink(entry, QFile::encodeName(m.target).constData());
            break;
        case Member::Kind::CharDevice:
            archive_entry_set_filetype(entry, AE_IFCHR);
            // This only describes a device inside the archive; no device node is made on this
            // computer.
            archive_entry_set_rdev(entry, makedev(1, 3));
            break;
        case Member::Kind::Fifo:
            archive_entry_set_filetype(entry, AE_IFIFO);
            break;
        }
        archive_write_header(writer, entry);
        // Only regular files carry data; the other kinds are complete with their header, and any
        // content set on them is ignored.
        if (m.kind == Member::Kind::File && !m.content.isEmpty())
            archive_write_data(writer, m.content.constData(), size_t(m.content.size()));
        archive_entry_free(entry);
    }
    // Closing flushes what the compressor still holds through appendToArray, so `bytes` is
    // complete only after this call.
    archive_write_close(writer);
    archive_write_free(writer);
    return bytes;
}

// The members used when an offer names none: a script that prints the version, and a note. Version
// "2.0" gives a program that echoes 2.0.
QList<UpdateStandin::Member> UpdateStandin::programFolder(const QString &programName,
                                                          const QString &version)
{
    return {Member::file(programName, "#!/bin/sh\necho " + version.toUtf8() + "\n", 0755),
            Member::file(QStringLiteral("notes.txt"), "version " + version.toUtf8() + "\n")};
}

std::shared_ptr<UpdateStandin> UpdateStandin::install(StandinServer &server)
{
    auto self = std::make_shared<UpdateStandin>();
    // sodium_init() returns 1 when the library was already initialised, so only negative values
    // mean failure.
    if (sodium_init() < 0)
        return self;
    self->m_server = &server;
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    // Each install makes a new pair, so a client has to be given this object's public key for
    // signatures to verify.
    crypto_sign_keypair(pk, sk);
    self->m_publicKey
        = QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(pk), sizeof pk).toBase64());
    self->m_secretKey = QByteArray(reinterpret_cast<const char *>(sk), sizeof sk);
    // The key now lives in m_secretKey; this wipes the copy left on the stack.
    sodium_memzero(sk, sizeof sk);
    std::weak_ptr<UpdateStandin> weak = self;
    server.route("GET", feedPath(), [weak](const Request &) {
        auto s = weak.lock();
        if (!s)
            return Response::empty(503);
        std::lock_guard lock(s->m_mutex);
        Response r = Response::text(s->m_feed, 200, "application/json");
        if (s->m_endlessFeed) {
            r.body.clear();
            // The head opens an array that is never closed and only spaces follow, so a parser
            // waiting for the end of the document never gets it.
            r.stream = endlessBody(s->m_streamed, R"({"items": [)", ' ');
        }
        return r;
    });
    server.route("GET", archivePath(), [weak](const Request &) {
        auto s = weak.lock();
        if (!s)
            return Response::empty(503);
        std::lock_guard lock(s->m_mutex);
        if (s->m_archive.isEmpty())
            return Response::empty(404);
        Response r = Response::text(s->m_archive, 200, "application/gzip");
        if (s->m_endlessArchive) {
            // Endless takes precedence over padding. The stream holds its own copy of the archive,
            // so a later offer() does not alter a download under way.
            r.body.clear();
            r.stream = endlessBody(s->m_streamed, s->m_archive, '\0');
        } else if (s->m_padding > 0) {
            // The length covers both parts: a 1000-byte archive with 5000 bytes of padding
            // announces 6000.
            r.headers.append(
                {"Content-Length", QByteArray::number(s->m_archive.size() + s->m_padding)});
            r.body.clear();
            r.stream = paddedBody(s->m_archive, s->m_padding);
        }
        // Sent as given, without comparing it to the body.
        if (s->m_announcedLength)
            r.headers.append({"Content-Length", QByteArray::number(*s->m_announcedLength)});
        return r;
    });
    return self;
}

// Signs exactly the bytes passed in, so a verifier needs the same bytes and not merely equivalent
// JSON.
QString UpdateStandin::sign(const QByteArray &data) const
{
    unsigned char signature[crypto_sign_BYTES];
    crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char *>(data.data()),
                         static_cast<unsigned long long>(data.size()),
                         reinterpret_cast<const unsigned char *>(m_secretKey.constData()));
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char *>(signature), sizeof signature).toBase64());
}

// The order matters: hash and signature are taken from the intact archive and manifest, and the
// damage is done afterwards, so that it shows up as a mismatch.
void UpdateStandin::offer(const Offer &o)
{
    // Lets the feed and the signed manifest disagree: version "3.0" with signedVersion "2.0"
    // advertises 3.0, while the manifest and the default program say 2.0.
    const QString signedVersion = o.signedVersion.isEmpty() ? o.version : o.signedVersion;
    QByteArray bytes = makeArchive(o.members.value_or(programFolder(o.programName, signedVersion)));
    QCryptographicHash digest(QCryptographicHash::Sha256);
    digest.addData(bytes);
    const QByteArray zeros(64 * 1024, '\0');
    // Hashes the padding without building it, and must match the zeros paddedBody() sends. For
    // 100000 bytes it adds 65536, then 34464, and `left` ends below zero.
    for (qint64 left = o.padding; left > 0; left -= zeros.size())
        digest.addData(QByteArrayView(zeros).first(std::min<qint64>(left, zeros.size())));
    const QByteArray manifest
        = QJsonDocument(
              QJsonObject{{QStringLiteral("version"), signedVersion},
                          {QStringLiteral("length"), qint64(bytes.size()) + o.padding},
                          {QStringLiteral("sha256"), QString::fromLatin1(digest.result().toHex())},
                          {QStringLiteral("archive"), archivePath().section(QLatin1Char('/'), -1)}})
              .toJson(QJsonDocument::Compact);
    const QString signature = sign(manifest);
    QByteArray served = manifest;
    // The extra space leaves the JSON's meaning alone but changes its bytes, so the signature made
    // above no longer fits.
    if (o.archive == Archive::ForgedManifest)
        served.replace("\"version\"", "\"version\" ");
    // XOR with a non-zero value always changes the byte, so the hash no longer matches while the
    // size stays the same.
    if (o.archive == Archive::Tampered && !bytes.isEmpty())
        bytes[bytes.size() / 2] = static_cast<char>(bytes.at(bytes.size() / 2) ^ 0x5a);
    // Another address of this computer: a different host to the feed, still on loopback.
    const QString origin = o.otherHost ? QStringLiteral("http://127.0.0.2:%1").arg(m_server->port())
                                       : m_server->origin();
    QJsonObject item{{QStringLiteral("version"), o.version},
                     {QStringLiteral("shortVersionString"), o.displayVersion},
                     {QStringLiteral("url"), QString(origin + archivePath())},
                     {QStringLiteral("length"), qint64(bytes.size())},
                     {QStringLiteral("manifest"), QString::fromLatin1(served.toBase64())}};
    // An unsigned offer still carries its manifest; only the signature is absent.
    if (o.archive != Archive::Unsigned)
        item.insert(QStringLiteral("manifestSignature"), signature);
    if (!o.description.isEmpty())
        item.insert(QStringLiteral("description"), o.description);
    if (!o.descriptionFormat.isEmpty())
        item.insert(QStringLiteral("descriptionFormat"), o.descriptionFormat);
    if (!o.releaseNotesLink.isEmpty())
        item.insert(QStringLiteral("releaseNotesLink"), o.releaseNotesLink);
    // Taken only now, after the slow packing and hashing, so requests are not held up by them.
    std::lock_guard lock(m_mutex);
    m_archive = bytes;
    m_endlessArchive = o.endless;
    m_padding = o.padding;
    m_announcedLength = o.announcedLength;
    // A new offer ends an endless feed, so offerEndlessFeed() has to be called after offer() to
    // take effect.
    m_endlessFeed = false;
    m_feed = QJsonDocument(QJsonObject{{QStringLiteral("items"), QJsonArray{item}}})
                 .toJson(QJsonDocument::Compact);
}

void UpdateStandin::offer(const QString &version, const QString &displayVersion,
                          const QString &programName, Archive archive, bool otherHost,
                          const QString &description, const QString &descriptionFormat,
                          const QString &releaseNotesLink)
{
    Offer o;
    o.version = version;
    o.displayVersion = displayVersion;
    o.programName = programName;
    o.archive = archive;
    o.otherHost = otherHost;
    o.description = description;
    o.descriptionFormat = descriptionFormat;
    o.releaseNotesLink = releaseNotesLink;
    // Fields not set here, such as members and padding, keep the defaults of Offer.
    offer(o);
}

void UpdateStandin::offerEndlessFeed()
{
    std::lock_guard lock(m_mutex);
    m_endlessFeed = true;
}

// Returns the archive as published, including any tampering but without the padding, which exists
// only in the stream.
QByteArray UpdateStandin::archiveBytes() const
{
    std::lock_guard lock(m_mutex);
    return m_archive;
}

} // namespace qvstandin
