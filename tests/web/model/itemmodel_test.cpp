/*
 * Checks how item records are read from JSON text and from variant maps, and how upload types map
 * to their codes and texts. Decoding is strict about the kind of each value but tolerant of absent
 * keys, so most tests feed small records and look for either an empty optional or a
 * ModelDecodingError. The full name is derived state: reading JSON text leaves it empty, while
 * fromDictionary and the two setters compute it. Envelope and page records are built from the same
 * item reader, so an error in a nested item fails the whole answer.
 */
#include "web/model/itemmodel.h"
#include "web/model/uploadtype.h"

#include <QDateTime>

#include <gtest/gtest.h>

namespace {

ItemModel decodeText(const char *json)
{
    return ItemModel::decodeJSON(QByteArray(json));
}

} // namespace

TEST(ItemModel, DecodesEveryKeyOfAFullRecord)
{
    const ItemModel m = decodeText(R"({
        "analytics_url": "https://x/a", "code": "ab12", "conversion_status": "done",
        "copy_link": "https://x/s/ab12", "created_date": 1700000000123, "created_time": "today",
        "direct_url": "https://x/d", "download_url": "https://x/dl", "favorite": true,
        "file_ext": "png", "file_type": "image", "is_owner": false, "has_edit_permission": true,
        "modified_date": 1700000000.5, "modified_time": "now", "name": "Shot", "duration": "0:05",
        "parent": "p1", "preview_url": "https://x/p", "size": "1 KB", "size_bytes": 1024,
        "stats_url": "https://x/st", "status": "ready", "type": "file", "versions_link": "https://x/v",
        "views_count": 7, "states": ["locked", "self-destruct"],
        "thumbs": [{"ext": "jpg", "type": "image", "url": "https://x/t"}, {"url": "u2"}, {"type": "nope"}],
        "owner": {"name": "Ann", "avatar": "https://x/av.png", "avatar_full": "https://x/avf.png",
                  "color_code": "#1a2B3c"},
        "embed": {"thumb": {"url": "https://x/e", "type": "gif"}, "code": "e1"},
        "original_file_ext": "PNG", "unknown_key": {"ignored": true}})");
    // The record above carries these 31 keys plus unknown_key, which decoding passes over without
    // an error. A key added to the model has to be added to the record and to this count.
    EXPECT_EQ(ItemModel::codingKeys().size(), 31);
    // The value does not fit in 32 bits, so this also guards the width of the field. It must be a
    // whole number, whereas modified_date below keeps its fraction.
    EXPECT_EQ(m.createdDate, 1700000000123ULL);
    EXPECT_EQ(m.isFavorite, true);
    EXPECT_EQ(m.isOwner, false);
    EXPECT_EQ(m.editPermission, true);
    EXPECT_DOUBLE_EQ(*m.modifiedDate, 1700000000.5);
    EXPECT_EQ(m.views, 7U);
    EXPECT_EQ(m.bytes, 1024U);
    EXPECT_EQ(m.name(), QStringLiteral("Shot"));
    EXPECT_EQ(m.fileExtension(), QStringLiteral("png"));
    EXPECT_EQ(m.originalFileExt, QStringLiteral("PNG"));
    EXPECT_EQ(m.versionsLink, QStringLiteral("https://x/v"));
    EXPECT_EQ(m.analyticsURL, QStringLiteral("https://x/a"));
    ASSERT_TRUE(m.states);
    EXPECT_TRUE(m.states->isLocked);
    EXPECT_TRUE(m.states->willDestruct);
    ASSERT_TRUE(m.thumbs);
    ASSERT_EQ(m.thumbs->size(), 3);
    EXPECT_EQ(m.thumbs->at(0)->type, QStringLiteral("image"));
    EXPECT_EQ(m.thumbs->at(1)->type, QStringLiteral("file")); // missing type reads as "file"
    EXPECT_FALSE(m.thumbs->at(2)->type.has_value()); // no such file kind
    ASSERT_TRUE(m.owner);
    EXPECT_EQ(m.owner->avatarFullURL, QUrl(QStringLiteral("https://x/avf.png")));
    // Hex digits are accepted in either case: 1a, 2B and 3c become the red, green and blue bytes.
    EXPECT_EQ(m.owner->color, QColor(0x1a, 0x2b, 0x3c));
    ASSERT_TRUE(m.embed && m.embed->thumb);
    EXPECT_EQ(m.embed->thumb->type, QStringLiteral("gif"));
    EXPECT_TRUE(m.fullname().isEmpty()); // not computed by decoding

    // Copies share the privacy states and thumbnails but not the embed or owner values.
    const ItemModel copy = m;
    EXPECT_EQ(copy.states.get(), m.states.get());
    EXPECT_EQ(copy.thumbs->at(0).get(), m.thumbs->at(0).get());
}

