#pragma once

// The small codes of the library: what happens after an upload (UploadAction), the format of new
// screenshots (ScreenShotFormatAction) and the operations on one item (ItemOperation, whose raw
// value is its title: menu entries and buttons are told apart by it).

#include <QString>
#include <QStringList>

#include <optional>

enum class UploadAction : int {
    noAction = 0,
    copyShareLink = 1,
    openSharePage = 2,
    copyDirectLink = 4,
    deleteFileAfterUpload = 8,
    deleteFolderAfterUpload = 16,
};

// Exactly 0, 1, 2, 4, 8 and 16 make a member.
std::optional<UploadAction> uploadActionFromValue(qint64 value);
// A stored value that is no member reads as 0.
int uploadActionOrNone(qint64 value);

// What a link action does once the web service created the item. Exactly one of the three link
// steps applies (1 before 2 before 4); the after-upload page opens unless bit 2 is set.
struct UploadLinkPlan
{
    enum class Link { none, copyShareLink, openSharePage, copyDirectLink };
    Link link = Link::none;
    // The path to open signed in for openSharePage: "v|b/<code>/share".
    QString sharePagePath;
    // The after-upload page "v|b/<code>", or empty.
    QString openAfterUploadPath;
    // copyDirectLink of an item without a direct link copies the share link.
    bool directFallsBackToShare = false;
};
UploadLinkPlan uploadLinkPlan(qint64 action, bool isFileItem, const QString &code,
                              bool hasDirectLink, bool openAfterUpload);

enum class ScreenShotFormatAction : int { png = 1, jpeg = 2 };

std::optional<ScreenShotFormatAction> screenShotFormatFromValue(qint64 value);
// "jpeg"/"jpg" give jpeg, "png" png (any case); anything else the default.
ScreenShotFormatAction screenShotFormat(const QString &fileExtension,
                                        ScreenShotFormatAction fallback);
QString screenShotFormatExtension(ScreenShotFormatAction format); // "png" / "jpeg"
// JPEG quality of the format (0.95 for jpeg); none for png.
std::optional<double> screenShotFormatQuality(ScreenShotFormatAction format);

enum class ItemOperation : int {
    copyLink = 0,
    retry,
    share,
    copyImage,
    copyVideo,
    copyDirectLink,
    embed,
    findInQuorvella,
    edit,
    annotate,
    rename,
    favorite,
    unfavorite,
    viewStats,
    lock,
    unlock,
    selfDestruct,
    stopSelfDestruct,
    download,
    versionHistory,
    viewInBrowser,
    deleteItem,
};

QString itemOperationTitle(ItemOperation operation);
// The operation of a title (exact), or none.
std::optional<ItemOperation> itemOperationFromTitle(const QString &title);
// All 22 titles in order.
const QStringList &itemOperationTitles();

// The self-destruct periods and the Embed entries, in menu order.
const QStringList &selfDestructPeriods();
const QStringList &embedEntries();
