#pragma once

// The nested records of an item: embed data, owner, privacy states and thumbnails.

#include "web/model/modeldecoding.h"

#include <QColor>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

// An embed thumbnail; both keys are required.
struct Thumb
{
    QString url;
    QString type;

    static Thumb decode(const ModelReader &reader);
};

struct Embed
{
    std::optional<Thumb> thumb;
    std::optional<QString> code;

    static Embed decode(const ModelReader &reader);
};

// Shared by reference between copies of an item. Decoded from a list of texts.
class PrivacyStates
{
public:
    bool isLocked = false;
    bool willDestruct = false;

    static std::shared_ptr<PrivacyStates> decode(const ModelReader &reader);
};

// A person's avatar as the web service describes it (an item's owner; also built from the user
// record): every key optional, a URL text that does not parse fails the record.
struct UserAvatarModel
{
    std::optional<QString> name;
    std::optional<QUrl> avatarURL; // "avatar"
    std::optional<QUrl> avatarFullURL; // "avatar_full"
    // "color_code": trimmed, "#" and six characters read as hexadecimal digits as far as they are
    // digits ("#GGGGGG" is black); any other text gives no colour.
    std::optional<QColor> color;

    static UserAvatarModel decode(const ModelReader &reader);
};

// One thumbnail of an item, shared by reference between copies of the item. `type` is the raw
// name of a file kind ("image", "video", ..., "3d", "file"); a missing or null "type" reads as
// "file", and a text that names no file kind leaves it absent.
class ThumbModel
{
public:
    std::optional<QString> ext;
    std::optional<QString> type;
    std::optional<QString> url;

    static bool isFileTypeName(const QString &name);
    static std::shared_ptr<ThumbModel> decode(const ModelReader &reader);
};