TEST(ItemModel, EmptyObjectLeavesEverythingAbsent)
{
    const ItemModel m = decodeText("{}");
    // Absent keys give empty optionals and null pointers rather than empty strings or default
    // objects, so callers can tell "not sent" from "sent empty".
    EXPECT_FALSE(m.code || m.name() || m.type || m.states || m.thumbs || m.owner || m.embed);
    EXPECT_FALSE(m.isFolder());
    // The path is built from the code, so without a code there is no path at all, not a bare
    // prefix.
    EXPECT_FALSE(m.sharePath());
    EXPECT_TRUE(m.fullname().isEmpty());
}

TEST(ItemModel, SharePathAndFolder)
{
    const ItemModel folder = decodeText(R"({"code": "ab12", "type": "folder"})");
    EXPECT_TRUE(folder.isFolder());
    // Folders are addressed under /b/. The record below has no type and gets /share/, so a missing
    // type counts as not a folder.
    EXPECT_EQ(folder.sharePath(), QStringLiteral("/b/ab12"));
    const ItemModel file = decodeText(R"({"code": "ab12"})");
    EXPECT_FALSE(file.isFolder());
    EXPECT_EQ(file.sharePath(), QStringLiteral("/share/ab12"));
}

TEST(ItemModel, FullnameRules)
{
    struct Case
    {
        QVariant name;
        QVariant ext;
        QString expected;
    };
    // The playlist extensions m3u8 and mpd are left off the full name, and the match is
    // case-sensitive: "mpd" gives "Report" but "MPD" gives "Report.MPD". An empty extension adds
    // no trailing dot, and without a name the extension alone produces nothing.
    const Case cases[] = {
        {QStringLiteral("Report"), QStringLiteral("pdf"), QStringLiteral("Report.pdf")},
        {QStringLiteral("Report"), QStringLiteral("m3u8"), QStringLiteral("Report")},
        {QStringLiteral("Report"), QStringLiteral("mpd"), QStringLiteral("Report")},
        {QStringLiteral("Report"), QStringLiteral("MPD"), QStringLiteral("Report.MPD")},
        {QStringLiteral("Report"), QString(""), QStringLiteral("Report")},
        {QStringLiteral("Report"), QVariant(), QStringLiteral("Report")},
        {QVariant(), QStringLiteral("pdf"), QString()},
    };
    for (const Case &c : cases) {
        QVariantMap dict;
        // An invalid variant stands for a key that is left out of the map, which is different from
        // inserting a null value.
        if (c.name.isValid())
            dict.insert(QStringLiteral("name"), c.name);
        if (c.ext.isValid())
            dict.insert(QStringLiteral("file_ext"), c.ext);
        // fromDictionary returns a record whose full name is already computed, unlike decodeText,
        // which leaves it empty until a setter runs.
        EXPECT_EQ(ItemModel::fromDictionary(dict).fullname(), c.expected)
            << c.expected.toStdString();
    }

    ItemModel m = decodeText(R"({"name": "Report", "file_ext": "pdf"})");
    EXPECT_TRUE(m.fullname().isEmpty());
    m.setName(m.name()); // callers assign the name its own value to compute the full name
    EXPECT_EQ(m.fullname(), QStringLiteral("Report.pdf"));
    // Changing the extension recomputes the full name too, so the earlier "Report.pdf" does not
    // linger.
    m.setFileExtension(QStringLiteral("m3u8"));
    EXPECT_EQ(m.fullname(), QStringLiteral("Report"));
    // Clearing the name also clears the derived value, even though an extension is still set.
    m.setName(std::nullopt);
    EXPECT_TRUE(m.fullname().isEmpty());
}

