#pragma once

// The stand-in's software updates, installed on a running stand-in web service: the feed at
// "/updates/linux/feed.json" and archives under "/updates/archives/". A key pair is made for
// each stand-in; the public half is what a test configures the program with, the private half
// never leaves the process. Each offer carries a manifest signed with it (version, size,
// SHA-256 and name of the archive).

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace qvstandin {

class StandinServer;

class UpdateStandin
{
public:
    static QString feedPath() { return QStringLiteral("/updates/linux/feed.json"); }
    static QString archivePath() { return QStringLiteral("/updates/archives/update.tar.gz"); }

    // Installs the routes (call after start()); the feed offers nothing until offer().
    static std::shared_ptr<UpdateStandin> install(StandinServer &server);

    QString publicKey() const { return m_publicKey; }

    // One member of a made archive; its name is written as given ("/abs", "../up" included).
    struct Member
    {
        enum class Kind { File, Folder, Symlink, Hardlink, CharDevice, Fifo };
        QString path;
        QByteArray content; // File
        QString target; // Symlink, Hardlink
        Kind kind = Kind::File;
        int mode = 0644;

        static Member file(const QString &path, const QByteArray &content, int mode = 0644)
        {
            Member m;
            m.path = path;
            m.content = content;
            m.mode = mode;
            return m;
        }
        // A folder, link, device or pipe; links point at `target`.
        static Member other(Kind kind, const QString &path, const QString &target = {})
        {
            Member m;
            m.kind = kind;
            m.path = path;
            m.target = target;
            return m;
        }
    };
    // A gzip-compressed tar of the members.
    static QByteArray makeArchive(const QList<Member> &members);
    // The members of a program folder: `programName` (a small script printing the version) and
    // "notes.txt".
    static QList<Member> programFolder(const QString &programName, const QString &version);

    enum class Archive {
        Signed, // its manifest signed with the stand-in's key
        Tampered, // signed, then one byte of the archive changed
        Unsigned, // no manifest signature in the feed
        ForgedManifest, // the manifest changed after it was signed
    };
    struct Offer
    {
        QString version;
        QString displayVersion;
        QString programName = QStringLiteral("quorvella");
        Archive archive = Archive::Signed;
        // The feed names the archive on another address of this computer.
        bool otherHost = false;
        QString description;
        QString descriptionFormat;
        QString releaseNotesLink;
        // The version the signed manifest and the archive are of (empty: `version`): an older
        // one is an old release replayed under a new number.
        QString signedVersion;
        // The archive's members (none: the program folder).
        std::optional<QList<Member>> members;
        // Served after the archive's bytes, without end, as an archive that never stops; with
        // `announcedLength` its Content-Length says that many bytes.
        bool endless = false;
        std::optional<qint64> announcedLength;
        // Zero bytes after the archive's own, signed with it and streamed as the client reads
        // (a large download that costs the stand-in no memory).
        qint64 padding = 0;
    };
    void offer(const Offer &offer);
    // Offers one update: a gzip tar holding `programName` (a small script) and "notes.txt".
    void offer(const QString &version, const QString &displayVersion, const QString &programName,
               Archive archive = Archive::Signed, bool otherHost = false,
               const QString &description = {}, const QString &descriptionFormat = {},
               const QString &releaseNotesLink = {});
    // A feed that never ends (its items never close).
    void offerEndlessFeed();
    // The archive's bytes as served.
    QByteArray archiveBytes() const;
    // Bytes sent of endless bodies so far.
    qint64 streamedBytes() const { return m_streamed->load(); }
    // Signs bytes with the stand-in's private key (base64).
    QString sign(const QByteArray &data) const;

private:
    StandinServer *m_server = nullptr;
    QString m_publicKey;
    QByteArray m_secretKey;
    mutable std::mutex m_mutex;
    QByteArray m_feed = R"({"items": []})";
    bool m_endlessFeed = false;
    QByteArray m_archive;
    bool m_endlessArchive = false;
    qint64 m_padding = 0;
    std::optional<qint64> m_announcedLength;
    std::shared_ptr<std::atomic<qint64>> m_streamed = std::make_shared<std::atomic<qint64>>(0);
};

} // namespace qvstandin
