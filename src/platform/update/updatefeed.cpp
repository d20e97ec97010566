/*
 * Turns the JSON of a feed and of a manifest into structs, and orders version strings. The feed
 * reader is lenient: it drops an item only for lacking a version and leaves other bad fields
 * empty. The manifest reader refuses the whole manifest at the first bad field. An item carries
 * its manifest as decoded bytes, ready for parseUpdateManifest; no signature is checked here, so
 * that has to happen before a manifest's fields are relied on.
 */
#include "platform/update/updatefeed.h"

#include "platform/foundation/variantnumber.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace qv::update {

namespace {

std::optional<UpdateItem> feedItemFromJson(const QJsonObject &o, const QUrl &feed)
{
    UpdateItem item;
    item.versionString = o.value(QStringLiteral("version")).toString().trimmed();
    if (item.versionString.isEmpty())
        return std::nullopt;
    item.displayVersionString = o.value(QStringLiteral("shortVersionString")).toString().trimmed();
    if (item.displayVersionString.isEmpty())
        item.displayVersionString = item.versionString;
    // A missing or non-numeric length reads as 0, and a negative one is raised to 0.
    item.contentLength
        = std::max<qint64>(0, saturatingInt64(o.value(QStringLiteral("length")).toDouble()));
    const QString url = o.value(QStringLiteral("url")).toString();
    // A relative address such as "app.zip" lands beside the feed. An empty one is skipped, since
    // resolving it would give the feed's own address.
    if (!url.isEmpty())
        item.fileURL = feed.resolved(QUrl(url));
    // Bad base64 leaves the manifest empty but keeps the item.
    const auto manifest = QByteArray::fromBase64Encoding(
        o.value(QStringLiteral("manifest")).toString().trimmed().toLatin1(),
        QByteArray::AbortOnBase64DecodingErrors);
    if (manifest)
        item.manifest = *manifest;
    item.manifestSignature = o.value(QStringLiteral("manifestSignature")).toString();
    const QString notes = o.value(QStringLiteral("releaseNotesLink")).toString();
    if (!notes.isEmpty())
        item.releaseNotesURL = feed.resolved(QUrl(notes));
    item.itemDescription = o.value(QStringLiteral("description")).toString();
    item.itemDescriptionFormat = o.value(QStringLiteral("descriptionFormat")).toString();
    return item;
}

bool isPlainFileName(const QString &name)
{
    // The name must be a single path component: "a/b" and ".." are refused, as is a null
    // character, which would cut the name short as a C string.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

} // namespace

std::optional<QList<UpdateItem>> parseUpdateFeed(const QByteArray &bytes, const QUrl &feedURL)
{
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    if (!document.isObject())
        return std::nullopt;
    QList<UpdateItem> items;
    // An entry that is not an object turns into an empty one and drops out for want of a version.
    // A missing "items" gives an empty list, not none.
    for (const QJsonValue value : document.object().value(QStringLiteral("items")).toArray())
        if (auto item = feedItemFromJson(value.toObject(), feedURL))
            items.append(std::move(*item));
    return items;
}

std::optional<UpdateManifest> parseUpdateManifest(const QByteArray &bytes, QString *why)
{
    auto refuse = [why](const char *reason) -> std::optional<UpdateManifest> {
        if (why)
            *why = QString::fromLatin1(reason);
        return std::nullopt;
    };
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return refuse("it is not a JSON object");
    const QJsonObject o = document.object();
    UpdateManifest manifest;
    const QJsonValue version = o.value(QStringLiteral("version"));
    manifest.version = version.toString();
    if (!version.isString() || manifest.version.isEmpty()
        || manifest.version.trimmed() != manifest.version)
        return refuse("it names no version");
    // A whole number of bytes, exactly representable, within the largest archive taken.
    const QJsonValue length = o.value(QStringLiteral("length"));
    const double bytesCount = length.toDouble(-1);
    // The range is checked before the cast, which is undefined for a double outside qint64. A
    // fraction shows in the round trip: 1.5 becomes 1 and is refused.
    if (!length.isDouble() || bytesCount < 1 || bytesCount > double(kMaxArchiveBytes)
        || bytesCount != double(qint64(bytesCount)))
        return refuse("its length is not a size the update may have");
    manifest.length = qint64(bytesCount);
    static const QRegularExpression hex(QStringLiteral("^[0-9a-fA-F]{64}$"));
    const QString digest = o.value(QStringLiteral("sha256")).toString();
    if (!hex.match(digest).hasMatch())
        return refuse("its SHA-256 is not 64 hexadecimal digits");
    // fromHex skips characters that are not hexadecimal, so only the check above ensures 32 bytes.
    manifest.sha256 = QByteArray::fromHex(digest.toLatin1());
    manifest.archiveName = o.value(QStringLiteral("archive")).toString();
    if (!isPlainFileName(manifest.archiveName))
        return refuse("it names no archive file");
    return manifest;
}

int compareVersions(const QString &a, const QString &b)
{
    static const QRegularExpression separators(QStringLiteral("[^0-9]+"));
    const QStringList left = a.split(separators, Qt::SkipEmptyParts);
    const QStringList right = b.split(separators, Qt::SkipEmptyParts);
    // Numbers of any length: without their leading zeros, the longer is the larger.
    auto number = [](const QStringList &parts, qsizetype i) {
        // A part that is absent equals one that is all zeros, as both end up empty: "2.4" is the
        // same version as "2.4.0".
        if (i >= parts.size())
            return QString();
        const QString &part = parts.at(i);
        qsizetype zeros = 0;
        while (zeros < part.size() && part.at(zeros) == QLatin1Char('0'))
            ++zeros;
        return part.mid(zeros);
    };
    for (qsizetype i = 0; i < std::max(left.size(), right.size()); ++i) {
        const QString l = number(left, i);
        const QString r = number(right, i);
        // "2.10" is newer than "2.9" because "10" has more digits than "9"; with equal lengths,
        // character order is numeric order.
        if (l.size() != r.size())
            return l.size() < r.size() ? -1 : 1;
        if (const int order = l.compare(r); order != 0)
            return order < 0 ? -1 : 1;
    }
    return 0;
}

} // namespace qv::update
