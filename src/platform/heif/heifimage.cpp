#include "platform/heif/heifimage.h"

#include <QFile>

#include <libheif/heif.h>

#include <memory>
#include <mutex>

namespace qv::heif {

namespace {

struct ContextFree
{
    void operator()(heif_context *c) const { heif_context_free(c); }
};
struct HandleFree
{
    void operator()(heif_image_handle *h) const { heif_image_handle_release(h); }
};
struct ImageFree
{
    void operator()(heif_image *i) const { heif_image_release(i); }
};

// Loads libheif's decoder plugins, once per process.
void initialise()
{
    static std::once_flag once;
    std::call_once(once, [] { heif_init(nullptr); });
}

} // namespace

bool isHeif(const QByteArray &head)
{
    if (head.size() < 12)
        return false;
    initialise();
    const heif_filetype_result kind
        = heif_check_filetype(reinterpret_cast<const uint8_t *>(head.constData()),
                              int(std::min<qsizetype>(head.size(), 64)));
    return kind == heif_filetype_yes_supported;
}

bool isHeifFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return isHeif(file.read(64));
}

std::optional<QImage> decodeFile(const QString &path, int maxSide, QString *error)
{
    auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return std::nullopt;
    };
    const QString undecodable = QStringLiteral("The file does not decode as a picture.");
    initialise();
    std::unique_ptr<heif_context, ContextFree> context(heif_context_alloc());
    if (!context)
        return fail(undecodable);
    // libheif's own bound as well, so no picture inside the file is ever made larger.
    heif_context_set_maximum_image_size_limit(context.get(), maxSide);
    if (heif_context_read_from_file(context.get(), QFile::encodeName(path).constData(), nullptr)
            .code
        != heif_error_Ok)
        return fail(undecodable);
    heif_image_handle *rawHandle = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &rawHandle).code != heif_error_Ok)
        return fail(undecodable);
    std::unique_ptr<heif_image_handle, HandleFree> handle(rawHandle);
    const int width = heif_image_handle_get_width(handle.get());
    const int height = heif_image_handle_get_height(handle.get());
    if (width <= 0 || height <= 0)
        return fail(undecodable);
    if (width > maxSide || height > maxSide)
        return fail(QStringLiteral("The picture is too large."));
    heif_image *rawImage = nullptr;
    if (heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB,
                          heif_chroma_interleaved_RGBA, nullptr)
            .code
        != heif_error_Ok)
        return fail(undecodable);
    std::unique_ptr<heif_image, ImageFree> image(rawImage);
    int stride = 0;
    const uint8_t *plane
        = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    const int planeWidth = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int planeHeight = heif_image_get_height(image.get(), heif_channel_interleaved);
    if (!plane || stride <= 0 || planeWidth <= 0 || planeHeight <= 0 || planeWidth > maxSide
        || planeHeight > maxSide)
        return fail(undecodable);
    // A deep copy: the plane belongs to the decoded image released below.
    return QImage(plane, planeWidth, planeHeight, stride, QImage::Format_RGBA8888)
        .convertToFormat(QImage::Format_ARGB32);
}

} // namespace qv::heif