TEST(ItemModel, WrongKindsFailTheWholeRecord)
{
    // No value is converted to the expected kind: "1024" is not a size and 1 is not a boolean. One
    // bad nested value rejects the whole record. An embed thumbnail must have a non-null type,
    // although an entry in thumbs may omit it, and an owner avatar that is not a valid URL is an
    // error rather than an absent value.
    const char *bad[] = {
        R"({"size_bytes": "1024"})",
        R"({"views_count": -1})",
        R"({"created_date": 1.5})",
        R"({"favorite": 1})",
        R"({"code": 12})",
        R"({"modified_date": "yesterday"})",
        R"({"states": ["locked", 3]})",
        R"({"states": "locked"})",
        R"({"thumbs": [{"url": 5}]})",
        R"({"owner": {"avatar": "http://exa mple.com/%zz"}})",
        R"({"owner": {"color_code": 5}})",
        R"({"embed": {"thumb": {"url": "u"}}})",
        R"({"embed": {"thumb": {"url": "u", "type": null}}})",
        R"([])",
        "not json",
    };
    for (const char *json : bad)
        EXPECT_THROW(decodeText(json), ModelDecodingError) << json;

    try {
        decodeText(R"({"name": "ok", "thumbs": [{"url": "u"}, {"ext": false}]})");
        FAIL();
    } catch (const ModelDecodingError &e) {
        // The path lists each key and array index from the outside in. Index 1 shows that the
        // first thumbnail was read without trouble and the second one failed at ext.
        EXPECT_EQ(e.codingPath, QStringList({"thumbs", "1", "ext"}));
    }
}

TEST(ItemModel, NullAndLenientNestedValues)
{
    // Null for a plain field means absent. The 5 after the null in states is never reached, so it
    // does not fail the way a number does in an array without a null before it. A color text that
    // cannot be parsed gives no color, while a color of another kind is an error.
    const ItemModel m = decodeText(
        R"({"favorite": null, "modified_date": 12, "states": ["self-destruct", null, 5],
            "owner": {"color_code": "red"}, "embed": {"thumb": null}})");
    EXPECT_FALSE(m.isFavorite.has_value());
    EXPECT_DOUBLE_EQ(*m.modifiedDate, 12.0); // a whole number is a valid date
    ASSERT_TRUE(m.states);
    EXPECT_FALSE(m.states->isLocked);
    EXPECT_TRUE(m.states->willDestruct); // reading stops at the first null
    EXPECT_FALSE(m.owner->color.has_value());
    EXPECT_FALSE(m.embed->thumb.has_value());

    // An empty array still creates the states object, with both flags false; only a missing key
    // leaves the pointer null.
    const ItemModel empty = decodeText(R"({"states": []})");
    EXPECT_FALSE(empty.states->isLocked || empty.states->willDestruct);
}

TEST(ItemModel, DictionaryThatJsonCannotHoldFails)
{
    // A date object is rejected rather than silently turned into text.
    QVariantMap dict{{QStringLiteral("name"), QDateTime::currentDateTime()}};
    EXPECT_THROW(ItemModel::fromDictionary(dict), ModelDecodingError);
    // Infinity has no representation in JSON, so it fails although the variant holds a number.
    dict = {{QStringLiteral("name"), QStringLiteral("a")},
            {QStringLiteral("views_count"), std::numeric_limits<double>::infinity()}};
    EXPECT_THROW(ItemModel::fromDictionary(dict), ModelDecodingError);
    // A QStringList is accepted where JSON would have an array of strings.
    dict = {{QStringLiteral("views_count"), 3},
            {QStringLiteral("favorite"), false},
            {QStringLiteral("states"), QStringList{QStringLiteral("locked")}}};
    const ItemModel m = ItemModel::fromDictionary(dict);
    EXPECT_EQ(m.views, 3U);
    EXPECT_TRUE(m.states->isLocked);
}

