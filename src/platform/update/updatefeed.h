#pragma once

// What the update feed says and what the signed manifest of an update vouches for.
//
// Feed: {"items": [{"version": "2.4.0", "shortVersionString": "2.4", "url": "<archive>",
//        "length": <bytes>, "manifest": "<base64>", "manifestSignature": "<base64>",
//        "releaseNotesLink": "<https address>", "description": "<text>",
//        "descriptionFormat": "plain-text" | "html"}]}
// Only the manifest is signed (Ed25519, over its exact bytes); everything else in the feed is
// what its host says and is trusted for nothing but display.
//
// Manifest: {"version": "2.4.0", "length": <archive bytes>, "sha256": "<64 hex digits>",
//            "archive": "<the archive's file name>"}

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace qv::update {

// The most the engine reads of a feed, and the largest archive a manifest may announce.
inline constexpr qint64 kMaxFeedBytes = qint64(4) << 20;
inline constexpr qint64 kMaxArchiveBytes = qint64(2) << 30;

struct UpdateItem
{
    QString displayVersionString;
    QString versionString;
    qint64 contentLength = 0; // the signed size once the manifest is verified
    QUrl fileURL;
    QByteArray manifest; // the manifest's bytes as signed
    QString manifestSignature;
    QUrl releaseNotesURL;
    QString itemDescription;
    QString itemDescriptionFormat;

    bool isValid() const { return !versionString.isEmpty(); }
};

// The feed's items, addresses resolved against the feed's own; none when the bytes are not a
// feed. Items without a version are left out.
std::optional<QList<UpdateItem>> parseUpdateFeed(const QByteArray &bytes, const QUrl &feedURL);

struct UpdateManifest
{
    QString version;
    qint64 length = 0;
    QByteArray sha256; // 32 bytes
    QString archiveName;
};

// Reads a manifest's bytes; none (with the reason) when a field is missing or malformed.
std::optional<UpdateManifest> parseUpdateManifest(const QByteArray &bytes, QString *why = nullptr);

// -1, 0 or 1 as `a` is older than, the same as or newer than `b` (numbers compared as numbers).
int compareVersions(const QString &a, const QString &b);

} // namespace qv::update
