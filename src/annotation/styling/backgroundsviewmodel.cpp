/*
 * Serves solid colours and background images as lists sorted by id, adds and deletes images, and
 * seeds the built-in rows. Changes go to the context first and are saved; the image list follows
 * through a refetch queued on the event loop, which ends in backgroundImagesChanged. The static
 * seeding functions touch the store and no instance's lists. Files are removed through one helper
 * that first checks that they lie in the backgrounds folder.
 */
#include "annotation/styling/backgroundsviewmodel.h"

#include "annotation/styling/builtinstyling.h"
#include "annotation/styling/stylingcontext.h"
#include "annotation/styling/stylingprint.h"
#include "core/datahelper.h"
#include "core/log.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <algorithm>

namespace {

template<typename T>
void sortById(QList<std::shared_ptr<T>> &rows)
{
    // Stable, so rows with equal ids keep the order in which the store returned them.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const auto &a, const auto &b) { return a->id() < b->id(); });
}

// The path comes from a stored row and could name a file anywhere, so its folder is checked just
// before removal. An empty path means there is nothing to remove and is passed over without a log
// entry.
void removeOwnFile(const QString &path)
{
    if (path.isEmpty())
        return;
    if (!BackgroundsViewModel::isInsideBackgroundsFolder(path)) {
        Logger::log(QStringLiteral("Not removing a background file outside the backgrounds "
                                   "folder: ")
                        + path,
                    LogType::Error);
        return;
    }
    DataHelper::removeItem(path);
}

} // namespace

BackgroundsViewModel::BackgroundsViewModel(StylingContext &context, QObject *parent)
    : QObject(parent)
    , m_context(context)
{
    // The signals sent by these first fetches come before a caller can connect to the new object,
    // so the initial lists have to be read through the getters.
    fetchSolidColors();
    fetchBackgroundImages();
}

void BackgroundsViewModel::setSolidColors(const QList<std::shared_ptr<SolidColor>> &colors)
{
    m_solidColors = colors;
    Q_EMIT solidColorsChanged();
}

void BackgroundsViewModel::setBackgroundImages(
    const QList<std::shared_ptr<BackgroundImage>> &images)
{
    m_backgroundImages = images;
    Q_EMIT backgroundImagesChanged();
}

void BackgroundsViewModel::fetchSolidColors()
{
    auto rows = m_context.fetchBackgrounds(BackgroundKind::SolidColor);
    // After a failed read the old list stays in place and no signal goes out;
    // fetchBackgroundImages() does the same.
    if (!rows) {
        StylingPrint::line(QStringLiteral("DEBUG: Some error occured while fetching"));
        return;
    }
    sortById(*rows);
    setSolidColors(*rows);
}

void BackgroundsViewModel::fetchBackgroundImages()
{
    auto rows = m_context.fetchBackgrounds(BackgroundKind::Image);
    if (!rows) {
        StylingPrint::line(QStringLiteral("DEBUG: Some error occured while fetching"));
        return;
    }
    sortById(*rows);
    setBackgroundImages(*rows);
}

std::shared_ptr<BackgroundImage> BackgroundsViewModel::addBackgroundImage(const QString &file,
                                                                          const QString &thumb)
{
    // Starting at 999 keeps own images clear of the built-in ids: a list holding just 1 to 10
    // gives 1000, while one whose largest id is 1004 gives 1005, even if lower ids are unused.
    qint64 largest = BuiltInStyling::firstOwnImageId - 1;
    for (const auto &row : std::as_const(m_backgroundImages))
        largest = std::max(largest, row->id());
    const qint64 id = std::max(largest + 1, BuiltInStyling::firstOwnImageId);
    auto row = m_context.insertBackground(BackgroundKind::Image);
    row->setBackground(file);
    row->setThumb(thumb);
    row->setCustom(true);
    row->setId(id);
    save();
    // Queued, so the caller has its row back before the list is replaced and the signal is sent.
    // The refetch needs a running event loop, and Qt drops it if this object is destroyed first.
    QMetaObject::invokeMethod(this, &BackgroundsViewModel::fetchBackgroundImages,
                              Qt::QueuedConnection);
    return row;
}

void BackgroundsViewModel::deleteBackgroundImage(qint64 id)
{
    // Looks in the store, not in the list held here, and takes the first row with the id; an
    // unknown id changes nothing. A built-in row can be deleted as well, but
    // seedBackgroundImages() will insert it again.
    const auto rows = m_context.fetchBackgrounds(BackgroundKind::Image);
    if (!rows) {
        StylingPrint::line(
            QStringLiteral("Error deleting background image: the store cannot be read"));
        return;
    }
    const auto match = std::find_if(rows->begin(), rows->end(),
                                    [id](const auto &row) { return row->id() == id; });
    if (match == rows->end())
        return;
    const std::shared_ptr<BackgroundImage> &row = *match;
    // Built-in rows name bundled assets, not files of ours.
    if (row->custom()) {
        removeOwnFile(row->thumb());
        removeOwnFile(row->background());
    }
    m_context.deleteObject(row);
    save();
    QMetaObject::invokeMethod(this, &BackgroundsViewModel::fetchBackgroundImages,
                              Qt::QueuedConnection);
}

