#include "updatestandin.h"

#include "standinserver.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <sodium.h>

namespace qvstandin {

namespace {

QByteArray makeArchive(const QString &programName, const QString &version)
{
    QTemporaryDir dir;
    if (!dir.isValid())
        return {};
    const QString program = dir.filePath(programName);
    QFile file(program);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write("#!/bin/sh\necho " + version.toUtf8() + "\n");
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile notes(dir.filePath(QStringLiteral("notes.txt")));
    if (notes.open(QIODevice::WriteOnly))
        notes.write("version " + version.toUtf8() + "\n");
    notes.close();
    const QString archive = dir.filePath(QStringLiteral("update.tar.gz"));
    QProcess tar;
    tar.start(QStringLiteral("tar"),
              {QStringLiteral("-czf"), archive, QStringLiteral("-C"), dir.path(), programName,
               QStringLiteral("notes.txt")});
    if (!tar.waitForFinished(30000) || tar.exitCode() != 0)
        return {};
    QFile made(archive);
    return made.open(QIODevice::ReadOnly) ? made.readAll() : QByteArray();
}

} // namespace

std::shared_ptr<UpdateStandin> UpdateStandin::install(StandinServer &server)
{
    auto self = std::make_shared<UpdateStandin>();
    if (sodium_init() < 0)
        return self;
    self->m_server = &server;
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(pk, sk);
    self->m_publicKey
        = QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(pk), sizeof pk).toBase64());
    self->m_secretKey = QByteArray(reinterpret_cast<const char *>(sk), sizeof sk);
    sodium_memzero(sk, sizeof sk);
    std::weak_ptr<UpdateStandin> weak = self;
    server.route("GET", feedPath(), [weak](const Request &) {
        auto s = weak.lock();
        if (!s)
            return Response::empty(503);
        std::lock_guard lock(s->m_mutex);
        Response r = Response::text(s->m_feed, 200, "application/json");
        return r;
    });
    server.route("GET", archivePath(), [weak](const Request &) {
        auto s = weak.lock();
        if (!s)
            return Response::empty(503);
        std::lock_guard lock(s->m_mutex);
        if (s->m_archive.isEmpty())
            return Response::empty(404);
        return Response::text(s->m_archive, 200, "application/gzip");
    });
    return self;
}

QString UpdateStandin::sign(const QByteArray &data) const
{
    unsigned char signature[crypto_sign_BYTES];
    crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char *>(data.data()),
                         static_cast<unsigned long long>(data.size()),
                         reinterpret_cast<const unsigned char *>(m_secretKey.constData()));
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char *>(signature), sizeof signature).toBase64());
}

void UpdateStandin::offer(const QString &version, const QString &displayVersion,
                          const QString &programName, Archive archive, bool otherHost,
                          const QString &description, const QString &descriptionFormat,
                          const QString &releaseNotesLink)
{
    QByteArray bytes = makeArchive(programName, version);
    const QString signature = sign(bytes);
    if (archive == Archive::Tampered && !bytes.isEmpty())
        bytes[bytes.size() / 2] = static_cast<char>(bytes.at(bytes.size() / 2) ^ 0x5a);
    // Another address of this computer: a different host to the feed, still on loopback.
    const QString origin = otherHost ? QStringLiteral("http://127.0.0.2:%1").arg(m_server->port())
                                     : m_server->origin();
    QJsonObject item{{QStringLiteral("version"), version},
                     {QStringLiteral("shortVersionString"), displayVersion},
                     {QStringLiteral("url"), QString(origin + archivePath())},
                     {QStringLiteral("length"), qint64(bytes.size())}};
    if (archive != Archive::Unsigned)
        item.insert(QStringLiteral("edSignature"), signature);
    if (!description.isEmpty())
        item.insert(QStringLiteral("description"), description);
    if (!descriptionFormat.isEmpty())
        item.insert(QStringLiteral("descriptionFormat"), descriptionFormat);
    if (!releaseNotesLink.isEmpty())
        item.insert(QStringLiteral("releaseNotesLink"), releaseNotesLink);
    std::lock_guard lock(m_mutex);
    m_archive = bytes;
    m_feed = QJsonDocument(QJsonObject{{QStringLiteral("items"), QJsonArray{item}}})
                 .toJson(QJsonDocument::Compact);
}

QByteArray UpdateStandin::archiveBytes() const
{
    std::lock_guard lock(m_mutex);
    return m_archive;
}

} // namespace qvstandin
