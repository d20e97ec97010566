#pragma once

// The stand-in's software updates, installed on a running stand-in web service: the feed at
// "/updates/linux/feed.json" and archives under "/updates/archives/". A key pair is made for
// each stand-in; the public half is what a test configures the program with, the private half
// never leaves the process.

#include <QByteArray>
#include <QString>

#include <memory>
#include <mutex>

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

    enum class Archive {
        Signed, // signed with the stand-in's key
        Tampered, // signed, then one byte changed
        Unsigned, // no signature in the feed
    };
    // Offers one update: a gzip tar holding `programName` (a small script) and "notes.txt".
    // With `otherHost` the feed names the archive on another address of this computer.
    void offer(const QString &version, const QString &displayVersion, const QString &programName,
               Archive archive = Archive::Signed, bool otherHost = false,
               const QString &description = {}, const QString &descriptionFormat = {},
               const QString &releaseNotesLink = {});
    // The archive's bytes as served.
    QByteArray archiveBytes() const;
    // Signs bytes with the stand-in's private key (base64).
    QString sign(const QByteArray &data) const;

private:
    StandinServer *m_server = nullptr;
    QString m_publicKey;
    QByteArray m_secretKey;
    mutable std::mutex m_mutex;
    QByteArray m_feed = R"({"items": []})";
    QByteArray m_archive;
};

} // namespace qvstandin
