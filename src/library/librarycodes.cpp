/*
 * Translates stored numbers, file extensions and menu titles into the library's enums and back,
 * and works out which links and pages follow an upload. The functions depend on their arguments
 * alone; the only data kept are constant lists built on first use. Input that matches nothing
 * comes back as an empty optional, 0 or the caller's fallback, so callers decide what an unknown
 * value means. Item operations and their titles are tied by list position alone.
 */
#include "library/librarycodes.h"

std::optional<UploadAction> uploadActionFromValue(qint64 value)
{
    switch (value) {
    case 0:
    case 1:
    case 2:
    case 4:
    case 8:
    case 16:
        // The cast is reached only from the listed cases, so a combination such as 3 (1 + 2) is
        // refused rather than becoming an enum value without a name.
        return static_cast<UploadAction>(value);
    default:
        return std::nullopt;
    }
}

int uploadActionOrNone(qint64 value)
{
    const auto action = uploadActionFromValue(value);
    // A stored 3 gives 0, the same result as a stored 0, so callers that must tell the two apart
    // need uploadActionFromValue.
    return action ? static_cast<int>(*action) : 0;
}

UploadLinkPlan uploadLinkPlan(qint64 action, bool isFileItem, const QString &code,
                              bool hasDirectLink, bool openAfterUpload)
{
    UploadLinkPlan plan;
    const QString base = (isFileItem ? QStringLiteral("v/") : QStringLiteral("b/")) + code;
    // Bits are tested here, not whole values, so a combined action is accepted: 6 (2 + 4) takes
    // the share page and ignores the direct link. With 8 or 16 alone the link stays none.
    if (action & 1) {
        plan.link = UploadLinkPlan::Link::copyShareLink;
    } else if (action & 2) {
        plan.link = UploadLinkPlan::Link::openSharePage;
        plan.sharePagePath = base + QStringLiteral("/share");
    } else if (action & 4) {
        plan.link = UploadLinkPlan::Link::copyDirectLink;
        plan.directFallsBackToShare = !hasDirectLink;
    }
    // Tested apart from the chain above, so it can accompany a copied link. For a file with code
    // "abc", action 4 and openAfterUpload give "v/abc" here, while action 2 leaves this empty and
    // sets only "v/abc/share".
    if (!(action & 2) && openAfterUpload)
        plan.openAfterUploadPath = base;
    return plan;
}

std::optional<ScreenShotFormatAction> screenShotFormatFromValue(qint64 value)
{
    if (value == 1)
        return ScreenShotFormatAction::png;
    if (value == 2)
        return ScreenShotFormatAction::jpeg;
    return std::nullopt;
}

ScreenShotFormatAction screenShotFormat(const QString &fileExtension,
                                        ScreenShotFormatAction fallback)
{
    const QString ext = fileExtension.toLower();
    // The extension is expected without its dot: ".png" matches neither test and gives the
    // fallback.
    if (ext == QLatin1String("jpeg") || ext == QLatin1String("jpg"))
        return ScreenShotFormatAction::jpeg;
    if (ext == QLatin1String("png"))
        return ScreenShotFormatAction::png;
    return fallback;
}

QString screenShotFormatExtension(ScreenShotFormatAction format)
{
    return format == ScreenShotFormatAction::jpeg ? QStringLiteral("jpeg") : QStringLiteral("png");
}

std::optional<double> screenShotFormatQuality(ScreenShotFormatAction format)
{
    if (format == ScreenShotFormatAction::jpeg)
        return 0.95;
    return std::nullopt;
}

const QStringList &itemOperationTitles()
{
    // The order must match ItemOperation value for value, from 0 "Copy Link" to 21 "Delete". An
    // entry added to only one of them shifts the meaning of those after it.
    static const QStringList titles{
        QStringLiteral("Copy Link"),
        QStringLiteral("Retry"),
        QStringLiteral("Share"),
        QStringLiteral("Copy Image"),
        QStringLiteral("Copy Video"),
        QStringLiteral("Copy Direct Link"),
        QStringLiteral("Embed"),
        QStringLiteral("Find in Quorvella"),
        QStringLiteral("Edit"),
        QStringLiteral("Annotate"),
        QStringLiteral("Rename"),
        QStringLiteral("Favorite"),
        QStringLiteral("Unfavorite"),
        QStringLiteral("View Stats"),
        QStringLiteral("Lock"),
        QStringLiteral("Unlock"),
        QStringLiteral("Self-Destruct"),
        QStringLiteral("Stop Self-Destruct"),
        QStringLiteral("Download"),
        QStringLiteral("Version History"),
        QStringLiteral("View In Browser"),
        QStringLiteral("Delete"),
    };
    return titles;
}

QString itemOperationTitle(ItemOperation operation)
{
    return itemOperationTitles().at(static_cast<int>(operation));
}

std::optional<ItemOperation> itemOperationFromTitle(const QString &title)
{
    // The search is case-sensitive and the titles are distinct, so "Rename" gives index 10 and
    // "rename" gives -1, hence none.
    const auto index = itemOperationTitles().indexOf(title);
    if (index < 0)
        return std::nullopt;
    return static_cast<ItemOperation>(index);
}

const QStringList &selfDestructPeriods()
{
    static const QStringList periods{QStringLiteral("24 Hours"), QStringLiteral("48 Hours"),
                                     QStringLiteral("7 Days"), QStringLiteral("14 Days"),
                                     QStringLiteral("30 Days")};
    return periods;
}

const QStringList &embedEntries()
{
    static const QStringList entries{QStringLiteral("Copy Thumbnail"),
                                     QStringLiteral("Copy HTML Code"),
                                     QStringLiteral("Advanced Options")};
    return entries;
}