void BackgroundsViewModel::save()
{
    if (!m_context.save())
        Logger::log(QStringLiteral("Error saving BackgroundImage context"), LogType::General);
}

bool BackgroundsViewModel::isInsideBackgroundsFolder(const QString &path)
{
    const auto folder = DataHelper::applicationSupportDirectory(false);
    if (!folder)
        return false;
    // The canonical path resolves links and "..", so both sides are compared as real folders. With
    // root /data/b, the path /data/b/../c.png has the folder /data and is refused.
    const QString root = QFileInfo(*folder).canonicalFilePath();
    const QFileInfo info(path);
    // A file that is already gone cannot be removed anyway; its folder decides.
    const QString dir = QFileInfo(info.absolutePath()).canonicalFilePath();
    // A canonical path is empty when the folder does not exist. Without this check, two missing
    // folders would compare as equal and the path would be accepted.
    if (root.isEmpty() || dir.isEmpty() || info.fileName().isEmpty()
        || info.fileName() == QStringLiteral("..") || info.fileName() == QStringLiteral("."))
        return false;
    // Refuses a real folder, such as a row naming Thumbs itself. isDir() follows links, so the
    // second test is what lets a link to a folder through.
    if (info.isDir() && !info.isSymLink())
        return false;
    // Compares whole paths instead of a prefix, so a sibling such as /data/b2 does not match
    // /data/b, and deeper subfolders are refused too.
    return dir == root || dir == root + QStringLiteral("/Thumbs");
}

void BackgroundsViewModel::seedBackgroundImages(StylingContext &context)
{
    const auto rows = context.fetchBackgrounds(BackgroundKind::Image);
    if (!rows)
        return; // nothing to compare with; a store that cannot be read cannot take rows either
    QSet<qint64> present;
    // Own images are left out of the set, so one that happened to carry an id from 1 to 10 would
    // not pass for the built-in image.
    for (const auto &row : *rows) {
        if (!row->custom())
            present.insert(row->id());
    }
    // Stays false for a complete store, which then is not saved at all. Rows already present are
    // not compared or rewritten, so a changed asset name reaches new rows only.
    bool added = false;
    for (int id = 1; id <= BuiltInStyling::imageCount; ++id) {
        if (present.contains(id))
            continue;
        auto row = context.insertBackground(BackgroundKind::Image);
        row->setId(id);
        row->setCustom(false);
        row->setBackground(BuiltInStyling::backgroundAssetName(id));
        row->setThumb(BuiltInStyling::thumbAssetName(id));
        added = true;
    }
    if (added)
        context.save();
}

void BackgroundsViewModel::seedSolidColors(StylingContext &context)
{
    const auto rows = context.fetchBackgrounds(BackgroundKind::SolidColor);
    if (!rows)
        return;
    QSet<qint64> present;
    bool hasCustomSlot = false;
    for (const auto &row : *rows) {
        // The custom slot is recognised by its flag, not by its id, and an existing one keeps the
        // colour stored in it.
        if (row->custom())
            hasCustomSlot = true;
        else
            present.insert(row->id());
    }
    bool added = false;
    for (size_t i = 0; i < BuiltInStyling::colors.size(); ++i) {
        // Index 0 becomes 101 and index 14 becomes 115. Reordering the colours would not update
        // stores that already hold these ids, since just the missing ones are inserted.
        const qint64 id = BuiltInStyling::firstColorId + qint64(i);
        if (present.contains(id))
            continue;
        const auto rgb = BuiltInStyling::componentsOfHex(BuiltInStyling::colors[i]);
        auto row = context.insertBackground(BackgroundKind::SolidColor);
        row->setId(id);
        row->setCustom(false);
        row->setRed(rgb[0]);
        row->setGreen(rgb[1]);
        row->setBlue(rgb[2]);
        row->setAlpha(1);
        added = true;
    }
    // A new custom slot starts as opaque white.
    if (!hasCustomSlot) {
        auto row = context.insertBackground(BackgroundKind::SolidColor);
        row->setId(BuiltInStyling::customColorId);
        row->setCustom(true);
        row->setRed(1);
        row->setGreen(1);
        row->setBlue(1);
        row->setAlpha(1);
        added = true;
    }
    if (added)
        context.save();
}
