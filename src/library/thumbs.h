#pragma once

// A row's thumbnail: the placeholder of the item's file kind at once, then the web service's
// preview, fetched cache-first and cover-scaled into 84 x 64 on a worker thread. Lives on the
// main thread.

#include "library/filetype.h"
#include "web/model/itemrecords.h"

#include <QImage>
#include <QSize>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class ThumbViewModel : public std::enable_shared_from_this<ThumbViewModel>
{
public:
    static std::shared_ptr<ThumbViewModel> create(std::shared_ptr<ThumbModel> model,
                                                  std::optional<QString> ext, bool isFolder);

    std::shared_ptr<ThumbModel> model;
    std::optional<FileType> fileType;
    std::optional<QImage> primaryImage;
    bool isOverlayHidden = true;
    bool isLocalImage = true;

    const std::optional<QImage> &thumb() const { return m_thumb; }
    // Assigning after creation calls didUpdateImage.
    void setThumb(const std::optional<QImage> &image);
    std::function<void(const std::optional<QImage> &)> didUpdateImage;

    // Starts fetching the preview (the creation does it).
    void load();

    // The cover size of an image in the 84 x 64 box, each side rounded down.
    static QSize coverSize(const QSize &image);
    // Where fetched previews are kept (the program's URL cache for previews).
    static QString previewCacheDirectory();
    // The most the previews may take on disk; each new preview trims the oldest beyond it.
    static constexpr qint64 previewCacheLimit = 50LL * 1024 * 1024;
    // Deletes the least recently used previews until the folder holds at most `limit` bytes.
    static void trimPreviewCache(qint64 limit = previewCacheLimit);

private:
    ThumbViewModel() = default;
    // A fetched preview decoded and cover-scaled, on any thread (a page of full-size previews
    // decoded and scaled on the GUI thread held it up); null when the bytes are no picture.
    static QImage scaledPreview(const QByteArray &bytes);
    // Shows a scaled preview, on the main thread.
    static void show(const std::weak_ptr<ThumbViewModel> &weak, const QImage &scaled);
    void apply(const QImage &scaled);

    std::optional<QImage> m_thumb;
};

// The kind a thumbnail record names ("type" raw name), or none.
std::optional<FileType> thumbModelFileType(const ThumbModel &model);
