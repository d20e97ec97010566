/*
 * Decodes the small records nested in a library item: its thumbnails, embed, privacy flags and
 * owner. They differ in strictness: a thumb inside an embed needs both its url and its type, and
 * an owner's links must parse, but unknown privacy words and thumbnail types are passed over.
 * Errors are not caught here, so a failure in a nested record also ends the decoding of the item
 * around it.
 */
#include "web/model/itemrecords.h"

#include "web/model/userinfomodel.h"

Thumb Thumb::decode(const ModelReader &reader)
{
    reader.object();
    Thumb t;
    t.url = reader.required(QStringLiteral("url")).string();
    t.type = reader.required(QStringLiteral("type")).string();
    return t;
}

Embed Embed::decode(const ModelReader &reader)
{
    reader.object();
    Embed e;
    if (const auto thumb = reader.optional(QStringLiteral("thumb")))
        e.thumb = Thumb::decode(*thumb);
    e.code = reader.optionalString(QStringLiteral("code"));
    return e;
}

// The list ["locked", null, "self-destruct"] sets isLocked only, because reading stops at the
// null. Unknown texts set nothing.
std::shared_ptr<PrivacyStates> PrivacyStates::decode(const ModelReader &reader)
{
    auto states = std::make_shared<PrivacyStates>();
    // Elements are read until the end or the first null; later elements are not looked at.
    for (const ModelReader &element : reader.elements()) {
        if (element.isNull())
            break;
        const QString text = element.string();
        if (text == QLatin1String("locked"))
            states->isLocked = true;
        else if (text == QLatin1String("self-destruct"))
            states->willDestruct = true;
    }
    return states;
}

namespace {

std::optional<QUrl> optionalLink(const ModelReader &reader, const QString &key)
{
    const auto child = reader.optional(key);
    if (!child)
        return std::nullopt;
    const QString text = child->string();
    // Strict parsing refuses what the tolerant mode would repair, such as a raw space. An empty
    // text also gives an invalid QUrl and is reported as corrupted, not treated as absent.
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid())
        child->dataCorrupted(QStringLiteral("Invalid URL string."));
    return url;
}

} // namespace

UserAvatarModel UserAvatarModel::decode(const ModelReader &reader)
{
    reader.object();
    UserAvatarModel m;
    m.name = reader.optionalString(QStringLiteral("name"));
    m.avatarURL = optionalLink(reader, QStringLiteral("avatar"));
    m.avatarFullURL = optionalLink(reader, QStringLiteral("avatar_full"));
    if (const auto code = reader.optional(QStringLiteral("color_code")))
        m.color = colorFromCodeText(code->string());
    return m;
}

// The match is exact and case-sensitive: "video" is known, "Video" is not.
bool ThumbModel::isFileTypeName(const QString &name)
{
    static const char *const names[] = {
        "image",  "video",        "audio",       "text",   "font",    "document", "ebook",
        "folder", "presentation", "spreadsheet", "code",   "archive", "pages",    "word",
        "pdf",    "powerpoint",   "keynote",     "excel",  "numbers", "exe",      "apk",
        "3d",     "dmg",          "pkg",         "sketch", "cad",     "file",
    };
    for (const char *n : names) {
        if (name == QLatin1String(n))
            return true;
    }
    return false;
}

std::shared_ptr<ThumbModel> ThumbModel::decode(const ModelReader &reader)
{
    reader.object();
    auto thumb = std::make_shared<ThumbModel>();
    thumb->ext = reader.optionalString(QStringLiteral("ext"));
    thumb->url = reader.optionalString(QStringLiteral("url"));
    // A missing type reads as "file", which is in the table. A name the table lacks, such as
    // "hologram", leaves type at its default without failing the record.
    const QString typeName
        = reader.optionalString(QStringLiteral("type")).value_or(QStringLiteral("file"));
    if (isFileTypeName(typeName))
        thumb->type = typeName;
    return thumb;
}