TEST(ItemModel, ResponseAndPage)
{
    EXPECT_EQ(ItemModelResponse::read(ModelReader::parse(R"({"item": {"code": "a"}})")).item.code,
              QStringLiteral("a"));
    // The item may arrive under either key and ends up in the same field.
    EXPECT_EQ(ItemModelResponse::read(ModelReader::parse(R"({"data": {"code": "b"}})")).item.code,
              QStringLiteral("b"));
    // A null item with no data beside it counts as a failure, not as an empty item.
    EXPECT_THROW(ItemModelResponse::read(ModelReader::parse(R"({"item": null})")),
                 ModelDecodingError);

    const ItemsModel page = ItemsModel::read(ModelReader::parse(R"({"items": [], "total": 9})"));
    EXPECT_TRUE(page.items.isEmpty());
    // The reply does carry a total of 9, but reading a page does not fill this field, so callers
    // cannot rely on it for paging.
    EXPECT_FALSE(page.total.has_value());
    EXPECT_THROW(ItemsModel::read(ModelReader::parse(R"({"total": 9})")), ModelDecodingError);
    // The empty first item is valid; the numeric code in the second one rejects the whole page.
    EXPECT_THROW(ItemsModel::read(ModelReader::parse(R"({"items": [{}, {"code": 1}]})")),
                 ModelDecodingError);
}

TEST(UploadType, CodesTextsAndSources)
{
    struct Case
    {
        int code;
        UploadType type;
        const char *text;
        const char *source;
    };
    // The first four types share the text "other", so going from type to text and back loses
    // information: folder becomes "other" and then UploadType::other. The source is a coarser
    // grouping in which webcam and both recording types fall together.
    const Case cases[] = {
        {0, UploadType::other, "other", "manual"},
        {1, UploadType::file, "other", "manual"},
        {2, UploadType::files, "other", "manual"},
        {3, UploadType::folder, "other", "manual"},
        {4, UploadType::screenshot, "screenshot", "screenshot"},
        {5, UploadType::screenRecording, "screen_recording", "screen_recording"},
        {6, UploadType::clipboard, "clipboard", "manual"},
        {7, UploadType::voiceClip, "voice_clip", "audio"},
        {8, UploadType::webcam, "webcam", "screen_recording"},
        {9, UploadType::appHotkeyItem, "app_hotkey_item", "manual"},
        {56, UploadType::screenStreamRecording, "screen_stream_recording", "screen_recording"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(uploadTypeFromCode(c.code), c.type) << c.code;
        EXPECT_EQ(uploadTypeCode(c.type), c.code);
        EXPECT_EQ(uploadTypeText(c.type), QLatin1String(c.text));
        EXPECT_EQ(uploadSource(c.type), QLatin1String(c.source));
    }
    // Codes in the gap between 9 and 56, just past 56, and below zero fall back to other instead
    // of failing.
    for (const int code : {10, 55, 57, -1})
        EXPECT_EQ(uploadTypeFromCode(code), UploadType::other) << code;
    EXPECT_EQ(uploadTypeFromRawValue(QStringLiteral("other")), UploadType::other);
    EXPECT_EQ(uploadTypeCode(uploadTypeFromRawValue(QStringLiteral("webcam"))), 8);
    // Texts are matched with their exact case, and an unmatched text also falls back to other.
    EXPECT_EQ(uploadTypeFromRawValue(QStringLiteral("Screenshot")), UploadType::other);
    EXPECT_EQ(uploadTypeFromRawValue(QStringLiteral("screen_stream_recording")),
              UploadType::screenStreamRecording);
}
